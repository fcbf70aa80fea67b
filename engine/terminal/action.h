#pragma once

// The vocabulary between the parsing side (the stream and its dispatchers) and the sequence
// handler: one tag per terminal operation, each with a fixed payload. Dispatchers decide
// defaults and validity; the handler only carries actions out. An action is built and
// handed over at once, in byte order, and never stored: slices in a payload view the
// stream's or a parser's buffers and are valid only during the handler call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "lib/error.h"
#include "lib/panic.h"
#include "terminal/charsets.h"
#include "terminal/modes.h"
#include "terminal/mouse_shape.h"
#include "terminal/parser.h"

// Payload records owned by the parsers that produce them; an action carries a pointer.
namespace quorvel::sgr {
struct Attribute;
}
namespace quorvel::kitty::color {
struct OSC;
}
namespace quorvel::osc {
struct ColorOperation; // the colour request list of OSC 4, 5, 10-19, 104, 105, 110-119
}
namespace quorvel::osc::parsers::semantic_prompt {
struct Command;
}

namespace quorvel::action {

struct None {};

// An unsigned count whose default the dispatcher has already applied.
using Count = std::uint16_t;

struct InvokeCharset {
    charsets::Bank bank;
    charsets::Slot charset;
    bool locking; // false: a single shift, for the next printed character only
};

struct CursorPos {
    std::uint16_t row; // 1-based
    std::uint16_t col; // 1-based
};

struct RequestModeUnknown {
    std::uint16_t mode; // the number as received
    bool ansi;
};

// 0 means the default edge.
struct TopAndBottomMargin {
    std::uint16_t top;
    std::uint16_t bottom;
};
struct LeftAndRightMargin {
    std::uint16_t left;
    std::uint16_t right;
};

// The key-modifier format the program selected; the handler keeps only whether
// modifyOtherKeys level 2 is on.
struct ModifyKeyFormat {
    bool modify_other_keys_2;
};

// Which window report CSI t asked for; csi_21_t is the title report.
enum class SizeReport : std::uint8_t {
    csi_14_t = 0,
    csi_16_t = 1,
    csi_18_t = 2,
    csi_19_t = 3,
    csi_21_t = 4,
};

enum class DeviceAttributeReq : std::uint8_t {
    primary = 0,
    secondary = 1,
    tertiary = 2,
};

// The number of a device status request, bit 15 set for the ? form.
struct DeviceStatus {
    std::uint16_t request;
};

enum class StatusDisplay : std::uint8_t {
    main = 0,
    status_line = 1,
};

struct DesktopNotification {
    std::string_view title;
    std::string_view body;
};

struct ProgressReport {
    enum class State : std::uint32_t {
        remove = 0,
        set = 1,
        error = 2,
        indeterminate = 3,
        pause = 4,
    };
    State state;
    bool has_progress;
    std::uint8_t progress; // percent, when has_progress
};

struct StartHyperlink {
    std::string_view uri;
    std::string_view id;
    bool has_id;
};

struct ClipboardContents {
    std::uint8_t kind; // the clipboard letter
    std::string_view data;
};

struct ConfigureCharset {
    charsets::Slot slot;
    charsets::Charset charset;
};

// Tag number, tag name (the word the failure log prints) and payload type, in tag order.
#define QUORVEL_ACTIONS(X)                                                                    \
    X(0, print, std::uint32_t) /* one codepoint, 21 bits */                                   \
    X(1, print_slice, std::span<const std::uint32_t>)                                         \
    X(2, print_repeat, Count)                                                                 \
    X(3, bell, None)                                                                          \
    X(4, backspace, None)                                                                     \
    X(5, horizontal_tab, Count)                                                               \
    X(6, horizontal_tab_back, Count)                                                          \
    X(7, linefeed, None)                                                                      \
    X(8, carriage_return, None)                                                               \
    X(9, enquiry, None)                                                                       \
    X(10, invoke_charset, InvokeCharset)                                                      \
    X(11, cursor_up, Count)                                                                   \
    X(12, cursor_down, Count)                                                                 \
    X(13, cursor_left, Count)                                                                 \
    X(14, cursor_right, Count)                                                                \
    X(15, cursor_col, std::uint16_t) /* 1-based */                                            \
    X(16, cursor_row, std::uint16_t) /* 1-based */                                            \
    X(17, cursor_col_relative, Count)                                                         \
    X(18, cursor_row_relative, Count)                                                         \
    X(19, cursor_pos, CursorPos)                                                              \
    X(20, cursor_style, std::uint8_t) /* 0..6 */                                              \
    X(21, erase_display_below, bool) /* protected: spare protected cells */                   \
    X(22, erase_display_above, bool)                                                          \
    X(23, erase_display_complete, bool)                                                       \
    X(24, erase_display_scrollback, bool)                                                     \
    X(25, erase_display_scroll_complete, bool)                                                \
    X(26, erase_line_right, bool)                                                             \
    X(27, erase_line_left, bool)                                                              \
    X(28, erase_line_complete, bool)                                                          \
    X(29, erase_line_right_unless_pending_wrap, bool)                                         \
    X(30, delete_chars, Count)                                                                \
    X(31, erase_chars, Count)                                                                 \
    X(32, insert_lines, Count)                                                                \
    X(33, insert_blanks, Count)                                                               \
    X(34, delete_lines, Count)                                                                \
    X(35, scroll_up, Count)                                                                   \
    X(36, scroll_down, Count)                                                                 \
    X(37, tab_clear_current, None)                                                            \
    X(38, tab_clear_all, None)                                                                \
    X(39, tab_set, None)                                                                      \
    X(40, tab_reset, None)                                                                    \
    X(41, index, None)                                                                        \
    X(42, next_line, None)                                                                    \
    X(43, reverse_index, None)                                                                \
    X(44, full_reset, None)                                                                   \
    X(45, set_mode, modes::Mode)                                                              \
    X(46, reset_mode, modes::Mode)                                                            \
    X(47, save_mode, modes::Mode)                                                             \
    X(48, restore_mode, modes::Mode)                                                          \
    X(49, request_mode, modes::Mode)                                                          \
    X(50, request_mode_unknown, RequestModeUnknown)                                           \
    X(51, top_and_bottom_margin, TopAndBottomMargin)                                          \
    X(52, left_and_right_margin, LeftAndRightMargin)                                          \
    X(53, left_and_right_margin_ambiguous, None)                                              \
    X(54, save_cursor, None)                                                                  \
    X(55, restore_cursor, None)                                                               \
    X(56, modify_key_format, ModifyKeyFormat)                                                 \
    X(57, mouse_shift_capture, bool)                                                          \
    X(58, protected_mode_off, None)                                                           \
    X(59, protected_mode_iso, None)                                                           \
    X(60, protected_mode_dec, None)                                                           \
    X(61, size_report, SizeReport)                                                            \
    X(62, title_push, std::uint16_t)                                                          \
    X(63, title_pop, std::uint16_t)                                                           \
    X(64, xtversion, None)                                                                    \
    X(65, device_attributes, DeviceAttributeReq)                                              \
    X(66, device_status, DeviceStatus)                                                        \
    X(67, kitty_keyboard_query, None)                                                         \
    X(68, kitty_keyboard_push, std::uint8_t) /* flags, 5 bits */                              \
    X(69, kitty_keyboard_pop, Count)                                                          \
    X(70, kitty_keyboard_set, std::uint8_t)                                                   \
    X(71, kitty_keyboard_set_or, std::uint8_t)                                                \
    X(72, kitty_keyboard_set_not, std::uint8_t)                                               \
    X(73, dcs_hook, const Parser::DcsHeader *)                                                \
    X(74, dcs_put, std::uint8_t)                                                              \
    X(75, dcs_unhook, None)                                                                   \
    X(76, apc_start, None)                                                                    \
    X(77, apc_end, bool) /* terminated: ended by ESC or 0x9C */                               \
    X(78, apc_put, std::uint8_t)                                                              \
    X(79, apc_put_slice, std::span<const std::uint8_t>)                                       \
    X(80, end_hyperlink, None)                                                                \
    X(81, active_status_display, StatusDisplay)                                               \
    X(82, decaln, None)                                                                       \
    X(83, window_title, std::string_view)                                                     \
    X(84, report_pwd, std::string_view) /* URL */                                             \
    X(85, show_desktop_notification, DesktopNotification)                                     \
    X(86, progress_report, ProgressReport)                                                    \
    X(87, start_hyperlink, StartHyperlink)                                                    \
    X(88, clipboard_contents, ClipboardContents)                                              \
    X(89, mouse_shape, mouse::Shape)                                                          \
    X(90, configure_charset, ConfigureCharset)                                                \
    X(91, set_attribute, const sgr::Attribute *)                                              \
    X(92, kitty_color_report, const kitty::color::OSC *)                                      \
    X(93, color_operation, const osc::ColorOperation *)                                       \
    X(94, semantic_prompt, const osc::parsers::semantic_prompt::Command *)                   \
    X(95, dcs_put_slice, std::span<const std::uint8_t>) /* data bytes in bulk, as dcs_put each */

enum class Tag : std::uint8_t {
#define QUORVEL_ACTION_TAG(number, tag, Payload) tag = (number),
    QUORVEL_ACTIONS(QUORVEL_ACTION_TAG)
#undef QUORVEL_ACTION_TAG
};

inline constexpr std::size_t tag_count = 96;

// The payload type of each tag.
template <Tag T>
struct PayloadOf;
#define QUORVEL_ACTION_PAYLOAD(number, tag, Payload)                                          \
    template <>                                                                              \
    struct PayloadOf<Tag::tag> {                                                             \
        using type = Payload;                                                                \
    };
QUORVEL_ACTIONS(QUORVEL_ACTION_PAYLOAD)
#undef QUORVEL_ACTION_PAYLOAD
template <Tag T>
using Payload = typename PayloadOf<T>::type;

inline constexpr std::array<std::string_view, tag_count> tag_names = {
#define QUORVEL_ACTION_NAME(number, tag, Payload) #tag,
    QUORVEL_ACTIONS(QUORVEL_ACTION_NAME)
#undef QUORVEL_ACTION_NAME
};

// The tag's name exactly as the failure log prints it.
constexpr std::string_view tagName(Tag tag) { return tag_names[static_cast<std::size_t>(tag)]; }

// Every tag is listed in its own numbered slot, so the numbering cannot drift from the list.
constexpr bool tagsNumberedInOrder() {
    std::size_t expected = 0;
#define QUORVEL_ACTION_ORDER(number, tag, Payload)                                            \
    if (static_cast<std::size_t>(Tag::tag) != expected++ || (number) != expected - 1) return false;
    QUORVEL_ACTIONS(QUORVEL_ACTION_ORDER)
#undef QUORVEL_ACTION_ORDER
    return expected == tag_count;
}
static_assert(tagsNumberedInOrder());

// The tagged union. Built with make<Tag>(payload) and read with get<Tag>(); the handler
// switches on `tag`.
struct Action {
    Tag tag = Tag::bell;
    union Value {
        constexpr Value() : empty() {}
        None empty;
#define QUORVEL_ACTION_MEMBER(number, tag, Payload) Payload tag;
        QUORVEL_ACTIONS(QUORVEL_ACTION_MEMBER)
#undef QUORVEL_ACTION_MEMBER
    } value;

    template <Tag T>
    static Action make(Payload<T> payload = {}) {
        Action a;
        a.tag = T;
        std::construct_at(&a.template member<T>(), payload);
        return a;
    }

    template <Tag T>
    const Payload<T> &get() const {
        QUORVEL_ASSERT(tag == T);
        return const_cast<Action *>(this)->template member<T>();
    }

private:
    template <Tag T>
    Payload<T> &member() {
#define QUORVEL_ACTION_GET(number, name, Payload)                                             \
    if constexpr (T == Tag::name) return value.name;                                          \
    else
        QUORVEL_ACTIONS(QUORVEL_ACTION_GET)
#undef QUORVEL_ACTION_GET
        static_assert(T != T, "unknown action tag");
    }
};
static_assert(std::is_trivially_copyable_v<Action>, "actions are handed over by value, never owned");
// The largest payloads are two slices and a flag (a hyperlink's URI and id); the handler
// takes actions by reference, so the size only bounds the stack.
static_assert(sizeof(Action) <= 48);

// The error rule of the handler's operations, the log half: under scope stream_terminal at
// warn level, "error handling VT action action=.<tag> err=error.<name>". The caller sets the
// handler's error flag and goes on with the next byte.
void logFailure(Tag tag, Error error);

} // namespace quorvel::action
