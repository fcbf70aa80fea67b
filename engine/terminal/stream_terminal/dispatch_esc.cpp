// Single control bytes and escape sequences: the C0 controls met in text or inside sequences,
// the C1 controls that arrive as raw bytes inside sequences, every finished ESC command, and
// the operations behind them.

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/log.h"
#include "terminal/stream.h"
#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

namespace {

// Turns control bytes and finished ESC commands into tagged actions, and carries out several of
// the operations behind such actions. C0 controls map straight to actions, while raw C1 bytes are
// rewritten as ESC commands and go through the same table as the rest, which checks the
// intermediates before acting and logs what it cannot use. The operations work on the current
// screen, the scrolling region and the modes, and reach the host through optional effects that are
// tested before each call.
constexpr std::string_view log_scope = "stream";

using Tag = action::Tag;
using charsets::Bank;
using charsets::Slot;
using modes::Mode;

// An ESC command as every warning of the table shows it: "ESC " + intermediates + " " + final.
struct EscPrint {
    const Parser::EscCommand &command;
};
// With no intermediates both spaces remain, so a plain final c prints as ESC, two spaces, c.
void put(log::Record &record, EscPrint p) {
    record.append("ESC ");
    for (std::uint8_t b : p.command.intermediates) record.append(static_cast<char>(b));
    record.append(' ');
    record.append(static_cast<char>(p.command.final));
}

// The intermediates in decimal, as the charset warning lists them: "{ 45 }", "{  }".
struct DecimalList {
    std::span<const std::uint8_t> bytes;
};
void put(log::Record &record, DecimalList list) {
    record.append("{ ");
    bool first = true;
    for (std::uint8_t b : list.bytes) {
        // The separator precedes each byte but the first, so bytes 40 and 45 print as "{ 40, 45
        // }".
        if (!first) record.append(", ");
        record.appendUnsigned(b);
        first = false;
    }
    record.append(" }");
}

void warnInvalidC0(std::uint8_t byte) {
    stream::logUnsupportedOnce(byte, "invalid C0 character, ignoring: 0x", stream::Hex{byte});
}

void warnUnimplemented(const Parser::EscCommand &command) {
    stream::logUnsupportedOnce(command.final, "unimplemented ESC action: ", EscPrint{command});
}

// Converts by numeric value, so both slot enums must number their slots alike, or a shift would
// select the wrong set.
screen::CharsetSlot slotOf(Slot slot) { return static_cast<screen::CharsetSlot>(slot); }

} // namespace

// --- Execute ---------------------------------------------------------------------------------

void Handler::execute(std::uint8_t byte) {
    flushRepeat();
    switch (byte) {
    case 0x00:
    case 0x01:
    case 0x02: return;
    case 0x05: dispatch<Tag::enquiry>(); return;
    case 0x07: dispatch<Tag::bell>(); return;
    case 0x08: dispatch<Tag::backspace>(); return;
    case 0x09: dispatch<Tag::horizontal_tab>(1); return;
    case 0x0A:
    case 0x0B:
    case 0x0C: dispatch<Tag::linefeed>(); return;
    case 0x0D: dispatch<Tag::carriage_return>(); return;
    case 0x0E: dispatch<Tag::invoke_charset>({.bank = Bank::GL, .charset = Slot::G1, .locking = true}); return;
    case 0x0F: dispatch<Tag::invoke_charset>({.bank = Bank::GL, .charset = Slot::G0, .locking = true}); return;
    default: break;
    }
    if (byte >= 0x80 && byte <= 0x9F) {
        executeC1(byte);
        return;
    }
    warnInvalidC0(byte); // 0x03, 0x04, 0x06 and 0x10-0x1F
}

// A raw C1 byte met inside a sequence acts as ESC and the byte 0x40 below it.
void Handler::executeC1(std::uint8_t byte) {
    // 0x84 becomes 0x44, 'D', and runs index. 0x9C becomes a backslash, which the table ignores,
    // and 0x9B becomes '[', which has no case there and is logged as unimplemented.
    const std::uint8_t final = static_cast<std::uint8_t>(byte - 0x40);
    log::info(log_scope, "executing C1 0x", stream::Hex{byte}, " as ESC ", static_cast<char>(final));
    escDispatch(Parser::EscCommand{.intermediates = {}, .final = final});
}

// --- ESC dispatch ----------------------------------------------------------------------------

bool Handler::shortEsc(std::uint8_t final) {
    // Any other final returns false before the flush, so a refusal changes nothing in the handler.
    if (final != '7' && final != '8') return false;
    flushRepeat();
    if (final == '7')
        dispatch<Tag::save_cursor>();
    else
        dispatch<Tag::restore_cursor>();
    return true;
}

// Picks a case by the final byte, then checks the intermediates inside it. Apart from the charset
// finals and ESC # 8, an action runs only when there are no intermediates, so ESC ( D warns
// instead of moving the cursor.
void Handler::escDispatch(const Parser::EscCommand &command) {
    flushRepeat();
    const auto inter = command.intermediates;
    const bool plain = inter.empty();
    // The DEC line-size sequences and the other ESC # forms are not implemented; ESC # 8 is
    // the alignment test.
    if (!plain && inter[0] == '#' && command.final != '8') {
        // Returning here keeps such a command out of the switch: ESC # A gets the unimplemented
        // warning, not the charset one.
        warnUnimplemented(command);
        return;
    }
    const auto invalid = [&](std::string_view message) { log::warn(log_scope, message, EscPrint{command}); };

    switch (command.final) {
    case '0':
    case 'A':
    case 'B': {
        // Exactly one intermediate from '(' to '+' is accepted. A plain ESC A, or one with two
        // intermediates, falls through to the warning.
        if (inter.size() == 1 && inter[0] >= '(' && inter[0] <= '+') {
            // The consecutive codes 0x28 to 0x2B give 0 to 3: ESC ) 0 yields 0x29 - 0x28 = 1. Slot
            // must keep its four values in that order.
            const Slot slot = static_cast<Slot>(inter[0] - '(');
            const charsets::Charset set = command.final == '0'   ? charsets::Charset::dec_special
                                          : command.final == 'A' ? charsets::Charset::british
                                                                 : charsets::Charset::ascii;
            dispatch<Tag::configure_charset>({.slot = slot, .charset = set});
            return;
        }
        log::warn(log_scope, "invalid charset intermediate: ", DecimalList{inter});
        return;
    }
    case '7':
        if (plain)
            dispatch<Tag::save_cursor>();
        else
            invalid("invalid command: ");
        return;
    case '8':
        // No intermediates restores the cursor, a lone '#' runs the alignment test, and any other
        // combination, such as ESC ( 8, is logged.
        if (plain)
            dispatch<Tag::restore_cursor>();
        else if (inter.size() == 1 && inter[0] == '#')
            dispatch<Tag::decaln>();
        else
            warnUnimplemented(command);
        return;
    case '=':
        if (plain)
            dispatch<Tag::set_mode>(Mode::numeric_keypad_application);
        else
            invalid("unimplemented setMode: ");
        return;
    case '>':
        if (plain)
            dispatch<Tag::reset_mode>(Mode::numeric_keypad_application);
        else
            invalid("unimplemented setMode: ");
        return;
    case 'D':
        if (plain)
            dispatch<Tag::index>();
        else
            invalid("invalid index command: ");
        return;
    case 'E':
        if (plain)
            dispatch<Tag::next_line>();
        else
            invalid("invalid next line command: ");
        return;
    case 'H':
        if (plain)
            dispatch<Tag::tab_set>();
        else
            invalid("invalid tab set command: ");
        return;
    case 'M':
        if (plain)
            dispatch<Tag::reverse_index>();
        else
            invalid("invalid reverse index command: ");
        return;
    case 'N':
        if (plain)
            dispatch<Tag::invoke_charset>({.bank = Bank::GL, .charset = Slot::G2, .locking = false});
        else
            invalid("invalid single shift 2 command: ");
        return;
    case 'O':
        if (plain)
            dispatch<Tag::invoke_charset>({.bank = Bank::GL, .charset = Slot::G3, .locking = false});
        else
            invalid("invalid single shift 3 command: ");
        return;
    case 'V':
        if (plain)
            dispatch<Tag::protected_mode_iso>();
        else
            invalid("unimplemented ESC callback: ");
        return;
    case 'W':
        if (plain)
            dispatch<Tag::protected_mode_off>();
        else
            invalid("unimplemented ESC callback: ");
        return;
    case 'Z':
        if (plain)
            dispatch<Tag::device_attributes>(action::DeviceAttributeReq::primary);
        else
            invalid("unimplemented ESC callback: ");
        return;
    case '\\': return; // the string terminator's second byte
    case 'c':
        if (plain)
            dispatch<Tag::full_reset>();
        else
            invalid("invalid full reset command: ");
        return;
    case 'n':
        if (plain)
            dispatch<Tag::invoke_charset>({.bank = Bank::GL, .charset = Slot::G2, .locking = true});
        else
            invalid("invalid locking shift 2 command: ");
        return;
    case 'o':
        if (plain)
            dispatch<Tag::invoke_charset>({.bank = Bank::GL, .charset = Slot::G3, .locking = true});
        else
            invalid("invalid locking shift 3 command: ");
        return;
    case '|':
        if (plain)
            dispatch<Tag::invoke_charset>({.bank = Bank::GR, .charset = Slot::G3, .locking = true});
        else
            invalid("invalid locking shift 3 right command: ");
        return;
    case '}':
        if (plain)
            dispatch<Tag::invoke_charset>({.bank = Bank::GR, .charset = Slot::G2, .locking = true});
        else
            invalid("invalid locking shift 2 right command: ");
        return;
    case '~':
        if (plain)
            dispatch<Tag::invoke_charset>({.bank = Bank::GR, .charset = Slot::G1, .locking = true});
        else
            invalid("invalid locking shift 1 right command: ");
        return;
    default: warnUnimplemented(command); return;
    }
}

// --- Operations ------------------------------------------------------------------------------

void Handler::horizontalTab(std::uint16_t count) {
    // The right margin bounds the search, so it ends a tab even where no stop is set. With right
    // at 79 and stops at 8 and 16, two tabs from column 3 move 5 and then 8 columns, ending at 16.
    screen::Screen &s = screen();
    const std::uint16_t right = terminal->scrolling_region.right;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t x = s.cursor.x;
        if (x >= right) return; // a move that cannot change the column ends the tabulation
        std::uint16_t next = x;
        // next advances before the stop is tested, so a cursor already on a stop goes on to the
        // following one.
        while (next < right) {
            ++next;
            if (terminal->tabstops.get(next)) break;
        }
        s.cursorRight(static_cast<std::uint16_t>(next - x));
    }
}

void Handler::linefeed() {
    // A failed index also skips the carriage return, so new-line mode does not move the column on
    // its own.
    if (auto r = terminal->index(); !r) {
        failed(Tag::linefeed, r.error());
        return;
    }
    if (modes().get(Mode::line_feed_new_line)) carriageReturn();
}

void Handler::carriageReturn() {
    screen::Screen &s = screen();
    const std::uint16_t left = terminal->scrolling_region.left;
    // Cleared explicitly because the column may already be the target, and a wrap left pending
    // would send the next character to a new line.
    s.cursor.pending_wrap = false;
    const bool origin = modes().get(Mode::origin_relative);
    // With left at 10, column 15 goes to 10 and column 4 goes to 0, but in origin mode column 4
    // goes to 10 as well.
    s.cursorHorizontalAbsolute(origin || s.cursor.x >= left ? left : 0);
}

void Handler::enquiry() {
    if (!effects.enquiry) return;
    const std::span<const std::uint8_t> answer = effects.enquiry(*this);
    // 255 bytes at most: the answer is copied into a fixed buffer before it is sent.
    std::array<std::uint8_t, 256> buffer;
    // An empty answer sends nothing, and one of 256 bytes or more is dropped whole rather than cut
    // short.
    if (answer.empty() || answer.size() >= buffer.size()) return;
    std::memcpy(buffer.data(), answer.data(), answer.size());
    writePty(std::span<const std::uint8_t>(buffer.data(), answer.size()));
}

void Handler::invokeCharset(const action::InvokeCharset &invoke) {
    screen::Charsets &c = screen().charsets;
    // A single shift writes only its own field and ignores the bank, leaving gl and gr as they
    // were.
    if (!invoke.locking) {
        c.single_shift = slotOf(invoke.charset);
        return;
    }
    if (invoke.bank == Bank::GL)
        c.gl = slotOf(invoke.charset);
    else
        c.gr = slotOf(invoke.charset);
}

void Handler::configureCharset(const action::ConfigureCharset &configure) {
    // The slot's value is the array index and the charset is converted by value, so the two
    // Charset enums must number their members alike.
    screen().charsets.sets[static_cast<std::size_t>(configure.slot)] = static_cast<screen::Charset>(configure.charset);
}

void Handler::nextLine() {
    // Unlike linefeed, the return to the left does not depend on line_feed_new_line, but a failed
    // index still prevents it.
    if (auto r = terminal->index(); !r) {
        failed(Tag::next_line, r.error());
        return;
    }
    carriageReturn();
}

void Handler::reverseIndex() {
    const screen::Screen::Cursor &c = screen().cursor;
    const terminal::ScrollingRegion &r = terminal->scrolling_region;
    // Scrolling needs the cursor on the top margin and between the side margins. On the top row
    // but outside the side margins, it asks for cursorUp instead.
    if (c.y == r.top && c.x >= r.left && c.x <= r.right)
        terminal->scrollDown(1);
    else
        terminal->cursorUp(1);
}

void Handler::fullReset() {
    // Read before the terminal is reset, because releasing the hold depends on the mode in force
    // beforehand, not on what the reset leaves.
    const bool synchronized = modes().get(Mode::synchronized_update);
    terminal->fullReset();
    // Grants a program earned do not outlive a reset of the terminal it earned them in.
    clipboard_grants.clearAndFree(allocator());
    if (synchronized && effects.render_hold) effects.render_hold(*this, false);
    if (effects.progress_report)
        effects.progress_report(*this, action::ProgressReport{.state = action::ProgressReport::State::remove,
                                                              .has_progress = false,
                                                              .progress = 0});
    // A program's reported status does not survive the reset: the host hears it cleared.
    if (effects.program_status) effects.program_status(*this, ProgramStatusUpdate{.report_text = {}, .state = 5});
    // Comes last, so the host has already been told of the released hold, the removed progress and
    // the cleared status.
    if (effects.reset) effects.reset(*this);
}

void Handler::decaln() {
    screen::Screen &s = screen();
    // A full copy, so a failed style update can be undone. The pen used for the fill keeps only
    // its two colours and drops the other attributes.
    const style::Style old = s.cursor.style;
    style::Style pen;
    pen.fg_color = old.fg_color;
    pen.bg_color = old.bg_color;
    s.cursor.style = pen;
    // Done before any margin, mode or cell is touched, so a failure leaves the screen contents as
    // they were.
    if (auto r = s.manualStyleUpdate(); !r) {
        s.cursor.style = old;
        (void)s.manualStyleUpdate(); // the old style was registered a moment ago
        failed(Tag::decaln, r.error());
        return;
    }

    terminal::Terminal &t = *terminal;
    // Margins and origin mode are reset before positioning, so that 1,1 means the corner of the
    // whole screen, where the downward walk must begin.
    t.scrolling_region = terminal::ScrollingRegion::full(t.cols, t.rows);
    t.modes.set(Mode::origin_relative, false);
    t.setCursorPos(1, 1);
    s.clearRows(point::Point::active(0, 0), std::nullopt, false);

    for (std::uint16_t y = 0;; ++y) {
        // Page, row and style id are taken from the cursor again on each pass, since moving down
        // can bring it into another page node.
        page::Page &page = s.cursor.pin->node->page();
        page::Row &row = *s.cursor.row;
        auto cells = page.getCells(row);
        page::Cell e = page::Cell::withCodepoint('E');
        e.setStyleId(s.cursor.style_id);
        std::fill(cells.begin(), cells.end(), e);
        if (s.cursor.style_id != style::default_id) {
            // The fill copies the style id into cells without counting them, so the page's style
            // table is told of the new uses: 80 more per row at 80 columns. The default style is
            // not counted.
            page.styles.useMultiple(page.memory.data(), s.cursor.style_id, t.cols);
            row.setStyled(true);
        }
        row.setDirty(true);
        // Tested before moving, so with 24 rows the cursor steps down 23 times and stops on the
        // last one.
        if (y + 1 >= t.rows) break;
        s.cursorDown(1);
    }
    t.setCursorPos(1, 1);
}

} // namespace quorvel::stream_terminal
