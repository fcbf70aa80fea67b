/*
 * Turns a parsed OSC command into one line of text that tests can compare with a literal. The line
 * starts with the key's name, and a switch on the key then reads the payload member belonging to
 * it. Small helpers format bytes, colors, targets and terminators, so these look the same across
 * commands. The exact spacing and wording are the contract, since changing them changes the
 * expected strings.
 */
#include "support/osc_describe.h"

#include <string_view>

namespace vesk::test {

namespace {

using namespace quorvel;
using osc::Key;

// Keeps printable ASCII and writes any other byte as \x and two lowercase hex digits, so control
// bytes and UTF-8 sequences stay visible on one line.
std::string esc(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and give a bad index into
        // hex.
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so literal text that looks like an escape cannot be
        // confused with an escaped byte.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            out += "\\x";
            // Byte 0x1B gives 1 from the high half and 11 from the low half, so it prints as \x1b.
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::string rgb(const color::RGB &c) {
    return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

std::string target(const osc::parsers::color::Target &t) {
    using Kind = osc::parsers::color::Target::Kind;
    const char *kind = t.kind == Kind::palette ? "palette" : t.kind == Kind::special ? "special" : "dynamic";
    return std::string(kind) + " " + std::to_string(t.index);
}

// The leading space lets callers append the terminator directly to whatever comes before it.
const char *bel(bool b) { return b ? " bel" : " st"; }

} // namespace

std::string describe(const osc::Command &c) {
    std::string out(osc::keyName(c.key));
    switch (c.key) {
    case Key::change_window_title:
    case Key::change_window_icon:
    case Key::report_pwd:
    case Key::mouse_shape:
    case Key::conemu_show_message_box:
    case Key::conemu_guimacro:
    case Key::conemu_run_process:
    case Key::conemu_output_environment_variable:
    case Key::conemu_comment: return out + " " + esc(c.text);
    case Key::semantic_prompt: {
        // Indexed by the numeric value of the prompt kind, so the order of the letters must follow
        // the order of the enum: kind 0 prints L and kind 2 prints N.
        static constexpr const char *letters = "LANPBICD";
        return out + " " + letters[static_cast<int>(c.semantic_prompt.kind)] + " " + esc(c.semantic_prompt.options);
    }
    case Key::clipboard_contents:
        // The clipboard selector is printed as the character its value encodes, without escaping,
        // unlike the data after it.
        return out + " " + static_cast<char>(c.clipboard.clipboard) + " " + esc(c.clipboard.data) + bel(c.clipboard.bel_terminated);
    case Key::color_operation: {
        // Indexed by the numeric value of the source, so a new enumerator needs its entry at the
        // same position; value 12, for example, prints as osc_104.
        static constexpr const char *sources[] = {"4",   "5",   "10",  "11",  "12",  "13",  "14",  "15",
                                                  "16",  "17",  "18",  "19",  "104", "105", "110", "111",
                                                  "112", "113", "114", "115", "116", "117", "118", "119"};
        out += std::string(" osc_") + sources[static_cast<int>(c.color.source)];
        using Tag = osc::parsers::color::Request::Tag;
        // Requests are printed in stored order, each after a comma. With no requests, the line
        // holds just the source and the terminator.
        for (std::size_t i = 0; i < c.color.requests.size(); ++i) {
            const auto &r = c.color.requests[i];
            switch (r.tag) {
            case Tag::set: out += ", set " + target(r.target) + " " + rgb(r.rgb); break;
            case Tag::query: out += ", query " + target(r.target); break;
            case Tag::reset: out += ", reset " + target(r.target); break;
            case Tag::reset_palette: out += ", reset_palette"; break;
            case Tag::reset_special: out += ", reset_special"; break;
            }
        }
        return out + bel(c.color.bel_terminated);
    }
    case Key::kitty_color_protocol: {
        using Tag = kitty::color::Request::Tag;
        for (const auto &r : c.kitty_color.requests()) {
            // The key's value has two meanings: for a palette key it is the number to print,
            // otherwise it is an index into the table of special names.
            const std::string key = r.key.kind == kitty::color::ColorKey::Kind::palette
                                        ? std::to_string(r.key.value)
                                        : std::string(kitty::color::special_names[r.key.value]);
            out += r.tag == Tag::query ? ", query " : r.tag == Tag::set ? ", set " : ", reset ";
            out += key;
            if (r.tag == Tag::set) out += " " + rgb(r.rgb);
        }
        return out + bel(c.kitty_color.bel_terminated);
    }
    case Key::show_desktop_notification:
        return out + " title=" + esc(c.notification.title) + " body=" + esc(c.notification.body);
    case Key::hyperlink_start:
        // A missing id prints as none, while an id that is present but empty prints nothing after
        // the equals sign, so tests can tell the two apart.
        return out + " id=" + (c.hyperlink.id ? esc(*c.hyperlink.id) : "none") + " uri=" + esc(c.hyperlink.uri);
    case Key::conemu_sleep: return out + " " + std::to_string(c.sleep_ms);
    // The reset flag takes precedence, and a title stored beside it is not shown.
    case Key::conemu_change_tab_title: return out + (c.tab_title.reset ? " reset" : " " + esc(c.tab_title.title));
    case Key::conemu_progress_report:
        return out + " " + std::to_string(static_cast<int>(c.progress.state)) + " " +
               (c.progress.progress ? std::to_string(*c.progress.progress) : "none");
    case Key::conemu_xterm_emulation: {
        // Keeps three states apart, since an unset flag differs from one explicitly set to false.
        const auto flag = [](std::optional<bool> b) { return b ? (*b ? "true" : "false") : "none"; };
        return out + " " + flag(c.xterm_emulation.first) + " " + flag(c.xterm_emulation.second);
    }
    case Key::kitty_text_sizing: {
        const auto &t = c.text_sizing;
        return out + " v=" + std::to_string(t.v) + " h=" + std::to_string(t.h) + " s=" + std::to_string(t.s) +
               " w=" + std::to_string(t.w) + " n=" + std::to_string(t.n) + " d=" + std::to_string(t.d) + " " +
               esc(t.text);
    }
    case Key::kitty_clipboard_protocol:
    case Key::kitty_dnd_protocol:
        return out + " " + esc(c.protocol.metadata) + " payload=" + (c.protocol.payload ? esc(*c.protocol.payload) : "none") +
               bel(c.protocol.bel_terminated);
    case Key::hierarchical_context:
        return out + (c.context.kind == osc::HierarchicalContext::Kind::start ? " start " : " end ") +
               esc(c.context.id) + " meta=" + esc(c.context.metadata);
    case Key::kitty_desktop_notification:
        return out + " " + esc(c.kitty_notification.metadata) + " payload=" + esc(c.kitty_notification.payload) +
               bel(c.kitty_notification.bel_terminated);
    case Key::unknown:
        return out + " " + esc(c.unknown.text) + (c.unknown.truncated ? " truncated" : "") + bel(c.unknown.bel_terminated);
    case Key::program_status:
        // A query carries the terminator in its line; a state report shows the state number and
        // text instead.
        if (c.program_status.query) return out + " query" + bel(c.program_status.bel_terminated);
        return out + " state=" + std::to_string(static_cast<int>(c.program_status.state)) + " " + esc(c.program_status.text);
    case Key::invalid:
    case Key::hyperlink_end:
    case Key::conemu_wait_input: return out;
    }
    // Each case above returns, so this is reached just for a key value outside the enumerators and
    // yields the name alone.
    return out;
}

} // namespace vesk::test
