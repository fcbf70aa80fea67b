// Inserting and deleting blanks and lines, erasing in line and display.

#include <algorithm>
#include <utility>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/point.h"
#include "terminal/terminal.h"

namespace quorvel::terminal {

namespace {

constexpr std::string_view log_scope = "terminal";

using page::Cell;
using page::Wide;
using screen::Node;
using screen::Pin;

// A wide character cut at a margin loses its text and width but keeps its style and link.
void emptyWideCell(page::Page &page, page::Row &row, Cell &cell) {
    if (cell.hasGrapheme()) {
        page.clearGrapheme(cell);
        auto cells = page.getCells(row);
        if (std::none_of(cells.begin(), cells.end(), [](const Cell &c) { return c.hasGrapheme(); }))
            row.setGrapheme(false);
    }
    cell.setContentTag(page::ContentTag::codepoint);
    cell.setCodepoint(0);
    cell.setWide(Wide::narrow);
}

bool rowHasText(const page::Page &page, const page::Row &row) {
    auto cells = page.getCells(row);
    return std::any_of(cells.begin(), cells.end(), [](const Cell &c) { return c.hasText(); });
}

std::string_view eraseLineModeName(EraseLineMode mode) {
    switch (mode) {
    case EraseLineMode::right: return "right";
    case EraseLineMode::left: return "left";
    case EraseLineMode::complete: return "complete";
    case EraseLineMode::right_unless_pending_wrap: return "right_unless_pending_wrap";
    }
    return {};
}

} // namespace

// --- blanks ---

void Terminal::insertBlanks(std::uint16_t n) {
    Screen &s = screen();
    Screen::Cursor &c = s.cursor;
    c.pending_wrap = false;
    const ScrollingRegion &r = scrolling_region;
    if (c.x < r.left || c.x > r.right) return;

    page::Page &page = c.pin->node->page();
    page::Row &row = *c.row;
    auto cells = page.getCells(row);
    const std::size_t x = c.x;

    if (x > 0 && cells[x].wide() == Wide::spacer_tail) s.clearCells(page, row, &cells[x - 1], 2);

    const std::size_t m = std::size_t{r.right} - x + 1;
    if (cells[r.right].wide() == Wide::wide)
        s.clearCells(page, row, &cells[r.right], static_cast<std::uint16_t>(std::min<std::size_t>(2, cols - r.right)));

    const std::size_t count = std::min<std::size_t>(n, m);
    if (count == m) {
        s.clearCells(page, row, &cells[x], static_cast<std::uint16_t>(m));
        row.setDirty(true);
        return;
    }

    // The last cell that stays inside the margin: its spacer tail would be pushed out.
    const std::size_t last_kept = x + m - count - 1;
    if (cells[last_kept].wide() == Wide::wide) s.clearCells(page, row, &cells[last_kept], 2);

    for (std::size_t i = last_kept + 1; i-- > x;) page.swapCells(row, cells[i], cells[i + count]);

    s.clearCells(page, row, &cells[x], static_cast<std::uint16_t>(count));
    row.setDirty(true);
}

// --- lines ---

void Terminal::invalidateFullWidthRowRange(Node *first, Node *last) {
    screen::PageList &pl = screen().page_list;
    for (Node *n = first; n; n = n->next) {
        n->serial = pl.page_serial++;
        if (n == last) break;
    }
}

void Terminal::rowWillBeShifted(page::Page &page, page::Row &row) {
    const ScrollingRegion &r = scrolling_region;
    auto cells = page.getCells(row);
    if (r.right == cols - 1 || r.left < 2) {
        Cell &last = cells[cols - 1];
        if (last.wide() == Wide::spacer_head) last.setWide(Wide::narrow);
    }
    if (r.left > 0 && cells[r.left].wide() == Wide::spacer_tail) {
        emptyWideCell(page, row, cells[r.left - 1]);
        cells[r.left].setWide(Wide::narrow);
    }
    if (cells[r.right].wide() == Wide::wide) {
        emptyWideCell(page, row, cells[r.right]);
        if (r.right + 1 < cols) cells[r.right + 1].setWide(Wide::narrow);
    }
}

namespace {

// The rows of one line insertion or deletion, walked one at a time. The walk keeps a tracked
// pin so that it follows its row when a copy rebuilds a page; when no pin can be tracked each
// row is found again from its place in the active area, which needs no memory.
class RowWalk {
public:
    RowWalk(screen::PageList &pl, std::uint16_t y, std::string_view failure_line) : pl_(pl), y_(y) {
        const Pin start = *pl.pin(point::Point::active(0, y));
        if (auto tracked = pl.trackPin(start))
            pin_ = *tracked;
        else
            log::err(log_scope, failure_line, tracked.error());
    }
    ~RowWalk() {
        if (pin_) pl_.untrackPin(pin_);
    }
    RowWalk(const RowWalk &) = delete;
    RowWalk &operator=(const RowWalk &) = delete;

    Pin current() const { return pin_ ? *pin_ : *pl_.pin(point::Point::active(0, y_)); }
    void step(int dir) {
        y_ = static_cast<std::uint16_t>(y_ + dir);
        if (!pin_) return;
        auto moved = dir > 0 ? pin_->down(1) : pin_->up(1);
        QUORVEL_ASSERT(moved.has_value());
        *pin_ = *moved;
    }

private:
    screen::PageList &pl_;
    Pin *pin_ = nullptr;
    std::uint16_t y_;
};

} // namespace

// Moves the region's rows `count` rows towards `start` over the `m` rows from `start` on, and
// blanks the `count` rows left behind at the far end. dir is +1 to delete (the walk starts at
// the cursor row and goes down) and -1 to insert (it starts at the bottom margin and goes up).
static void shiftLines(Terminal &t, std::uint16_t start, std::uint16_t m, std::uint16_t count, int dir,
                       std::string_view failure_line) {
    Screen &s = t.screen();
    screen::PageList &pl = s.page_list;
    const ScrollingRegion &r = t.scrolling_region;
    const bool full_width = t.isFullWidth();
    const std::uint16_t width = static_cast<std::uint16_t>(r.right - r.left + 1);

    // The links of the lines shifted out go first, a page at a time: a region emptied at once
    // holds many, and one pass over a page's link map removes them for less than one removal
    // each. The rows then move and clear as blank-linked rows.
    if (count > 0) {
        const std::uint16_t first = dir > 0 ? start : static_cast<std::uint16_t>(start - count + 1);
        auto it = pl.pageIterator(page_list::Direction::right_down, point::Point::active(0, first),
                                  point::Point::active(0, static_cast<std::uint16_t>(first + count - 1)));
        while (const auto chunk = it.next())
            chunk->node->page().clearHyperlinks(chunk->start, chunk->end, r.left, std::size_t{r.right} + 1);
    }

    RowWalk walk(pl, start, failure_line);
    // A full-width shift within one page, as a region mostly is: only row words swap, no copy
    // can rebuild the page, so the rows are taken by their index instead of walked to.
    if (full_width) {
        const Pin near = *pl.pin(point::Point::active(0, start));
        const auto far_y = static_cast<std::uint16_t>(dir > 0 ? start + (m - 1) : start - (m - 1));
        if (pl.pin(point::Point::active(0, far_y))->node == near.node) {
            page::Page &page = near.node->page();
            for (std::uint16_t i = 0; i < m; ++i) {
                const auto dst_y = static_cast<std::uint16_t>(dir > 0 ? near.y + i : near.y - i);
                page::Row &dst_row = page.getRow(dst_y);
                if (i < m - count) {
                    page::Row &src_row = page.getRow(static_cast<std::uint16_t>(dir > 0 ? dst_y + count : dst_y - count));
                    t.rowWillBeShifted(page, dst_row);
                    t.rowWillBeShifted(page, src_row);
                    dst_row.setWrap(false);
                    dst_row.setWrapContinuation(false);
                    src_row.setWrap(false);
                    src_row.setWrapContinuation(false);
                    std::swap(dst_row, src_row);
                } else {
                    t.rowWillBeShifted(page, dst_row);
                    auto cells = page.getCells(dst_row);
                    s.clearCells(page, dst_row, &cells[r.left], width);
                    dst_row.raw = dst_row.cells();
                }
                page.getRow(dst_y).setDirty(true);
            }
            return;
        }
    }

    for (std::uint16_t i = 0; i < m; ++i) {
        const Pin dst = walk.current();
        page::Page &dst_page = dst.node->page();
        page::Row &dst_row = dst_page.getRow(dst.y);

        if (i < m - count) {
            const auto src_at = dir > 0 ? dst.down(count) : dst.up(count);
            QUORVEL_ASSERT(src_at.has_value());
            const Pin src = *src_at;
            page::Page &src_page = src.node->page();
            page::Row &src_row = src_page.getRow(src.y);
            t.rowWillBeShifted(dst_page, dst_row);
            t.rowWillBeShifted(src_page, src_row);
            if (full_width) {
                dst_row.setWrap(false);
                dst_row.setWrapContinuation(false);
                src_row.setWrap(false);
                src_row.setWrapContinuation(false);
                if (src.node == dst.node)
                    std::swap(dst_row, src_row); // the cells travel with their row words
                else
                    (void)s.clonePartialRowGrowCapacity(dst.node, dst.y, src_page, src_row, 0, t.cols);
            } else if (src.node == dst.node) {
                dst_page.moveCells(src_row, r.left, dst_row, r.left, width);
            } else {
                (void)s.clonePartialRowGrowCapacity(dst.node, dst.y, src_page, src_row, r.left,
                                                    static_cast<std::uint16_t>(r.right + 1));
            }
        } else {
            t.rowWillBeShifted(dst_page, dst_row);
            auto cells = dst_page.getCells(dst_row);
            s.clearCells(dst_page, dst_row, &cells[r.left], width);
            if (full_width) dst_row.raw = dst_row.cells();
        }

        // A copy may have rebuilt the destination page: take the row from where it is now.
        const Pin now = walk.current();
        now.node->page().getRow(now.y).setDirty(true);
        if (i + 1 < m) walk.step(dir);
    }
}

namespace {

// Insert (direction -1) or delete (+1) lines at the cursor inside the scrolling region.
void shiftRegionLines(Terminal &t, std::uint16_t n, int direction, std::string_view track_error) {
    Screen &s = t.screen();
    Screen::Cursor &c = s.cursor;
    const ScrollingRegion &r = t.scrolling_region;
    if (n == 0 || c.y < r.top || c.y > r.bottom || c.x < r.left || c.x > r.right) return;

    ++s.images.image_generation;
    const std::uint16_t y = c.y;
    const std::uint16_t m = static_cast<std::uint16_t>(r.bottom - y + 1);
    const std::uint16_t count = std::min(n, m);
    if (t.isFullWidth())
        t.invalidateFullWidthRowRange(c.pin->node, s.page_list.pin(point::Point::active(0, r.bottom))->node);
    shiftLines(t, direction > 0 ? y : r.bottom, m, count, direction, track_error);

    s.cursorAbsolute(r.left, y);
    s.cursor.pending_wrap = false;
}

} // namespace

void Terminal::deleteLines(std::uint16_t n) { shiftRegionLines(*this, n, +1, "deleteLines trackPin error err="); }

void Terminal::insertLines(std::uint16_t n) { shiftRegionLines(*this, n, -1, "insertLines trackPin error err="); }

// --- erasing ---

bool Terminal::erasesSelectively(bool protected_) const {
    return protected_ || screen().protected_mode == screen::ProtectedMode::iso;
}

void Terminal::eraseLine(EraseLineMode mode, bool protected_) {
    Screen &s = screen();
    Screen::Cursor &c = s.cursor;
    page::Page &page = c.pin->node->page();
    auto cells = page.getCells(*c.row);

    std::size_t start = 0;
    std::size_t end = 0;
    switch (mode) {
    case EraseLineMode::right:
        s.cursorResetWrap();
        start = c.x > 0 && cells[c.x].wide() == Wide::spacer_tail ? c.x - 1 : c.x;
        end = cols;
        break;
    case EraseLineMode::left:
        start = 0;
        end = std::size_t{c.x} + 1;
        if (cells[c.x].wide() == Wide::wide && end < cols) ++end;
        break;
    case EraseLineMode::complete:
        s.cursorResetWrap();
        start = 0;
        end = cols;
        break;
    default:
        if (std::string_view name = eraseLineModeName(mode); !name.empty())
            log::err(log_scope, "unimplemented erase line mode: ", name);
        else
            log::err(log_scope, "unimplemented erase line mode: ", static_cast<unsigned>(mode));
        return;
    }

    c.pending_wrap = false;
    c.row->setDirty(true);
    const bool selective = erasesSelectively(protected_);
    // A wide character that wrapped from the row above starts this one: its spacer head
    // there goes with it.
    if (start == 0 && !(selective && cells[0].isProtected())) s.splitCellBoundary(0);

    if (!selective) {
        s.clearCells(page, *c.row, &cells[start], static_cast<std::uint16_t>(end - start));
        return;
    }
    for (std::size_t x = start; x < end;) {
        if (cells[x].isProtected()) {
            ++x;
            continue;
        }
        std::size_t run_end = x;
        while (run_end < end && !cells[run_end].isProtected()) ++run_end;
        s.clearCells(page, *c.row, &cells[x], static_cast<std::uint16_t>(run_end - x));
        x = run_end;
    }
}

void Terminal::repinAfterScrollClear(Node *old_node) {
    Screen &s = screen();
    if (s.cursor.pin->node != old_node)
        s.cursorPageReplaced();
    else
        s.cursorReload();
    ++s.images.image_generation;
}

void Terminal::eraseDisplayComplete(bool protected_) {
    Screen &s = screen();
    screen::PageList &pl = s.page_list;
    if (screens.active_key == ScreenSet::Key::primary) {
        // A shell that has just drawn its prompt (the lowest row with anything on it is a
        // prompt row) keeps its lines: they go into the scrollback before the clear.
        bool push = false;
        std::optional<Pin> at = pl.getBottomRight(point::Tag::active);
        for (std::uint16_t i = 0; i < rows && at; ++i) {
            const page::Page &p = at->node->page();
            const page::Row &row = p.getRow(at->y);
            if (row.semanticPrompt() != page::SemanticPrompt::none) {
                push = true;
                break;
            }
            if (rowHasText(p, row)) break;
            at = at->up(1);
        }
        if (push) {
            Node *old_node = s.cursor.pin->node;
            if (pl.scrollClear()) repinAfterScrollClear(old_node);
        }
    }
    s.clearRows(point::Point::active(0, 0), std::nullopt, erasesSelectively(protected_));
    s.cursor.pending_wrap = false;
    s.images.clearScreen(s.allocator, *this);
    flags.dirty.redraw_all = true;
}

void Terminal::eraseDisplay(EraseDisplayMode mode, bool protected_) {
    Screen &s = screen();
    const bool selective = erasesSelectively(protected_);
    switch (mode) {
    case EraseDisplayMode::below:
        eraseLine(EraseLineMode::right, protected_);
        if (s.cursor.y + 1 < rows) {
            s.clearRows(point::Point::active(0, s.cursor.y + 1u), std::nullopt, selective);
        }
        return;
    case EraseDisplayMode::above:
        eraseLine(EraseLineMode::left, protected_);
        if (s.cursor.y > 0) {
            s.clearRows(point::Point::active(0, 0),
                        point::Point::active(static_cast<std::uint16_t>(cols - 1), s.cursor.y - 1u), selective);
        }
        return;
    case EraseDisplayMode::complete:
        eraseDisplayComplete(protected_);
        return;
    case EraseDisplayMode::scrollback:
        s.images.eraseHistory(s);
        s.page_list.eraseHistory();
        s.cursorReload();
        ++s.images.image_generation;
        return;
    case EraseDisplayMode::scroll_complete: {
        Node *old_node = s.cursor.pin->node;
        if (auto cleared = s.page_list.scrollClear(); !cleared) {
            log::warn(log_scope, "scroll clear failed, doing a normal clear err=", cleared.error());
            eraseDisplayComplete(protected_);
            return;
        }
        repinAfterScrollClear(old_node);
        s.cursor.pending_wrap = false;
        s.images.clearScreen(s.allocator, *this);
        return;
    }
    }
}

} // namespace quorvel::terminal
