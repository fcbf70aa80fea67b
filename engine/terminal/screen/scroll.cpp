// Scrolling the active area or a region by rotating row slots instead of copying cells. Rows
// cross a page boundary by one row copy per boundary; everything else moves as row words.

#include "terminal/screen.h"
#include "terminal/screen_internal.h"
#include "terminal/screen/line_feed.h"

namespace quorvel::screen {

using namespace detail;

void Screen::backgroundFillCursorRow() {
    if (cursor.style_id == style::default_id) return;
    if (cursor.style.bg_color.kind == style::Color::Kind::none) return;
    const page::Cell fill = blankCell();
    page::Page &page = pageOf(*cursor.pin);
    for (page::Cell &c : page.getCells(*cursor.row)) c = fill;
}

// Content of row `from_y` of `from` moved to (to, to_y): the tracked pins on it follow.
static void movePinsToRow(PageList &list, const Pin *cursor_pin, const Node *from, std::uint16_t from_y, Node *to,
                          std::uint16_t to_y) {
    forPinsOn(list, from, cursor_pin, [&](Pin &p) {
        if (p.y != from_y) return;
        p.node = to;
        p.y = to_y;
    });
}

// Rows [a, b) of `node` moved down one slot: the tracked pins on them follow.
static void shiftPinsDown(PageList &list, const Pin *cursor_pin, const Node *node, std::uint16_t a,
                          std::uint16_t b) {
    forPinsOn(list, node, cursor_pin, [&](Pin &p) {
        if (p.y >= a && p.y < b) ++p.y;
    });
}

// Rows [from, to] of `node` move up one slot. Pins on them follow; a pin on row 0 moves to the
// last row of `before`, or, without one, stays on row 0 at column 0 (its row went away). A
// known row offset of a pinned viewport follows its pin.
static void pinsUp(PageList &list, const Pin *cursor_pin, Node *node, std::uint16_t from, std::uint16_t to,
                   Node *before, bool track_offset = true) {
    forPinsOn(list, node, cursor_pin, [&](Pin &p) {
        if (p.y < from || p.y > to) return;
        if (p.y == 0 && !before) {
            p.x = 0;
            return;
        }
        if (p.y != 0) {
            --p.y;
        } else {
            p.node = before;
            p.y = static_cast<std::uint16_t>(before->page().size.rows - 1);
        }
        const bool pinned = list.viewport == PageList::Viewport::pin && list.viewport_pin_row_offset;
        if (track_offset && &p == list.viewport_pin && pinned && *list.viewport_pin_row_offset > 0)
            --*list.viewport_pin_row_offset;
    });
}

Result<void> Screen::cursorScrollAbove() {
    cursor.row->setDirty(true);
    QUORVEL_ASSERT(page_list.rows >= 1);

    if (cursor.y + 1 < page_list.rows) {
        auto grown = page_list.grow();
        if (!grown) return fail(grown.error());

        // Growing only drops pages of history, so the cursor's page goes only when the
        // cursor's row was the last active row it held; that row left the active area with
        // the growth, and the row now under the cursor's screen position is already where
        // the pin was parked.
        const bool dropped = cursor.pin->garbage;
        if (dropped) {
            cursor.pin->garbage = false;
            cursor.pin->x = cursor.x;
            cursorPageReplaced();
        }

        Result<void> rotated;
        if (*grown || dropped) {
            rotated = rotateAbove(*grown, !dropped);
        } else if (cursor.pin->node == page_list.last) {
            // The cursor's row and every row below it are in the last page.
            Pin &pin = *cursor.pin;
            page::Page &page = pageOf(pin);
            QUORVEL_ASSERT(pin.y + 1 < page.size.rows);
            ++pin.y;
            renewSerial(page_list, pin.node);
            const std::uint16_t last = static_cast<std::uint16_t>(page.size.rows - 1);
            rotateDown(page, pin.y, last);
            shiftPinsDown(page_list, cursor.pin, pin.node, pin.y, last);
            page.dirty = true;
            reloadCursorCache();
        } else {
            rotated = rotateAbove(nullptr, true);
        }
        if (!rotated) return rotated;
        backgroundFillCursorRow();
        return {};
    }

    ++images.image_generation;

    if (no_scrollback) {
        if (page_list.rows == 1) {
            page::Page &page = pageOf(*cursor.pin);
            clearCells(page, *cursor.row, page.getCells(*cursor.row).data(), page.size.cols);
            resetRowWord(*cursor.row);
        } else {
            // The cursor stays on the last row: it is excluded from the pins that move.
            if (auto r = eraseActiveTopRow(); !r) return r;
            reloadCursorCache();
        }
        backgroundFillCursorRow();
        return {};
    }

    Node *const node_before = cursor.pin->node;
    auto grown = page_list.grow();
    if (!grown) return fail(grown.error());
    if (cursor.pin->garbage || cursor.pin->node != node_before) {
        cursor.pin->x = cursor.x;
        cursor.pin->garbage = false;
        cursorPageReplaced();
        cursor.row->setDirty(true);
    } else if (Pin &pin = *cursor.pin; pin.y + 1 < pageOf(pin).size.rows) {
        // The row below on the cursor's page, with the page looked up once.
        cursorToRowBelowOnPage(*this, pageOf(pin));
    } else {
        const auto down = cursor.pin->down(1);
        QUORVEL_ASSERT(down.has_value());
        cursor.row->setDirty(true);
        pageOf(*down).getRow(down->y).setDirty(true);
        if (down->node == cursor.pin->node)
            *cursor.pin = *down;
        else
            repinCursor(*down);
        reloadCursorCache();
    }
    // Without a background colour the new row is blank already, and there is nothing to fill.
    if (cursor.style.bg_color.kind != style::Color::Kind::none) {
        page::Page &page = pageOf(*cursor.pin);
        clearCells(page, *cursor.row, page.getCells(*cursor.row).data(), page.size.cols);
        backgroundFillCursorRow();
    }
    return {};
}

Result<void> Screen::cursorScrollAboveRotate(Node *new_node) { return rotateAbove(new_node, true); }

Result<void> Screen::rotateAbove(Node *new_node, bool move_cursor) {
    QUORVEL_ASSERT(!new_node || new_node == page_list.last);
    if (move_cursor) {
        const auto down = cursor.pin->down(1);
        QUORVEL_ASSERT(down.has_value());
        repinCursor(*down);
    }

    // From the last page back to the cursor's: each page's rows move down one slot and its
    // first row takes over the last row of the page before.
    for (Node *n = page_list.last; n != cursor.pin->node;) {
        if (n != new_node) renewSerial(page_list, n);
        page::Page &page = n->page();
        const std::uint16_t last = static_cast<std::uint16_t>(page.size.rows - 1);
        rotateDown(page, 0, last);
        shiftPinsDown(page_list, cursor.pin, n, 0, last);
        Node *prev = n->prev;
        QUORVEL_ASSERT(prev != nullptr);
        page::Page &prev_page = prev->page();
        const std::uint16_t prev_last = static_cast<std::uint16_t>(prev_page.size.rows - 1);
        auto copied = clonePartialRowGrowCapacity(n, 0, prev_page, prev_page.getRow(prev_last), 0, page_list.cols);
        if (!copied) return fail(copied.error());
        n = *copied;
        // Rebuilding or splitting the destination leaves the page before it where it was.
        movePinsToRow(page_list, cursor.pin, n->prev, prev_last, n, 0);
        n->page().dirty = true;
        n = n->prev;
    }

    Node *c = cursor.pin->node;
    renewSerial(page_list, c);
    page::Page &page = c->page();
    const std::uint16_t y = cursor.pin->y;
    const std::uint16_t last = static_cast<std::uint16_t>(page.size.rows - 1);
    rotateDown(page, y, last);
    shiftPinsDown(page_list, cursor.pin, c, y, last);
    page::Row &row = page.getRow(y);
    clearCells(page, row, page.getCells(row).data(), page.size.cols);
    resetRowWord(row);
    page.dirty = true;
    reloadCursorCache();
    return {};
}

Result<void> Screen::eraseActiveTopRow() {
    const Pin top = page_list.getTopLeft(point::Tag::active);
    Node *t_node = top.node;
    const std::uint16_t t = top.y;
    renewSerial(page_list, t_node);
    page::Page &tp = t_node->page();
    rotateUp(tp, t, tp.size.rows - 1);
    forPinsOn(page_list, t_node, cursor.pin, [&](Pin &p) {
        if (p.y > t) --p.y;
    });
    page_list.fixupViewport(1);
    tp.dirty = true;

    for (Node *n = t_node->next; n; n = n->next) {
        page::Page &np = n->page();
        page::Page &before = n->prev->page();
        const std::uint16_t before_last = static_cast<std::uint16_t>(before.size.rows - 1);
        auto copied = clonePartialRowGrowCapacity(n->prev, before_last, np, np.getRow(0), 0, page_list.cols);
        if (!copied) return fail(copied.error());
        Node *dst = *copied; // the copy may have replaced or split the page before
        renewSerial(page_list, n);
        rotateUp(np, 0, np.size.rows - 1);
        np.dirty = true;
        // The viewport's row offset is already settled by fixupViewport above.
        pinsUp(page_list, cursor.pin, n, 0, static_cast<std::uint16_t>(np.size.rows - 1), dst, false);
    }

    page::Page &lp = page_list.last->page();
    page::Row &stale = lastRow(lp);
    clearCellsWith(lp, stale, lp.getCells(stale).data(), lp.size.cols, page::Cell{});
    resetRowWord(stale);
    return {};
}

Result<void> Screen::cursorScrollRegionUp(std::uint16_t n) {
    QUORVEL_ASSERT(n >= 1 && n <= cursor.y);
    Pin &pin = *cursor.pin;
    if (n > pin.y) {
        if (auto r = eraseRegionTopRow(n); !r) return r;
        reloadCursorCache();
        backgroundFillCursorRow();
        return {};
    }

    const std::uint16_t r = pin.y;
    const std::uint16_t top = static_cast<std::uint16_t>(r - n);
    Node *node = pin.node;
    page::Page &page = node->page();
    page::Row &top_row = page.getRow(top);
    const bool fill_due = cursor.style_id != style::default_id &&
                          cursor.style.bg_color.kind != style::Color::Kind::none;
    const auto top_cells = page.getCells(top_row);
    if (!top_row.grapheme() && !top_row.styled() && !top_row.hyperlink() && !fill_due)
        page::fillCells(top_cells.data(), top_cells.size(), page::Cell{});
    else
        clearCells(page, top_row, top_cells.data(), page.size.cols);
    resetRowWord(top_row);
    renewSerial(page_list, node);
    rotateUp(page, top, r);
    page.dirty = true;

    pinsUp(page_list, cursor.pin, node, top, r, nullptr);
    reloadCursorCache();
    return {};
}

Result<void> Screen::eraseRegionTopRow(std::uint16_t n) {
    const auto top_pin = page_list.getTopLeft(point::Tag::active).down(cursor.y - n);
    QUORVEL_ASSERT(top_pin.has_value());
    Node *t_node = top_pin->node;
    const std::uint16_t t = top_pin->y;
    renewSerial(page_list, t_node);
    page::Page &tp = t_node->page();
    rotateUp(tp, t, tp.size.rows - 1);
    tp.dirty = true;

    pinsUp(page_list, cursor.pin, t_node, t, static_cast<std::uint16_t>(tp.size.rows - 1), nullptr);

    std::uint32_t shifted = tp.size.rows - t;
    bool ended = false;
    for (Node *node = t_node->next; node; node = node->next) {
        page::Page &np = node->page();
        page::Page &before = node->prev->page();
        auto copied = clonePartialRowGrowCapacity(node->prev, static_cast<std::uint16_t>(before.size.rows - 1), np,
                                                  np.getRow(0), 0, page_list.cols);
        if (!copied) return fail(copied.error());
        Node *dst = *copied;
        const std::uint32_t m = n - shifted;
        renewSerial(page_list, node);
        if (m < np.size.rows) {
            page::Row &first = np.getRow(0);
            clearCellsWith(np, first, np.getCells(first).data(), np.size.cols, page::Cell{});
            resetRowWord(first);
            rotateUp(np, 0, m);
            np.dirty = true;
            pinsUp(page_list, cursor.pin, node, 0, static_cast<std::uint16_t>(m), dst);
            ended = true;
            break;
        }
        rotateUp(np, 0, np.size.rows - 1);
        np.dirty = true;
        shifted += np.size.rows;
        pinsUp(page_list, cursor.pin, node, 0, static_cast<std::uint16_t>(np.size.rows - 1), dst);
    }
    if (!ended) {
        page::Page &lp = page_list.last->page();
        page::Row &stale = lastRow(lp);
        clearCellsWith(lp, stale, lp.getCells(stale).data(), lp.size.cols, page::Cell{});
        resetRowWord(stale);
    }
    return {};
}

} // namespace quorvel::screen
