/*
 * Checks a terminal page by recomputing from its cells what its bookkeeping should say, and
 * reports each difference as a line of text. The layout is checked first because later steps
 * follow offsets into the page memory. The walk over rows and cells then counts graphemes, links
 * and style uses, and the map, set and chunk checks compare those counts with the stored ones.
 * Problems are gathered rather than stopping at the first, so one fault may produce several lines.
 */
#include "support/page_checker.h"

#include <map>
#include <set>
#include <sstream>

namespace vesk::test {
namespace {

using namespace quorvel;
using page::Cell;
using page::Page;
using page::Row;

// Good for a single run: the counters filled by the cell walk are not reset, so a second run on
// the same object would count each reference twice.
class Checker {
public:
    Checker(const Page &page, const HeldReferences &held) : page_(page), held_(held), base_(page.memory.data()) {}

    std::vector<std::string> run() {
        // A buffer shorter than the layout ends the run here, since the later checks would read
        // past it.
        if (!checkLayout()) return problems_;
        // This must come before the other checks, which use the grapheme, link and style counts it
        // collects.
        checkRows();
        checkGraphemes();
        checkHyperlinks();
        checkStyles();
        return problems_;
    }

private:
    template <typename... Parts>
    void problem(const Parts &...parts) {
        std::ostringstream out;
        (out << ... << parts);
        problems_.push_back(out.str());
    }

    bool checkLayout() {
        const auto layout = page_.layout();
        // Misalignment, wrong array offsets and an oversized used area are recorded but do not
        // stop the run; the walks below are bounded by the capacity, not by the used size.
        if (reinterpret_cast<std::uintptr_t>(base_) % 4096 != 0) problem("page memory is not 4096-aligned");
        if (page_.memory.size() < layout.total_size) {
            problem("page memory holds ", page_.memory.size(), " bytes, the layout needs ", layout.total_size);
            return false;
        }
        if (page_.rows != layout.rows_start || page_.cells != layout.cells_start)
            problem("row or cell array offset differs from the layout");
        if (page_.size.cols > page_.capacity.cols || page_.size.rows > page_.capacity.rows)
            problem("used size ", page_.size.cols, "x", page_.size.rows, " exceeds the capacity");
        return true;
    }

    const Row &rowWord(std::size_t y) const { return size::at<Row>(base_, page_.rows)[y]; }
    std::string where(std::size_t x, std::size_t y) const {
        return "cell (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }

    void checkRows() {
        // Rows may point at their cell slots in any order, but each offset must be a whole number
        // of strides from the start of the cells. With a stride of 640 bytes, a distance of 1280
        // is slot 2, while 1000 is rejected.
        const std::size_t stride = std::size_t{page_.capacity.cols} * sizeof(Cell);
        std::set<size::Offset> seen_offsets;
        for (std::size_t y = 0; y < page_.capacity.rows; ++y) {
            const Row &row = rowWord(y);
            const std::string name = "row " + std::to_string(y);
            if (row.raw & ~Row::used_bits) problem(name, " has bits above 40 set");
            if (static_cast<unsigned>(row.semanticPrompt()) == 3) problem(name, " has semantic_prompt 3");
            const size::Offset off = row.cells();
            // The lower bound is tested first so that the subtraction does not go below zero.
            if (off < page_.cells || (off - page_.cells) % stride != 0 ||
                (off - page_.cells) / stride >= page_.capacity.rows) {
                problem(name, " has cells offset ", off, ", not one of the page's row slots");
                // The offset cannot be followed, so this row's cells are skipped. Any references
                // in them stay uncounted and can show up later as count mismatches.
                continue;
            }
            if (!seen_offsets.insert(off).second) problem(name, " shares its cells with another row");

            const bool used = y < page_.size.rows;
            // A row past the used count may keep its cells offset and its dirty bit, but no other
            // flag.
            if (!used && (row.raw & ~(Row::cells_mask | Row::dirty_bit)))
                problem(name, " lies past the used rows but has flags other than dirty");
            const Cell *cells = size::at<Cell>(base_, off);
            // Covers the full capacity, not just the used columns, so references left behind in
            // unused cells are found too.
            for (std::size_t x = 0; x < page_.capacity.cols; ++x)
                checkCell(row, cells[x], x, y, used && x < page_.size.cols, used);
        }
    }

    // Row flags are tested in one direction: a cell with a feature needs its row's flag, but a
    // flag set on a row without such cells is not reported.
    void checkCell(const Row &row, const Cell &cell, std::size_t x, std::size_t y, bool in_use, bool row_used) {
        if (cell.raw & ~Cell::used_bits) problem(where(x, y), " has bits above 47 set");
        if (static_cast<unsigned>(cell.semanticContent()) == 3) problem(where(x, y), " has semantic_content 3");
        switch (cell.contentTag()) {
        case page::ContentTag::codepoint:
        case page::ContentTag::codepoint_grapheme:
            // The masks cover the content bits that the tag leaves unused: 0x7 shifted by 23 is
            // bits 23 to 25, and 0xFFFF shifted by 10 is bits 10 to 25.
            if (cell.raw & (std::uint64_t{0x7} << 23)) problem(where(x, y), " has content bits 23-25 set");
            break;
        case page::ContentTag::bg_palette:
            if (cell.raw & (std::uint64_t{0xFFFF} << 10)) problem(where(x, y), " has content bits 10-25 set");
            break;
        case page::ContentTag::bg_rgb: break;
        }
        // With 80x24 used in a 100x30 capacity, cell (10, 25) must be blank, while cell (90, 3)
        // may keep an old character. Neither may refer to a grapheme, style or link.
        if (!in_use) {
            if (!row_used && !cell.isBlank() && x < page_.size.cols)
                problem(where(x, y), " lies past the used rows but is not blank");
            if (cell.hasGrapheme() || cell.hasStyling() || cell.hyperlink())
                problem(where(x, y), " lies outside the used area but refers to page data");
            // Leaving before the counters means that only used cells count as references.
            return;
        }
        if (cell.hasGrapheme()) {
            ++grapheme_cells_;
            if (!row.grapheme()) problem(where(x, y), " has grapheme data but its row's grapheme flag is clear");
            // Map entries are keyed by the cell's offset in the page, so moving a cell requires
            // moving its entry.
            if (!page_.grapheme_map.map(base_).contains(page_.offsetOf(&cell)))
                problem(where(x, y), " has tag codepoint_grapheme but no grapheme map entry");
        }
        if (cell.hasStyling()) {
            ++style_refs_[cell.styleId()];
            if (!row.styled()) problem(where(x, y), " has style ", cell.styleId(), " but its row's styled flag is clear");
        }
        if (cell.hyperlink()) {
            ++linked_cells_;
            if (!row.hyperlink()) problem(where(x, y), " has a link but its row's hyperlink flag is clear");
            if (!page_.hyperlink_map.map(base_).contains(page_.offsetOf(&cell)))
                problem(where(x, y), " has the hyperlink bit but no hyperlink map entry");
        }
        if (cell.isPlaceholder() && !row.placeholder())
            problem(where(x, y), " holds U+10EEEE but its row's placeholder flag is clear");
    }

    // The cell walk has already looked up each flagged cell in the map. Equal totals here then
    // rule out entries that belong to no flagged cell. The callback receives each used entry so
    // that the caller can check or count its value.
    template <typename Map, typename Value>
    void checkMap(const char *name, Map map, std::size_t expected_entries, Value each) {
        std::size_t used = 0;
        const std::size_t cap = map.capacity();
        for (std::size_t s = 0; s < cap; ++s) {
            if (!map.slotUsed(s)) {
                if (map.metadataAt(s) != 0) problem(name, " slot ", s, " is free but its metadata is not 0");
                continue;
            }
            ++used;
            const auto key = map.keyAt(s);
            const auto h = Map::hash(key);
            if (map.metadataAt(s) != Map::fingerprint(h)) problem(name, " slot ", s, " has a wrong fingerprint");
            // Compares addresses rather than values, so a duplicate key whose lookup lands in
            // another slot is reported as well.
            if (map.getPtr(key) != &map.valueAt(s)) problem(name, " key ", key, " is not found by a lookup");
            each(key, map.valueAt(s));
        }
        if (used != map.count()) problem(name, " counts ", map.count(), " entries but ", used, " slots are used");
        if (map.count() > map.maxLoad()) problem(name, " holds more entries than its maximum load");
        if (used != expected_entries)
            problem(name, " has ", used, " entries for ", expected_entries, " flagged cells");
    }

    // Compares the allocator's bitmap with the runs of chunks that live slices occupy, given as
    // first chunk and chunk count. The map keeps runs sorted by first chunk, so remembering the
    // furthest end is enough to see overlaps: a run of 3 at chunk 0 and a run at chunk 2 collide
    // because 2 < 3.
    template <typename Alloc>
    void checkChunks(const char *name, const Alloc &alloc, const std::map<std::size_t, std::size_t> &runs) {
        const auto words = alloc.bitmapWords(base_);
        // A set bit means allocated. The words before the hint must be full, or the search would
        // pass over free chunks.
        for (std::size_t w = 0; w < alloc.hint() && w < words.size(); ++w)
            if (words[w] != ~std::uint64_t{0}) problem(name, " search hint skips word ", w, " with free chunks");
        std::size_t claimed = 0;
        std::size_t end = 0;
        for (auto [first, count] : runs) {
            if (first < end) problem(name, " chunk ", first, " belongs to two slices");
            for (std::size_t c = first; c < first + count && c < alloc.chunkCount(); ++c)
                if (!alloc.isAllocated(base_, c)) problem(name, " chunk ", c, " is in use but marked free");
            claimed += count;
            end = std::max(end, first + count);
        }
        // Each chunk in use was checked above, so a surplus in the bitmap means chunks that no
        // slice owns.
        if (alloc.usedChunks(base_) != claimed)
            problem(name, " marks ", alloc.usedChunks(base_), " chunks allocated but ", claimed, " are in use (leak)");
    }

    // Records the chunks a slice occupies, rounding its bytes up to whole chunks: with 16-byte
    // chunks, 20 bytes take 2. An empty slice occupies none.
    template <typename Alloc, typename T>
    void claim(const char *name, const Alloc &alloc, size::Slice<T> slice, std::map<std::size_t, std::size_t> &runs) {
        if (slice.len == 0) return;
        const std::size_t bytes = slice.len * sizeof(T);
        if (slice.offset < alloc.chunksOffset() || (slice.offset - alloc.chunksOffset()) % Alloc::chunk != 0 ||
            alloc.chunkIndexOf(slice.offset) + size::ceilDiv(bytes, Alloc::chunk) > alloc.chunkCount()) {
            problem(name, " slice at ", slice.offset, " is not a run of its chunks");
            return;
        }
        // Adds instead of assigning, so two slices starting at the same chunk are not merged
        // silently. Two slices of 2 chunks at chunk 4 become a claim of 4, which exceeds what the
        // bitmap marks for them.
        runs[alloc.chunkIndexOf(slice.offset)] += size::ceilDiv(bytes, Alloc::chunk);
    }

    void checkGraphemes() {
        std::map<std::size_t, std::size_t> runs;
        checkMap("grapheme map", page_.grapheme_map.map(base_), grapheme_cells_, [&](size::Offset, const auto &slice) {
            if (slice.len == 0 || slice.len > page::grapheme_max_extra)
                problem("grapheme slice at ", slice.offset, " holds ", slice.len, " codepoints");
            claim("grapheme memory", page_.grapheme_alloc, slice, runs);
        });
        checkChunks("grapheme memory", page_.grapheme_alloc, runs);
    }

    // Checks a reference-counted set from both sides: first that each referenced id has the right
    // count, then that each living id is referenced and can be found. Finally it walks the hash
    // table and rebuilds the probe statistics.
    template <typename SetT, typename Hash, typename Lookup>
    void checkSet(const char *name, const SetT &set, const std::map<std::uint16_t, std::size_t> &refs,
                  const std::vector<std::uint16_t> &held, Hash hash, Lookup lookup) {
        std::map<std::uint16_t, std::size_t> expected = refs;
        for (auto id : held) ++expected[id];
        for (auto [id, n] : expected) {
            // Id 0 stands for no entry, and the upper bounds keep refCount from reading past the
            // items.
            if (id == 0 || id >= set.nextId() || id >= set.itemCount()) {
                problem(name, " id ", id, " is referenced but was never handed out");
                continue;
            }
            if (set.refCount(base_, id) != n)
                problem(name, " id ", id, " has reference count ", set.refCount(base_, id), " but ", n, " references");
        }
        std::uint64_t living = 0;
        for (std::size_t id = 1; id < set.itemCount(); ++id) {
            const auto &item = set.itemAt(base_, static_cast<std::uint16_t>(id));
            if (item.ref == 0) continue;
            ++living;
            if (id >= set.nextId()) problem(name, " id ", id, " is living above next_id");
            // The loop over expected ids cannot see an id whose references are all gone but whose
            // count is still above zero; this catches it.
            if (!expected.count(static_cast<std::uint16_t>(id)))
                problem(name, " id ", id, " has reference count ", item.ref, " but no references");
            // The bucket is range-checked before it is used as a table index, and the lookup is
            // tried just for ids that the table really holds.
            if (item.bucket >= set.capacity() || set.tableAt(base_, item.bucket) != id)
                problem(name, " living id ", id, " is not in the table");
            else if (lookup(item.value) != id)
                problem(name, " living id ", id, " is not found by a lookup of its value");
        }
        if (living != set.count()) problem(name, " counts ", set.count(), " living ids but ", living, " are living");

        std::array<std::uint16_t, SetT::max_psl + 1> stats{};
        // Wraps slot arithmetic, which needs a power-of-two capacity. With capacity 8, a hash of
        // 14 has home slot 6; an entry in slot 1 has probe length (1 - 14) & 7 = 3, the steps 7,
        // 0, 1.
        const std::size_t mask = set.capacity() - 1;
        for (std::size_t slot = 0; slot < set.capacity(); ++slot) {
            const auto id = set.tableAt(base_, slot);
            if (id == 0) continue;
            if (id >= set.itemCount()) {
                problem(name, " table slot ", slot, " holds id ", id, " beyond the items");
                continue;
            }
            const auto &item = set.itemAt(base_, id);
            if (item.bucket != slot) problem(name, " id ", id, " sits in slot ", slot, " but records ", item.bucket);
            if (item.psl != ((slot - hash(item.value)) & mask))
                problem(name, " id ", id, " records probe length ", item.psl, " for slot ", slot);
            if (item.psl > set.maxPsl()) problem(name, " id ", id, " probe length exceeds max_psl");
            // The guard keeps a corrupt probe length from writing past the array.
            if (item.psl <= SetT::max_psl) ++stats[item.psl];
            // Reference counts are not consulted here, so dead entries still in the table are
            // listed too.
            in_table_.push_back(id);
        }
        if (stats != set.pslStats()) problem(name, " psl_stats disagree with the table");
    }

    void checkHyperlinks() {
        std::map<std::uint16_t, std::size_t> refs;
        auto &set = page_.hyperlink_set;
        // Link references are counted from map entries, because the cell itself carries just a
        // flag and the id is the map's value.
        checkMap("hyperlink map", page_.hyperlink_map.map(base_), linked_cells_, [&](size::Offset, hyperlink::Id id) {
            ++refs[id];
        });
        // The lookup context is built from a mutable page pointer, so constness is dropped for
        // that argument alone.
        auto *mutable_page = const_cast<Page *>(&page_);
        // The list is shared with the style check, so ids from an earlier set must be removed
        // before checkSet appends.
        in_table_.clear();
        checkSet(
            "hyperlink set", set, refs, held_.hyperlinks,
            [&](const hyperlink::PageEntry &e) { return hyperlink::Set::hashIn(base_, e); },
            [&](const hyperlink::PageEntry &e) { return set.lookup(base_, e, hyperlink::Set{mutable_page}).value_or(0); });
        // Dead entries keep their strings until the set reclaims them.
        std::map<std::size_t, std::size_t> runs;
        for (auto id : in_table_) {
            const auto &entry = set.itemAt(base_, id).value;
            if (entry.uri.len == 0) problem("hyperlink id ", id, " has an empty URI");
            claim("string memory", page_.string_alloc, entry.uri, runs);
            // Other id kinds have no id string to claim in string memory.
            if (entry.id_kind == hyperlink::IdKind::explicit_id)
                claim("string memory", page_.string_alloc, entry.explicit_id, runs);
        }
        checkChunks("string memory", page_.string_alloc, runs);
    }

    void checkStyles() {
        auto &set = page_.styles;
        in_table_.clear();
        checkSet(
            "style set", set, style_refs_, held_.styles, [](const style::Style &s) { return style::Set::hash(s); },
            [&](const style::Style &s) { return set.lookup(base_, s).value_or(0); });
        for (auto id : in_table_)
            if (set.itemAt(base_, id).value.isDefault()) problem("style set holds the default style as id ", id);
    }

    // The page and held references are borrowed, so both must outlive the checker; pageProblems
    // ensures this by using a temporary within one expression.
    const Page &page_;
    const HeldReferences &held_;
    const std::byte *base_;
    std::vector<std::string> problems_;
    std::size_t grapheme_cells_ = 0;
    std::size_t linked_cells_ = 0;
    std::map<std::uint16_t, std::size_t> style_refs_;
    std::vector<std::uint16_t> in_table_;
};

} // namespace

std::vector<std::string> pageProblems(const quorvel::page::Page &page, const HeldReferences &held) {
    return Checker(page, held).run();
}

::testing::AssertionResult checkPage(const quorvel::page::Page &page, const HeldReferences &held) {
    const auto problems = pageProblems(page, held);
    if (problems.empty()) return ::testing::AssertionSuccess();
    auto result = ::testing::AssertionFailure();
    result << problems.size() << " page invariant(s) broken:";
    // Caps the output for badly damaged pages: 25 problems give a heading that says 25, then 20
    // lines and an ellipsis.
    const std::size_t shown = std::min<std::size_t>(problems.size(), 20);
    for (std::size_t i = 0; i < shown; ++i) result << "\n  " << problems[i];
    if (shown < problems.size()) result << "\n  ...";
    return result;
}

} // namespace vesk::test
