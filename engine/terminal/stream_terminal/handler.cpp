// The handler's action switch, its failure rule, the mode side effects and the operations
// behind the CSI actions. ESC and C0 operations live with their dispatcher, replies in
// replies.cpp.

#include "terminal/stream_terminal/handler.h"

#include <algorithm>
#include <utility>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/sgr.h"

namespace quorvel::stream_terminal {

namespace {

constexpr std::string_view log_scope = "stream_terminal";
// Longer titles are cut: a program cannot make the engine keep an unbounded string.
constexpr std::size_t max_title_len = 1024;

using page::Cell;
using page::Wide;
using modes::Mode;

// Exchanges two cells of one row. Style ids travel in the words; grapheme data and links are
// keyed by cell offset in the page, so their entries move to the cells' new places.
void swapCells(page::Page &page, const page::Row &row, Cell &a, Cell &b) {
    std::byte *base = page.memory.data();
    const size::Offset oa = page.offsetOf(&a);
    const size::Offset ob = page.offsetOf(&b);
    if (row.grapheme() && (a.hasGrapheme() || b.hasGrapheme())) {
        auto map = page.grapheme_map.map(base);
        std::optional<size::Slice<std::uint32_t>> ga, gb;
        if (a.hasGrapheme()) {
            auto e = map.getEntry(oa);
            QUORVEL_ASSERT(e.has_value());
            ga = *e->value_ptr;
            map.removeByPtr(e->key_ptr);
        }
        if (b.hasGrapheme()) {
            auto e = map.getEntry(ob);
            QUORVEL_ASSERT(e.has_value());
            gb = *e->value_ptr;
            map.removeByPtr(e->key_ptr);
        }
        if (ga) map.putAssumeCapacityNoClobber(ob, *ga);
        if (gb) map.putAssumeCapacityNoClobber(oa, *gb);
    }
    if (row.hyperlink() && (a.hyperlink() || b.hyperlink())) {
        auto map = page.hyperlink_map.map(base);
        std::optional<hyperlink::Id> la, lb;
        if (a.hyperlink()) {
            if (auto e = map.getEntry(oa)) {
                la = *e->value_ptr;
                map.removeByPtr(e->key_ptr);
            }
        }
        if (b.hyperlink()) {
            if (auto e = map.getEntry(ob)) {
                lb = *e->value_ptr;
                map.removeByPtr(e->key_ptr);
            }
        }
        if (la) map.putAssumeCapacityNoClobber(ob, *la);
        if (lb) map.putAssumeCapacityNoClobber(oa, *lb);
    }
    std::swap(a, b);
}

terminal::EraseDisplayMode eraseDisplayMode(action::Tag tag) {
    using terminal::EraseDisplayMode;
    switch (tag) {
    case action::Tag::erase_display_above: return EraseDisplayMode::above;
    case action::Tag::erase_display_complete: return EraseDisplayMode::complete;
    case action::Tag::erase_display_scrollback: return EraseDisplayMode::scrollback;
    case action::Tag::erase_display_scroll_complete: return EraseDisplayMode::scroll_complete;
    default: return EraseDisplayMode::below;
    }
}

terminal::EraseLineMode eraseLineMode(action::Tag tag) {
    using terminal::EraseLineMode;
    switch (tag) {
    case action::Tag::erase_line_left: return EraseLineMode::left;
    case action::Tag::erase_line_complete: return EraseLineMode::complete;
    case action::Tag::erase_line_right_unless_pending_wrap: return EraseLineMode::right_unless_pending_wrap;
    default: return EraseLineMode::right;
    }
}

} // namespace

void Handler::deinit() {
    apc.deinit(allocator());
}

void Handler::failed(Tag tag, Error e) {
    error = true;
    action::logFailure(tag, e);
}

void Handler::writePty(std::span<const std::uint8_t> bytes) {
    if (effects.write_pty) effects.write_pty(*this, bytes);
}

// --- The action switch -----------------------------------------------------------------------

void Handler::vt(const action::Action &a) {
    terminal::Terminal &t = *terminal;
    switch (a.tag) {
    case Tag::print: check(a.tag, t.print(a.get<Tag::print>())); return;
    case Tag::print_slice: check(a.tag, t.printSlice(a.get<Tag::print_slice>())); return;
    case Tag::print_repeat: printRepeat(a.get<Tag::print_repeat>()); return;
    case Tag::bell:
        if (effects.bell) effects.bell(*this);
        return;
    case Tag::backspace: t.cursorLeft(1); return;
    case Tag::horizontal_tab: horizontalTab(a.get<Tag::horizontal_tab>()); return;
    case Tag::horizontal_tab_back: horizontalTabBack(a.get<Tag::horizontal_tab_back>()); return;
    case Tag::linefeed: linefeed(); return;
    case Tag::carriage_return: carriageReturn(); return;
    case Tag::enquiry: enquiry(); return;
    case Tag::invoke_charset: invokeCharset(a.get<Tag::invoke_charset>()); return;
    case Tag::cursor_up: t.cursorUp(a.get<Tag::cursor_up>()); return;
    case Tag::cursor_down: cursorDown(a.get<Tag::cursor_down>()); return;
    case Tag::cursor_left: t.cursorLeft(a.get<Tag::cursor_left>()); return;
    case Tag::cursor_right: cursorRight(a.get<Tag::cursor_right>()); return;
    case Tag::cursor_col: cursorCol(a.get<Tag::cursor_col>()); return;
    case Tag::cursor_row: cursorRow(a.get<Tag::cursor_row>()); return;
    case Tag::cursor_col_relative: cursorColRelative(a.get<Tag::cursor_col_relative>()); return;
    case Tag::cursor_row_relative: cursorRowRelative(a.get<Tag::cursor_row_relative>()); return;
    case Tag::cursor_pos: {
        const action::CursorPos pos = a.get<Tag::cursor_pos>();
        t.setCursorPos(pos.row, pos.col);
        return;
    }
    case Tag::cursor_style: cursorStyle(a.get<Tag::cursor_style>()); return;
    case Tag::erase_display_below: t.eraseDisplay(eraseDisplayMode(a.tag), a.get<Tag::erase_display_below>()); return;
    case Tag::erase_display_above: t.eraseDisplay(eraseDisplayMode(a.tag), a.get<Tag::erase_display_above>()); return;
    case Tag::erase_display_complete:
        t.eraseDisplay(eraseDisplayMode(a.tag), a.get<Tag::erase_display_complete>());
        return;
    case Tag::erase_display_scrollback:
        t.eraseDisplay(eraseDisplayMode(a.tag), a.get<Tag::erase_display_scrollback>());
        return;
    case Tag::erase_display_scroll_complete:
        t.eraseDisplay(eraseDisplayMode(a.tag), a.get<Tag::erase_display_scroll_complete>());
        return;
    case Tag::erase_line_right: t.eraseLine(eraseLineMode(a.tag), a.get<Tag::erase_line_right>()); return;
    case Tag::erase_line_left: t.eraseLine(eraseLineMode(a.tag), a.get<Tag::erase_line_left>()); return;
    case Tag::erase_line_complete: t.eraseLine(eraseLineMode(a.tag), a.get<Tag::erase_line_complete>()); return;
    case Tag::erase_line_right_unless_pending_wrap:
        t.eraseLine(eraseLineMode(a.tag), a.get<Tag::erase_line_right_unless_pending_wrap>());
        return;
    case Tag::delete_chars: deleteChars(a.get<Tag::delete_chars>()); return;
    case Tag::erase_chars: eraseChars(a.get<Tag::erase_chars>()); return;
    case Tag::insert_lines: t.insertLines(a.get<Tag::insert_lines>()); return;
    case Tag::insert_blanks: t.insertBlanks(a.get<Tag::insert_blanks>()); return;
    case Tag::delete_lines: t.deleteLines(a.get<Tag::delete_lines>()); return;
    case Tag::scroll_up: check(a.tag, t.scrollUp(a.get<Tag::scroll_up>())); return;
    case Tag::scroll_down: t.scrollDown(a.get<Tag::scroll_down>()); return;
    case Tag::tab_clear_current: t.tabstops.clear(screen().cursor.x); return;
    case Tag::tab_clear_all: t.tabstops.clearAll(); return;
    case Tag::tab_set: t.tabstops.set(screen().cursor.x); return;
    case Tag::tab_reset: tabReset(); return;
    case Tag::index: check(a.tag, t.index()); return;
    case Tag::next_line: nextLine(); return;
    case Tag::reverse_index: reverseIndex(); return;
    case Tag::full_reset: fullReset(); return;
    case Tag::set_mode: check(a.tag, setMode(a.get<Tag::set_mode>(), true)); return;
    case Tag::reset_mode: check(a.tag, setMode(a.get<Tag::reset_mode>(), false)); return;
    case Tag::save_mode: modes().save(a.get<Tag::save_mode>()); return;
    case Tag::restore_mode: restoreMode(a.get<Tag::restore_mode>()); return;
    case Tag::request_mode: {
        const Mode mode = a.get<Tag::request_mode>();
        requestMode(modes::number(mode), modes::isAnsi(mode));
        return;
    }
    case Tag::request_mode_unknown: {
        const action::RequestModeUnknown r = a.get<Tag::request_mode_unknown>();
        requestMode(r.mode, r.ansi);
        return;
    }
    case Tag::top_and_bottom_margin: topAndBottomMargin(a.get<Tag::top_and_bottom_margin>()); return;
    case Tag::left_and_right_margin: leftAndRightMargin(a.get<Tag::left_and_right_margin>()); return;
    case Tag::left_and_right_margin_ambiguous: leftAndRightMarginAmbiguous(); return;
    case Tag::save_cursor: t.saveCursor(); return;
    case Tag::restore_cursor: t.restoreCursor(); return;
    case Tag::modify_key_format: t.flags.modify_other_keys = a.get<Tag::modify_key_format>().modify_other_keys_2; return;
    case Tag::mouse_shift_capture:
        t.flags.mouse_shift_capture =
            a.get<Tag::mouse_shift_capture>() ? terminal::MouseShiftCapture::on : terminal::MouseShiftCapture::off;
        return;
    case Tag::protected_mode_off: screen().cursor.protected_ = false; return;
    case Tag::protected_mode_iso:
        screen().cursor.protected_ = true;
        screen().protected_mode = screen::ProtectedMode::iso;
        return;
    case Tag::protected_mode_dec:
        screen().cursor.protected_ = true;
        screen().protected_mode = screen::ProtectedMode::dec;
        return;
    case Tag::size_report: sizeReport(a.get<Tag::size_report>()); return;
    case Tag::title_push:
    case Tag::title_pop: return; // accepted without effect
    case Tag::xtversion: xtversion(); return;
    case Tag::device_attributes: deviceAttributes(a.get<Tag::device_attributes>()); return;
    case Tag::device_status: deviceStatus(a.get<Tag::device_status>().request); return;
    case Tag::kitty_keyboard_query: kittyKeyboardQuery(); return;
    case Tag::kitty_keyboard_push: kittyKeyboardPush(a.get<Tag::kitty_keyboard_push>()); return;
    case Tag::kitty_keyboard_pop: kittyKeyboardPop(a.get<Tag::kitty_keyboard_pop>()); return;
    case Tag::kitty_keyboard_set: kittyKeyboardSet(a.tag, a.get<Tag::kitty_keyboard_set>()); return;
    case Tag::kitty_keyboard_set_or: kittyKeyboardSet(a.tag, a.get<Tag::kitty_keyboard_set_or>()); return;
    case Tag::kitty_keyboard_set_not: kittyKeyboardSet(a.tag, a.get<Tag::kitty_keyboard_set_not>()); return;
    // DCS requests are answered by their own dispatcher; until it exists the string is
    // consumed without effect.
    case Tag::dcs_hook:
    case Tag::dcs_put:
    case Tag::dcs_unhook: return;
    case Tag::apc_start: apc.start(allocator()); return;
    case Tag::apc_put: apc.feed(allocator(), a.get<Tag::apc_put>()); return;
    case Tag::apc_put_slice: apc.feedSlice(allocator(), a.get<Tag::apc_put_slice>()); return;
    case Tag::apc_end: apcEnd(a.get<Tag::apc_end>()); return;
    case Tag::end_hyperlink: screen().endHyperlink(); return;
    case Tag::active_status_display:
        t.status_display = a.get<Tag::active_status_display>() == action::StatusDisplay::main
                               ? terminal::StatusDisplay::main
                               : terminal::StatusDisplay::status_line;
        return;
    case Tag::decaln: decaln(); return;
    case Tag::window_title: windowTitle(a.get<Tag::window_title>()); return;
    case Tag::report_pwd: reportPwd(a.get<Tag::report_pwd>()); return;
    case Tag::show_desktop_notification:
        if (effects.desktop_notification) {
            const action::DesktopNotification n = a.get<Tag::show_desktop_notification>();
            effects.desktop_notification(*this, n.title, n.body);
        }
        return;
    case Tag::progress_report:
        if (effects.progress_report) effects.progress_report(*this, a.get<Tag::progress_report>());
        return;
    case Tag::start_hyperlink: startHyperlink(a.get<Tag::start_hyperlink>()); return;
    case Tag::mouse_shape: t.mouse_shape = a.get<Tag::mouse_shape>(); return;
    case Tag::configure_charset: configureCharset(a.get<Tag::configure_charset>()); return;
    case Tag::set_attribute: setAttribute(*a.get<Tag::set_attribute>()); return;
    // The clipboard, colour and prompt-mark operations belong to the OSC command parsers,
    // which produce these actions; nothing produces them yet.
    case Tag::clipboard_contents:
    case Tag::kitty_color_report:
    case Tag::color_operation:
    case Tag::semantic_prompt: return;
    }
}

// --- Cursor motion ---------------------------------------------------------------------------

void Handler::cursorDown(std::uint16_t count) {
    screen::Screen &s = screen();
    const terminal::ScrollingRegion &r = terminal->scrolling_region;
    s.cursor.pending_wrap = false;
    const std::uint16_t limit = s.cursor.y <= r.bottom ? r.bottom : static_cast<std::uint16_t>(terminal->rows - 1);
    const std::uint16_t n = std::min<std::uint16_t>(std::max<std::uint16_t>(count, 1), limit - s.cursor.y);
    if (n > 0) s.cursorDown(n);
}

void Handler::cursorRight(std::uint16_t count) {
    screen::Screen &s = screen();
    const terminal::ScrollingRegion &r = terminal->scrolling_region;
    s.cursor.pending_wrap = false;
    const std::uint16_t limit = s.cursor.x <= r.right ? r.right : static_cast<std::uint16_t>(terminal->cols - 1);
    const std::uint16_t n = std::min<std::uint16_t>(std::max<std::uint16_t>(count, 1), limit - s.cursor.x);
    if (n > 0) s.cursorRight(n);
}

namespace {

// The cursor as the 0-based row and column that CUP would take, counted from the margins in
// origin mode (0 when the cursor is above or left of them).
struct RelativeCursor {
    std::uint32_t row;
    std::uint32_t col;
};

RelativeCursor relativeCursor(const terminal::Terminal &t) {
    const screen::Screen::Cursor &c = t.screen().cursor;
    if (!t.modes.get(Mode::origin_relative)) return {c.y, c.x};
    const terminal::ScrollingRegion &r = t.scrolling_region;
    return {c.y >= r.top ? std::uint32_t{c.y} - r.top : 0u, c.x >= r.left ? std::uint32_t{c.x} - r.left : 0u};
}

// setCursorPos clamps to the screen; the sum only has to stay a valid u16 on the way there.
std::uint16_t clampPos(std::uint32_t one_based) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(one_based, 0xFFFF));
}

} // namespace

void Handler::cursorCol(std::uint16_t col) {
    terminal->setCursorPos(clampPos(relativeCursor(*terminal).row + 1), col);
}

void Handler::cursorRow(std::uint16_t row) {
    terminal->setCursorPos(row, clampPos(relativeCursor(*terminal).col + 1));
}

void Handler::cursorColRelative(std::uint16_t count) {
    if (count == 0) {
        screen().cursor.pending_wrap = false;
        return;
    }
    const RelativeCursor c = relativeCursor(*terminal);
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
    std::uint16_t n = std::min<std::uint16_t>(std::max<std::uint16_t>(count, 1), terminal->cols - x);
    page::Page &page = s.cursor.pin->node->page();
    {
        auto cells = page.getCells(*s.cursor.row);
        // A wide character whose first half is the last cell erased goes whole.
        if (x + n < terminal->cols && cells[x + n - 1].wide() == Wide::wide) ++n;
    }
    s.splitCellBoundary(x);
    s.splitCellBoundary(static_cast<std::uint16_t>(x + n));
    s.cursorResetWrap();
    page::Row &row = *s.cursor.row;
    row.setDirty(true);
    auto cells = page.getCells(row);
    if (s.protected_mode != screen::ProtectedMode::iso) {
        s.clearCells(page, row, &cells[x], n);
        return;
    }
    // Only the runs between protected cells.
    std::uint16_t i = x;
    const std::uint16_t end = static_cast<std::uint16_t>(x + n);
    while (i < end) {
        while (i < end && cells[i].isProtected()) ++i;
        std::uint16_t j = i;
        while (j < end && !cells[j].isProtected()) ++j;
        s.clearCells(page, row, &cells[i], static_cast<std::uint16_t>(j - i));
        i = j;
    }
}

void Handler::deleteChars(std::uint16_t count) {
    if (count == 0) return;
    screen::Screen &s = screen();
    const terminal::ScrollingRegion &r = terminal->scrolling_region;
    const std::uint16_t x = s.cursor.x;
    if (x < r.left || x > r.right) return;
    const std::uint16_t n = std::min<std::uint16_t>(count, r.right - x + 1);
    s.splitCellBoundary(x);
    s.splitCellBoundary(static_cast<std::uint16_t>(x + n));
    s.splitCellBoundary(static_cast<std::uint16_t>(r.right + 1));
    s.cursor.pending_wrap = false;

    page::Page &page = s.cursor.pin->node->page();
    page::Row &row = *s.cursor.row;
    auto cells = page.getCells(row);
    // Each cell from x + n to the right margin changes places with the one n to its left, so
    // the deleted cells end up just before the margin, where they are cleared.
    for (std::size_t i = x; i + n <= r.right; ++i) swapCells(page, row, cells[i], cells[i + n]);
    s.clearCells(page, row, &cells[r.right + 1 - n], n);
    row.setDirty(true);
}

void Handler::printRepeat(std::uint16_t count) {
    if (!terminal->previous_char) return;
    std::array<std::uint32_t, repeat_batch> buffer;
    std::size_t left = std::max<std::uint16_t>(count, 1);
    const std::size_t fill = std::min(left, buffer.size());
    std::fill_n(buffer.begin(), fill, *terminal->previous_char);
    while (left > 0) {
        const std::size_t n = std::min(left, buffer.size());
        if (auto r = terminal->printSlice(std::span<const std::uint32_t>(buffer.data(), n)); !r) {
            failed(Tag::print_repeat, r.error());
            return;
        }
        left -= n;
    }
}

// --- Tab stops -------------------------------------------------------------------------------

void Handler::tabReset() {
    // The same stops a new terminal gets: every multiple of 8 below the last column.
    terminal->tabstops.reset();
}

void Handler::horizontalTabBack(std::uint16_t count) {
    screen::Screen &s = screen();
    const std::uint16_t left_limit = terminal->modes.get(Mode::origin_relative) ? terminal->scrolling_region.left : 0;
    for (std::uint16_t round = 0; round < count; ++round) {
        const std::uint16_t start = s.cursor.x;
        std::uint16_t x = start;
        while (x > left_limit) {
            --x;
            if (terminal->tabstops.get(x)) break;
        }
        if (x == start) return;
        s.cursorLeft(static_cast<std::uint16_t>(start - x));
    }
}

// --- Margins ---------------------------------------------------------------------------------

void Handler::topAndBottomMargin(const action::TopAndBottomMargin &m) {
    const std::uint16_t top = std::max<std::uint16_t>(m.top, 1);
    const std::uint16_t bottom = m.bottom == 0 ? terminal->rows : std::min(m.bottom, terminal->rows);
    if (top >= bottom) return;
    terminal->scrolling_region.top = static_cast<std::uint16_t>(top - 1);
    terminal->scrolling_region.bottom = static_cast<std::uint16_t>(bottom - 1);
    terminal->setCursorPos(1, 1);
}

void Handler::leftAndRightMargin(const action::LeftAndRightMargin &m) {
    if (!terminal->modes.get(Mode::left_right_margins)) return;
    const std::uint16_t left = std::max<std::uint16_t>(m.left, 1);
    const std::uint16_t right = m.right == 0 ? terminal->cols : std::min(m.right, terminal->cols);
    if (left >= right) return;
    terminal->scrolling_region.left = static_cast<std::uint16_t>(left - 1);
    terminal->scrolling_region.right = static_cast<std::uint16_t>(right - 1);
    terminal->setCursorPos(1, 1);
}

void Handler::leftAndRightMarginAmbiguous() {
    if (!terminal->modes.get(Mode::left_right_margins)) {
        terminal->saveCursor();
        return;
    }
    if (terminal->cols < 2) return;
    terminal->scrolling_region.left = 0;
    terminal->scrolling_region.right = static_cast<std::uint16_t>(terminal->cols - 1);
    terminal->setCursorPos(1, 1);
}

// --- Cursor style ----------------------------------------------------------------------------

void Handler::cursorStyleFollowDefaults() {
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
    if (next == old) return;
    s.cursor.style = next;
    auto r = s.manualStyleUpdate();
    if (r) return;
    s.cursor.style = old;
    if (auto back = s.manualStyleUpdate(); !back) {
        log::warn("screen", "setAttribute error restoring old style after failure err=", back.error());
        s.cursor.style = style::Style{};
        (void)s.manualStyleUpdate(); // the default style needs no room in the page
    }
    failed(Tag::set_attribute, r.error());
}

// --- Modes -----------------------------------------------------------------------------------

Result<void> Handler::setMode(Mode mode, bool enabled) {
    terminal::Terminal &t = *terminal;
    if (mode == Mode::synchronized_update) {
        if (t.modes.get(mode) == enabled) return {};
        t.modes.set(mode, enabled);
        if (effects.render_hold) effects.render_hold(*this, enabled);
        return {};
    }
    modes::setPacked(t.modes.values, mode, enabled);

    using terminal::MouseFormat;
    using terminal::MouseTracking;
    switch (mode) {
    case Mode::x10_mouse_reporting: t.flags.mouse_tracking = enabled ? MouseTracking::x10 : MouseTracking::none; break;
    case Mode::mouse_press_release_reporting:
        t.flags.mouse_tracking = enabled ? MouseTracking::normal : MouseTracking::none;
        break;
    case Mode::mouse_drag_reporting: t.flags.mouse_tracking = enabled ? MouseTracking::button : MouseTracking::none; break;
    case Mode::mouse_motion_reporting: t.flags.mouse_tracking = enabled ? MouseTracking::any : MouseTracking::none; break;
    case Mode::mouse_utf8_coordinates: t.flags.mouse_format = enabled ? MouseFormat::utf8 : MouseFormat::x10; break;
    case Mode::mouse_sgr_coordinates: t.flags.mouse_format = enabled ? MouseFormat::sgr : MouseFormat::x10; break;
    case Mode::mouse_decimal_coordinates: t.flags.mouse_format = enabled ? MouseFormat::urxvt : MouseFormat::x10; break;
    case Mode::mouse_sgr_pixel_coordinates:
        t.flags.mouse_format = enabled ? MouseFormat::sgr_pixels : MouseFormat::x10;
        break;
    case Mode::columns_132:
        // Switching the width needs the terminal's resize, which it does not have yet; until
        // then DECCOLM is refused as it is while mode 40 is off.
        t.modes.set(mode, false);
        break;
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
        if (!enabled) {
            t.scrolling_region.left = 0;
            t.scrolling_region.right = static_cast<std::uint16_t>(t.cols - 1);
        }
        break;
    case Mode::visibility_reporting:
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
    check(Tag::restore_mode, setMode(mode, saved));
}

void Handler::softReset() {
    terminal::Terminal &t = *terminal;
    for (Mode mode : {Mode::keyboard_action, Mode::insert_replace, Mode::cursor_key_application,
                      Mode::origin_relative, Mode::auto_wrap, Mode::text_cursor_enable, Mode::reverse_autowrap,
                      Mode::numeric_keypad_application, Mode::left_right_margins, Mode::extended_reverse_autowrap})
        t.modes.set(mode, modes::getPacked(t.modes.default_, mode));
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
    if (t.colors.palette.mask().any()) {
        t.colors.palette.resetAll();
        t.flags.dirty.colors_changed = true;
    }
}

// --- Kitty keyboard flags --------------------------------------------------------------------

void Handler::kittyKeyboardPush(std::uint8_t flags) {
    screen::KittyKeyboard &k = screen().kitty_keyboard;
    k.idx = static_cast<std::uint8_t>((k.idx + 1) % screen::KittyKeyboard::depth);
    k.flags[k.idx] = flags & 0x1F;
}

void Handler::kittyKeyboardPop(std::uint16_t count) {
    screen::KittyKeyboard &k = screen().kitty_keyboard;
    if (count == 0) return;
    if (count >= screen::KittyKeyboard::depth) {
        k = screen::KittyKeyboard{};
        return;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        k.flags[k.idx] = 0;
        k.idx = static_cast<std::uint8_t>((k.idx + screen::KittyKeyboard::depth - 1) % screen::KittyKeyboard::depth);
    }
}

void Handler::kittyKeyboardSet(Tag tag, std::uint8_t flags) {
    screen::KittyKeyboard &k = screen().kitty_keyboard;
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
        title = title.substr(0, max_title_len);
    }
    if (auto r = terminal->title.assign(title); !r) {
        failed(Tag::window_title, r.error());
        return;
    }
    if (effects.title_changed) effects.title_changed(*this);
}

void Handler::reportPwd(std::string_view url) {
    if (auto r = terminal->pwd.assign(url); !r) {
        failed(Tag::report_pwd, r.error());
        return;
    }
    if (effects.pwd_changed) effects.pwd_changed(*this);
}

void Handler::startHyperlink(const action::StartHyperlink &link) {
    const std::optional<std::string_view> id = link.has_id ? std::optional(link.id) : std::nullopt;
    check(Tag::start_hyperlink, screen().startHyperlink(link.uri, id));
}

// --- APC -------------------------------------------------------------------------------------

void Handler::apcEnd(bool terminated) {
    apc::Command command = apc.finish();
    // Kitty graphics and glyph requests run in their own dispatcher; until it exists only an
    // unknown string reaches the host, when it asked for them.
    if (command.kind == apc::Kind::unknown && terminated && unknown_sequence)
        unknown_sequence(*this, UnknownSequence{command.bytes.bytes(), command.truncated, false, 0});
    command.deinit(allocator());
}

} // namespace quorvel::stream_terminal
