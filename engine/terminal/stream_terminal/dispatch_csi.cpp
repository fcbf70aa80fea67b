// CSI dispatch: a finished control sequence (intermediates, parameters, final byte) becomes
// one action, or, for a shape that is not accepted, one warning and nothing else. Every
// decision about defaults, parameter counts, accepted intermediates and clamping is made
// here; the operations themselves are the handler's.

#include <string_view>

#include "lib/log.h"
#include "terminal/sgr.h"
#include "terminal/stream.h"
#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

namespace {

// Takes a parsed control sequence from csiDispatch, through the short path or the full table, to
// an action, a direct handler call or a log line. The short path must refuse a shape before it has
// any effect, because the table then handles the same sequence from the start. In the table, the
// final byte m is settled first, colon separators are refused for the rest, and a switch on the
// final byte then looks at intermediates and parameter counts. A missing parameter mostly reads as
// 0, and rows that need another default look at the count.
constexpr std::string_view log_scope = "stream";

using Tag = action::Tag;
using Csi = Parser::CsiCommand;
using modes::Mode;

// The intermediate bytes as they are.
std::string_view raw(std::span<const std::uint8_t> bytes) {
    // The view borrows the command's bytes and is good only while the command is.
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

template <typename... Parts>
void warn(const Parts &...parts) {
    log::warn(log_scope, parts...);
}

// True only when the given byte is the sole intermediate; "?$" does not count as '?'.
bool hasOnly(const Csi &c, std::uint8_t intermediate) {
    return c.intermediates.size() == 1 && c.intermediates[0] == intermediate;
}

// A missing parameter and an explicit 0 look the same here. Callers that must tell them apart test
// the parameter count as well.
std::uint16_t param(const Csi &c, std::size_t i) { return i < c.params.size() ? c.params[i] : 0; }

} // namespace

// The shapes full-screen programs send most (SGR, cursor position and motion, erase in line
// and display, all without intermediates) take this short path; everything else, and every
// shape that is rejected, goes through the full table below. Both decide alike.
void Handler::csiDispatch(const Csi &c) {
    // A pending repeat is settled before any other sequence takes effect; CSI b is itself the
    // repeat request and is left out.
    if (c.final != 'b') flushRepeat();
    if (!c.intermediates.empty()) return csiDispatchTable(c);
    // SGR goes ahead of the separator test because colons are legal in it, and setAttributes
    // receives them along with the values.
    if (c.final == 'm') {
        setAttributes(c.params, c.params_sep);
        return;
    }
    const std::size_t n = c.params.size();
    // The short path carries two plain values, so a sequence with a colon or a third parameter has
    // to take the table. The limit also makes the narrowing of n below lossless.
    if (c.params_sep.any() || n > 2) return csiDispatchTable(c);
    if (shortCsi(c.final, static_cast<std::uint8_t>(n), n >= 1 ? c.params[0] : 0, n >= 2 ? c.params[1] : 0)) return;
    csiDispatchTable(c);
}

// Returns false with nothing changed for a shape it does not take, so the sequence can still go to
// the table; flushRepeat is therefore called only once a shape has been accepted. Missing
// parameters arrive as 0, with count telling how many were given.
bool Handler::shortCsiOther(std::uint8_t final, std::uint8_t count, std::uint16_t p0, std::uint16_t p1) {
    switch (final) {
    case 'f':
        flushRepeat();
        terminal->setCursorPos(p0, p1);
        return true;
    case 'A':
    case 'B':
    case 'C':
    case 'D':
        // The four as one operation: which one it is is data, not a jump.
        if (count == 2) return false;
        flushRepeat();
        terminal->cursorBy(final, p0);
        return true;
    case 'K':
    case 'J':
        break;
    default: return false;
    }
    // Only modes 0 to 2 are common to both erase commands. CSI 3 J, CSI 22 J and invalid modes are
    // left to the table, which acts on them or warns.
    if (count == 2 || p0 > 2) return false;
    flushRepeat();
    switch (final) {
    case 'K':
        if (p0 == 0) dispatch<Tag::erase_line_right>(false);
        else if (p0 == 1) dispatch<Tag::erase_line_left>(false);
        else dispatch<Tag::erase_line_complete>(false);
        break;
    default:
        if (p0 == 0) dispatch<Tag::erase_display_below>(false);
        else if (p0 == 1) dispatch<Tag::erase_display_above>(false);
        else dispatch<Tag::erase_display_complete>(false);
        break;
    }
    return true;
}

void Handler::csiDispatchTable(const Csi &c) {
    const std::size_t n = c.params.size();
    const auto inter = c.intermediates;
    terminal::Terminal &t = *terminal;

    // SGR and the key-modifier options share the final byte m, the only one that takes ':'.
    if (c.final == 'm') {
        // This block has to stand before the separator check below, which would otherwise reject
        // an SGR such as 4:3.
        if (inter.empty()) {
            setAttributes(c.params, c.params_sep);
        } else if (hasOnly(c, '>')) {
            const std::uint16_t p0 = param(c, 0);
            if (n == 0) {
                dispatch<Tag::modify_key_format>({.modify_other_keys_2 = false});
            } else if (n > 2 || (p0 != 0 && p0 != 1 && p0 != 2 && p0 != 4)) {
                warn("invalid setModifyKeyFormat: ", c);
            } else {
                // Only the pair 4;2 turns the option on. CSI > 4 m, CSI > 4;1 m and the resources
                // 0, 1 and 2 are accepted and turn it off, while CSI > 3 m gets the warning above.
                dispatch<Tag::modify_key_format>({.modify_other_keys_2 = p0 == 4 && n == 2 && param(c, 1) == 2});
            }
        } else if (inter.size() == 1) {
            stream::logUnsupportedOnce(inter[0], "unknown CSI m with intermediate: ", unsigned{inter[0]});
        } else {
            warn("ignoring unimplemented CSI m with intermediates: ", raw(inter));
        }
        return;
    }
    // From here on parameters can be read as plain numbers, since no colon-joined value gets past
    // this point.
    if (c.params_sep.any()) {
        warn("CSI colon or mixed separators only allowed for 'm' command, got: ", c);
        return;
    }

    // The rows of the count table: no intermediate, at most one parameter, taken as it is.
    // Returns the count or none after the warning.
    const auto count = [&](char letter, std::string_view too_many) -> std::optional<std::uint16_t> {
        // The letter only labels the warning: finals that share a row, such as A and k, are
        // reported under one letter.
        if (!inter.empty()) {
            warn("ignoring unimplemented CSI ", letter, " with intermediates: ", raw(inter));
            return std::nullopt;
        }
        if (n >= 2) {
            warn(too_many, c);
            return std::nullopt;
        }
        // The default of 1 applies to a missing parameter only: CSI A moves by 1, while CSI 0 A
        // passes 0 on to the operation.
        return n == 0 ? std::uint16_t{1} : c.params[0];
    };

    switch (c.final) {
    case 'A':
    case 'k':
        if (auto v = count('A', "invalid cursor up command: ")) dispatch<Tag::cursor_up>(*v);
        return;
    case 'B':
        if (auto v = count('B', "invalid cursor down command: ")) dispatch<Tag::cursor_down>(*v);
        return;
    case 'C':
        if (auto v = count('C', "invalid cursor right command: ")) dispatch<Tag::cursor_right>(*v);
        return;
    case 'D':
    case 'j':
        if (auto v = count('D', "invalid cursor left command: ")) dispatch<Tag::cursor_left>(*v);
        return;
    case 'E':
        // Next line is made of two actions under one check, so a rejected shape neither moves down
        // nor returns the carriage. The previous-line row below works the same way.
        if (auto v = count('E', "invalid cursor down command: ")) {
            dispatch<Tag::cursor_down>(*v);
            dispatch<Tag::carriage_return>();
        }
        return;
    case 'F':
        if (auto v = count('F', "invalid cursor up command: ")) {
            dispatch<Tag::cursor_up>(*v);
            dispatch<Tag::carriage_return>();
        }
        return;
    case 'G':
    case '`':
        if (auto v = count('G', "invalid HPA command: ")) dispatch<Tag::cursor_col>(*v);
        return;
    case 'I':
        if (auto v = count('I', "invalid horizontal tab command: ")) dispatch<Tag::horizontal_tab>(*v);
        return;
    case 'L':
        if (auto v = count('L', "invalid IL command: ")) dispatch<Tag::insert_lines>(*v);
        return;
    case 'M':
        if (auto v = count('M', "invalid DL command: ")) dispatch<Tag::delete_lines>(*v);
        return;
    case 'P':
        if (auto v = count('P', "invalid delete characters command: ")) dispatch<Tag::delete_chars>(*v);
        return;
    case 'S':
        if (auto v = count('S', "invalid scroll up command: ")) dispatch<Tag::scroll_up>(*v);
        return;
    case 'T':
        if (auto v = count('T', "invalid scroll down command: ")) dispatch<Tag::scroll_down>(*v);
        return;
    case 'X':
        if (auto v = count('X', "invalid erase characters command: ")) dispatch<Tag::erase_chars>(*v);
        return;
    case 'Z':
        if (auto v = count('Z', "invalid horizontal tab back command: ")) dispatch<Tag::horizontal_tab_back>(*v);
        return;
    case 'a':
        if (auto v = count('a', "invalid HPR command: ")) dispatch<Tag::cursor_col_relative>(*v);
        return;
    case 'b':
        if (auto v = count('b', "invalid print repeat command: ")) dispatch<Tag::print_repeat>(*v);
        return;
    case 'd':
        if (auto v = count('d', "invalid VPA command: ")) dispatch<Tag::cursor_row>(*v);
        return;
    case 'e':
        if (auto v = count('e', "invalid VPR command: ")) dispatch<Tag::cursor_row_relative>(*v);
        return;

    case '@':
        if (!inter.empty()) {
            warn("ignoring unimplemented CSI @: ", c);
        } else if (n >= 2) {
            warn("invalid ICH command: ", c);
        } else {
            // Unlike the count rows, an explicit 0 is raised to 1 here, so CSI @ and CSI 0 @ both
            // insert one blank.
            dispatch<Tag::insert_blanks>(std::max<std::uint16_t>(param(c, 0), 1));
        }
        return;

    case 'H':
    case 'f':
        if (!inter.empty()) {
            warn("ignoring unimplemented CSI H with intermediates: ", raw(inter));
        } else if (n >= 3) {
            warn("invalid CUP command: ", c);
        } else {
            // CSI 5 H gives row 5 and column 1. The 1 stands in for a missing parameter; an
            // explicit 0 is passed on unchanged.
            dispatch<Tag::cursor_pos>({.row = n >= 1 ? c.params[0] : std::uint16_t{1},
                                       .col = n >= 2 ? c.params[1] : std::uint16_t{1}});
        }
        return;

    case 'J': {
        // The '?' form takes the same modes as the plain one and differs only in the selective
        // flag handed to the action. Any other intermediate is rejected.
        const bool selective = hasOnly(c, '?');
        if ((!inter.empty() && !selective) || n >= 2) {
            warn("invalid erase display command: ", c);
            return;
        }
        switch (param(c, 0)) {
        case 0: dispatch<Tag::erase_display_below>(selective); return;
        case 1: dispatch<Tag::erase_display_above>(selective); return;
        case 2: dispatch<Tag::erase_display_complete>(selective); return;
        case 3: dispatch<Tag::erase_display_scrollback>(selective); return;
        case 22: dispatch<Tag::erase_display_scroll_complete>(selective); return;
        default: warn("invalid erase display command: ", c); return;
        }
    }
    case 'K': {
        const bool selective = hasOnly(c, '?');
        if ((!inter.empty() && !selective) || n >= 2) {
            warn("invalid erase line command: ", c);
            return;
        }
        // A missing parameter reads as 0, so a bare CSI K erases to the right of the cursor.
        switch (param(c, 0)) {
        case 0: dispatch<Tag::erase_line_right>(selective); return;
        case 1: dispatch<Tag::erase_line_left>(selective); return;
        case 2: dispatch<Tag::erase_line_complete>(selective); return;
        default: warn("invalid erase line command: ", c); return;
        }
    }

    case 'g':
        if (!inter.empty()) {
            warn("ignoring unimplemented CSI g with intermediates: ", raw(inter));
        } else if (n >= 2) {
            warn("invalid tab clear command: ", c);
        } else if (const std::uint16_t mode = param(c, 0); mode == 0) {
            dispatch<Tag::tab_clear_current>();
        } else if (mode == 3) {
            dispatch<Tag::tab_clear_all>();
        } else if (mode >= 256) {
            warn("invalid tab clear mode: ", mode);
        } else {
            warn("unknown tab clear mode: ", "@fromBackingInt(", mode, ")");
        }
        return;

    case 'W':
        if (inter.empty()) {
            if (n >= 2) {
                warn("invalid cursor tabulation control: ", c);
                return;
            }
            switch (param(c, 0)) {
            case 0: dispatch<Tag::tab_set>(); return;
            case 2: dispatch<Tag::tab_clear_current>(); return;
            case 5: dispatch<Tag::tab_clear_all>(); return;
            default: warn("invalid cursor tabulation control: ", c); return;
            }
        }
        if (inter.size() == 1) {
            // The parameter has to be given: CSI ? 5 W resets the tabs, while CSI ? W is refused
            // instead of taking a default.
            if (inter[0] == '?' && n == 1 && c.params[0] == 5)
                dispatch<Tag::tab_reset>();
            else
                warn("invalid cursor tabulation control: ", c);
            return;
        }
        warn("ignoring unimplemented CSI W with intermediates: ", raw(inter));
        return;

    case 'h':
    case 'l': {
        const bool dec = hasOnly(c, '?');
        if (!inter.empty() && !dec) {
            warn("invalid set mode command: ", c);
            return;
        }
        // Each value stands alone: an unknown one is logged and skipped, and the rest of the list
        // still applies. With no parameters the loop does nothing and nothing is logged.
        for (const std::uint16_t value : c.params) {
            // A value that reaches ansi_bit is treated as unknown without a lookup. The second
            // argument picks the ANSI numbering when there is no '?'.
            const std::optional<Mode> mode = value >= modes::ansi_bit ? std::nullopt : modes::modeFromInt(value, !dec);
            if (!mode) {
                stream::logUnsupportedOnce(value, "unimplemented mode: ", value);
                continue;
            }
            if (c.final == 'h')
                dispatch<Tag::set_mode>(*mode);
            else
                dispatch<Tag::reset_mode>(*mode);
        }
        return;
    }

    case 'p':
        if (hasOnly(c, '$') || (inter.size() == 2 && inter[0] == '?' && inter[1] == '$')) {
            if (n != 1) {
                warn("invalid DECRQM command: ", c);
                return;
            }
            // The test above let through only "$" and "?$", so one intermediate means the ANSI
            // form.
            const bool ansi = inter.size() == 1;
            // An unknown mode is still passed on, with its raw number and its form, so the request
            // is not lost as a warning.
            if (const auto mode = modes::modeFromInt(c.params[0], ansi))
                dispatch<Tag::request_mode>(*mode);
            else
                dispatch<Tag::request_mode_unknown>({.mode = c.params[0], .ansi = ansi});
            return;
        }
        if (hasOnly(c, '!')) {
            if (n == 0)
                softReset();
            else
                warn("invalid DECSTR command: ", c);
            return;
        }
        warn("ignoring unimplemented CSI p with intermediates: ", raw(inter));
        return;

    case 'q':
        if (inter.size() != 1) {
            warn("ignoring unimplemented CSI q with intermediates: ", raw(inter));
            return;
        }
        switch (inter[0]) {
        case ' ':
            if (n >= 2)
                warn("invalid set cursor style command: ", c);
            else if (param(c, 0) > 6)
                warn("invalid cursor style value: ", param(c, 0));
            else
                dispatch<Tag::cursor_style>(static_cast<std::uint8_t>(param(c, 0)));
            return;
        case '"': {
            const std::uint16_t p0 = param(c, 0);
            if (n >= 2 || p0 >= 3)
                warn("invalid set protected mode command: ", c);
            else if (p0 == 1)
                dispatch<Tag::protected_mode_dec>();
            else
                dispatch<Tag::protected_mode_off>();
            return;
        }
        case '>': dispatch<Tag::xtversion>(); return;
        default: warn("ignoring unimplemented CSI q with intermediates: ", raw(inter)); return;
        }

    case 'r':
        if (inter.empty()) {
            if (n >= 3)
                warn("invalid DECSTBM command: ", c);
            else
                dispatch<Tag::top_and_bottom_margin>({.top = param(c, 0), .bottom = param(c, 1)});
            return;
        }
        if (hasOnly(c, '?')) {
            // Modes are restored one by one, and an unknown number is reported without stopping
            // the list. The save loop under the final byte s follows the same rule.
            for (const std::uint16_t value : c.params) {
                const auto mode = value >= modes::ansi_bit ? std::nullopt : modes::modeFromInt(value, false);
                if (mode)
                    dispatch<Tag::restore_mode>(*mode);
                else
                    warn("unimplemented restore mode: ", value);
            }
            return;
        }
        warn("ignoring unimplemented CSI r: ", c);
        return;

    case 's':
        if (inter.empty()) {
            // Without parameters the sequence can mean either saving the cursor or setting the
            // left and right margins, so the choice is left to the action. One or two parameters
            // can only mean margins, and a missing right one is passed as 0.
            if (n == 0)
                dispatch<Tag::left_and_right_margin_ambiguous>();
            else if (n <= 2)
                dispatch<Tag::left_and_right_margin>({.left = param(c, 0), .right = param(c, 1)});
            else
                warn("invalid DECSLRM command: ", c);
            return;
        }
        if (hasOnly(c, '?')) {
            for (const std::uint16_t value : c.params) {
                const auto mode = value >= modes::ansi_bit ? std::nullopt : modes::modeFromInt(value, false);
                if (mode)
                    dispatch<Tag::save_mode>(*mode);
                else
                    warn("unimplemented save mode: ", value);
            }
            return;
        }
        if (hasOnly(c, '>')) {
            if (n >= 2 || param(c, 0) > 1)
                warn("invalid XTSHIFTESCAPE command: ", c);
            else
                dispatch<Tag::mouse_shift_capture>(param(c, 0) == 1);
            return;
        }
        if (inter.size() == 1)
            warn("unknown CSI s with intermediate: ", c);
        else
            warn("ignoring unimplemented CSI s with intermediates: ", c);
        return;

    case 'n':
        if (inter.empty()) {
            if (n != 1 || (c.params[0] != 5 && c.params[0] != 6))
                warn("invalid device status report command: ", c);
            else
                dispatch<Tag::device_status>({.request = c.params[0]});
            return;
        }
        // The empty case has returned, so inter[0] exists. Testing the first byte alone sends a
        // longer run that begins with '?' to this warning too.
        if (inter[0] == '?') {
            const std::uint16_t p0 = param(c, 0);
            if (inter.size() != 1 || n != 1 || (p0 != 6 && p0 != 996 && p0 != 998))
                warn("invalid device status report command: ", c);
            else
                dispatch<Tag::device_status>({.request = static_cast<std::uint16_t>(p0 | modes::ansi_bit)});
            return;
        }
        if (hasOnly(c, '>')) {
            // Parameters are not looked at: this form turns the option off whatever they hold.
            dispatch<Tag::modify_key_format>({.modify_other_keys_2 = false});
            return;
        }
        if (inter.size() == 1)
            warn("unknown CSI n with intermediate: ", unsigned{inter[0]});
        else
            warn("ignoring unimplemented CSI n with intermediates: ", raw(inter));
        return;

    case 'c':
        // The intermediate alone selects the kind of report; parameters do not affect an accepted
        // request.
        if (inter.empty()) {
            dispatch<Tag::device_attributes>(action::DeviceAttributeReq::primary);
        } else if (hasOnly(c, '>')) {
            dispatch<Tag::device_attributes>(action::DeviceAttributeReq::secondary);
        } else if (hasOnly(c, '=')) {
            dispatch<Tag::device_attributes>(action::DeviceAttributeReq::tertiary);
        } else {
            stream::logUnsupportedOnce(param(c, 0), "invalid device attributes command: ", c);
        }
        return;

    case 't': {
        if (!inter.empty()) {
            warn("ignoring unimplemented CSI t with intermediates: ", c);
            return;
        }
        // The operation is chosen by the first parameter, so this check must come before
        // c.params[0] is read.
        if (n == 0) {
            log::err(log_scope, "ignoring CSI t with no parameters: ", c);
            return;
        }
        const std::uint16_t p0 = c.params[0];
        switch (p0) {
        case 8:
            if (n >= 4) {
                warn("ignoring CSI 8 t with extra parameters: ", c);
            } else if (effects.resize_window) {
                effects.resize_window(*this, ResizeWindow{.rows = param(c, 1), .columns = param(c, 2)});
            }
            return;
        case 14:
        case 16:
        case 18:
        case 19:
        case 21: {
            // The report requests take no arguments, so a second parameter turns the request into
            // a warning and no report is dispatched.
            if (n != 1) {
                warn("ignoring CSI ", p0, " t with extra parameters: ", c);
                return;
            }
            const action::SizeReport kind = p0 == 14   ? action::SizeReport::csi_14_t
                                            : p0 == 16 ? action::SizeReport::csi_16_t
                                            : p0 == 18 ? action::SizeReport::csi_18_t
                                            : p0 == 19 ? action::SizeReport::csi_19_t
                                                       : action::SizeReport::csi_21_t;
            dispatch<Tag::size_report>(kind);
            return;
        }
        case 22:
        case 23:
            // Title stacks are accepted and have no effect.
            if ((n == 2 || n == 3) && (c.params[1] == 0 || c.params[1] == 2)) return;
            stream::logUnsupportedOnce(p0, "ignoring CSI 22/23 t with extra parameters: ", c);
            return;
        default: stream::logUnsupportedOnce(p0, "ignoring CSI t with unimplemented parameter: ", c); return;
        }
    }

    case 'u':
        // Without an intermediate this is restore cursor, and parameters are ignored. The keyboard
        // forms below need exactly one intermediate.
        if (inter.empty()) {
            dispatch<Tag::restore_cursor>();
            return;
        }
        if (inter.size() >= 2) {
            warn("ignoring unimplemented CSI u: ", c);
            return;
        }
        switch (inter[0]) {
        case '?': dispatch<Tag::kitty_keyboard_query>(); return;
        case '>':
            // Only a single parameter is used as flags, and 31 is the largest value accepted. With
            // none, or with more than one, 0 is pushed.
            if (n == 1 && c.params[0] > 31)
                warn("invalid pushKittyKeyboard command: ", c);
            else
                dispatch<Tag::kitty_keyboard_push>(static_cast<std::uint8_t>(n == 1 ? c.params[0] : 0));
            return;
        // The count is taken as given when it is the only parameter; otherwise one entry is
        // popped.
        case '<': dispatch<Tag::kitty_keyboard_pop>(n == 1 ? c.params[0] : std::uint16_t{1}); return;
        case '=': {
            if (n == 0) {
                dispatch<Tag::kitty_keyboard_set>(0);
                return;
            }
            const std::uint16_t flags = c.params[0];
            // The second parameter says how the flags are applied and defaults to 1, plain set:
            // CSI = 5 u sets 5, and CSI = 5;2 u goes to the or form with 5. An explicit 0 is not a
            // default and is refused below.
            const std::uint16_t how = n == 1 ? 1 : c.params[1];
            if (flags >= 32 || how < 1 || how > 3) {
                warn("invalid setKittyKeyboard command: ", c);
                return;
            }
            // Flags are below 32 at this point, so the cast keeps the whole value.
            const auto f = static_cast<std::uint8_t>(flags);
            if (how == 1)
                dispatch<Tag::kitty_keyboard_set>(f);
            else if (how == 2)
                dispatch<Tag::kitty_keyboard_set_or>(f);
            else
                dispatch<Tag::kitty_keyboard_set_not>(f);
            return;
        }
        default: warn("ignoring CSI u with unknown intermediate: ", c); return;
        }

    case 'y':
        if (hasOnly(c, '#')) {
            if (n >= 2)
                warn("invalid XTCHECKSUM command: ", c);
            else if (checksum_reports)
                t.flags.checksum_flags = static_cast<std::uint8_t>(param(c, 0) & 31);
            return;
        }
        if (hasOnly(c, '*')) {
            if (n >= 7) {
                warn("invalid DECRQCRA command: ", c);
                return;
            }
            // The page number (the second parameter) is not used.
            rectangleChecksum(ChecksumRequest{.id = param(c, 0), .top = param(c, 2), .left = param(c, 3),
                                              .bottom = param(c, 4), .right = param(c, 5)});
            return;
        }
        warn("ignoring unimplemented CSI y: ", c);
        return;

    case '}':
        // The count is tested before the value is read, and a missing parameter is not taken as 0
        // here: CSI $ } ends in the warning.
        if (hasOnly(c, '$') && n == 1 && c.params[0] <= 1) {
            dispatch<Tag::active_status_display>(c.params[0] == 0 ? action::StatusDisplay::main
                                                                  : action::StatusDisplay::status_line);
            return;
        }
        warn("unimplemented CSI callback: ", c);
        return;

    default: warn("unimplemented CSI action: ", c); return;
    }
}

} // namespace quorvel::stream_terminal
