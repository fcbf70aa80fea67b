/*
 * Walks the page list from its first node to its last and collects the broken rules it meets as
 * text in one stream, so a single failed assertion can name several faults. The walk adds up rows
 * and bytes, which are compared with the list's own totals only after the last node. The viewport
 * pin and the tracked pins come next, and a pin's node must be found in the list before its page
 * is read. An empty stream at the end means success.
 */
#include "support/page_list_checker.h"

#include "support/page_checker.h"

#include <set>
#include <sstream>

namespace vesk::test {

using quorvel::page_list::PageList;
using quorvel::page_list::std_page_size;

// Compares addresses without reading through the given pointer, so a pin's node can be looked up
// before anyone relies on it. Null gives false, because the loop stops at the null link.
bool listContains(const PageList &list, const PageList::Node *node) {
    for (const PageList::Node *n = list.first; n; n = n->next)
        if (n == node) return true;
    return false;
}

::testing::AssertionResult pageListIsValid(const PageList &list) {
    std::ostringstream why;
    auto broken = [&]() -> std::ostringstream & { return why; };

    // Returns at once instead of collecting, since the checks below read through both pointers.
    if (!list.first || !list.last) return ::testing::AssertionFailure() << "the node list is empty";
    if (list.first->prev) broken() << "first node has a previous node; ";
    if (list.last->next) broken() << "last node has a next node; ";

    std::uint64_t rows = 0, bytes = 0;
    std::set<std::uint64_t> serials;
    std::size_t index = 0;
    const PageList::Node *prev = nullptr;
    for (const PageList::Node *n = list.first; n; prev = n, n = n->next, ++index) {
        if (n->prev != prev) broken() << "node " << index << " has a wrong prev link; ";
        if (!n->next && n != list.last) broken() << "the chain ends before the last node; ";
        if (n->storage_tag != PageList::StorageTag::resident) broken() << "node " << index << " is not resident; ";
        const auto &p = n->page();
        rows += p.size.rows;
        // A node with its own memory counts at its real size, any other as one standard page. The
        // own_memory check below keeps this sum honest: the flag must be set exactly when the
        // memory is larger than std_page_size.
        bytes += n->own_memory ? p.memory.size() : std_page_size;
        if (p.size.cols != list.cols) broken() << "node " << index << " has " << p.size.cols << " columns; ";
        if (p.size.rows > p.capacity.rows) broken() << "node " << index << " uses more rows than it holds; ";
        if (p.size.rows == 0) broken() << "node " << index << " has no rows; ";
        if (n->own_memory != (p.memory.size() > std_page_size)) broken() << "node " << index << " own_memory is wrong; ";
        if (!serials.insert(n->serial).second) broken() << "serial " << n->serial << " is used twice; ";
        // The range includes page_serial_min and excludes page_serial: with 3 and 7, the serials 3
        // to 6 pass.
        if (n->serial >= list.page_serial || n->serial < list.page_serial_min)
            broken() << "node " << index << " serial " << n->serial << " outside the list's range; ";
        // Rows past the used ones are blank, so growing a page needs no clearing.
        for (std::uint16_t y = p.size.rows; y < p.capacity.rows; ++y) {
            // Past the used rows, so read the row array directly.
            const auto &row = quorvel::size::at<quorvel::page::Row>(p.memory.data(), p.rows)[y];
            // The low 32 bits of raw are left out of this test, and bit 40 (bit 8 after the shift)
            // may be set. Any other high bit is reported, and the break limits the report to one
            // row per node.
            if ((row.raw >> 32) & ~(std::uint64_t{1} << 8)) {
                broken() << "unused row " << y << " of node " << index << " has flags; ";
                break;
            }
            bool blank = true;
            for (const auto &c : p.getCells(row)) blank = blank && c.raw == 0;
            if (!blank) {
                broken() << "unused row " << y << " of node " << index << " has cells; ";
                break;
            }
        }
        if (n == list.spare_node) broken() << "the spare node is linked; ";
        for (const std::string &problem : pageProblems(p)) broken() << "node " << index << ": " << problem << "; ";
    }
    if (rows != list.total_rows) broken() << "total_rows " << list.total_rows << " but the pages hold " << rows << "; ";
    if (list.total_rows < list.rows) broken() << "fewer rows than the active area; ";
    if (bytes != list.page_size) broken() << "page_size " << list.page_size << " but the pages count " << bytes << "; ";

    // The null test comes first, so the garbage flag is read only through a pin that exists and is
    // tracked.
    if (!list.viewport_pin || !list.tracked_pins.contains(list.viewport_pin))
        broken() << "the viewport pin is not tracked; ";
    else if (list.viewport_pin->garbage)
        broken() << "the viewport pin is marked garbage; ";

    list.tracked_pins.forEach([&](const PageList::Pin *pin) {
        if (!listContains(list, pin->node)) {
            broken() << "a tracked pin points at a node outside the list; ";
            // Leaves only this pin's check and goes on to the next one; the page of a node outside
            // the list must not be read.
            return;
        }
        const auto &p = pin->node->page();
        if (pin->y >= p.size.rows || pin->x >= p.size.cols)
            broken() << "a tracked pin at (" << pin->y << ", " << pin->x << ") lies outside its page; ";
    });

    // Faults found above do not stop the function, so the node is looked up again before
    // pinIsActive and pointFromPin get the pin.
    if (list.viewport_pin && listContains(list, list.viewport_pin->node)) {
        if (list.viewport == PageList::Viewport::pin && list.pinIsActive(*list.viewport_pin))
            broken() << "a pinned viewport reaches the active area; ";
        if (list.viewport_pin_row_offset) {
            if (list.viewport != PageList::Viewport::pin) {
                // The offset only matters while pinned; a stale one is harmless but must not lie
                // once the viewport is pinned again, which every pinning sets anew.
            } else {
                // The offset is compared with the pin's row in screen coordinates: a pin on screen
                // row 120 needs an offset of 120. A pin that yields no point fails too.
                auto pt = list.pointFromPin(quorvel::point::Tag::screen, *list.viewport_pin);
                if (!pt || pt->coord.y != *list.viewport_pin_row_offset)
                    broken() << "viewport_pin_row_offset " << *list.viewport_pin_row_offset
                             << " does not match the pin's row; ";
            }
        }
    }
    if (list.spare_node && listContains(list, list.spare_node)) broken() << "the spare node is in the list; ";

    const std::string text = why.str();
    if (text.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text;
}

} // namespace vesk::test
