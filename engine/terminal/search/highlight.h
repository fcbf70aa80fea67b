#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/page_list.h"

namespace quorvel::search::highlight {

using page_list::PageList;

// One match as the rows it covers in each page, top page first, plus the columns of its
// first and last cell. Plain data: a lent value points into a window's scratch list, an
// owned one (clone) frees its chunks with deinit.
struct Flattened {
    struct Chunk {
        PageList::Node *node = nullptr;
        std::uint64_t serial = 0; // the node's serial when the match was made
        std::uint16_t start = 0;  // first row of the match in the page
        std::uint16_t end = 0;    // one past its last row
    };

    Chunk *chunks = nullptr;
    std::size_t len = 0;
    std::uint16_t top_x = 0;
    std::uint16_t bot_x = 0;

    std::span<const Chunk> items() const { return {chunks, len}; }
    const Chunk &first() const { return chunks[0]; }
    const Chunk &last() const { return chunks[len - 1]; }

    Result<Flattened> clone(lib::Allocator alloc) const;
    void deinit(lib::Allocator alloc);

    // The untracked pins of the first and the last cell.
    PageList::Pin startPin() const { return {first().node, first().start, top_x, false}; }
    PageList::Pin endPin() const {
        return {last().node, static_cast<std::uint16_t>(last().end - 1), bot_x, false};
    }
};

} // namespace quorvel::search::highlight
