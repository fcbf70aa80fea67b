#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "datastruct/array_list.h"
#include "datastruct/circ_buf.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/panic.h"
#include "terminal/page_list.h"
#include "terminal/point.h"
#include "terminal/search/highlight.h"

namespace quorvel::search::sliding_window {

using highlight::Flattened;
using page_list::PageList;

// The text of whole pages, appended one at a time, in which the needle is searched across
// page boundaries. Every byte remembers the cell it came from, so a match maps back to cells.
// Pages the search has passed are dropped at once: the window holds about one page plus the
// needle's length, however long the history.
class SlidingWindow {
public:
    // The order in which the caller appends pages: screen order, or from the bottom up.
    enum class Direction : std::uint8_t { forward = 0, reverse = 1 };

    struct Meta {
        PageList::Node *node = nullptr;
        std::uint64_t serial = 0;
        // Owned: for each byte this page put into the window, the cell that produced it.
        datastruct::ArrayList<point::Coordinate> cell_map;
        std::uint16_t rows = 0;

        std::size_t len() const { return cell_map.len; }
    };

    struct Appended {
        std::size_t bytes = 0;
        bool wrapped = false;
    };

    SlidingWindow() = default;
    SlidingWindow(const SlidingWindow &) = delete;
    SlidingWindow &operator=(const SlidingWindow &) = delete;
    SlidingWindow(SlidingWindow &&other) noexcept { *this = static_cast<SlidingWindow &&>(other); }
    SlidingWindow &operator=(SlidingWindow &&other) noexcept;
    ~SlidingWindow() { deinit(); }

    static Result<SlidingWindow> init(lib::Allocator alloc, Direction direction, std::string_view needle);
    void deinit();
    // Empties the window and keeps its capacity, needle and direction.
    void clear();

    Result<Appended> append(PageList::Node *node);
    // Appends the page only when its last row is soft-wrapped; no value otherwise.
    Result<std::optional<Appended>> appendIfWrapped(PageList::Node *node);
    Result<Appended> appendPage(PageList::Node *node, const page::Page &page, bool wrapped);

    // The earliest match at or after the search position, lent until the window next changes.
    std::optional<Flattened> next();

    Direction direction() const { return direction_; }
    // The needle as given; only a forward window stores it in that order.
    std::string_view needle() const {
        QUORVEL_ASSERT(direction_ == Direction::forward);
        return {reinterpret_cast<const char *>(needle_.data()), needle_.size()};
    }
    std::size_t needleLen() const { return needle_.size(); }
    std::size_t dataLen() const { return data_.len(); }
    std::size_t metaLen() const { return meta_.len(); }
    std::size_t dataCapacity() const { return data_.capacity(); }
    std::size_t metaCapacity() const { return meta_.capacity(); }
    std::size_t chunkCapacity() const { return chunk_buf_.capacity; }
    std::size_t dataOffset() const { return data_offset_; }
    // Bytes held by the window's buffers, for the memory figures of the benchmarks.
    std::size_t heldBytes() const;

private:
    Flattened highlight(std::size_t start, std::size_t len);
    void deleteOldestEntries(std::size_t entries);
    void assertIntegrity() const;
    // The earliest occurrence in `hay`, comparing ASCII letters without case.
    std::optional<std::size_t> find(std::span<const std::uint8_t> hay) const;

    lib::Allocator alloc_;
    datastruct::CircBuf<std::uint8_t> data_;
    datastruct::CircBuf<Meta> meta_;
    datastruct::ArrayList<Flattened::Chunk> chunk_buf_;
    std::size_t data_offset_ = 0;
    std::span<std::uint8_t> needle_;  // owned; reversed for a reverse window
    std::span<std::uint8_t> overlap_; // owned; twice the needle's length
    Direction direction_ = Direction::forward;
};

} // namespace quorvel::search::sliding_window
