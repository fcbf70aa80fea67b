/*
 * Works out the geometry of a selection between two pins that may lie in either order. order
 * compares absolute rows and columns, and topLeft and bottomRight turn its answer into corners. A
 * caller drawing row by row computes those corners once and passes them to containedRowCached for
 * each row. Pages can differ in width, so columns taken from another row are clamped to the page
 * they land on.
 */
#include "terminal/selection.h"

#include <algorithm>

#include "terminal/screen.h"

namespace quorvel::selection {

namespace {

std::uint16_t lastColumn(const Pin &p) { return static_cast<std::uint16_t>(p.node->page().size.cols - 1); }

// A corner made of one pin's row and another pin's column, clamped to that row's page.
Pin corner(const Pin &row_of, const Pin &column_of) {
    Pin p = row_of;
    // Column 120 carried onto an 80-column page becomes 79.
    p.x = std::min(column_of.x, lastColumn(row_of));
    return p;
}

} // namespace

// Walks back over every earlier page, so the cost grows with the scrollback. With pages of 100 and
// 50 rows before the node, y = 7 gives row 157.
std::uint64_t absoluteRow(const Pin &pin) {
    std::uint64_t row = pin.y;
    for (const auto *n = pin.node->prev; n; n = n->prev) row += n->page().size.rows;
    return row;
}

Selection Selection::init(Pin start, Pin end, bool rectangle) {
    Selection s;
    s.bounds.tag = Bounds::Tag::untracked;
    s.bounds.start_value = start;
    s.bounds.end_value = end;
    s.rectangle = rectangle;
    return s;
}

Result<Selection> Selection::track(screen::Screen &screen) const {
    auto &list = screen.page_list;
    auto start_pin = list.trackPin(start());
    if (!start_pin) return fail(start_pin.error());
    auto end_pin = list.trackPin(end());
    if (!end_pin) {
        // The caller gets no selection to release on this path, so the first pin is given back
        // here.
        list.untrackPin(*start_pin);
        return fail(end_pin.error());
    }
    Selection s;
    s.bounds.tag = Bounds::Tag::tracked;
    s.bounds.start_pin = *start_pin;
    s.bounds.end_pin = *end_pin;
    s.rectangle = rectangle;
    return s;
}

void Selection::deinit(screen::Screen &screen) {
    if (!tracked()) return;
    screen.page_list.untrackPin(bounds.start_pin);
    screen.page_list.untrackPin(bounds.end_pin);
    *this = init(*bounds.start_pin, *bounds.end_pin, rectangle);
}

Selection::Order Selection::order(const screen::Screen &) const {
    const Pin a = start(), b = end();
    const std::uint64_t s = absoluteRow(a), e = absoluteRow(b);
    // In running text the column matters only on a shared row, and a single cell counts as
    // forward.
    if (!rectangle) return (s < e || (s == e && a.x <= b.x)) ? Order::forward : Order::reverse;
    // In a rectangle rows and columns are judged apart: from row 2, column 9 to row 5, column 3,
    // start is on top but on the right, hence mirrored.
    if (s < e) return a.x > b.x ? Order::mirrored_forward : Order::forward;
    if (s == e) return a.x > b.x ? Order::reverse : Order::forward;
    return a.x >= b.x ? Order::reverse : Order::mirrored_reverse;
}

Pin Selection::topLeft(const screen::Screen &screen) const {
    switch (order(screen)) {
    case Order::forward: return start();
    case Order::reverse: return end();
    // Neither end is a corner when mirrored. With start at row 2, column 9 and end at row 5,
    // column 3, the top left is row 2, column 3, and the bottom right is row 5, column 9.
    case Order::mirrored_forward: return corner(start(), end());
    case Order::mirrored_reverse: return corner(end(), start());
    }
    return start();
}

Pin Selection::bottomRight(const screen::Screen &screen) const {
    switch (order(screen)) {
    case Order::forward: return end();
    case Order::reverse: return start();
    case Order::mirrored_forward: return corner(end(), start());
    case Order::mirrored_reverse: return corner(start(), end());
    }
    return end();
}

bool Selection::eql(const Selection &a, const Selection &b) {
    return a.start() == b.start() && a.end() == b.end() && a.rectangle == b.rectangle;
}

std::optional<Selection> Selection::containedRowCached(bool rectangle, Pin top_left, Pin bottom_right, Pin row,
                                                       std::uint16_t tl_x, std::uint64_t tl_row,
                                                       std::uint16_t br_x, std::uint64_t br_row,
                                                       std::uint64_t row_abs) {
    // Both corner rows belong to the selection, so only rows strictly outside yield none.
    if (row_abs < tl_row || row_abs > br_row) return std::nullopt;
    const std::uint16_t last = lastColumn(row);
    Pin first = row, second = row;
    if (rectangle) {
        first.x = std::min(tl_x, last);
        second.x = std::min(br_x, last);
        return init(first, second, true);
    }
    // The top row starts at the top-left corner, the bottom row ends at the bottom-right one.
    first.x = 0;
    second.x = last;
    // For corners at row 5, column 10 and row 7, column 3 on 80 columns, row 5 gives 10 to 79, row
    // 6 gives 0 to 79 and row 7 gives 0 to 3. A one-row selection takes both ends.
    if (row_abs == tl_row) first = top_left;
    if (row_abs == br_row) second = bottom_right;
    return init(first, second, false);
}

} // namespace quorvel::selection
