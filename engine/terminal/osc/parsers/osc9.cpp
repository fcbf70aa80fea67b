// OSC 9: the ConEmu forms, chosen by the payload's first bytes, and otherwise a plain desktop
// notification whose body is the whole payload.

#include <charconv>

#include "terminal/osc/parsers/parsers.h"

namespace quorvel::osc::parsers {

namespace {

// Decimal digits only, into T; none for an empty text, another byte or an overflow.
template <typename T>
std::optional<T> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text, otherwise "50x" would pass as 50.
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

bool notification(Command &out, const Input &in) {
    out.key = Key::show_desktop_notification;
    // The body keeps the leading digits and ';' as well, so a ConEmu form that turns out malformed
    // is shown in full as it was sent.
    out.notification = DesktopNotification{.title = {}, .body = in.payload};
    return true;
}

// The text is a view into the captured payload and lives no longer than the capture.
bool withText(Command &out, Key key, std::string_view text) {
    out.key = key;
    out.text = text;
    return true;
}

bool progress(Command &out, const Input &in) {
    const std::string_view p = in.payload; // starts with "4;"
    // Checked before the cast so that only 0 to 4 become a state; "4;" and "4;7" are shown as
    // notifications.
    if (p.size() < 3 || p[2] < '0' || p[2] > '4') return notification(out, in);
    using State = ProgressReport::State;
    // The digit is the enumerator's value, so reordering ProgressReport::State would change how
    // payloads are read.
    const auto state = static_cast<State>(p[2] - '0');
    ProgressReport report{.state = state, .progress = std::nullopt};
    // The other states ignore a number that follows.
    if (state == State::set || state == State::error || state == State::pause) {
        if (p.size() > 3 && p[3] == ';') {
            // 150 is cut to 100, while 300 overflows the 8-bit type and leaves the progress unset.
            if (const auto percent = decimal<std::uint8_t>(p.substr(4)))
                report.progress = std::min<std::uint8_t>(*percent, 100);
        } else if (state == State::set) {
            // Zero applies only when no ';' follows the state; an unreadable number after a ';'
            // leaves the progress unset.
            report.progress = 0;
        }
    }
    out.key = Key::conemu_progress_report;
    out.progress = report;
    return true;
}

} // namespace

bool osc9(Command &out, const Input &in) {
    // An OSC 9 without the ';' after its number is rejected, while one with an empty payload is a
    // notification with an empty body.
    if (!in.captured) return false;
    const std::string_view p = in.payload;
    if (p.empty()) return notification(out, in);
    const auto second_is_semicolon = p.size() >= 2 && p[1] == ';';
    // Handles the forms that do not fit the pattern of one digit and a ';': those starting with 1,
    // which may have a second digit, and 5. The rest go on to the second switch.
    switch (p[0]) {
    case '1':
        if (second_is_semicolon) {
            // No digits, another byte or an overflow sleep the default 100 ms; at most 10 s.
            const std::uint16_t ms = decimal<std::uint16_t>(p.substr(2)).value_or(100);
            out.key = Key::conemu_sleep;
            // 20000 becomes 10000, while 70000 does not fit in 16 bits and has already become 100.
            out.sleep_ms = std::min<std::uint16_t>(ms, 10'000);
            return true;
        }
        if (p.size() >= 2 && p[1] == '0') {
            if (p.size() == 2) {
                out.key = Key::conemu_xterm_emulation;
                out.xterm_emulation = XtermEmulation{true, true};
                return true;
            }
            // Only the byte after the ';' is looked at, so "10;1" and "10;1x" do the same, and
            // "10;" is a notification.
            if (p.size() >= 4 && p[2] == ';') {
                XtermEmulation flags;
                switch (p[3]) {
                case '0': flags = {false, false}; break;
                case '1': flags = {true, true}; break;
                // 2 and 3 give a value for the second flag only and leave the first empty.
                case '2': flags = {std::nullopt, false}; break;
                case '3': flags = {std::nullopt, true}; break;
                default: return notification(out, in);
                }
                out.key = Key::conemu_xterm_emulation;
                out.xterm_emulation = flags;
                return true;
            }
            return notification(out, in);
        }
        if (p.size() >= 2 && p[1] == '1') {
            if (p.size() >= 3 && p[2] == ';') return withText(out, Key::conemu_comment, p.substr(3));
            return notification(out, in);
        }
        // Whatever follows "12" is ignored; the result is a prompt command of kind A without
        // options.
        if (p.size() >= 2 && p[1] == '2') {
            out.key = Key::semantic_prompt;
            out.semantic_prompt = semantic_prompt::Command{.options = {}, .kind = semantic_prompt::Kind::A};
            return true;
        }
        return notification(out, in);
    // Needs no ';', and the bytes after the 5 are not read.
    case '5':
        out.key = Key::conemu_wait_input;
        return true;
    default: break;
    }
    // Keeps text such as "2 files" a notification, and guarantees the two bytes that substr skips.
    if (!second_is_semicolon) return notification(out, in);
    const std::string_view rest = p.substr(2);
    switch (p[0]) {
    case '2': return withText(out, Key::conemu_show_message_box, rest);
    case '3':
        out.key = Key::conemu_change_tab_title;
        out.tab_title = rest.empty() ? ChangeTabTitle{.reset = true, .title = {}} : ChangeTabTitle{.reset = false, .title = rest};
        return true;
    // Gets the whole input, since it counts its positions from the start of the payload and may
    // fall back to a notification.
    case '4': return progress(out, in);
    case '6': return withText(out, Key::conemu_guimacro, rest);
    case '7': return withText(out, Key::conemu_run_process, rest);
    case '8': return withText(out, Key::conemu_output_environment_variable, rest);
    case '9': return withText(out, Key::report_pwd, rest);
    default: return notification(out, in);
    }
}

} // namespace quorvel::osc::parsers
