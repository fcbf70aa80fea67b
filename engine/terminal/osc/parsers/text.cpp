// The value parsers of the text-like OSCs: titles, icon, working directory, pointer shape,
// hyperlinks, the clipboard, prompt marks, the rxvt and iTerm2 extensions.

#include <array>
#include <cctype>

#include "lib/log.h"
#include "terminal/osc/parsers/parsers.h"

namespace quorvel::osc::parsers {

namespace {

// The payload is taken as it is, and an empty one is accepted.
bool text(Command &out, const Input &in, Key key) {
    if (!in.captured) return false;
    out.key = key;
    out.text = in.payload;
    return true;
}

// The casts to unsigned char matter: std::tolower is undefined for a negative value, which a byte
// above 0x7F is where char is signed.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The iTerm2 keys this terminal recognises; only Copy and CurrentDir do anything.
constexpr std::array<std::string_view, 36> iterm2_keys = {
    "AddAnnotation", "AddHiddenAnnotation", "Block", "Button", "ClearCapturedOutput", "ClearScrollback",
    "Copy", "CopyToClipboard", "CurrentDir", "CursorShape", "Custom", "Disinter", "EndCopy", "File",
    "FileEnd", "FilePart", "HighlightCursorLine", "MultipartFile", "OpenURL", "PopKeyLabels",
    "PushKeyLabels", "RemoteHost", "ReportCellSize", "ReportVariable", "RequestAttention", "RequestUpload",
    "SetBackgroundImageFile", "SetBadgeFormat", "SetColors", "SetKeyLabel", "SetMark", "SetProfile",
    "SetUserVar", "ShellIntegrationVersion", "StealFocus", "UnicodeVersion",
};

} // namespace

// These four differ only in the key they set. What the text means is not checked here.
bool title(Command &out, const Input &in) { return text(out, in, Key::change_window_title); }
bool changeWindowIcon(Command &out, const Input &in) { return text(out, in, Key::change_window_icon); }
bool reportPwd(Command &out, const Input &in) { return text(out, in, Key::report_pwd); }
bool mouseShape(Command &out, const Input &in) { return text(out, in, Key::mouse_shape); }

// The form is params;uri, split at the first ';', so the URI may hold more of them. A URI starts a
// link and an empty one ends it.
bool hyperlink(Command &out, const Input &in) {
    if (!in.captured) return false;
    const std::size_t split = in.payload.find(';');
    if (split == std::string_view::npos) return false;
    const std::string_view params = in.payload.substr(0, split);
    const std::string_view uri = in.payload.substr(split + 1);
    std::optional<std::string_view> id;
    // Empty params give one empty piece, which has no '=' and ends the loop at once.
    for (std::size_t at = 0; at <= params.size();) {
        const std::size_t end = std::min(params.find(':', at), params.size());
        const std::string_view piece = params.substr(at, end - at);
        at = end + 1;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) break; // a piece without '=' ends the options
        const std::string_view key = piece.substr(0, eq);
        const std::string_view value = piece.substr(eq + 1);
        if (key == "id") {
            // An empty id counts as none and leaves an earlier one standing; otherwise the last id
            // wins.
            if (!value.empty()) id = value;
        } else {
            log::warn("osc_hyperlink", "unknown hyperlink option: '", key, "'");
        }
    }
    if (!uri.empty()) {
        out.key = Key::hyperlink_start;
        out.hyperlink = HyperlinkStart{.id = id, .uri = uri};
        return true;
    }
    // An end carries no id: ";" closes the link, while "id=a;" is refused.
    if (id) return false;
    out.key = Key::hyperlink_end;
    return true;
}

bool clipboardOperation(Command &out, const Input &in) {
    if (!in.captured || in.payload.empty()) return false;
    // The selector used when none is given: ";QQ==" and "c;QQ==" mean the same.
    std::uint8_t letter = 'c';
    std::string_view data;
    if (in.payload[0] == ';') {
        data = in.payload.substr(1);
    } else {
        // Only single-letter selectors.
        if (in.payload.size() < 2 || in.payload[1] != ';') return false;
        // "p;QQ==" gives the letter p and the data "QQ==". The letter is not checked against a
        // list and the data is not decoded here.
        letter = static_cast<std::uint8_t>(in.payload[0]);
        data = in.payload.substr(2);
    }
    out.key = Key::clipboard_contents;
    out.clipboard = ClipboardContents{.data = data, .clipboard = letter, .bel_terminated = in.bel_terminated};
    return true;
}

bool semanticPrompt(Command &out, const Input &in) {
    using semantic_prompt::Kind;
    // Reading payload[0] below needs at least one byte.
    if (!in.captured || in.payload.empty()) return false;
    Kind kind;
    switch (in.payload[0]) {
    case 'A': kind = Kind::A; break;
    case 'B': kind = Kind::B; break;
    case 'C': kind = Kind::C; break;
    case 'D': kind = Kind::D; break;
    case 'I': kind = Kind::I; break;
    case 'L': kind = Kind::L; break;
    case 'N': kind = Kind::N; break;
    case 'P': kind = Kind::P; break;
    default: return false;
    }
    std::string_view options;
    if (in.payload.size() > 1) {
        // L takes nothing after it, not even a ';'. For the other letters the next byte must be
        // ';', so "AB" is refused, while "A" and "A;" both give empty options.
        if (kind == Kind::L || in.payload[1] != ';') return false;
        options = in.payload.substr(2);
    }
    out.key = Key::semantic_prompt;
    out.semantic_prompt = semantic_prompt::Command{.options = options, .kind = kind};
    return true;
}

// Accepts notify;title;body. The title ends at the second ';' and the body takes the rest, so
// "notify;a;b;c" has the title "a" and the body "b;c".
bool rxvtExtension(Command &out, const Input &in) {
    if (!in.captured) return false;
    const std::size_t first = in.payload.find(';');
    if (first == std::string_view::npos) return false;
    const std::string_view name = in.payload.substr(0, first);
    if (name != "notify") {
        log::warn("osc_rxvt_extension", "unknown rxvt extension: ", name);
        return false;
    }
    const std::size_t second = in.payload.find(';', first + 1);
    if (second == std::string_view::npos) {
        log::warn("osc_rxvt_extension", "rxvt notify extension is missing the title");
        return false;
    }
    out.key = Key::show_desktop_notification;
    out.notification = DesktopNotification{.title = in.payload.substr(first + 1, second - first - 1),
                                           .body = in.payload.substr(second + 1)};
    return true;
}

bool iterm2(Command &out, const Input &in) {
    if (!in.captured) return false;
    const std::size_t eq = in.payload.find('=');
    // Without '=' eq is npos and the whole payload is the key.
    const std::string_view key = in.payload.substr(0, eq);
    const std::optional<std::string_view> value =
        eq == std::string_view::npos ? std::nullopt : std::optional(in.payload.substr(eq + 1));
    // 4 and 23 are the lengths of the shortest and longest entries in iterm2_keys (Copy and File,
    // ShellIntegrationVersion). A new key outside that range needs these bounds changed as well.
    if (key.size() < 4 || key.size() > 23) return false;
    // Holds the table's spelling, so "copy" and "COPY" both become "Copy" and the tests below can
    // compare exactly. It stays empty for an unknown key.
    std::string_view known;
    for (const std::string_view k : iterm2_keys)
        if (equalsIgnoringCase(k, key)) known = k;
    if (known == "Copy") {
        // Clipboard queries are not answered through this form.
        if (!value || !value->starts_with(':') || *value == ":" || *value == ":?") return false;
        // The ':' before the data is dropped: "Copy=:aGk=" splits at the first '=' and leaves
        // "aGk=", padding included.
        out.key = Key::clipboard_contents;
        out.clipboard = ClipboardContents{.data = value->substr(1), .clipboard = 'c', .bel_terminated = false};
        return true;
    }
    if (known == "CurrentDir") {
        if (!value || value->empty()) return false;
        // Gives the same command as reportPwd, so a reader of out need not know which form was
        // sent.
        out.key = Key::report_pwd;
        out.text = *value;
        return true;
    }
    // A recognised key without an action ends here just as an unknown one does.
    return false;
}

} // namespace quorvel::osc::parsers
