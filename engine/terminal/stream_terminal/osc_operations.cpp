// The OSC commands beyond titles, the working directory and hyperlinks: pointer shape,
// notifications, progress, prompt marks, program status and unknown OSCs; colours, the
// clipboard and drag and drop have their own files.

#include <charconv>
#include <limits>

#include "lib/growable_buffer.h"
#include "lib/log.h"
#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

namespace {

using osc::Key;
using osc::parsers::semantic_prompt::Kind;

// Pieces split at ';'; the value of the first one keyed `key`.
std::optional<std::string_view> firstValue(std::string_view options, std::string_view key) {
    // For "aid=3;err=x" and key "err", the first piece ends at 5, at moves to 6, and the second
    // piece yields "x". The result is a view into options, not a copy.
    std::size_t at = 0;
    // When at equals the size, one last empty piece is looked at; at then passes the size and the
    // loop ends. Empty options therefore take one harmless turn.
    while (at <= options.size()) {
        const std::size_t end = std::min(options.find(';', at), options.size());
        const std::string_view piece = options.substr(at, end - at);
        at = end + 1;
        const std::size_t eq = piece.find('=');
        // The whole key must match, so "cmdline" does not pick up "cmdline_url". Only the first
        // '=' splits, so "cmdline=a=b" gives "a=b".
        if (eq != std::string_view::npos && piece.substr(0, eq) == key) return piece.substr(eq + 1);
    }
    return std::nullopt;
}

// The exit code of D: the options up to the first ';', a signed 32-bit decimal.
std::optional<std::int32_t> exitCode(std::string_view options) {
    std::string_view text = options.substr(0, options.find(';'));
    // std::from_chars does not accept a leading plus sign, so one is removed first: "+5" reads as
    // 5.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text == "-") return std::nullopt;
    std::int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x" stops early and 2147483648 is out of range, and
    // both give no exit code.
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// cmdline: shell quoting with backslash escapes; decoding stops at an escape it does not know.
std::size_t decodeCmdline(std::string_view value, char *out) {
    // The caller provides out with room for value.size() bytes; that is enough because each byte
    // written uses up at least one byte read. A value without quotes is decoded as it stands.
    std::string_view text = value;
    if (value.starts_with("$'")) {
        // The size test matters because a bare $' also ends with a quote. The shortest accepted
        // form is $'', which gives an empty text.
        if (value.size() < 3 || !value.ends_with('\'')) return 0;
        text = value.substr(2, value.size() - 3);
    } else if (value.starts_with('\'')) {
        // A lone quote is both the first and the last character, and size() - 2 below would wrap
        // around.
        if (value.size() == 1) return 0;
        if (!value.ends_with('\'')) return 0;
        text = value.substr(1, value.size() - 2);
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out[n++] = text[i];
            continue;
        }
        // A backslash at the very end has nothing to escape; it is dropped.
        if (++i == text.size()) break;
        switch (text[i]) {
        case ' ':
        case '"':
        case '$':
        case '\'':
        // These continue statements belong to the for loop, so they move on to the next character
        // and skip the rest of the switch.
        case '\\': out[n++] = text[i]; continue;
        case 't': out[n++] = '\t'; continue;
        case 'n': out[n++] = '\n'; continue;
        case 'v': out[n++] = '\v'; continue;
        case 'e': out[n++] = '\x1b'; continue;
        case 'r': out[n++] = '\r'; continue;
        // What was decoded so far is kept: ls\qx gives "ls".
        default: return n;
        }
    }
    return n;
}

// cmdline_url: percent-encoded bytes; a '%' without two hex digits ends the decoding.
std::size_t decodeCmdlineUrl(std::string_view value, char *out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out[n++] = value[i];
            continue;
        }
        // For "a%20b" the digits 2 and 0 make 2 * 16 + 0 = 32, a space; i then skips both digits.
        // A missing digit counts as -1, so "50%" decodes to "50".
        const int hi = i + 1 < value.size() ? hexDigit(value[i + 1]) : -1;
        const int lo = i + 2 < value.size() ? hexDigit(value[i + 2]) : -1;
        if (hi < 0 || lo < 0) return n;
        out[n++] = static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return n;
}

// Left without a terminator, because the reply ends with the one the query used.
constexpr std::string_view status_capabilities =
    "\x1b]7501;?:states=idle,working,done,blocked,error:kinds=permission,question,auth";

} // namespace

void Handler::oscOperation(const osc::Command &command) {
    switch (command.key) {
    case Key::semantic_prompt: semanticPrompt(command.semantic_prompt); return;
    case Key::clipboard_contents: clipboardContents(command.clipboard); return;
    case Key::mouse_shape: {
        if (command.text.empty()) {
            // An empty name goes back to the text shape, whereas an unknown name below leaves the
            // current shape alone.
            terminal->mouse_shape = mouse::Shape::text;
            return;
        }
        if (const std::optional<mouse::Shape> shape = mouse::fromString(command.text))
            terminal->mouse_shape = *shape;
        else
            log::warn("stream", "unknown cursor shape: ", command.text);
        return;
    }
    case Key::color_operation: colorOperation(command.color); return;
    case Key::kitty_color_protocol: kittyColorReport(command.kitty_color); return;
    case Key::show_desktop_notification:
        if (effects.desktop_notification)
            effects.desktop_notification(*this, command.notification.title, command.notification.body);
        return;
    case Key::conemu_progress_report: {
        if (!effects.progress_report) return;
        // The state is converted by number, so the parser's and the action's enumerations must
        // keep the same values. has_progress lets the host tell a missing percentage from 0.
        const action::ProgressReport report{
            .state = static_cast<action::ProgressReport::State>(command.progress.state),
            .has_progress = command.progress.progress.has_value(),
            .progress = command.progress.progress.value_or(0)};
        effects.progress_report(*this, report);
        return;
    }
    case Key::kitty_clipboard_protocol: kittyClipboard(command.protocol); return;
    case Key::kitty_dnd_protocol: kittyDnd(command.protocol); return;
    case Key::unknown:
        if (unknown_sequence)
            unknown_sequence(*this, UnknownSequence{.text = std::span(reinterpret_cast<const std::uint8_t *>(command.unknown.text.data()),
                                                                      command.unknown.text.size()),
                                                    .truncated = command.unknown.truncated,
                                                    .bel_terminated = command.unknown.bel_terminated,
                                                    .kind = 1});
        return;
    case Key::program_status: {
        const osc::ProgramStatus &status = command.program_status;
        // Only a host that takes status reports claims the capability.
        if (!effects.program_status) return;
        // A query is answered here and never reaches the host's hook. If the reply cannot be built
        // in full, nothing is sent.
        if (status.query) {
            lib::GrowableBuffer<128> reply(allocator());
            if (reply.writeAll(status_capabilities) && reply.writeAll(status.bel_terminated ? "\x07" : "\x1b\\"))
                writePty(reply.bytes());
            return;
        }
        effects.program_status(*this, ProgramStatusUpdate{.report_text = status.text,
                                                          .state = static_cast<std::uint32_t>(status.state)});
        return;
    }
    default: return; // parsed and accepted, with nothing to do here
    }
}

// The terminal takes the mark first, so the host's hook runs with it already applied. If the
// terminal fails, the host hears nothing of the mark.
void Handler::semanticPrompt(const osc::parsers::semantic_prompt::Command &command) {
    if (auto r = terminal->semanticPrompt(command); !r) {
        failed(Tag::semantic_prompt, r.error());
        return;
    }
    if (!effects.semantic_prompt) return;
    SemanticPromptReport report;
    switch (command.kind) {
    // L changes the terminal only and is not reported.
    case Kind::L: return;
    case Kind::A:
    case Kind::N:
    case Kind::P:
        report.mark_kind = 1;
        // The option's number is passed on as it is, so PromptKind must keep the numbering that
        // SemanticPromptReport documents. Without the option the prompt counts as initial.
        report.prompt_kind =
            static_cast<std::uint32_t>(osc::parsers::semantic_prompt::Command::readOption(command.options).value_or(
                osc::parsers::semantic_prompt::PromptKind::initial));
        break;
    case Kind::B:
    case Kind::I: report.mark_kind = 2; break;
    case Kind::C: {
        report.mark_kind = 3;
        const std::string_view options = command.options;
        std::span<char> line;
        if (!options.empty()) {
            // The options' size is enough for either decoder, since the value is a part of the
            // options and decoding never lengthens it. After a failed allocation the mark is still
            // reported, with an empty command line.
            line = allocator().allocArray<char>(options.size());
            if (line.empty())
                log::warn("stream_terminal", "error allocating semantic prompt command line err=", Error::OutOfMemory);
        }
        if (!line.empty()) {
            std::size_t n = 0;
            // cmdline wins when both options are present; if it is badly quoted the text is empty,
            // and cmdline_url is not tried.
            if (const auto cmdline = firstValue(options, "cmdline"))
                n = decodeCmdline(*cmdline, line.data());
            else if (const auto url = firstValue(options, "cmdline_url"))
                n = decodeCmdlineUrl(*url, line.data());
            report.first_text = std::string_view(line.data(), n);
        }
        // first_text points into line, so the hook must run before the buffer is freed and must
        // copy what it wants to keep. That is why this case makes its own call and does not break
        // to the shared one.
        effects.semantic_prompt(*this, report);
        allocator().freeArray(line);
        return;
    }
    case Kind::D:
        report.mark_kind = 4;
        // For "1;err=x" the exit code is 1 and second_text is "x". A missing or malformed code
        // stays empty, which differs from a reported 0.
        report.exit_code = exitCode(command.options);
        report.second_text = firstValue(command.options, "err").value_or(std::string_view{});
        break;
    }
    effects.semantic_prompt(*this, report);
}

} // namespace quorvel::stream_terminal
