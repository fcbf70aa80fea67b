#pragma once

// The fixed sequences of the legacy key encoding, and the control byte of each character typed
// with Ctrl. Both are built at compile time; a key press only walks its own few entries.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "input/key.h"

namespace quorvel::input::legacy_table {

// ESC [ 27 ; 16 ; 127 ~ is the longest sequence.
inline constexpr std::size_t max_sequence = 12;

struct Bytes {
    std::array<std::uint8_t, max_sequence> data{};
    std::uint8_t len = 0;

    constexpr std::span<const std::uint8_t> view() const { return {data.data(), len}; }
};

// A condition on a mode: any state, only off, only on.
enum class When : std::uint8_t { any = 0, off = 1, on = 2 };

struct Entry {
    Bytes sequence;
    std::optional<Bytes> alt_sequence; // written instead while DEC 67 is on
    std::uint16_t mods = 0;            // shift, ctrl, alt, super; 0 for the plain entry
    bool empty_matches_any = false;    // a plain entry that also matches any held modifiers
    When cursor = When::any;           // on: cursor keys in application mode
    When keypad = When::any;           // on: keypad in application mode
    When modify_other_keys = When::any; // on: modifyOtherKeys level 2
};

// The entries of one key, in the order they are tried.
std::span<const Entry> entries(key::Key key);

// The control byte for a character 0x20 to 0x7E typed with Ctrl, or none.
std::optional<std::uint8_t> controlChar(std::uint32_t ch);

// The xterm modifier parameter: 1 + shift + 2 alt + 4 ctrl + 8 super.
constexpr std::uint32_t modifierParam(std::uint16_t m) {
    return 1 + ((m & key::mods::shift) ? 1 : 0) + ((m & key::mods::alt) ? 2 : 0) + ((m & key::mods::ctrl) ? 4 : 0) +
           ((m & key::mods::super) ? 8 : 0);
}

} // namespace quorvel::input::legacy_table
