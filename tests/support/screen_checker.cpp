/*
 * Walks a screen's page list and then its cursor, appending a phrase to one stream for each broken
 * rule, so a single failure can report several problems. The list pass covers the nodes, their
 * pages and the tracked pins. The cursor pass leaves a pin outside the list or its page to that
 * first pass and returns without a word. An empty stream at the end means the screen is valid.
 */
#include "support/screen_checker.h"

#include <set>
#include <sstream>
#include <string_view>

#include "support/page_checker.h"

namespace vesk::test {

using namespace quorvel;
using screen::Node;
using screen::Pin;

namespace {

// Compares addresses only, so a node pointer that may be stale is not followed before it is known
// to be in the list.
bool contains(const page_list::PageList &list, const Node *node) {
    for (const Node *n = list.first; n; n = n->next)
        if (n == node) return true;
    return false;
}

void checkList(const screen::Screen &s, std::ostringstream &why) {
    const auto &list = s.page_list;
    if (!list.first || !list.last) {
        why << "the node list is empty; ";
        return;
    }
    std::uint64_t rows = 0, bytes = 0;
    std::set<std::uint64_t> serials;
    const Node *prev = nullptr;
    std::size_t index = 0;
    for (const Node *n = list.first; n; prev = n, n = n->next, ++index) {
        const auto &p = n->page();
        if (n->prev != prev) why << "node " << index << " has a wrong prev link; ";
        if (!n->next && n != list.last) why << "the chain ends before the last node; ";
        if (p.size.cols != list.cols) why << "node " << index << " has " << p.size.cols << " columns; ";
        if (p.size.rows == 0 || p.size.rows > p.capacity.rows) why << "node " << index << " row count; ";
        if (!serials.insert(n->serial).second) why << "serial " << n->serial << " used twice; ";
        // Serials must lie in [page_serial_min, page_serial): with a minimum of 3 and a
        // page_serial of 7, serials 3 to 6 pass and 7 is reported.
        if (n->serial >= list.page_serial || n->serial < list.page_serial_min)
            why << "node " << index << " serial " << n->serial << " outside the list's range; ";
        rows += p.size.rows;
        // A node with its own memory counts at its real size, any other at the standard page size;
        // the sum has to equal page_size.
        bytes += n->own_memory ? p.memory.size() : page_list::std_page_size;
        // The cursor holds its style and link without any cell having to show them. On the
        // cursor's page these go along as held references, or the page's counts would not match
        // its cells. Id 0 means none.
        HeldReferences held;
        if (n == s.cursor.pin->node) {
            if (s.cursor.style_id != 0) held.styles.push_back(s.cursor.style_id);
            if (s.cursor.hyperlink_id != 0) held.hyperlinks.push_back(s.cursor.hyperlink_id);
        }
        for (const std::string &problem : pageProblems(p, held)) why << "node " << index << ": " << problem << "; ";
    }
    if (rows != list.total_rows) why << "total_rows " << list.total_rows << " but pages hold " << rows << "; ";
    if (list.total_rows < list.rows) why << "fewer rows than the active area; ";
    if (bytes != list.page_size) why << "page_size " << list.page_size << " but pages count " << bytes << "; ";
    if (!list.viewport_pin || !list.tracked_pins.contains(list.viewport_pin))
        why << "the viewport pin is not tracked; ";
    else if (list.viewport_pin->garbage)
        why << "the viewport pin is marked garbage; ";
    // The return inside leaves the callback for this pin alone, so the remaining pins are still
    // checked. Membership comes first because page() may be read only on a node of the list.
    list.tracked_pins.forEach([&](const Pin *pin) {
        if (!contains(list, pin->node)) {
            why << "a tracked pin points at a node outside the list; ";
            return;
        }
        const auto &p = pin->node->page();
        if (pin->y >= p.size.rows || pin->x >= p.size.cols) why << "a tracked pin lies outside its page; ";
    });
}

void checkCursor(const screen::Screen &s, std::ostringstream &why) {
    const auto &c = s.cursor;
    const auto &list = s.page_list;
    if (!c.pin || !list.tracked_pins.contains(c.pin)) {
        why << "the cursor pin is not tracked; ";
        return;
    }
    if (!contains(list, c.pin->node)) return; // reported with the pins
    auto &page = c.pin->node->page();
    // Already reported with the pins as well; the lookup below indexes the page by these
    // coordinates.
    if (c.pin->y >= page.size.rows || c.pin->x >= page.size.cols) return;
    // The cursor caches pointers to its row and cell. Looking both up afresh from the pin shows
    // whether a cached one was left behind when the pin moved or its page was replaced.
    const auto rc = const_cast<page::Page &>(page).getRowAndCell(c.pin->x, c.pin->y);
    if (rc.row != c.row) why << "cursor.row is not the pin's row; ";
    if (rc.cell != c.cell) why << "cursor.cell is not the pin's cell; ";
    if (c.x != c.pin->x) why << "cursor.x " << c.x << " but pin x " << c.pin->x << "; ";
    // The pin's y counts within its page, the cursor's y from the top of the active area. If the
    // active area begins at row 40 of the page, a pin at y 45 must go with cursor y 5.
    const auto pt = list.pointFromPin(point::Tag::active, *c.pin);
    if (!pt || !list.pinIsActive(*c.pin))
        why << "the cursor pin is not in the active area; ";
    else if (pt->coord.y != c.y)
        why << "cursor.y " << c.y << " but the pin is on active row " << pt->coord.y << "; ";
    if (c.x >= list.cols || c.y >= list.rows) why << "cursor outside the screen; ";
    // The id is looked up in the pin's page and the styles compared by value, so an id carried
    // over from another page is caught when it stands for a different style here.
    if (c.style_id != 0 && !(page.styles.get(page.memory.data(), c.style_id) == c.style))
        why << "cursor.style_id names another style; ";
    if ((c.hyperlink != nullptr) != (c.hyperlink_id != 0)) why << "cursor link and link id disagree; ";
    if (c.hyperlink && c.hyperlink_id != 0) {
        const auto &entry = page.hyperlink_set.get(page.memory.data(), c.hyperlink_id);
        if (entry.uriIn(page.memory.data()) != std::string_view(c.hyperlink->uri.data(), c.hyperlink->uri.size()))
            why << "cursor link id names another link; ";
    }
}

} // namespace

::testing::AssertionResult screenIsValid(const screen::Screen &s) {
    std::ostringstream why;
    checkList(s, why);
    checkCursor(s, why);
    const std::string text = why.str();
    if (text.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text;
}

} // namespace vesk::test
