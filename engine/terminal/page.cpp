/*
 * Builds, copies and empties terminal pages. A page is one aligned block of memory holding rows,
 * cells and side tables, tied together by offsets from its start. A cell carries only its content,
 * a style id and marker bits; extra codepoints and link ids sit in maps keyed by the cell's
 * offset, and styles and links are counted per use. Copying, moving or clearing cells therefore
 * has to keep cells, maps, counts and the rows' summary flags in step. Row copies empty the target
 * first, then add references, and name the table that ran out when one is full.
 */
#include "terminal/page.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>

namespace quorvel::page {

// The switch has no default, so a compiler can warn about an enumerator that lacks a name. The
// last return covers values outside the enum.
std::string_view errorName(CloneError e) {
    switch (e) {
    case CloneError::GraphemeAllocOutOfMemory: return "GraphemeAllocOutOfMemory";
    case CloneError::GraphemeMapOutOfMemory: return "GraphemeMapOutOfMemory";
    case CloneError::HyperlinkMapOutOfMemory: return "HyperlinkMapOutOfMemory";
    case CloneError::StringAllocOutOfMemory: return "StringAllocOutOfMemory";
    case CloneError::HyperlinkSetOutOfMemory: return "HyperlinkSetOutOfMemory";
    case CloneError::HyperlinkSetNeedsRehash: return "HyperlinkSetNeedsRehash";
    case CloneError::StyleSetOutOfMemory: return "StyleSetOutOfMemory";
    case CloneError::StyleSetNeedsRehash: return "StyleSetNeedsRehash";
    }
    return "Unknown";
}

// ---------------------------------------------------------------------------------------------
// Capacity and memory

Result<Capacity> Capacity::adjust(std::optional<size::CellCountInt> new_cols) const {
    // Trades rows for columns inside the same amount of memory: the side tables keep their size,
    // and the space left over is divided by the size of one row at the new width.
    if (!new_cols) return *this;
    const auto meta = Page::MetaLayout::init(*this);
    const std::size_t old_size = Page::Layout::init(*this, meta).total_size;
    const std::size_t room = old_size - meta.total_size;
    // One row costs its row word plus its cells. If even that exceeds the room, no row count can
    // work.
    const std::size_t per_row = std::size_t{*new_cols} * sizeof(Cell) + sizeof(Row);
    if (per_row > room) return fail(Error::OutOfMemory);
    Capacity adjusted = *this;
    adjusted.cols = *new_cols;
    // The estimate ignores the cell array's 128-byte alignment; step down until it fits.
    for (std::size_t rows = std::min<std::size_t>(room / per_row, 0xFFFF); rows >= 1; --rows) {
        adjusted.rows = static_cast<size::CellCountInt>(rows);
        // Counting down from the estimate means that the first layout that fits is also the one
        // with the most rows.
        if (Page::Layout::init(adjusted, meta).total_size <= old_size) return adjusted;
    }
    return fail(Error::OutOfMemory);
}

// The length must be a nonzero multiple of 4096, and the block is aligned to 4096 as initBuf
// requires.
Result<std::span<std::byte>> allocPageMemory(lib::Allocator alloc, std::size_t len) {
    QUORVEL_ASSERT(len > 0 && len % 4096 == 0);
    void *p = alloc.alloc(len, 4096);
    if (!p) return fail(Error::OutOfMemory);
    // Needed for correctness: initBuf writes only the row words and takes zero bytes as empty
    // tables and blank cells.
    std::memset(p, 0, len);
    return std::span<std::byte>(static_cast<std::byte *>(p), len);
}

// An empty span is ignored, which lets deinit run on a page that has already been released.
void freePageMemory(lib::Allocator alloc, std::span<std::byte> memory) {
    if (memory.empty()) return;
    alloc.free(memory.data(), memory.size(), 4096);
}

// ---------------------------------------------------------------------------------------------
// Creation and copying

Result<Page> Page::init(lib::Allocator alloc, const Capacity &cap) {
    const Layout layout = Layout::init(cap);
    // Every internal reference is a 32-bit offset.
    if (layout.total_size > 0xFFFF'FFFFull) return fail(Error::OutOfSpace);
    auto memory = allocPageMemory(alloc, layout.total_size);
    if (!memory) return fail(memory.error());
    // The page now owns the block; deinit with the same allocator gives it back.
    return initBuf(*memory, layout);
}

void Page::deinit(lib::Allocator alloc) {
    freePageMemory(alloc, memory);
    // Forgetting the span turns a second deinit into a no-op.
    memory = {};
}

// The buffer must already be zeroed, which is not checked here, and it must outlive the page.
Page Page::initBuf(std::span<std::byte> buffer, const Layout &layout) {
    QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096 == 0);
    QUORVEL_ASSERT(buffer.size() >= layout.total_size && layout.total_size <= 0xFFFF'FFFFull);
    const Capacity &cap = layout.capacity;
    const MetaLayout &m = layout.meta;
    const std::size_t meta = layout.meta_start;

    Page page;
    page.memory = buffer;
    page.rows = static_cast<size::Offset>(layout.rows_start);
    page.cells = static_cast<size::Offset>(layout.cells_start);
    // Zero bytes are empty tables, free bitmaps, empty maps and blank cells: only the row
    // words need writing.
    Row *row_words = size::at<Row>(buffer.data(), page.rows);
    // Rows are spaced by the capacity's columns, not by the visible size, so a narrower size
    // leaves the cells where they are.
    const std::size_t row_stride = std::size_t{cap.cols} * sizeof(Cell);
    for (std::size_t y = 0; y < cap.rows; ++y)
        row_words[y].setCells(static_cast<size::Offset>(layout.cells_start + y * row_stride));
    // Each table gets the offset of its part of the block and its layout, not a pointer. That is
    // why the methods below pass the base address along with every call.
    page.styles = style::StyleSet(meta + m.styles_start, m.styles_layout);
    page.grapheme_alloc = GraphemeAlloc(meta + m.grapheme_alloc_start, m.grapheme_alloc_layout);
    page.grapheme_map = GraphemeMap(meta + m.grapheme_map_start, m.grapheme_map_layout);
    page.string_alloc = StringAlloc(meta + m.string_alloc_start, m.string_alloc_layout);
    page.hyperlink_set = hyperlink::HyperlinkSet(meta + m.hyperlink_set_start, m.hyperlink_set_layout);
    page.hyperlink_map = HyperlinkMap(meta + m.hyperlink_map_start, m.hyperlink_map_layout);
    page.capacity = cap;
    // A new page shows its full capacity; size may later be smaller.
    page.size = Size{cap.cols, cap.rows};
    page.dirty = false;
    return page;
}

// A plain byte copy is enough because everything inside the block refers by offset, which stays
// right at a new address. The two pages are independent afterwards.
Page Page::cloneBuf(std::span<std::byte> buffer) const {
    const std::size_t len = layout().total_size;
    QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096 == 0 && buffer.size() >= len);
    std::memcpy(buffer.data(), memory.data(), len);
    Page copy = *this;
    copy.memory = buffer;
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Graphemes

Result<void> Page::appendGrapheme(Row &row, Cell &cell, std::uint32_t cp) {
    // Adds one codepoint to a cell beyond the one it holds itself. A failure leaves the cell and
    // its entry as they were, so the call can be repeated once there is room.
    std::byte *base = memory.data();
    auto map = grapheme_map.map(base);
    const size::Offset key = offsetOf(&cell);
    // Keeps the low 21 bits, enough for every Unicode codepoint.
    cp &= 0x1FFFFF;

    if (!cell.hasGrapheme()) {
        auto slice = grapheme_alloc.alloc<std::uint32_t>(base, 1);
        if (!slice) return fail(Error::OutOfMemory);
        *size::at<std::uint32_t>(base, slice->offset) = cp;
        // A cell without the grapheme tag has no entry: the key goes in without a key search.
        if (!map.putAbsent(key, *slice)) {
            // Without this the slice would stay taken with no entry pointing to it.
            grapheme_alloc.free(base, *slice);
            return fail(Error::OutOfMemory);
        }
        // The tag is set last: a tagged cell must have a map entry, as the assertion further down
        // demands.
        cell.setContentTag(ContentTag::codepoint_grapheme);
        row.setGrapheme(true);
        return {};
    }

    auto *entry = map.getPtr(key);
    QUORVEL_ASSERT(entry != nullptr); // a grapheme cell without map entry is a broken page
    const std::size_t n = entry->len;
    // A full cell reports success although the codepoint is not stored.
    if (n >= grapheme_max_extra) return {}; // dropped
    // Slices grow in chunks of four codepoints. With n = 4 the chunk is full, so five are
    // allocated and four copied; with n = 5 the second chunk still has room and the codepoint is
    // written in place.
    if (n % 4 == 0) {
        // The last chunk is full: move to a slice one codepoint longer.
        auto bigger = grapheme_alloc.alloc<std::uint32_t>(base, n + 1);
        if (!bigger) return fail(Error::OutOfMemory);
        std::uint32_t *dst = size::at<std::uint32_t>(base, bigger->offset);
        std::memcpy(dst, size::at<std::uint32_t>(base, entry->offset), n * 4);
        dst[n] = cp;
        // entry points into the map, so the old slice is saved before the entry is overwritten. It
        // is freed last, once its codepoints have been copied.
        const auto old = *entry;
        *entry = *bigger;
        grapheme_alloc.free(base, old);
        return {};
    }
    size::at<std::uint32_t>(base, entry->offset)[n] = cp;
    entry->len = n + 1;
    return {};
}

// The cell must have a grapheme. Its own codepoint stays. The row's grapheme flag is left to the
// caller, as one cell says nothing about the others.
void Page::clearGrapheme(Cell &cell) {
    std::byte *base = memory.data();
    auto map = grapheme_map.map(base);
    const auto entry = map.getEntry(offsetOf(&cell));
    QUORVEL_ASSERT(entry.has_value());
    // The slice is read through the entry, so it has to be freed before the entry is removed.
    grapheme_alloc.free(base, *entry->value_ptr);
    map.removeByPtr(entry->key_ptr);
    cell.setContentTag(ContentTag::codepoint);
}

// The span holds only the extra codepoints, not the one in the cell. It points into the page and
// goes stale when the cell's grapheme changes.
std::optional<std::span<const std::uint32_t>> Page::lookupGrapheme(const Cell &cell) const {
    if (!cell.hasGrapheme()) return std::nullopt;
    const auto *slice = grapheme_map.map(memory.data()).getPtr(offsetOf(&cell));
    if (!slice) return std::nullopt;
    return std::span<const std::uint32_t>(size::at<std::uint32_t>(memory.data(), slice->offset), slice->len);
}

// ---------------------------------------------------------------------------------------------
// Hyperlinks

std::optional<hyperlink::Id> Page::lookupHyperlink(const Cell &cell) const {
    // The bit spares the many cells without a link a search in the map.
    if (!cell.hyperlink()) return std::nullopt;
    const auto *id = hyperlink_map.map(memory.data()).getPtr(offsetOf(&cell));
    if (!id) return std::nullopt;
    return *id;
}

// Each linked cell holds one reference to its id in hyperlink_set. The id must already be in the
// set, as this only raises its count.
Result<void> Page::setHyperlink(Row &row, Cell &cell, hyperlink::Id id) {
    std::byte *base = memory.data();
    auto map = hyperlink_map.map(base);
    // A cell without its link bit has no entry, so its key goes in without a search; at the
    // map's maximum load it cannot go in at all.
    if (!cell.hyperlink()) {
        if (!map.putAbsent(offsetOf(&cell), id)) return fail(Error::OutOfMemory);
        // Counted only after the key went in, so a full map leaves the count unchanged.
        hyperlink_set.use(base, id);
        cell.setHyperlink(true);
        row.setHyperlink(true);
        return {};
    }
    auto gop = map.getOrPut(offsetOf(&cell));
    if (!gop) return fail(Error::OutOfMemory);
    // The new reference first: when the cell already carries this id its count never touches 0.
    hyperlink_set.use(base, id);
    if (gop->found_existing) hyperlink_set.release(base, *gop->value_ptr);
    *gop->value_ptr = id;
    cell.setHyperlink(true);
    row.setHyperlink(true);
    return {};
}

// Links n neighbouring cells of one row at once. They must have no link yet, because no old
// reference is released here, and the map must have room for all of them.
void Page::setHyperlinks(Row &row, Cell *first, std::size_t n, hyperlink::Id id) {
    if (n == 0) return;
    std::byte *base = memory.data();
    auto map = hyperlink_map.map(base);
    QUORVEL_ASSERT(map.count() + n <= map.maxLoad());
    // Cells of a row lie side by side, so cell i has the key of the first plus i cell sizes.
    const size::Offset key = offsetOf(first);
    map.putAllAssumeCapacity(
        n, [key](std::size_t i) { return static_cast<size::Offset>(key + i * sizeof(Cell)); }, id);
    for (std::size_t i = 0; i < n; ++i) first[i].setHyperlink(true);
    // useMultiple takes a 16-bit count, so a larger n goes in steps: 70000 would be 65535 and then
    // 4465.
    for (std::size_t left = n; left > 0;) {
        const auto step = static_cast<std::uint16_t>(std::min<std::size_t>(left, 0xFFFF));
        hyperlink_set.useMultiple(base, id, step);
        left -= step;
    }
    row.setHyperlink(true);
}

// Leaves the row's flag to the caller. A cell whose entry is missing is left as it is, bit
// included.
void Page::clearHyperlink(Cell &cell) {
    std::byte *base = memory.data();
    auto map = hyperlink_map.map(base);
    const auto entry = map.getEntry(offsetOf(&cell));
    if (!entry) return;
    // The id is read through the entry, so the release comes before the removal.
    hyperlink_set.release(base, *entry->value_ptr);
    map.removeByPtr(entry->key_ptr);
    cell.setHyperlink(false);
}

namespace {

// Releases link references in runs of one id: removals come in long stretches of one link.
class ReleaseRuns {
public:
    ReleaseRuns(hyperlink::HyperlinkSet &set, std::byte *base) : set_(set), base_(base) {}
    // A copy would hold the same pending run and release it a second time.
    ReleaseRuns(const ReleaseRuns &) = delete;
    ReleaseRuns &operator=(const ReleaseRuns &) = delete;
    // The last run is still pending when the loop ends. The object must therefore go out of scope
    // before the counts are relied on.
    ~ReleaseRuns() { flush(); }

    void add(hyperlink::Id id) {
        // A run ends when the id changes or the 16-bit counter is full. The ids 5, 5, 5, 7 give
        // one release of three for 5, and one of one for 7 at destruction.
        if (id != id_ || n_ == 0xFFFF) {
            flush();
            id_ = id;
        }
        ++n_;
    }

private:
    void flush() {
        // The first add flushes before anything has been counted; this test keeps id 0 from being
        // released.
        if (n_ > 0) set_.releaseMultiple(base_, id_, n_);
        n_ = 0;
    }

    hyperlink::HyperlinkSet &set_;
    std::byte *base_;
    hyperlink::Id id_ = 0;
    std::uint16_t n_ = 0;
};

} // namespace

// Both ranges are half open. Works in three steps: count the links in the range, remove them by
// the cheaper of two ways, then bring the row flags up to date.
void Page::clearHyperlinks(std::size_t y_start, std::size_t y_end, std::size_t x_start, std::size_t x_end) {
    QUORVEL_ASSERT(y_start <= y_end && y_end <= size.rows && x_start <= x_end && x_end <= size.cols);
    std::byte *base = memory.data();
    auto map = hyperlink_map.map(base);
    const bool whole_rows = x_start == 0 && x_end == size.cols;

    // This count picks the way. In a map of 1024 slots, 63 links are removed one at a time (63 *
    // 16 = 1008), while 64 lead to a single pass over the map.
    std::size_t linked = 0;
    for (std::size_t y = y_start; y < y_end; ++y) {
        const Row &row = getRow(y);
        if (!row.hyperlink()) continue;
        const auto cells = getCells(row).subspan(x_start, x_end - x_start);
        linked += static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [](Cell c) { return c.hyperlink(); }));
    }

    // One removal walks the rest of its cluster; a pass over the map costs about one step per
    // slot, which is less once the links to remove are a sixteenth of the slots.
    if (linked > 0 && linked * 16 < map.capacity()) {
        for (std::size_t y = y_start; y < y_end; ++y) {
            const Row &row = getRow(y);
            if (!row.hyperlink()) continue;
            for (Cell &c : getCells(row).subspan(x_start, x_end - x_start))
                if (c.hyperlink()) clearHyperlink(c);
        }
    } else if (linked > 0) {
        ReleaseRuns releases(hyperlink_set, base);
        // Every entry belongs to the range, so the keys need no testing and the map can be emptied
        // whole. The references still have to be released first.
        if (linked == map.count()) {
            map.forEach([&](size::Offset, hyperlink::Id id) { releases.add(id); });
            map.clear();
        } else {
            // Cells lie in one block per row, capacity.cols wide, in the rows' original order;
            // a row word points at its block, so a key names its block and column.
            const std::size_t stride = std::size_t{capacity.cols} * sizeof(Cell);
            std::bitset<65536> blocks;
            for (std::size_t y = y_start; y < y_end; ++y) {
                const Row &row = getRow(y);
                // Rows can be reordered by swapping row words, so y does not tell which block a
                // row uses. The row's cell offset does.
                if (row.hyperlink()) blocks.set((row.cells() - cells) / stride);
            }
            const std::size_t first_byte = x_start * sizeof(Cell);
            const std::size_t end_byte = x_end * sizeof(Cell);
            map.removeIf(
                [&](size::Offset key, hyperlink::Id) {
                    // With a stride of 640 bytes, a key 1300 bytes past the first cell lies in
                    // block 2 at byte 20. It is removed if that block was marked and byte 20 falls
                    // in the column range.
                    const std::size_t at = key - cells;
                    const std::size_t in_row = at % stride;
                    return blocks.test(at / stride) && in_row >= first_byte && in_row < end_byte;
                },
                [&](size::Offset, hyperlink::Id id) { releases.add(id); });
        }
        // The passes above work on map keys alone and do not touch the cells, so their link bits
        // are cleared here.
        for (std::size_t y = y_start; y < y_end; ++y) {
            const Row &row = getRow(y);
            if (!row.hyperlink()) continue;
            for (Cell &c : getCells(row).subspan(x_start, x_end - x_start)) c.setHyperlink(false);
        }
    }

    // A row keeps its flag while a cell outside the column range still has a link. Whole rows need
    // no such look.
    for (std::size_t y = y_start; y < y_end; ++y) {
        Row &row = getRow(y);
        if (!row.hyperlink()) continue;
        const auto cells_of_row = getCells(row);
        if (whole_rows || std::none_of(cells_of_row.begin(), cells_of_row.end(), [](Cell c) { return c.hyperlink(); }))
            row.setHyperlink(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Row copying

// Gives back what the cells of [x_start, x_end) refer to, clears the row's summary flags that
// no cell needs any more, and blanks the range.
void Page::emptyRange(Row &row, std::size_t x_start, std::size_t x_end) {
    std::byte *base = memory.data();
    const auto cells_of_row = getCells(row);
    const auto range = cells_of_row.subspan(x_start, x_end - x_start);
    // When the whole row is emptied nothing can be left over, so noneLeft answers without
    // scanning.
    const bool whole = range.size() == size.cols;
    auto noneLeft = [&](auto has) {
        return whole || std::none_of(cells_of_row.begin(), cells_of_row.end(), has);
    };

    if (row.grapheme()) {
        for (Cell &c : range)
            if (c.hasGrapheme()) clearGrapheme(c);
        if (noneLeft([](const Cell &c) { return c.hasGrapheme(); })) row.setGrapheme(false);
    }
    if (row.hyperlink()) {
        for (Cell &c : range) {
            if (!c.hyperlink()) continue;
            clearHyperlink(c);
            // clearHyperlink returns early when a cell has no entry, so the bit is cleared here as
            // well. Otherwise the scan below would still find it.
            c.setHyperlink(false);
        }
        if (noneLeft([](const Cell &c) { return c.hyperlink(); })) row.setHyperlink(false);
    }
    if (row.styled()) {
        for (Cell &c : range) {
            if (!c.hasStyling()) continue;
            styles.release(base, c.styleId());
            // The reset comes before the scan, which reads the whole row and would otherwise count
            // this cell as styled.
            c.setStyleId(style::default_id);
        }
        if (noneLeft([](const Cell &c) { return c.hasStyling(); })) row.setStyled(false);
    }
    // After a partial clear the flag stays, since no scan is made for placeholders elsewhere in
    // the row. A set flag thus means that there may be one.
    if (whole) row.setPlaceholder(false);
    // Must come last: the steps above need the cells' tags and ids to find what to give back.
    std::memset(static_cast<void *>(range.data()), 0, range.size_bytes());
}

// Starts with fresh ids on each call. The target may hold references, and emptying it can release
// a style or link that a remembered id stands for.
std::expected<void, CloneError> Page::clonePartialRowFrom(const Page &src, Row &dst_row, const Row &src_row,
                                                          std::size_t x_start, std::size_t x_end) {
    CloneIds ids;
    return copyRow(src, dst_row, src_row, x_start, x_end, ids);
}

// ids remembers the last style and link copied, so passing the same object for row after row saves
// repeated lookups in a long run.
std::expected<void, CloneError> Page::cloneRowInto(const Page &src, Row &dst_row, const Row &src_row,
                                                   CloneIds &ids) {
    // The ids carried over stay valid only while no copy releases references in this page.
    QUORVEL_ASSERT(src.memory.data() != memory.data() && !dst_row.mayHoldReferences());
    return copyRow(src, dst_row, src_row, 0, size.cols, ids);
}

// Both pages must have the same shape, and the target rows must be empty. Text, graphemes and
// styles go row by row; the links follow in one pass over the source's map.
std::expected<void, CloneError> Page::cloneAllRowsFrom(const Page &src) {
    QUORVEL_ASSERT(src.memory.data() != memory.data() && capacity.rows == src.capacity.rows &&
                   capacity.cols == src.capacity.cols && cells == src.cells && size == src.size);
    std::byte *base = memory.data();
    Row *dst_rows = size::at<Row>(base, rows);
    const Row *src_rows = size::at<Row>(src.memory.data(), src.rows);
    // Gives both pages the same cell offsets, so that a key of the source's link map names the
    // same cell here.
    for (std::size_t y = 0; y < capacity.rows; ++y) dst_rows[y].setCells(src_rows[y].cells());

    CloneIds ids;
    for (std::size_t y = 0; y < size.rows; ++y) {
        QUORVEL_ASSERT(!dst_rows[y].mayHoldReferences());
        // The final false makes copyRow leave links out, as they are added below.
        if (auto r = copyRow(src, dst_rows[y], src_rows[y], 0, size.cols, ids, false); !r) return r;
    }

    const auto from = src.hyperlink_map.map(src.memory.data());
    auto to = hyperlink_map.map(base);
    // Checked once for all links, because the inserts below assume that there is room.
    if (from.count() > to.maxLoad()) return std::unexpected(CloneError::HyperlinkMapOutOfMemory);
    // The map comes in slot order, where links interleave: the last few ids mapped are kept.
    struct Mapped {
        hyperlink::Id src = 0;
        hyperlink::Id dst = 0;
    };
    std::array<Mapped, 64> recent{};
    std::optional<CloneError> failed;
    from.forEach([&](size::Offset key, hyperlink::Id src_id) {
        // forEach cannot be stopped, so after a failure the remaining entries are passed over.
        if (failed) return;
        // A small table indexed by id modulo 64: ids 3 and 67 share slot 3 and push each other
        // out, which costs a new lookup but stays correct. Id 0 is reserved, so a zero entry
        // matches no link.
        Mapped &m = recent[src_id % recent.size()];
        if (m.src == src_id) {
            // Each cell needs its own reference. In the other branch linkIdFrom has already taken
            // it.
            hyperlink_set.use(base, m.dst);
        } else {
            auto id = linkIdFrom(src, src_id, ids);
            if (!id) {
                failed = id.error();
                return;
            }
            m = {src_id, *id};
        }
        to.putAssumeCapacityNoClobber(key, m.dst);
        // Only the cell's bit is missing: the whole-row copy already brought the row's hyperlink
        // flag along.
        size::at<Cell>(base, key)->setHyperlink(true);
    });
    if (failed) return std::unexpected(*failed);
    return {};
}

namespace {

// One slot for each id below nextId, including 0, so an old id serves directly as the index.
std::size_t idMapBytes(const Page &src) { return std::size_t{src.styles.nextId()} * sizeof(style::Id); }

} // namespace

// The block copy translates style ids and nothing else. The source must therefore have no
// graphemes or links, and this page must not have given out a style id yet.
bool Page::canCloneAllRowsInBlocks(const Page &src) const {
    const std::byte *src_base = src.memory.data();
    if (capacity != src.capacity || size != src.size || styles.nextId() != 1 ||
        src.grapheme_map.map(src_base).count() != 0 || src.hyperlink_set.nextId() != 1 ||
        src.hyperlink_map.map(src_base).count() != 0)
        return false;
    // The map from old to new ids borrows the tail of this page's style items, which the new
    // ids (at most one per living style) must stay below.
    const std::size_t item_size = sizeof(style::StyleSet::Item);
    // Rounds up to whole items: with 48-byte items, a 202-byte map would take (202 + 47) / 48 = 5.
    const std::size_t map_items = (idMapBytes(src) + item_size - 1) / item_size;
    // The 1 is for the reserved id 0, which takes up an item besides the living styles.
    return src.styles.count() + map_items + 1 < styles.itemCount();
}

// Copies each row's cells as one block, then rewrites the style ids in place.
// canCloneAllRowsInBlocks must hold. On false a style did not fit, and the page is left half
// filled with rows that cannot be used.
bool Page::cloneAllRowsInBlocks(const Page &src) {
    QUORVEL_ASSERT(src.memory.data() != memory.data() && canCloneAllRowsInBlocks(src));
    std::byte *base = memory.data();
    const std::byte *src_base = src.memory.data();
    const Layout l = layout();
    const std::size_t map_bytes = idMapBytes(src);
    const std::size_t item_size = sizeof(style::StyleSet::Item);
    // The map from old to new ids lies at the very end of the style items, so no memory has to be
    // allocated for it.
    std::byte *map_at = base + l.meta_start + l.meta.styles_start + l.meta.styles_layout.items_start +
                        styles.itemCount() * item_size - map_bytes;
    style::Id *map = reinterpret_cast<style::Id *>(map_at);
    // Zero means that the old id has no new one yet, which works because id 0 is never given to a
    // style.
    std::memset(map_at, 0, map_bytes);

    Row *dst_rows = size::at<Row>(base, rows);
    const Row *src_rows = size::at<Row>(src_base, src.rows);
    // Rows beyond the visible size also take over their cell offset, but none of their flags.
    for (std::size_t y = 0; y < capacity.rows; ++y) dst_rows[y].raw = src_rows[y].raw & Row::cells_mask;
    bool fitted = true;
    for (std::size_t y = 0; y < size.rows && fitted; ++y) {
        const Row &src_row = src_rows[y];
        Row &row = dst_rows[y];
        row.raw = src_row.raw;
        Cell *cells = size::at<Cell>(base, row.cells());
        std::memcpy(static_cast<void *>(cells), src_base + src_row.cells(), std::size_t{size.cols} * sizeof(Cell));
        // No cell has a style to translate, so the block copy and the row word copied above are
        // all this row needs.
        if (!src_row.mayHoldReferences()) continue;
        for (std::size_t x = 0; x < size.cols; ++x) {
            Cell &c = cells[x];
            if (c.hasStyling()) {
                const style::Id old_id = c.styleId();
                // The first cell with an old id adds the style and records the new id; later ones
                // only raise its count. In the end each style's count equals the number of cells
                // using it.
                style::Id id = map[old_id];
                if (id == 0) {
                    // The same capacity: the value's home slot there is its home slot here.
                    const auto added = styles.addHashed(base, src.styles.get(src_base, old_id),
                                                        src.styles.homeSlot(src_base, old_id));
                    if (!added) {
                        // The break leaves only the loop over the columns; this flag ends the one
                        // over the rows.
                        fitted = false;
                        break;
                    }
                    id = map[old_id] = *added;
                } else {
                    styles.use(base, id);
                }
                c.setStyleId(id);
                row.setStyled(true);
            }
            if (c.isPlaceholder()) row.setPlaceholder(true);
        }
    }
    // The borrowed items go back to zero, which is how an unused part of the table looks.
    std::memset(map_at, 0, map_bytes);
    return fitted;
}

std::expected<void, CloneError> Page::copyRow(const Page &src, Row &dst_row, const Row &src_row,
                                              std::size_t x_start, std::size_t x_end_requested, CloneIds &ids,
                                              bool links) {
    // Copies no further than the narrower of the two pages reaches.
    const std::size_t x_end = std::min({x_end_requested, std::size_t{size.cols}, std::size_t{src.size.cols}});
    QUORVEL_ASSERT(x_start <= x_end);
    const bool same_page = src.memory.data() == memory.data();
    // This has to come before emptyRange, which would wipe the source along with the target.
    if (same_page && &dst_row == &src_row) return {}; // a row copied onto itself stays as it is
    const std::size_t k = x_end - x_start;
    const bool whole = k == size.cols;

    // Releases the old references before new ones are added. cloneCell relies on it when it
    // inserts keys without searching for old entries.
    emptyRange(dst_row, x_start, x_end);

    if (whole) {
        // The row keeps the offset of its own cells and takes everything else from the source,
        // flags included.
        dst_row.raw = (dst_row.raw & Row::cells_mask) | (src_row.raw & ~Row::cells_mask);
    } else {
        // A partial copy keeps the row's own wrap and summary flags; the copied cells add to
        // them. Placeholder is or-ed: the destination's other cells may still hold one.
        const std::uint64_t kept =
            Row::wrap_bit | Row::wrap_continuation_bit | Row::reference_flags | Row::placeholder_bit | Row::dirty_bit;
        // The semantic prompt mark comes from the source even when only part of the row is copied.
        const std::uint64_t from_src = Row::semantic_prompt_mask;
        const std::uint64_t or_src = Row::placeholder_bit | Row::dirty_bit;
        dst_row.raw = (dst_row.raw & (Row::cells_mask | kept)) | (src_row.raw & (from_src | or_src));
    }

    Cell *dst = getCells(dst_row).data() + x_start;
    const Cell *from = src.getCells(src_row).data() + x_start;
    if (!src_row.mayHoldReferences()) {
        // Nothing here points into the side tables, so the bytes can go across unchanged.
        std::memcpy(static_cast<void *>(dst), from, k * sizeof(Cell));
    } else {
        for (std::size_t i = 0; i < k; ++i) {
            // On an error the cells already copied stay, complete with their references, and the
            // rest of the range stays blank.
            auto r = cloneCell(src, same_page, dst_row, dst[i], from[i], ids, links);
            if (!r) return r;
        }
    }

    // A wide character that did not fit at the end of the narrower source row fits here: its
    // spacer head becomes an ordinary blank cell.
    if (size.cols > src.size.cols && k > 0 && x_end == src.size.cols && dst[k - 1].wide() == Wide::spacer_head)
        dst[k - 1].setWide(Wide::narrow);
    return {};
}

// Returns the id in this page for a link of src, with one reference already taken for the caller.
// It tries the id remembered in ids, then an equal link in this page, and only then copies the
// strings.
std::expected<hyperlink::Id, CloneError> Page::linkIdFrom(const Page &src, hyperlink::Id src_id, CloneIds &ids) {
    std::byte *base = memory.data();
    if (src_id == ids.src_link) {
        hyperlink_set.use(base, ids.dst_link);
        return ids.dst_link;
    }
    hyperlink::Id id = src_id;
    const hyperlink::PageEntry &entry = src.hyperlink_set.get(src.memory.data(), src_id);
    // Compares by content, since the same link can have different ids in two pages. The strings on
    // both sides are read from their own page, so the lookup is given both.
    if (const auto found = hyperlink_set.lookup(base, entry, hyperlink::Set{this, &src})) {
        hyperlink_set.use(base, *found);
        id = *found;
    } else {
        auto copy = entry.dupe(src, *this);
        if (!copy) return std::unexpected(CloneError::StringAllocOutOfMemory);
        // Asks for the source's id first. An empty optional means that it was granted; otherwise
        // the optional holds the id given instead.
        auto added = hyperlink_set.addWithId(base, *copy, src_id, hyperlink::Set{this});
        if (!added) {
            // The copied strings belong to no entry yet, so they are given back here.
            copy->free(*this);
            return std::unexpected(added.error() == Error::NeedsRehash ? CloneError::HyperlinkSetNeedsRehash
                                                                       : CloneError::HyperlinkSetOutOfMemory);
        }
        id = added->value_or(src_id);
    }
    ids.src_link = src_id;
    ids.dst_link = id;
    return id;
}

// The target cell must be empty. Graphemes, links and styles are added in that order, and a
// failure leaves out only what has not been added yet.
std::expected<void, CloneError> Page::cloneCell(const Page &src, bool same_page, Row &dst_row, Cell &dst,
                                                const Cell &src_cell, CloneIds &ids, bool links) {
    std::byte *base = memory.data();
    // The cell is first written without any references, and each mark is set once its table holds
    // the entry. A failure in between then never leaves a grapheme tag or link bit without an
    // entry.
    Cell plain = src_cell;
    plain.setStyleId(style::default_id);
    plain.setHyperlink(false);
    if (plain.hasGrapheme()) plain.setContentTag(ContentTag::codepoint);
    dst = plain;

    if (src_cell.hasGrapheme()) {
        const auto *slice = src.grapheme_map.map(src.memory.data()).getPtr(src.offsetOf(&src_cell));
        QUORVEL_ASSERT(slice != nullptr);
        // Limits the copy to what appendGrapheme would accept.
        const std::size_t n = std::min<std::size_t>(slice->len, grapheme_max_extra);
        if (n > 0) {
            auto room = grapheme_alloc.alloc<std::uint32_t>(base, n);
            if (!room) return std::unexpected(CloneError::GraphemeAllocOutOfMemory);
            std::memcpy(base + room->offset, src.memory.data() + slice->offset, n * sizeof(std::uint32_t));
            if (!grapheme_map.map(base).putNoClobber(offsetOf(&dst), *room)) {
                grapheme_alloc.free(base, *room);
                return std::unexpected(CloneError::GraphemeMapOutOfMemory);
            }
            dst.setContentTag(ContentTag::codepoint_grapheme);
            dst_row.setGrapheme(true);
        }
    }

    if (links && src_cell.hyperlink()) {
        const auto *src_id = src.hyperlink_map.map(src.memory.data()).getPtr(src.offsetOf(&src_cell));
        QUORVEL_ASSERT(src_id != nullptr);
        auto map = hyperlink_map.map(base);
        hyperlink::Id id = *src_id;
        if (same_page) {
            // Within one page the id already means the same link, so only its count goes up.
            hyperlink_set.use(base, id);
        } else if (map.full()) {
            // Checked before any string is copied, so a full map costs nothing to find out.
            return std::unexpected(CloneError::HyperlinkMapOutOfMemory);
        } else {
            auto mapped = linkIdFrom(src, id, ids);
            if (!mapped) return std::unexpected(mapped.error());
            id = *mapped;
        }
        // The copy emptied the destination cells first, so the key is not in the map.
        if (!map.putAbsent(offsetOf(&dst), id)) {
            // Gives back the reference taken just above, as no cell will hold it.
            hyperlink_set.release(base, id);
            return std::unexpected(CloneError::HyperlinkMapOutOfMemory);
        }
        dst.setHyperlink(true);
        dst_row.setHyperlink(true);
    }

    if (src_cell.hasStyling()) {
        const style::Id id = src_cell.styleId();
        dst_row.setStyled(true);
        if (same_page) {
            styles.use(base, id);
            dst.setStyleId(id);
        } else if (id == ids.src_style) {
            styles.use(base, ids.dst_style);
            dst.setStyleId(ids.dst_style);
        } else {
            // Asks for the same id as in the source. value_or covers both outcomes: the id was
            // granted, or the style has another one here.
            auto added = styles.addWithId(base, src.styles.get(src.memory.data(), id), id);
            if (!added)
                return std::unexpected(added.error() == Error::NeedsRehash ? CloneError::StyleSetNeedsRehash
                                                                           : CloneError::StyleSetOutOfMemory);
            ids.src_style = id;
            ids.dst_style = added->value_or(id);
            dst.setStyleId(ids.dst_style);
        }
    }

    if (src_cell.isPlaceholder()) dst_row.setPlaceholder(true);
    return {};
}

// Both cells belong to the given row. Its flags stay right because the row holds the same contents
// before and after, and no count changes.
void Page::swapCells(const Row &row, Cell &a, Cell &b) {
    std::byte *base = memory.data();
    const size::Offset oa = offsetOf(&a);
    const size::Offset ob = offsetOf(&b);
    if (row.grapheme() && (a.hasGrapheme() || b.hasGrapheme())) {
        auto map = grapheme_map.map(base);
        // Both entries are taken out before either goes back in. This keeps the new keys free and
        // guarantees room, so the swap cannot fail halfway.
        std::optional<size::Slice<std::uint32_t>> ga, gb;
        if (a.hasGrapheme()) {
            auto e = map.getEntry(oa);
            QUORVEL_ASSERT(e.has_value());
            ga = *e->value_ptr;
            map.removeByPtr(e->key_ptr);
        }
        if (b.hasGrapheme()) {
            auto e = map.getEntry(ob);
            QUORVEL_ASSERT(e.has_value());
            gb = *e->value_ptr;
            map.removeByPtr(e->key_ptr);
        }
        // The entries go in crosswise, because the keys follow the cells' positions and the
        // contents are about to change places.
        if (ga) map.putAssumeCapacityNoClobber(ob, *ga);
        if (gb) map.putAssumeCapacityNoClobber(oa, *gb);
    }
    if (row.hyperlink() && (a.hyperlink() || b.hyperlink())) {
        auto map = hyperlink_map.map(base);
        std::optional<hyperlink::Id> la, lb;
        if (a.hyperlink()) {
            // A link bit without an entry is tolerated here; that cell then simply has nothing to
            // move.
            if (auto e = map.getEntry(oa)) {
                la = *e->value_ptr;
                map.removeByPtr(e->key_ptr);
            }
        }
        if (b.hyperlink()) {
            if (auto e = map.getEntry(ob)) {
                lb = *e->value_ptr;
                map.removeByPtr(e->key_ptr);
            }
        }
        if (la) map.putAssumeCapacityNoClobber(ob, *la);
        if (lb) map.putAssumeCapacityNoClobber(oa, *lb);
    }
    std::swap(a, b);
}

// Moves cells between two rows of this page. The references change hands instead of being counted
// again, so nothing is allocated and the call has no failure to report.
void Page::moveCells(Row &src_row, std::size_t src_x, Row &dst_row, std::size_t dst_x, std::size_t len) {
    QUORVEL_ASSERT(&src_row != &dst_row);
    QUORVEL_ASSERT(src_x + len <= size.cols && dst_x + len <= size.cols);
    std::byte *base = memory.data();

    // Only the target's old contents are released; those of the source live on in the target.
    emptyRange(dst_row, dst_x, dst_x + len);

    Cell *from = getCells(src_row).data() + src_x;
    Cell *to = getCells(dst_row).data() + dst_x;
    if (!src_row.mayHoldReferences()) {
        std::memcpy(static_cast<void *>(to), from, len * sizeof(Cell));
        if (src_row.placeholder()) dst_row.setPlaceholder(true);
    } else {
        auto graphemes = grapheme_map.map(base);
        auto links = hyperlink_map.map(base);
        bool styled = false;
        for (std::size_t i = 0; i < len; ++i) {
            Cell &s = from[i];
            Cell &d = to[i];
            // Copied while s still has its tag, so d takes over the grapheme tag, link bit and
            // style id together.
            d = s;
            if (s.hasGrapheme()) {
                const auto entry = graphemes.getEntry(offsetOf(&s));
                QUORVEL_ASSERT(entry.has_value());
                const auto slice = *entry->value_ptr;
                // Removing the old key first makes the room that the insert relies on.
                graphemes.removeByPtr(entry->key_ptr);
                graphemes.putAssumeCapacityNoClobber(offsetOf(&d), slice);
                s.setContentTag(ContentTag::codepoint);
                dst_row.setGrapheme(true);
            }
            if (s.hyperlink()) {
                const auto entry = links.getEntry(offsetOf(&s));
                QUORVEL_ASSERT(entry.has_value());
                const hyperlink::Id id = *entry->value_ptr;
                links.removeByPtr(entry->key_ptr);
                links.putAssumeCapacityNoClobber(offsetOf(&d), id);
                dst_row.setHyperlink(true);
            }
            if (d.isPlaceholder()) dst_row.setPlaceholder(true);
            styled |= d.hasStyling();
        }
        if (styled) dst_row.setStyled(true);
    }

    // The source is wiped without releasing anything: its references now belong to the target
    // cells.
    std::memset(static_cast<void *>(from), 0, len * sizeof(Cell));
    // After a partial move the source row keeps its flags without a scan, so a flag may stay set
    // with no such cell left.
    if (len == size.cols) {
        src_row.setGrapheme(false);
        src_row.setStyled(false);
        src_row.setHyperlink(false);
        src_row.setPlaceholder(false);
    }
}

// Works out the smallest side tables the given rows need, by walking their cells. Styles and links
// count once per id, while graphemes and linked cells count each time they occur.
Capacity Page::exactRowCapacity(std::size_t y_start, std::size_t y_end) const {
    QUORVEL_ASSERT(y_start < y_end && y_end <= size.rows);
    const std::byte *base = memory.data();
    // 8 KiB each, on the stack: ids are 16 bits.
    std::bitset<65536> styles_seen;
    std::bitset<65536> links_seen;
    std::size_t style_count = 0;
    std::uint64_t grapheme_bytes = 0;
    std::size_t linked_cells = 0;
    std::size_t link_count = 0;
    std::uint64_t string_bytes = 0;
    auto links = hyperlink_map.map(base);

    for (std::size_t y = y_start; y < y_end; ++y) {
        const Row &row = getRow(y);
        if (!row.mayHoldReferences()) continue;
        for (const Cell &cell : getCells(row)) {
            if (cell.hasStyling() && !styles_seen.test(cell.styleId())) {
                styles_seen.set(cell.styleId());
                ++style_count;
            }
            // Rounded up to the allocator's 16-byte chunks: 5 codepoints are 20 bytes and take 32.
            if (const auto cps = lookupGrapheme(cell)) grapheme_bytes += size::alignForward(cps->size() * 4, 16);
            if (cell.hyperlink()) {
                ++linked_cells;
                if (const auto *id = links.getPtr(offsetOf(&cell)); id && !links_seen.test(*id)) {
                    links_seen.set(*id);
                    ++link_count;
                    // Strings are stored once per link, so they are added only the first time an
                    // id is seen. Each string is rounded up on its own, as each is a separate
                    // allocation.
                    const auto &entry = hyperlink_set.get(base, *id);
                    string_bytes += size::alignForward(entry.uri.len, StringAlloc::chunk);
                    if (entry.id_kind == hyperlink::IdKind::explicit_id)
                        string_bytes += size::alignForward(entry.explicit_id.len, StringAlloc::chunk);
                }
            }
        }
    }

    // Room for n ids plus the reserved id 0 at the sets' load of 13/16 (0.8125). Figures
    // beyond a field's range are clamped to its maximum, which still holds what one page held.
    auto setSlots = [](std::size_t n) -> std::size_t { return n == 0 ? 0 : size::ceilDiv(16 * (n + 1), 13); };
    // One figure sizes both the link map and the link set, so the larger need decides. With 100
    // linked cells and 2 links the map needs ceil(100 / 16) = 7 entries and the set ceil(16 * 3 /
    // 13) = 4. The result is 7, or 7 * 48 = 336 bytes.
    const std::size_t link_entries = std::max(size::ceilDiv(linked_cells, 16), setSlots(link_count));
    Capacity cap;
    cap.cols = size.cols;
    cap.rows = static_cast<size::CellCountInt>(y_end - y_start);
    // With 12 styles, setSlots gives 16 * 13 / 13 = 16 slots; with none it gives 0, so no space is
    // reserved for the table.
    cap.styles = static_cast<std::uint16_t>(std::min<std::size_t>(setSlots(style_count), 0xFFFF));
    cap.grapheme_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(grapheme_bytes, 0xFFFF'FFFF));
    cap.string_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(string_bytes, 0xFFFF'FFFF));
    cap.hyperlink_bytes = static_cast<std::uint16_t>(std::min<std::size_t>(48 * link_entries, 0xFFFF));
    return cap;
}

} // namespace quorvel::page
