#pragma once

// For every byte a screen formatter wrote, the page cell that produced it, as a page-list pin:
// one page-relative coordinate per byte plus, in ascending order, where each page's entries
// begin.

#include <cstdint>
#include <optional>

#include "datastruct/array_list.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/page_list.h"
#include "terminal/point.h"

namespace quorvel::formatter {

struct PinMap {
    struct NodeStart {
        std::uint64_t start = 0; // the first entry of `coords` that belongs to `node`
        page_list::PageList::Node *node = nullptr;
    };

    struct Map {
        datastruct::ArrayList<point::Coordinate> coords;
        datastruct::ArrayList<NodeStart> nodes;

        // The entries appended from now on belong to `node` (nothing to record when the last
        // record already names it).
        Result<void> setNode(lib::Allocator allocator, page_list::PageList::Node *node);
        // The pin of the byte at `index`; none past the end, before the first record, or for a
        // record without a node.
        std::optional<page_list::PageList::Pin> get(std::uint64_t index) const;
        void deinit(lib::Allocator allocator) {
            coords.deinit(allocator);
            nodes.deinit(allocator);
        }
    };

    lib::Allocator allocator;
    Map *map = nullptr;
};

} // namespace quorvel::formatter
