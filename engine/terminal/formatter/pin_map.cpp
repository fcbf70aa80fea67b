/*
 * Ties byte entries to pages with one record per run of entries, found again by binary search. A
 * record takes the current entry count as its start, so setNode has to run before that page's
 * coordinates are appended.
 */
#include "terminal/formatter/pin_map.h"

#include <algorithm>
#include <limits>

#include "lib/panic.h"

namespace quorvel::formatter {

Result<void> PinMap::Map::setNode(lib::Allocator allocator, page_list::PageList::Node *node) {
    if (!nodes.empty() && nodes.back().node == node) return {};
    return nodes.append(allocator, NodeStart{coords.len, node});
}

std::optional<page_list::PageList::Pin> PinMap::Map::get(std::uint64_t index) const {
    if (index >= coords.len || nodes.empty() || index < nodes[0].start) return std::nullopt;
    // The last record whose start is at or before the index.
    const auto records = nodes.span();
    // With starts 0, 5 and 9, index 5 finds the record at 9 and the step back lands on 5. The
    // checks above ensure there is a record to step back to.
    const auto after = std::upper_bound(records.begin(), records.end(), index,
                                        [](std::uint64_t i, const NodeStart &r) { return i < r.start; });
    const NodeStart &owner = *(after - 1);
    if (!owner.node) return std::nullopt;
    const point::Coordinate c = coords[index];
    QUORVEL_ASSERT(c.y <= std::numeric_limits<std::uint16_t>::max());
    return page_list::PageList::Pin{owner.node, static_cast<std::uint16_t>(c.y), c.x, false};
}

} // namespace quorvel::formatter
