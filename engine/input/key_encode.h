#pragma once

// Key events to the bytes the child reads: the kitty keyboard protocol's forms while the
// program has turned on any of its flags, the legacy sequences otherwise. Encoding is a pure
// function of the event and the options and allocates nothing.

#include <cstdint>

#include "input/key.h"
#include "input/sink.h"

namespace quorvel::input::key_encode {

namespace kitty_flags {
inline constexpr std::uint8_t disambiguate = 1;
inline constexpr std::uint8_t report_events = 2;
inline constexpr std::uint8_t report_alternates = 4;
inline constexpr std::uint8_t report_all = 8;
inline constexpr std::uint8_t report_text = 16;
inline constexpr std::uint8_t mask = 0x1F;
} // namespace kitty_flags

// The terminal's keyboard state at the moment of the key, copied in by the host.
struct Options {
    bool cursor_key_application = false;     // DEC 1
    bool numeric_keypad_application = false; // DEC 66
    bool backarrow_sends_backspace = false;  // DEC 67
    bool numlock_keypad_override = false;    // DEC 1035
    bool modify_other_keys_2 = false;        // the program asked for modifyOtherKeys level 2
    std::uint8_t kitty_flags = 0;            // 5 bits

    friend bool operator==(const Options &, const Options &) = default;
};

// Either form, by the options' kitty flags.
void encode(const key::KeyEvent &event, const Options &options, Sink &out);
// The kitty forms (flags not zero).
void kitty(const key::KeyEvent &event, const Options &options, Sink &out);
// The legacy forms.
void legacy(const key::KeyEvent &event, const Options &options, Sink &out);

} // namespace quorvel::input::key_encode
