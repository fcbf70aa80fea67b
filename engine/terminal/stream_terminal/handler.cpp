// The handler's action switch, its failure rule, the mode side effects and the operations
// behind the CSI actions. ESC and C0 operations live with their dispatcher, replies in
// replies.cpp.

#include "terminal/stream_terminal/handler.h"

#include <algorithm>
#include <array>
#include <utility>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/kitty/graphics_exec.h"
#include "terminal/sgr.h"

namespace quorvel::stream_terminal {

namespace {

// Carries out decoded terminal actions on one terminal. vt picks the case for the action's tag and
// passes the payload on, and perform either changes the terminal directly or calls one of the
// operations further down. An operation that can fail reports through failed, which raises one
// shared error flag and logs, so the stream goes on. Two things cross calls: repeats of the last
// character are counted in repeat_held_ and must be printed before the pen changes, and the
// cursor's style must stay registered with its page. The host is reached through optional
// callbacks.
constexpr std::string_view log_scope = "stream_terminal";
// Longer titles are cut: a program cannot make the engine keep an unbounded string.
constexpr std::size_t max_title_len = 1024;
// Counted in bytes, like the title limit: a url of exactly 4096 bytes passes whole, and a longer
// one is logged and cut.
constexpr std::size_t max_pwd_len = 4096;

using page::Cell;
using page::Wide;
using modes::Mode;

} // namespace

// The APC state and the clipboard grants are released through the handler's allocator, so that
// allocator must still be usable when this runs.
void Handler::deinit() {
    apc.deinit(allocator());
    dcsReset();
    kittyClipboardAbort();
    clipboard_grants.clearAndFree(allocator());
}

// Nothing is thrown or returned, so the caller carries on after the failure. The flag is only
// raised here, not lowered, and so tells that some action failed, while the log line tells which
// one.
void Handler::failed(Tag tag, Error e) {
    error = true;
    action::logFailure(tag, e);
}

// Without a write_pty callback the bytes are dropped. The span may point into a caller's local
// buffer, as it does in executeKittyGraphics, so a callback that wants the bytes later has to copy
// them.
void Handler::writePty(std::span<const std::uint8_t> bytes) {
    if (effects.write_pty) effects.write_pty(*this, bytes);
}

// --- One operation per action ----------------------------------------------------------------

template <action::Tag T>
void Handler::perform(const action::Payload<T> &p) {
    // Only the branch for T is compiled, which is why p can be a number in one branch and a struct
    // or a pointer in the next. A call whose result can fail is wrapped in check together with its
    // tag; the rest have nothing to report.
    terminal::Terminal &t = *terminal;
    using terminal::EraseDisplayMode;
    using terminal::EraseLineMode;
    if constexpr (T == Tag::print) check(T, t.print(p));
    else if constexpr (T == Tag::print_slice) check(T, t.printSlice(p));
    else if constexpr (T == Tag::print_repeat) printRepeat(p);
    else if constexpr (T == Tag::bell) {
        if (effects.bell) effects.bell(*this);
    } else if constexpr (T == Tag::backspace) t.cursorLeft(1);
    else if constexpr (T == Tag::horizontal_tab) horizontalTab(p);
    else if constexpr (T == Tag::horizontal_tab_back) horizontalTabBack(p);
    else if constexpr (T == Tag::linefeed) linefeed();
    else if constexpr (T == Tag::carriage_return) carriageReturn();
    else if constexpr (T == Tag::enquiry) enquiry();
    else if constexpr (T == Tag::invoke_charset) invokeCharset(p);
    else if constexpr (T == Tag::cursor_up) t.cursorUp(p);
    else if constexpr (T == Tag::cursor_down) cursorDown(p);
    else if constexpr (T == Tag::cursor_left) t.cursorLeft(p);
    else if constexpr (T == Tag::cursor_right) cursorRight(p);
    else if constexpr (T == Tag::cursor_col) cursorCol(p);
    else if constexpr (T == Tag::cursor_row) cursorRow(p);
    else if constexpr (T == Tag::cursor_col_relative) cursorColRelative(p);
    else if constexpr (T == Tag::cursor_row_relative) cursorRowRelative(p);
    else if constexpr (T == Tag::cursor_pos) t.setCursorPos(p.row, p.col);
    else if constexpr (T == Tag::cursor_style) cursorStyle(p);
    else if constexpr (T == Tag::erase_display_below) t.eraseDisplay(EraseDisplayMode::below, p);
    else if constexpr (T == Tag::erase_display_above) t.eraseDisplay(EraseDisplayMode::above, p);
    else if constexpr (T == Tag::erase_display_complete) t.eraseDisplay(EraseDisplayMode::complete, p);
    else if constexpr (T == Tag::erase_display_scrollback) t.eraseDisplay(EraseDisplayMode::scrollback, p);
    else if constexpr (T == Tag::erase_display_scroll_complete) t.eraseDisplay(EraseDisplayMode::scroll_complete, p);
    else if constexpr (T == Tag::erase_line_right) t.eraseLine(EraseLineMode::right, p);
    else if constexpr (T == Tag::erase_line_left) t.eraseLine(EraseLineMode::left, p);
    else if constexpr (T == Tag::erase_line_complete) t.eraseLine(EraseLineMode::complete, p);
    else if constexpr (T == Tag::erase_line_right_unless_pending_wrap)
        t.eraseLine(EraseLineMode::right_unless_pending_wrap, p);
    else if constexpr (T == Tag::delete_chars) deleteChars(p);
    else if constexpr (T == Tag::erase_chars) eraseChars(p);
    else if constexpr (T == Tag::insert_lines) t.insertLines(p);
    else if constexpr (T == Tag::insert_blanks) t.insertBlanks(p);
    else if constexpr (T == Tag::delete_lines) t.deleteLines(p);
    else if constexpr (T == Tag::scroll_up) check(T, t.scrollUp(p));
    else if constexpr (T == Tag::scroll_down) t.scrollDown(p);
    else if constexpr (T == Tag::tab_clear_current) t.tabstops.clear(screen().cursor.x);
    else if constexpr (T == Tag::tab_clear_all) t.tabstops.clearAll();
    else if constexpr (T == Tag::tab_set) t.tabstops.set(screen().cursor.x);
    else if constexpr (T == Tag::tab_reset) tabReset();
    else if constexpr (T == Tag::index) check(T, t.index());
    else if constexpr (T == Tag::next_line) nextLine();
    else if constexpr (T == Tag::reverse_index) reverseIndex();
    else if constexpr (T == Tag::full_reset) fullReset();
    else if constexpr (T == Tag::set_mode) check(T, setMode(p, true));
    else if constexpr (T == Tag::reset_mode) check(T, setMode(p, false));
    else if constexpr (T == Tag::save_mode) modes().save(p);
    else if constexpr (T == Tag::restore_mode) restoreMode(p);
    else if constexpr (T == Tag::request_mode) requestMode(modes::number(p), modes::isAnsi(p));
    else if constexpr (T == Tag::request_mode_unknown) requestMode(p.mode, p.ansi);
    else if constexpr (T == Tag::top_and_bottom_margin) topAndBottomMargin(p);
    else if constexpr (T == Tag::left_and_right_margin) leftAndRightMargin(p);
    else if constexpr (T == Tag::left_and_right_margin_ambiguous) leftAndRightMarginAmbiguous();
    else if constexpr (T == Tag::save_cursor) t.saveCursor();
    else if constexpr (T == Tag::restore_cursor) t.restoreCursor();
    else if constexpr (T == Tag::modify_key_format) t.flags.modify_other_keys = p.modify_other_keys_2;
    else if constexpr (T == Tag::mouse_shift_capture)
        t.flags.mouse_shift_capture = p ? terminal::MouseShiftCapture::on : terminal::MouseShiftCapture::off;
    else if constexpr (T == Tag::protected_mode_off) screen().cursor.protected_ = false;
    else if constexpr (T == Tag::protected_mode_iso) {
        // The cursor's flag and the screen's mode are separate. Turning protection off lowers the
        // cursor's flag alone, so the screen stays in iso mode and eraseChars goes on sparing the
        // cells already protected.
        screen().cursor.protected_ = true;
        screen().protected_mode = screen::ProtectedMode::iso;
    } else if constexpr (T == Tag::protected_mode_dec) {
        // The cursor's flag is the same as for iso, but eraseChars looks for protected cells only
        // in iso mode, so under dec it clears them like any others.
        screen().cursor.protected_ = true;
        screen().protected_mode = screen::ProtectedMode::dec;
    } else if constexpr (T == Tag::size_report) sizeReport(p);
    else if constexpr (T == Tag::title_push || T == Tag::title_pop) {
        // accepted without effect
    } else if constexpr (T == Tag::xtversion) xtversion();
    else if constexpr (T == Tag::device_attributes) deviceAttributes(p);
    else if constexpr (T == Tag::device_status) deviceStatus(p.request);
    else if constexpr (T == Tag::kitty_keyboard_query) kittyKeyboardQuery();
    else if constexpr (T == Tag::kitty_keyboard_push) kittyKeyboardPush(p);
    else if constexpr (T == Tag::kitty_keyboard_pop) kittyKeyboardPop(p);
    else if constexpr (T == Tag::kitty_keyboard_set || T == Tag::kitty_keyboard_set_or ||
                       T == Tag::kitty_keyboard_set_not)
        kittyKeyboardSet(T, p);
    else if constexpr (T == Tag::dcs_hook) dcsHook(*p);
    else if constexpr (T == Tag::dcs_put) dcsPut(p);
    else if constexpr (T == Tag::dcs_put_slice) dcsPutSlice(p);
    else if constexpr (T == Tag::dcs_unhook) dcsUnhook();
    else if constexpr (T == Tag::apc_start) apc.start(allocator());
    else if constexpr (T == Tag::apc_put) apc.feed(allocator(), p);
    else if constexpr (T == Tag::apc_put_slice) apc.feedSlice(allocator(), p);
    else if constexpr (T == Tag::apc_end) apcEnd(p);
    else if constexpr (T == Tag::end_hyperlink) screen().endHyperlink();
    else if constexpr (T == Tag::active_status_display)
        t.status_display =
            p == action::StatusDisplay::main ? terminal::StatusDisplay::main : terminal::StatusDisplay::status_line;
    else if constexpr (T == Tag::decaln) decaln();
    else if constexpr (T == Tag::window_title) windowTitle(p);
    else if constexpr (T == Tag::report_pwd) reportPwd(p);
    else if constexpr (T == Tag::show_desktop_notification) {
        if (effects.desktop_notification) effects.desktop_notification(*this, p.title, p.body);
    } else if constexpr (T == Tag::progress_report) {
        if (effects.progress_report) effects.progress_report(*this, p);
    } else if constexpr (T == Tag::start_hyperlink) startHyperlink(p);
    else if constexpr (T == Tag::mouse_shape) t.mouse_shape = p;
    else if constexpr (T == Tag::configure_charset) configureCharset(p);
    else if constexpr (T == Tag::set_attribute) setAttribute(*p);
    else if constexpr (T == Tag::clipboard_contents || T == Tag::kitty_color_report || T == Tag::color_operation ||
                       T == Tag::semantic_prompt) {
        // The clipboard, colour and prompt-mark operations belong to the OSC command parsers,
        // which produce these actions; nothing produces them yet.
    } else {
        // The condition depends on T, so it is judged only when a tag gets this far: an action
        // added to the list without a branch above stops the build.
        static_assert(T != T, "an action without an operation");
    }
}

// The body of perform is in this source file, so other files can link to it only if it is
// instantiated here. Running through the whole action list does that, and also puts every listed
// action to the static_assert above.
#define QUORVEL_HANDLER_OPERATION(number, tag, PayloadType) \
    template void Handler::perform<action::Tag::tag>(const action::Payload<action::Tag::tag> &);
QUORVEL_ACTIONS(QUORVEL_HANDLER_OPERATION)
#undef QUORVEL_HANDLER_OPERATION

void Handler::vt(const action::Action &a) {
    // Each case reads the payload as the type that belongs to its own tag, so tag and payload must
    // have been set together. There is no default, which lets a compiler warn about a tag the list
    // leaves out.
    switch (a.tag) {
#define QUORVEL_HANDLER_CASE(number, tag, PayloadType)                                          \
    case Tag::tag: on<Tag::tag>(a.get<Tag::tag>()); return;
        QUORVEL_ACTIONS(QUORVEL_HANDLER_CASE)
#undef QUORVEL_HANDLER_CASE
    }
}

// --- Cursor motion ---------------------------------------------------------------------------

void Handler::cursorDown(std::uint16_t count) {
    screen::Screen &s = screen();
    const terminal::ScrollingRegion &r = terminal->scrolling_region;
    // The pending wrap is dropped even when the cursor is already at its limit and cannot move.
    s.cursor.pending_wrap = false;
    // The bottom margin only stops a cursor that starts on or above it. With 24 rows and bottom
    // 19, a move of 5 from row 17 ends on row 19, while the same move from row 21 runs to the last
    // row, 23.
    const std::uint16_t limit = s.cursor.y <= r.bottom ? r.bottom : static_cast<std::uint16_t>(terminal->rows - 1);
    // A count of 0 moves by one. The limit is never above the cursor's row, so the subtraction
    // cannot go below zero.
    const std::uint16_t n = std::min<std::uint16_t>(std::max<std::uint16_t>(count, 1), limit - s.cursor.y);
    if (n > 0) s.cursorDown(n);
}

// Follows the rule of cursorDown, turned to columns: a cursor at or left of the right margin stops
// there, and one already past it may go on to the last column. The left margin plays no part.
void Handler::cursorRight(std::uint16_t count) {
    screen::Screen &s = screen();
    const terminal::ScrollingRegion &r = terminal->scrolling_region;
    s.cursor.pending_wrap = false;
    const std::uint16_t limit = s.cursor.x <= r.right ? r.right : static_cast<std::uint16_t>(terminal->cols - 1);
    // With 80 columns and no margins set, a count of 0 at column 78 gives 1 and reaches 79; from
    // 79 nothing is left and the cursor stays.
    const std::uint16_t n = std::min<std::uint16_t>(std::max<std::uint16_t>(count, 1), limit - s.cursor.x);
    if (n > 0) s.cursorRight(n);
}

namespace {

// The cursor as the 0-based row and column that CUP would take, counted from the margins in
// origin mode (0 when the cursor is above or left of them).
struct RelativeCursor {
    // Wider than the cursor's own 16 bits, so that callers can add 1 and a full 16-bit count
    // before clampPos narrows the sum.
    std::uint32_t row;
    std::uint32_t col;
};

// Callers add 1 and pass the result to setCursorPos, which counts from the margins itself in
// origin mode. The margins therefore have to come off here, or they would be added twice: with top
// 5 and the cursor on row 9 the row is 4.
RelativeCursor relativeCursor(const terminal::Terminal &t) {
    const screen::Screen::Cursor &c = t.screen().cursor;
    if (!t.modes.get(Mode::origin_relative)) return {c.y, c.x};
    const terminal::ScrollingRegion &r = t.scrolling_region;
    // The comparison comes before the subtraction because the values are unsigned: a cursor above
    // the top margin would otherwise give a huge row instead of 0.
    return {c.y >= r.top ? std::uint32_t{c.y} - r.top : 0u, c.x >= r.left ? std::uint32_t{c.x} - r.left : 0u};
}

// setCursorPos clamps to the screen; the sum only has to stay a valid u16 on the way there.
std::uint16_t clampPos(std::uint32_t one_based) {
    // Column 79 plus 1 plus a count of 65535 makes 65615. The minimum turns that into 65535, where
    // a bare cast would wrap it round to 79.
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(one_based, 0xFFFF));
}

} // namespace

// The row goes through setCursorPos too, so it is not always kept: in origin mode a cursor above
// the top margin is brought down onto it.
void Handler::cursorCol(std::uint16_t col) {
    terminal->setCursorPos(clampPos(relativeCursor(*terminal).row + 1), col);
}

// The counterpart of cursorCol: in origin mode a cursor left of the left margin is moved onto it.
void Handler::cursorRow(std::uint16_t row) {
    terminal->setCursorPos(row, clampPos(relativeCursor(*terminal).col + 1));
}

void Handler::cursorColRelative(std::uint16_t count) {
    // A relative move of 0 stays put, unlike in cursorRight, where 0 counts as 1. The pending wrap
    // is still cancelled.
    if (count == 0) {
        screen().cursor.pending_wrap = false;
        return;
    }
    const RelativeCursor c = relativeCursor(*terminal);
    // The sum is 1-based: from column 9, a count of 5 asks for 9 + 1 + 5 = 15, which is column 14
    // counted from 0.
    terminal->setCursorPos(clampPos(c.row + 1), clampPos(c.col + 1 + count));
}

void Handler::cursorRowRelative(std::uint16_t count) {
    if (count == 0) {
        screen().cursor.pending_wrap = false;
        return;
    }
    const RelativeCursor c = relativeCursor(*terminal);
    terminal->setCursorPos(clampPos(c.row + 1 + count), clampPos(c.col + 1));
}

// --- Erase and delete characters -------------------------------------------------------------

void Handler::eraseChars(std::uint16_t count) {
    screen::Screen &s = screen();
    const std::uint16_t x = s.cursor.x;
    // A count of 0 erases one cell, and the run ends with the row: at column 78 of 80, a count of
    // 5 becomes 2. Margins are not looked at.
    std::uint16_t n = std::min<std::uint16_t>(std::max<std::uint16_t>(count, 1), terminal->cols - x);
    page::Page &page = s.cursor.pin->node->page();
    {
        auto cells = page.getCells(*s.cursor.row);
        // A wide character whose first half is the last cell erased goes whole.
        if (x + n < terminal->cols && cells[x + n - 1].wide() == Wide::wide) ++n;
    }
    // Both edges are split before anything is cleared, so that no wide character is left lying
    // half inside the run.
    s.splitCellBoundary(x);
    s.splitCellBoundary(static_cast<std::uint16_t>(x + n));
    s.cursorResetWrap();
    page::Row &row = *s.cursor.row;
    row.setDirty(true);
    auto cells = page.getCells(row);
    // Outside iso mode the whole run goes in one call, protected cells included.
    if (s.protected_mode != screen::ProtectedMode::iso) {
        s.clearCells(page, row, cells.data() + x, n);
        return;
    }
    // Only the runs between protected cells.
    std::uint16_t i = x;
    // With x 0, n 6 and cells 2 and 3 protected, the first pass clears 0 and 1, and the second
    // skips to 4 and clears 4 and 5.
    const std::uint16_t end = static_cast<std::uint16_t>(x + n);
    while (i < end) {
        while (i < end && cells[i].isProtected()) ++i;
        std::uint16_t j = i;
        while (j < end && !cells[j].isProtected()) ++j;
        // A row that ends in protected cells leaves i at the row's end: no run there.
        if (j > i) s.clearCells(page, row, cells.data() + i, static_cast<std::uint16_t>(j - i));
        i = j;
    }
}

void Handler::deleteChars(std::uint16_t count) {
    // Here 0 means nothing to do, while eraseChars takes it as 1.
    if (count == 0) return;
    screen::Screen &s = screen();
    const terminal::ScrollingRegion &r = terminal->scrolling_region;
    const std::uint16_t x = s.cursor.x;
    // A cursor outside the left and right margins deletes nothing and keeps its pending wrap.
    if (x < r.left || x > r.right) return;
    // Only cells up to the right margin can go: with the margin at 79 and the cursor at 77, a
    // count of 10 becomes 3.
    const std::uint16_t n = std::min<std::uint16_t>(count, r.right - x + 1);
    // Three places could cut a wide character: the cursor, the first cell that moves left, and the
    // outer side of the right margin, beyond which cells stay where they are. All are split before
    // cells change places.
    s.splitCellBoundary(x);
    s.splitCellBoundary(static_cast<std::uint16_t>(x + n));
    s.splitCellBoundary(static_cast<std::uint16_t>(r.right + 1));
    s.cursor.pending_wrap = false;

    page::Page &page = s.cursor.pin->node->page();
    page::Row &row = *s.cursor.row;
    auto cells = page.getCells(row);
    // Each cell from x + n to the right margin changes places with the one n to its left, so
    // the deleted cells end up just before the margin, where they are cleared.
    for (std::size_t i = x; i + n <= r.right; ++i) page.swapCells(row, cells[i], cells[i + n]);
    // With x 4, right margin 9 and n 2, the swaps are 4 with 6, 5 with 7, 6 with 8 and 7 with 9.
    // The two deleted cells are then at 8 and 9, and clearing starts at 9 + 1 - 2 = 8.
    s.clearCells(page, row, &cells[r.right + 1 - n], n);
    row.setDirty(true);
}

// Printing a repeat leaves previous_char as it was, so held repeats all print it.
void Handler::printRepeat(std::uint16_t count) {
    // With no character printed yet there is nothing to repeat. This test is also what lets
    // printHeldRepeat read previous_char unchecked, so previous_char must not be emptied while a
    // repeat is held.
    if (!terminal->previous_char) return;
    // Counts add up until they are printed, with 0 taken as 1: repeats of 3 and 0 leave 4 held.
    repeat_held_ += std::max<std::uint16_t>(count, 1);
}

// Call this only while a repeat is held, since previous_char is read without a test.
void Handler::printHeldRepeat() {
    // The held count is zeroed before printing, so a failed print is reported once and not tried
    // again with the next repeat.
    const std::size_t count = std::exchange(repeat_held_, 0);
    if (auto r = terminal->printRepeat(*terminal->previous_char, count); !r) failed(Tag::print_repeat, r.error());
}

// --- Tab stops -------------------------------------------------------------------------------

void Handler::tabReset() {
    // The same stops a new terminal gets: every multiple of 8 below the last column.
    terminal->tabstops.reset();
}

void Handler::horizontalTabBack(std::uint16_t count) {
    screen::Screen &s = screen();
    // The left margin holds the cursor back only in origin mode; otherwise the search may run to
    // column 0.
    const std::uint16_t left_limit = terminal->modes.get(Mode::origin_relative) ? terminal->scrolling_region.left : 0;
    // Each round goes back to the nearest stop on the left, or to the limit if there is none. With
    // stops at every multiple of 8, two rounds from column 20 visit 16 and then 8.
    for (std::uint16_t round = 0; round < count; ++round) {
        const std::uint16_t start = s.cursor.x;
        std::uint16_t x = start;
        while (x > left_limit) {
            --x;
            if (terminal->tabstops.get(x)) break;
        }
        // A cursor at or left of the limit cannot move, and no later round would change that, so a
        // large count ends early.
        if (x == start) return;
        s.cursorLeft(static_cast<std::uint16_t>(start - x));
    }
}

// --- Margins ---------------------------------------------------------------------------------

void Handler::topAndBottomMargin(const action::TopAndBottomMargin &m) {
    // The request counts from 1 and 0 means the default, the first or the last row. On 24 rows,
    // top 5 and bottom 0 are stored as 4 and 23.
    const std::uint16_t top = std::max<std::uint16_t>(m.top, 1);
    const std::uint16_t bottom = m.bottom == 0 ? terminal->rows : std::min(m.bottom, terminal->rows);
    // A region needs at least two rows. Anything less, such as a top beyond the last row, leaves
    // both the old region and the cursor alone.
    if (top >= bottom) return;
    terminal->scrolling_region.top = static_cast<std::uint16_t>(top - 1);
    terminal->scrolling_region.bottom = static_cast<std::uint16_t>(bottom - 1);
    // The cursor goes home after the margins are stored, so that in origin mode home is the corner
    // of the new region.
    terminal->setCursorPos(1, 1);
}

void Handler::leftAndRightMargin(const action::LeftAndRightMargin &m) {
    // Without the mode the request is ignored, which keeps the side margins at full width while
    // the mode is off.
    if (!terminal->modes.get(Mode::left_right_margins)) return;
    const std::uint16_t left = std::max<std::uint16_t>(m.left, 1);
    const std::uint16_t right = m.right == 0 ? terminal->cols : std::min(m.right, terminal->cols);
    if (left >= right) return;
    terminal->scrolling_region.left = static_cast<std::uint16_t>(left - 1);
    terminal->scrolling_region.right = static_cast<std::uint16_t>(right - 1);
    terminal->setCursorPos(1, 1);
}

void Handler::leftAndRightMarginAmbiguous() {
    // The same sequence without parameters means two things, and the mode decides: save the cursor
    // when side margins are off, reset them to full width when they are on.
    if (!terminal->modes.get(Mode::left_right_margins)) {
        terminal->saveCursor();
        return;
    }
    // The same two-column minimum that leftAndRightMargin keeps.
    if (terminal->cols < 2) return;
    terminal->scrolling_region.left = 0;
    terminal->scrolling_region.right = static_cast<std::uint16_t>(terminal->cols - 1);
    terminal->setCursorPos(1, 1);
}

// --- Cursor style ----------------------------------------------------------------------------

void Handler::cursorStyleFollowDefaults() {
    // Marks the style as the default one, which cursorStyle undoes for an explicit choice. If no
    // default blink is set, the cursor blinks.
    terminal->cursor_style_default = true;
    modes().set(Mode::blinking_cursor, terminal->default_cursor_blink.value_or(true));
    screen().cursor.visual_style = terminal->default_cursor_style;
}

void Handler::cursorStyle(std::uint8_t style) {
    if (style == 0) {
        cursorStyleFollowDefaults();
        return;
    }
    terminal->cursor_style_default = false;
    // Odd styles blink and even ones are steady: 3 is a blinking underline, 4 a steady one. Any
    // value from 5 up gives a bar, so the range has to be checked before the call.
    modes().set(Mode::blinking_cursor, style % 2 == 1);
    screen().cursor.visual_style = style <= 2   ? screen::CursorStyle::block
                                   : style <= 4 ? screen::CursorStyle::underline
                                                : screen::CursorStyle::bar;
}

// --- SGR -------------------------------------------------------------------------------------

void Handler::setAttribute(const sgr::Attribute &attribute) {
    if (attribute.tag == sgr::Attribute::Tag::unknown) return;
    screen::Screen &s = screen();
    const style::Style old = s.cursor.style;
    style::Style next = old;
    sgr::Parser::apply(attribute, next);
    // An attribute that changes nothing ends here and spares the page's style lookup.
    if (next == old) return;
    // manualStyleUpdate takes the style from the cursor, so the new pen has to be in place before
    // the call and put back by hand if it fails.
    s.cursor.style = next;
    auto r = s.manualStyleUpdate();
    if (r) return;
    s.cursor.style = old;
    // Registering the old style again can fail too. The pen then falls back to the default style,
    // so that the cursor never holds a style the page has not registered.
    if (auto back = s.manualStyleUpdate(); !back) {
        log::warn("screen", "setAttribute error restoring old style after failure err=", back.error());
        s.cursor.style = style::Style{};
        (void)s.manualStyleUpdate(); // the default style needs no room in the page
    }
    // Reports the error of the new style, even when restoring the old one failed as well.
    failed(Tag::set_attribute, r.error());
}

// Every attribute of one CSI m, registered as one pen change: a sequence that sets a colour
// and a flag looks the page's style set up once instead of twice. When the registration
// fails, the pen goes back and the attributes are applied one at a time, so that each
// failure is reported exactly as set_attribute reports it.
void Handler::setAttributes(std::span<const std::uint16_t> params, std::bitset<sgr::Parser::max_params> colon) {
    const sgr::Parser parser{.params = params, .idx = 0, .colon = colon};
    screen::Screen &s = screen();
    style::Style &pen = s.cursor.style; // changed in place: the old value is kept to compare
    const style::Style old = pen;
    // applySimple may have changed the pen before it gives up, so the old pen is put back and the
    // full parser reads the parameters from the start.
    if (!sgr::Parser::applySimple(params, colon, pen)) {
        pen = old;
        sgr::Parser walk = parser;
        while (const std::optional<sgr::Attribute> attribute = walk.next()) sgr::Parser::apply(*attribute, pen);
    }
    // Only the end result counts: from a plain pen, 1;22 turns bold on and off again and needs no
    // registration.
    if (pen == old) return;
    if (s.manualStyleUpdate()) return;
    attributesFailed(old, params, colon);
}

void Handler::attributesFailed(const style::Style &old, std::span<const std::uint16_t> params,
                               std::bitset<sgr::Parser::max_params> colon) {
    const sgr::Parser parser{.params = params, .idx = 0, .colon = colon};
    screen::Screen &s = screen();
    style::Style &pen = s.cursor.style;
    pen = old;
    if (auto back = s.manualStyleUpdate(); !back) {
        log::warn("screen", "setAttribute error restoring old style after failure err=", back.error());
        s.cursor.style = style::Style{};
        (void)s.manualStyleUpdate(); // the default style needs no room in the page
        // With even the old style refused, the list is not replayed: the pen stays at the default
        // and a single failure is reported.
        failed(Tag::set_attribute, back.error());
        return;
    }
    // Attributes that fit take effect and the others are reported one by one. The payload is a
    // pointer to the loop's own value, valid only during that call.
    sgr::Parser one_by_one = parser;
    while (const std::optional<sgr::Attribute> attribute = one_by_one.next()) dispatch<Tag::set_attribute>(&*attribute);
}

// Returns how many bytes of the list were used up; 0 leaves them all to the caller.
std::size_t Handler::sgrBytes(std::span<const std::uint8_t> list) {
    // A held repeat is printed with the old pen first; csiDispatch does that.
    if (repeat_held_ != 0) return 0;
    const terminal::Terminal::SgrCells r = terminal->printSgrCells(list);
    using Stop = terminal::Terminal::SgrCells::Stop;
    // When the pen fails, the bytes from r.list up to r.taken are the parameter list that could
    // not be applied, and only that part is replayed. What was printed before it stands.
    if (r.stop == Stop::pen_failed) [[unlikely]]
        sgrBytesFailed(r.old, list.subspan(r.list, r.taken - r.list));
    else if (r.stop == Stop::print_failed) [[unlikely]]
        failed(Tag::print_slice, r.error);
    // The failing bytes count as taken, since their failure has been dealt with here and must not
    // be met twice.
    return r.taken;
}

void Handler::sgrBytesFailed(const style::Style &old, std::span<const std::uint8_t> list) {
    // The list is well formed (numbers of at most three digits and single ';'): its parameters
    // are read again only for the failure's one-by-one path.
    std::array<std::uint16_t, sgr::Parser::max_params> params{};
    std::size_t n = 0;
    // The last byte closes the list and is left out. For "1;31m" the loop stores 1 and 31 and
    // leaves n at 1. The list must hold fewer separators than max_params, because n indexes the
    // array directly.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i] == ';')
            ++n;
        else
            params[n] = static_cast<std::uint16_t>(params[n] * 10 + (list[i] - '0'));
    }
    // n counts separators, so there is one more parameter than that. A list with no digits still
    // gives a single 0, which resets the pen.
    attributesFailed(old, std::span<const std::uint16_t>(params.data(), n + 1), {});
}

// --- Modes -----------------------------------------------------------------------------------

Result<void> Handler::setMode(Mode mode, bool enabled) {
    terminal::Terminal &t = *terminal;
    // The host hears only of real changes: setting this mode twice calls render_hold once.
    if (mode == Mode::synchronized_update) {
        if (t.modes.get(mode) == enabled) return {};
        t.modes.set(mode, enabled);
        if (effects.render_hold) effects.render_hold(*this, enabled);
        return {};
    }
    // The bit is stored before the side effects because some depend on it, such as the homing of
    // the cursor in origin mode.
    modes::setPacked(t.modes.values, mode, enabled);

    using terminal::MouseFormat;
    using terminal::MouseTracking;
    switch (mode) {
    // The four tracking modes share one flag: the last one set wins, and resetting any of them
    // turns tracking off, even if another one's bit is still set.
    case Mode::x10_mouse_reporting: t.flags.mouse_tracking = enabled ? MouseTracking::x10 : MouseTracking::none; break;
    case Mode::mouse_press_release_reporting:
        t.flags.mouse_tracking = enabled ? MouseTracking::normal : MouseTracking::none;
        break;
    case Mode::mouse_drag_reporting: t.flags.mouse_tracking = enabled ? MouseTracking::button : MouseTracking::none; break;
    case Mode::mouse_motion_reporting: t.flags.mouse_tracking = enabled ? MouseTracking::any : MouseTracking::none; break;
    // The coordinate formats share a flag in the same way, and resetting any of them goes back to
    // the x10 format.
    case Mode::mouse_utf8_coordinates: t.flags.mouse_format = enabled ? MouseFormat::utf8 : MouseFormat::x10; break;
    case Mode::mouse_sgr_coordinates: t.flags.mouse_format = enabled ? MouseFormat::sgr : MouseFormat::x10; break;
    case Mode::mouse_decimal_coordinates: t.flags.mouse_format = enabled ? MouseFormat::urxvt : MouseFormat::x10; break;
    case Mode::mouse_sgr_pixel_coordinates:
        t.flags.mouse_format = enabled ? MouseFormat::sgr_pixels : MouseFormat::x10;
        break;
    case Mode::columns_132: {
        // DECCOLM changes the width only while mode 40 allows it.
        if (!t.modes.get(Mode::allow_column_switch)) {
            // The width stays as it is, so the bit stored above is cleared again rather than claim
            // 132 columns.
            t.modes.set(mode, false);
            break;
        }
        terminal::ResizeSize size;
        size.cols = enabled ? 132 : 80;
        size.rows = t.rows;
        // A failed resize returns before the erase, so the screen's contents are not cleared for a
        // width that was not reached.
        if (auto r = t.resize(t.allocator, size); !r) {
            t.modes.set(mode, !enabled);
            return fail(Error::OutOfMemory);
        }
        t.eraseDisplay(terminal::EraseDisplayMode::complete, false);
        t.setCursorPos(1, 1);
        break;
    }
    // Home is the corner of the scrolling region when the mode has just been set, and the corner
    // of the screen when it has been reset.
    case Mode::origin_relative: t.setCursorPos(1, 1); break;
    case Mode::alternate_buffer_plain:
        return t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_plain, enabled);
    case Mode::alternate_buffer: return t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer, enabled);
    case Mode::alternate_buffer_with_cursor:
        return t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_with_cursor, enabled);
    case Mode::cursor_save_restore:
        if (enabled)
            t.saveCursor();
        else
            t.restoreCursor();
        break;
    case Mode::left_right_margins:
        // Margins must not outlive their mode. Turning it on changes no margin; a later request
        // does that.
        if (!enabled) {
            t.scrolling_region.left = 0;
            t.scrolling_region.right = static_cast<std::uint16_t>(t.cols - 1);
        }
        break;
    case Mode::visibility_reporting:
        // The first report goes out at once, so the program learns the present state without
        // waiting for a change.
        if (enabled) sendVisibilityReport();
        break;
    case Mode::in_band_resize_reporting:
        if (enabled) reportMode2048();
        break;
    default: break;
    }
    return {};
}

void Handler::restoreMode(Mode mode) {
    // The saved value goes through setMode as it is, so the side effects (render hold for
    // 2026 among them) see a change from the current value rather than none.
    const bool saved = modes::getPacked(modes().saved, mode);
    // A failure, for example of a screen switch, is logged under restore_mode and not under
    // set_mode.
    check(Tag::restore_mode, setMode(mode, saved));
}

void Handler::softReset() {
    terminal::Terminal &t = *terminal;
    // These bits are written directly and not through setMode, so the cursor does not go home for
    // origin mode. Modes outside the list, such as mouse tracking and the alternate screens, keep
    // their values.
    for (Mode mode : {Mode::keyboard_action, Mode::insert_replace, Mode::cursor_key_application,
                      Mode::origin_relative, Mode::auto_wrap, Mode::text_cursor_enable, Mode::reverse_autowrap,
                      Mode::numeric_keypad_application, Mode::left_right_margins, Mode::extended_reverse_autowrap})
        t.modes.set(mode, modes::getPacked(t.modes.default_, mode));
    // Writing the margin mode's bit directly leaves the margins alone, so all four are opened
    // here.
    t.scrolling_region = terminal::ScrollingRegion::full(t.cols, t.rows);

    screen::Screen &s = screen();
    s.cursor.style = style::Style{};
    (void)s.manualStyleUpdate(); // the default style needs no room in the page
    s.cursor.protected_ = false;
    s.protected_mode = screen::ProtectedMode::off;
    s.charsets = screen::Charsets{};
    s.saved_cursor.reset();

    t.status_display = terminal::StatusDisplay::main;
    t.flags.modify_other_keys = false;
    t.flags.checksum_flags = t.default_checksum_flags;
    cursorStyleFollowDefaults();
    // The colours are marked as changed only if a palette entry had been overridden, which spares
    // a needless update.
    if (t.colors.palette.mask().any()) {
        t.colors.palette.resetAll();
        t.flags.dirty.colors_changed = true;
    }
}

// --- Kitty keyboard flags --------------------------------------------------------------------

void Handler::kittyKeyboardPush(std::uint8_t flags) {
    screen::KittyKeyboard &k = screen().kitty_keyboard;
    // The stack is a ring: after the last slot comes slot 0, so a push cannot fail, and one push
    // too many overwrites the oldest entry.
    k.idx = static_cast<std::uint8_t>((k.idx + 1) % screen::KittyKeyboard::depth);
    // Only the five low bits are kept: 0x3F is stored as 0x1F.
    k.flags[k.idx] = flags & 0x1F;
}

void Handler::kittyKeyboardPop(std::uint16_t count) {
    screen::KittyKeyboard &k = screen().kitty_keyboard;
    if (count == 0) return;
    // Popping the whole depth or more empties the ring in one step, however large the count.
    if (count >= screen::KittyKeyboard::depth) {
        k = screen::KittyKeyboard{};
        return;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        // The slot being left is zeroed, so a pop that wraps round onto an unused or popped slot
        // finds no flags set.
        k.flags[k.idx] = 0;
        // Adding depth - 1 steps back by one without going below zero: from slot 0 it gives the
        // last slot.
        k.idx = static_cast<std::uint8_t>((k.idx + screen::KittyKeyboard::depth - 1) % screen::KittyKeyboard::depth);
    }
}

void Handler::kittyKeyboardSet(Tag tag, std::uint8_t flags) {
    screen::KittyKeyboard &k = screen().kitty_keyboard;
    // The top entry is changed in place, so no pop is needed to undo a level. With 5 in the slot
    // and flags 1, the or form leaves 5, the not form leaves 4 and the plain form leaves 1.
    std::uint8_t &current = k.flags[k.idx];
    flags &= 0x1F;
    switch (tag) {
    case Tag::kitty_keyboard_set_or: current |= flags; break;
    case Tag::kitty_keyboard_set_not: current = static_cast<std::uint8_t>(current & ~flags); break;
    default: current = flags; break;
    }
}

// --- Title, working directory, hyperlinks ----------------------------------------------------

void Handler::windowTitle(std::string_view title) {
    if (title.size() > max_title_len) {
        log::warn(log_scope, "title length ", title.size(), " exceeds max length ", max_title_len, ", truncating");
        // The title was checked as UTF-8, so the host may read it as such: the cut moves back
        // to the start of the character it would split.
        std::size_t cut = max_title_len;
        while (cut > 0 && (static_cast<std::uint8_t>(title[cut]) & 0xC0) == 0x80) --cut;
        // If a three-byte character starts at byte 1023, byte 1024 is a continuation byte and the
        // cut moves back to 1023. Reading title[cut] stays in range because the title is longer
        // than the limit.
        title = title.substr(0, cut);
    }
    // The title is stored before the host is told, since the callback gets no text and has to read
    // it from the terminal. If storing fails, the host is not called.
    if (auto r = terminal->title.assign(title); !r) {
        failed(Tag::window_title, r.error());
        return;
    }
    if (effects.title_changed) effects.title_changed(*this);
}

void Handler::reportPwd(std::string_view url) {
    if (url.size() > max_pwd_len) {
        log::warn(log_scope, "pwd url length ", url.size(), " exceeds max length ", max_pwd_len, ", truncating");
        url = url.substr(0, max_pwd_len);
    }
    // The same order as for the title: store first, then tell the host, and only on success.
    if (auto r = terminal->pwd.assign(url); !r) {
        failed(Tag::report_pwd, r.error());
        return;
    }
    if (effects.pwd_changed) effects.pwd_changed(*this);
}

void Handler::startHyperlink(const action::StartHyperlink &link) {
    // A link without an id is kept apart from one whose id is empty: only the former passes
    // nullopt.
    const std::optional<std::string_view> id = link.has_id ? std::optional(link.id) : std::nullopt;
    check(Tag::start_hyperlink, screen().startHyperlink(link.uri, id));
}

// --- APC -------------------------------------------------------------------------------------

void Handler::apcEnd(bool terminated) {
    // finish is called even for a string that was cut off, because it hands over the command whose
    // memory is released at the end.
    apc::Command command = apc.finish();
    // A string cut off by CAN, SUB or a C1 control is dropped even when its content is complete.
    if (terminated) {
        switch (command.kind) {
        case apc::Kind::kitty: executeKittyGraphics(command); break;
        case apc::Kind::unknown:
            // The callback is given a view of the command's bytes, which are released below, so it
            // must copy what it wants to keep.
            if (unknown_sequence)
                unknown_sequence(*this, UnknownSequence{command.bytes.bytes(), command.truncated, false, 0});
            break;
        case apc::Kind::glyph: glyphRequest(command.bytes.bytes()); break;
        case apc::Kind::inactive:
        case apc::Kind::ignore:
        case apc::Kind::identify: break;
        }
    }
    // Every kind reaches this line, acted on or dropped, so no case above may return early.
    command.deinit(allocator());
}

void Handler::executeKittyGraphics(const apc::Command &command) {
    const auto outcome = kitty::graphics_exec::execute(allocator(), screen().io_interface, *terminal, command.kitty,
                                                       command.kitty_identity);
    // No outcome means there is nothing to answer.
    if (!outcome) return;
    // The encoded reply points into this local array, so it has to be written before the function
    // returns.
    std::array<std::uint8_t, kitty::graphics_exec::reply_capacity> buffer;
    const auto reply = kitty::graphics_exec::encodeReply(*outcome, buffer);
    if (!reply.empty()) writePty(reply);
}

} // namespace quorvel::stream_terminal
