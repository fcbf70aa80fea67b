#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::modes {

// One row per mode, in packed bit order: bit, number, ANSI (true) or DEC private (false), tag,
// default. The enum, the bit lookup and the table below are all generated from this list so
// they cannot drift apart.
#define QUORVEL_MODES(X)                                                                     \
    X(0, 2, true, keyboard_action, false)                                                    \
    X(1, 4, true, insert_replace, false)                                                     \
    X(2, 12, true, send_receive, true)                                                       \
    X(3, 20, true, line_feed_new_line, false)                                                \
    X(4, 1, false, cursor_key_application, false)                                            \
    X(5, 3, false, columns_132, false)                                                       \
    X(6, 4, false, smooth_scroll, false)                                                     \
    X(7, 5, false, screen_reverse_video, false)                                              \
    X(8, 6, false, origin_relative, false)                                                   \
    X(9, 7, false, auto_wrap, true)                                                          \
    X(10, 8, false, auto_repeat, false)                                                      \
    X(11, 9, false, x10_mouse_reporting, false)                                              \
    X(12, 12, false, blinking_cursor, false)                                                 \
    X(13, 25, false, text_cursor_enable, true)                                               \
    X(14, 40, false, allow_column_switch, false)                                             \
    X(15, 45, false, reverse_autowrap, false)                                                \
    X(16, 47, false, alternate_buffer_plain, false)                                          \
    X(17, 66, false, numeric_keypad_application, false)                                      \
    X(18, 67, false, backarrow_sends_backspace, false)                                       \
    X(19, 69, false, left_right_margins, false)                                              \
    X(20, 1000, false, mouse_press_release_reporting, false)                                 \
    X(21, 1002, false, mouse_drag_reporting, false)                                          \
    X(22, 1003, false, mouse_motion_reporting, false)                                        \
    X(23, 1004, false, focus_reporting, false)                                               \
    X(24, 1005, false, mouse_utf8_coordinates, false)                                        \
    X(25, 1006, false, mouse_sgr_coordinates, false)                                         \
    X(26, 1007, false, wheel_to_cursor_keys, true)                                           \
    X(27, 1015, false, mouse_decimal_coordinates, false)                                     \
    X(28, 1016, false, mouse_sgr_pixel_coordinates, false)                                   \
    X(29, 1035, false, numlock_keypad_override, true)                                        \
    X(30, 1036, false, meta_sends_escape, true)                                              \
    X(31, 1039, false, alt_key_sends_escape, false)                                          \
    X(32, 1045, false, extended_reverse_autowrap, false)                                     \
    X(33, 1047, false, alternate_buffer, false)                                              \
    X(34, 1048, false, cursor_save_restore, false)                                           \
    X(35, 1049, false, alternate_buffer_with_cursor, false)                                  \
    X(36, 2004, false, bracketed_paste, false)                                               \
    X(37, 2026, false, synchronized_update, false)                                           \
    X(38, 2027, false, grapheme_clustering, false)                                           \
    X(39, 2031, false, color_scheme_reporting, false)                                        \
    X(40, 2033, false, visibility_reporting, false)                                          \
    X(41, 2048, false, in_band_resize_reporting, false)                                      \
    X(42, 5522, false, clipboard_protocol_mode, false)

inline constexpr std::uint16_t ansi_bit = 0x8000;

// The 16-bit key of a mode: its number in bits 0-14, bit 15 set for an ANSI mode.
enum class Mode : std::uint16_t {
#define QUORVEL_MODE_ENUM(bit, number, ansi, tag, on) tag = (number) | ((ansi) ? ansi_bit : 0),
    QUORVEL_MODES(QUORVEL_MODE_ENUM)
#undef QUORVEL_MODE_ENUM
};

inline constexpr std::size_t mode_count = 43;

constexpr std::uint16_t number(Mode mode) { return static_cast<std::uint16_t>(mode) & ~ansi_bit; }
constexpr bool isAnsi(Mode mode) { return (static_cast<std::uint16_t>(mode) & ansi_bit) != 0; }

// The mode's bit in the packed word. Every Mode value is in the table, so the switch is total.
// Always inlined: with a constant mode it folds to a shift, which gcc does not do for the
// switch on its own, and mode tests sit on every print and cursor move.
[[gnu::always_inline]] constexpr unsigned bitOf(Mode mode) {
    switch (mode) {
#define QUORVEL_MODE_BIT(bit, number, ansi, tag, on)                                          \
    case Mode::tag: return bit;
        QUORVEL_MODES(QUORVEL_MODE_BIT)
#undef QUORVEL_MODE_BIT
    }
    return 0;
}

struct ModeInfo {
    Mode mode;
    std::string_view name;
    bool default_value;
};

// In bit order: entries[bitOf(m)].mode == m.
inline constexpr std::array<ModeInfo, mode_count> entries = {{
#define QUORVEL_MODE_INFO(bit, number, ansi, tag, on) {Mode::tag, #tag, on},
    QUORVEL_MODES(QUORVEL_MODE_INFO)
#undef QUORVEL_MODE_INFO
}};

// One bit per mode; bits 43 to 63 are always 0, whatever word it is built from.
class ModePacked {
public:
    static constexpr std::uint64_t used_bits = (std::uint64_t(1) << mode_count) - 1;

    constexpr ModePacked() = default;
    constexpr explicit ModePacked(std::uint64_t bits) : bits_(bits & used_bits) {}

    constexpr std::uint64_t bits() const { return bits_; }
    friend constexpr bool operator==(ModePacked, ModePacked) = default;

private:
    std::uint64_t bits_ = 0;
};

[[gnu::always_inline]] constexpr bool getPacked(ModePacked packed, Mode mode) { return (packed.bits() >> bitOf(mode)) & 1; }

[[gnu::always_inline]] constexpr void setPacked(ModePacked &packed, Mode mode, bool value) {
    std::uint64_t bit = std::uint64_t(1) << bitOf(mode);
    packed = ModePacked(value ? packed.bits() | bit : packed.bits() & ~bit);
}

// ANSI 12 and DEC 7, 25, 1007, 1035 and 1036 on. The engine interface creates every terminal
// with this set, and the saved set starts from it at creation and full reset.
inline constexpr ModePacked builtin_defaults{0x64002204};

constexpr ModePacked tableDefaults() {
    ModePacked packed;
    for (const ModeInfo &info : entries) setPacked(packed, info.mode, info.default_value);
    return packed;
}
static_assert(tableDefaults() == builtin_defaults, "the table's defaults and the built-in word disagree");

std::optional<Mode> modeFromInt(std::uint16_t number, bool ansi);

// A DECRPM reply: the mode as it was requested (known or not) and its state.
struct Report {
    enum class State : std::uint8_t {
        not_recognized = 0,
        set = 1,
        reset = 2,
        permanently_set = 3,
        permanently_reset = 4,
    };

    // ESC [ ? 65535 ; 4 $ y is the longest reply.
    static constexpr std::size_t max_len = 12;

    std::uint16_t number = 0;
    bool ansi = false;
    State state = State::not_recognized;

    // Writes ESC [ (? for DEC) number ; state $ y with one writer.writeAll(std::string_view)
    // call and returns what that call returns (the writer's error, if any).
    template <typename Writer>
    auto encode(Writer &writer) const {
        char buf[max_len];
        return writer.writeAll(std::string_view(buf, format(buf)));
    }

    // The reply's bytes into buf (at least max_len bytes); returns their count.
    std::size_t format(char *buf) const;
};

struct ModeState {
    ModePacked values = builtin_defaults;
    ModePacked saved = builtin_defaults;
    // `default` in the record's terms; the defaults a full reset restores.
    ModePacked default_ = builtin_defaults;

    static constexpr ModeState init(ModePacked defaults) { return {defaults, builtin_defaults, defaults}; }

    [[gnu::always_inline]] constexpr bool get(Mode mode) const { return getPacked(values, mode); }
    constexpr void set(Mode mode, bool value) { setPacked(values, mode, value); }

    // XTSAVE: the current bit into the saved set.
    constexpr void save(Mode mode) { setPacked(saved, mode, get(mode)); }
    // XTRESTORE: the saved bit into the current set; returns it so the caller can apply it.
    constexpr bool restore(Mode mode) {
        bool value = getPacked(saved, mode);
        set(mode, value);
        return value;
    }

    // Full reset: current from the defaults, the saved set back to the built-in word.
    constexpr void reset() {
        values = default_;
        saved = builtin_defaults;
    }

    Report getReport(std::uint16_t number, bool ansi) const;
};

} // namespace quorvel::modes

#undef QUORVEL_MODES
