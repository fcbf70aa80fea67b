/*
 * Defines the record that OSC parsing produces: a key plus a member for each kind of payload. One
 * macro list expands into both the Key enum and keyName, so a key's value and its printed name
 * come from the same row. Command keeps its members side by side instead of overlapping them, so a
 * reader has to check key before choosing one. The text members are views, so copying a Command
 * does not copy the bytes they refer to.
 */
#pragma once

// One parsed OSC: the tagged union the OSC parser builds at the end of the string and the
// stream hands to the handler. Strings view the parser's capture and stay valid until the
// parser's next reset; a string described as zero-terminated has a 0 byte after it there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "terminal/osc/parsers/color.h"
#include "terminal/osc/parsers/semantic_prompt.h"
#include "terminal/kitty/color.h"

namespace quorvel::osc {

// Each row gives a value and a name. The values are written out, so moving a row does not renumber
// the keys.
#define QUORVEL_OSC_KEYS(X)                                                                   \
    X(0, invalid)                                                                            \
    X(1, change_window_title)                                                                \
    X(2, change_window_icon)                                                                 \
    X(3, semantic_prompt)                                                                    \
    X(4, clipboard_contents)                                                                 \
    X(5, report_pwd)                                                                         \
    X(6, mouse_shape)                                                                        \
    X(7, color_operation)                                                                    \
    X(8, kitty_color_protocol)                                                               \
    X(9, show_desktop_notification)                                                          \
    X(10, hyperlink_start)                                                                   \
    X(11, hyperlink_end)                                                                     \
    X(12, conemu_sleep)                                                                      \
    X(13, conemu_show_message_box)                                                           \
    X(14, conemu_change_tab_title)                                                           \
    X(15, conemu_progress_report)                                                            \
    X(16, conemu_wait_input)                                                                 \
    X(17, conemu_guimacro)                                                                   \
    X(18, conemu_run_process)                                                                \
    X(19, conemu_output_environment_variable)                                                \
    X(20, conemu_xterm_emulation)                                                            \
    X(21, conemu_comment)                                                                    \
    X(22, kitty_text_sizing)                                                                 \
    X(23, kitty_clipboard_protocol)                                                          \
    X(24, kitty_dnd_protocol)                                                                \
    X(25, hierarchical_context)                                                              \
    X(26, kitty_desktop_notification)                                                        \
    X(27, unknown)                                                                           \
    X(28, program_status)

enum class Key : std::uint8_t {
#define QUORVEL_OSC_KEY(n, name) name = (n),
    QUORVEL_OSC_KEYS(QUORVEL_OSC_KEY)
#undef QUORVEL_OSC_KEY
};
// Not computed from the list: it is the highest value, 28, plus one, and has to be raised by hand
// when a row is added.
inline constexpr std::size_t key_count = 29;

// Returns the row's name as text, so Key 6 gives "mouse_shape". A value outside the list gives
// "unknown", the same text as Key::unknown.
constexpr std::string_view keyName(Key key) {
    switch (key) {
#define QUORVEL_OSC_KEY_NAME(n, name)                                                         \
    case Key::name: return #name;
        QUORVEL_OSC_KEYS(QUORVEL_OSC_KEY_NAME)
#undef QUORVEL_OSC_KEY_NAME
    }
    return "unknown";
}

struct ClipboardContents {
    std::string_view data; // zero-terminated
    std::uint8_t clipboard = 'c';
    bool bel_terminated = false;
};

// Neither view is described as zero-terminated, so both have to be read by their length.
struct DesktopNotification {
    std::string_view title;
    std::string_view body;
};

struct HyperlinkStart {
    // Optional, so a link without an id can be told from one whose id is empty.
    std::optional<std::string_view> id;
    std::string_view uri;
};

struct ChangeTabTitle {
    bool reset = false;       // "3;" alone: back to the default title
    std::string_view title; // zero-terminated, when not reset
};

struct ProgressReport {
    enum class State : std::uint32_t { remove = 0, set = 1, error = 2, indeterminate = 3, pause = 4 };
    State state = State::remove;
    // Empty means no percentage is present, which is not the same as 0 percent.
    std::optional<std::uint8_t> progress; // percent
};

// Each value has three states: absent, false and true.
struct XtermEmulation {
    std::optional<bool> first;
    std::optional<bool> second;
};

struct TextSizing {
    std::string_view text;
    std::uint32_t v = 0;
    std::uint32_t h = 0;
    // The only number here that does not start at 0, so a zero-filled record differs from a
    // default one.
    std::uint8_t s = 1;
    std::uint8_t w = 0;
    std::uint8_t n = 0;
    std::uint8_t d = 0;
};

// OSC 5522 and OSC 72: the metadata before the first ';' and the payload after it, checked by
// the handler's protocol code.
struct ProtocolCommand {
    std::string_view metadata;
    // Optional, so metadata with no ';' after it can be told from an empty payload.
    std::optional<std::string_view> payload;
    bool bel_terminated = false;
};

struct HierarchicalContext {
    enum class Kind : std::uint8_t { start = 0, end = 1 };
    std::string_view id;
    std::string_view metadata;
    Kind kind = Kind::start;
};

struct KittyNotification {
    std::string_view metadata;
    // A plain view, unlike the payload of ProtocolCommand, so a missing payload and an empty one
    // look the same here.
    std::string_view payload;
    bool bel_terminated = false;
};

struct Unknown {
    // Starts with the digits read before the number stopped matching: "34;ab" is kept whole as
    // "34;ab", although the parser had already consumed the "3" as a number.
    std::string_view text;
    // True when the limit or a failed allocation cut the text short; text is then a prefix of what
    // was sent.
    bool truncated = false;
    bool bel_terminated = false;
};

struct ProgramStatus {
    enum class State : std::uint32_t { idle = 0, working = 1, done = 2, blocked = 3, error = 4, clear = 5 };
    bool query = false;
    bool bel_terminated = false; // a query's terminator
    std::string_view text;       // a report's whole payload
    // Starts as idle, so query has to be checked before an idle state is taken as a report.
    State state = State::idle;
};

struct Command {
    // Also steers cleanup: Parser::reset looks at key to decide which member holds memory from the
    // allocator, so it has to match the member that was filled.
    Key key = Key::invalid;
    // The payload of `key`; members for other keys are left at their defaults.
    std::string_view text; // title, icon, pwd, mouse shape and the ConEmu texts (zero-terminated)
    parsers::semantic_prompt::Command semantic_prompt;
    ClipboardContents clipboard;
    // Its requests list is returned to the allocator by Parser::reset, and only while key is
    // color_operation; kitty_color is handled the same way under kitty_color_protocol.
    ColorOperation color;
    kitty::color::OSC kitty_color;
    DesktopNotification notification;
    HyperlinkStart hyperlink;
    // Sixteen bits allow at most 65,535 ms, a little over 65 seconds.
    std::uint16_t sleep_ms = 0;
    ChangeTabTitle tab_title;
    ProgressReport progress;
    XtermEmulation xterm_emulation;
    TextSizing text_sizing;
    ProtocolCommand protocol; // kitty clipboard and drag and drop
    HierarchicalContext context;
    KittyNotification kitty_notification;
    Unknown unknown;
    ProgramStatus program_status;
};

} // namespace quorvel::osc
