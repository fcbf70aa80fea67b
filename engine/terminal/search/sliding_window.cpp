/*
 * Searches the text of terminal pages for a needle, ignoring ASCII case, and turns a hit back into
 * page rows and columns. Appending a page formats it into bytes with one cell coordinate per byte;
 * the bytes join a ring shared by the pages, while the coordinates stay in that page's Meta entry.
 * A scan starts at data_offset_: a hit passes through highlight, which moves the offset forward,
 * and a miss trims the ring to the tail a later page could still complete. Callers therefore
 * append a page, call next until it yields no value, then append the adjacent page in the window's
 * direction.
 */
#include "terminal/search/sliding_window.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/panic.h"
#include "terminal/search/page_text.h"

namespace quorvel::search::sliding_window {

namespace {

// Only A to Z change, for example 65 to 97; bytes from 128 up map to themselves, so non-ASCII text
// must match exactly.
constexpr std::array<std::uint8_t, 256> fold_table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return t;
}();

} // namespace

// The old buffers are released before alloc_ is replaced, because they must go back to the
// allocator they came from. The needle and overlap spans are plain views, so the source's copies
// are emptied to keep its destructor from freeing them again.
SlidingWindow &SlidingWindow::operator=(SlidingWindow &&other) noexcept {
    if (this == &other) return *this;
    deinit();
    alloc_ = other.alloc_;
    data_ = static_cast<datastruct::CircBuf<std::uint8_t> &&>(other.data_);
    meta_ = static_cast<datastruct::CircBuf<Meta> &&>(other.meta_);
    chunk_buf_ = other.chunk_buf_;
    other.chunk_buf_ = {};
    data_offset_ = other.data_offset_;
    needle_ = other.needle_;
    overlap_ = other.overlap_;
    direction_ = other.direction_;
    other.needle_ = {};
    other.overlap_ = {};
    other.data_offset_ = 0;
    return *this;
}

Result<SlidingWindow> SlidingWindow::init(lib::Allocator alloc, Direction direction, std::string_view needle) {
    SlidingWindow w;
    w.alloc_ = alloc;
    w.direction_ = direction;
    std::span<std::uint8_t> copy = alloc.allocArray<std::uint8_t>(needle.size());
    if (!needle.empty() && copy.empty()) return fail(Error::OutOfMemory);
    std::memcpy(copy.data(), needle.data(), needle.size());
    if (direction == Direction::reverse) std::reverse(copy.begin(), copy.end());
    std::span<std::uint8_t> overlap = alloc.allocArray<std::uint8_t>(needle.size() * 2);
    // The window does not own the needle copy yet, so its destructor would not free it on this
    // path.
    if (!needle.empty() && overlap.empty()) {
        alloc.freeArray(copy);
        return fail(Error::OutOfMemory);
    }
    w.needle_ = copy;
    w.overlap_ = overlap;
    return w;
}

void SlidingWindow::deinit() {
    alloc_.freeArray(overlap_);
    alloc_.freeArray(needle_);
    overlap_ = needle_ = {};
    chunk_buf_.deinit(alloc_);
    for (std::size_t i = 0; i < meta_.len(); ++i) meta_.at(i).cell_map.deinit(alloc_);
    meta_.deinit(alloc_);
    data_.deinit(alloc_);
    data_offset_ = 0;
}

void SlidingWindow::clear() {
    for (std::size_t i = 0; i < meta_.len(); ++i) meta_.at(i).cell_map.deinit(alloc_);
    meta_.clear();
    data_.clear();
    data_offset_ = 0;
}

std::size_t SlidingWindow::heldBytes() const {
    std::size_t total = data_.capacity() + meta_.capacity() * sizeof(Meta) +
                        chunk_buf_.capacity * sizeof(Flattened::Chunk) + needle_.size() + overlap_.size();
    for (std::size_t i = 0; i < meta_.len(); ++i) total += meta_.at(i).cell_map.capacity * sizeof(point::Coordinate);
    return total;
}

// The cell maps together must cover the ring byte for byte, since highlight finds a byte's cell by
// subtracting entry lengths.
void SlidingWindow::assertIntegrity() const {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < meta_.len(); ++i) bytes += meta_.at(i).len();
    QUORVEL_ASSERT(bytes == data_.len());
    QUORVEL_ASSERT(data_.empty() || data_offset_ < data_.len());
}

Result<SlidingWindow::Appended> SlidingWindow::append(PageList::Node *node) {
    const page::Page &page = node->page();
    QUORVEL_ASSERT(page.size.rows > 0);
    return appendPage(node, page, page.getRow(page.size.rows - 1).wrap());
}

Result<std::optional<SlidingWindow::Appended>> SlidingWindow::appendIfWrapped(PageList::Node *node) {
    const page::Page &page = node->page();
    QUORVEL_ASSERT(page.size.rows > 0);
    if (!page.getRow(page.size.rows - 1).wrap()) return std::optional<Appended>();
    auto added = appendPage(node, page, true);
    if (!added) return fail(added.error());
    return std::optional<Appended>(*added);
}

Result<SlidingWindow::Appended> SlidingWindow::appendPage(PageList::Node *node, const page::Page &page, bool wrapped) {
    QUORVEL_ASSERT(page.size.rows > 0);
    datastruct::ArrayList<std::uint8_t> bytes;
    datastruct::ArrayList<point::Coordinate> map;
    const auto failed = [&](Error e) {
        bytes.deinit(alloc_);
        map.deinit(alloc_);
        return fail(e);
    };
    if (auto r = page_text::format(page, alloc_, bytes, map); !r) return failed(r.error());
    // A hard line end becomes a newline byte, so "ab" cannot match an "a" ending one page and a
    // "b" starting the next unless the row is wrapped. The newline borrows the last cell, or 0,0
    // for a page without text, to keep bytes and map equally long.
    if (!wrapped) {
        const point::Coordinate at = map.empty() ? point::Coordinate{0, 0} : map.back();
        if (auto r = bytes.append(alloc_, 0x0A); !r) return failed(r.error());
        if (auto r = map.append(alloc_, at); !r) return failed(r.error());
    }
    if (bytes.empty()) {
        bytes.deinit(alloc_);
        map.deinit(alloc_);
        return Appended{0, wrapped};
    }
    // Both lists are reversed together so that index i still names the same byte and cell.
    if (direction_ == Direction::reverse) {
        std::reverse(bytes.span().begin(), bytes.span().end());
        std::reverse(map.span().begin(), map.span().end());
    }

    // Room in all three buffers is reserved before anything is stored, so a failed allocation
    // leaves the window's contents as they were.
    const std::size_t n = bytes.len;
    if (data_.len() + n > data_.capacity())
        if (auto r = data_.resize(alloc_, data_.len() + n); !r) return failed(r.error());
    if (meta_.isFull() || meta_.capacity() == 0)
        if (auto r = meta_.resize(alloc_, meta_.len() + 1); !r) return failed(r.error());
    if (auto r = chunk_buf_.ensureTotalCapacity(alloc_, meta_.capacity()); !r) return failed(r.error());

    // The free space may wrap round the end of the ring, hence two copies.
    auto slices = data_.getPtrSlice(data_.len(), n);
    std::memcpy(slices.first.data(), bytes.items, slices.first.size());
    if (!slices.second.empty()) std::memcpy(slices.second.data(), bytes.items + slices.first.size(), slices.second.size());
    bytes.deinit(alloc_);
    // The map lives as long as its page's text stays unsearched: give back the growth slack
    // (up to half its size) when an exact copy can be made.
    if (map.capacity > map.len) {
        std::span<point::Coordinate> exact = alloc_.allocArray<point::Coordinate>(map.len);
        if (!exact.empty()) {
            std::memcpy(static_cast<void *>(exact.data()), map.items, map.len * sizeof(point::Coordinate));
            const std::size_t len = map.len;
            map.deinit(alloc_);
            map.items = exact.data();
            map.len = map.capacity = len;
        }
    }
    (void)meta_.append(Meta{node, node->serial, map, page.size.rows});
    assertIntegrity();
    return Appended{n, wrapped};
}

// Needs a needle of at least one byte, which next checks first. The result is relative to `hay`,
// not to the ring.
std::optional<std::size_t> SlidingWindow::find(std::span<const std::uint8_t> hay) const {
    const std::size_t n = needle_.size();
    if (hay.size() < n) return std::nullopt;
    const std::uint8_t first = fold_table[needle_[0]];
    for (std::size_t i = 0; i + n <= hay.size(); ++i) {
        if (fold_table[hay[i]] != first) continue;
        std::size_t j = 1;
        while (j < n && fold_table[hay[i + j]] == fold_table[needle_[j]]) ++j;
        if (j == n) return i;
    }
    return std::nullopt;
}

// The three searches run in ring order, first part, seam, second part, so the first hit is the
// earliest.
std::optional<Flattened> SlidingWindow::next() {
    const std::size_t n = needle_.size();
    const std::size_t total = data_.len();
    if (n == 0 || total < n) return std::nullopt;

    auto region = data_.getPtrSlice(data_offset_, total - data_offset_);
    const std::span<const std::uint8_t> a = region.first;
    const std::span<const std::uint8_t> b = region.second;
    std::optional<std::size_t> start;
    if (auto i = find(a)) {
        start = *i;
    } else if (!b.empty()) {
        // A match across the end of the ring storage is searched in a copy of the seam.
        const std::size_t k = std::min(a.size(), n - 1);
        // With a 4-byte needle the seam holds at most 3 + 3 bytes. Neither side can contain a
        // whole match, so a hit here must cross. If the first part has 10 bytes, a hit at seam
        // index 1 starts at 10 - 3 + 1 = 8.
        const std::size_t m = std::min(b.size(), n - 1);
        std::memcpy(overlap_.data(), a.data() + a.size() - k, k);
        std::memcpy(overlap_.data() + k, b.data(), m);
        if (auto j = find(std::span<const std::uint8_t>(overlap_.data(), k + m)))
            start = a.size() - k + *j;
        else if (auto l = find(b))
            start = a.size() + *l;
    }
    if (start) return highlight(*start, n);

    // Nothing found: keep only what a later page can still complete.
    if (n == 1) {
        // A one-byte needle cannot be split between pages, so no tail is needed.
        clear();
    } else {
        // Whole entries are dropped, because a cell map is indexed from its entry's first byte.
        // With entries of 60, 38 and 2 bytes and a 4-byte needle, keep_from is 97: the walk stops
        // at the 38-byte entry, the first 60 bytes go, and the offset becomes 40 - 3 = 37. The 3
        // bytes left to search are too few to repeat a match.
        const std::size_t keep_from = total - (n - 1);
        std::size_t base = total;
        std::size_t entry = meta_.len();
        while (entry > 0) {
            --entry;
            base -= meta_.at(entry).len();
            if (base <= keep_from) break;
        }
        deleteOldestEntries(entry);
        data_offset_ = data_.len() - (n - 1);
    }
    assertIntegrity();
    return std::nullopt;
}

// Leaves data_offset_ stale; both callers set it afterwards.
void SlidingWindow::deleteOldestEntries(std::size_t entries) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        Meta &m = meta_.at(i);
        bytes += m.len();
        m.cell_map.deinit(alloc_);
    }
    meta_.deleteOldest(entries);
    data_.deleteOldest(bytes);
}

// `start` counts from data_offset_, while p and q are the match's first and last byte in the ring.
// With entries of 60 and 38 bytes, p = 58 and q = 61 give index 58 in the first map and index 1 in
// the second. Chunk row ranges exclude their end, hence the + 1 on the last row.
Flattened SlidingWindow::highlight(std::size_t start, std::size_t len) {
    const std::size_t p = data_offset_ + start;
    const std::size_t q = p + len - 1;
    chunk_buf_.clearRetainingCapacity();

    std::size_t s = 0, e = 0, base_s = 0, base_e = 0;
    {
        std::size_t base = 0;
        bool found_s = false;
        for (std::size_t i = 0; i < meta_.len(); ++i) {
            const std::size_t size = meta_.at(i).len();
            if (!found_s && p < base + size) {
                s = i;
                base_s = base;
                found_s = true;
            }
            if (q < base + size) {
                e = i;
                base_e = base;
                break;
            }
            base += size;
        }
    }
    const Meta &ms = meta_.at(s);
    const Meta &me = meta_.at(e);
    const point::Coordinate cp = ms.cell_map[p - base_s];
    const point::Coordinate cq = me.cell_map[q - base_e];
    QUORVEL_ASSERT(cp.y <= UINT16_MAX && cq.y <= UINT16_MAX);
    const auto row = [](std::uint32_t y) { return static_cast<std::uint16_t>(y); };
    // chunk_buf holds one chunk per entry the ring can hold, so these appends never allocate.
    const auto push = [&](const Meta &m, std::uint16_t from, std::uint16_t to) {
        QUORVEL_ASSERT(chunk_buf_.len < chunk_buf_.capacity);
        chunk_buf_.items[chunk_buf_.len++] = Flattened::Chunk{m.node, m.serial, from, to};
    };

    Flattened out;
    if (direction_ == Direction::forward) {
        if (s == e) {
            push(ms, row(cp.y), row(cq.y + 1));
        } else {
            push(ms, row(cp.y), ms.rows);
            for (std::size_t i = s + 1; i < e; ++i) push(meta_.at(i), 0, meta_.at(i).rows);
            push(me, 0, row(cq.y + 1));
        }
        out.top_x = cp.x;
        out.bot_x = cq.x;
    } else {
        // Bytes run from the bottom of the screen up: p is the match's last cell, q its first.
        if (s == e) {
            push(ms, row(cq.y), row(cp.y + 1));
        } else {
            // The entry appended later is higher on the screen here, so walking from e down to s
            // still lists chunks top first.
            push(me, row(cq.y), me.rows);
            for (std::size_t i = e - 1; i > s; --i) push(meta_.at(i), 0, meta_.at(i).rows);
            push(ms, 0, row(cp.y + 1));
        }
        out.top_x = cq.x;
        out.bot_x = cp.x;
    }

    // Entries go only after the chunks are built, as ms and me refer into meta_. The search
    // resumes one byte past the match's start, not its end, so "aa" is found twice in "aaa".
    deleteOldestEntries(s);
    data_offset_ = p - base_s + 1;
    out.chunks = chunk_buf_.items;
    out.len = chunk_buf_.len;
    return out;
}

} // namespace quorvel::search::sliding_window
