#pragma once

// The byte-at-a-time UTF-8 decoder: the published flexible and economical DFA. Byte classes
// keep the transition table at 9 states x 12 classes; states are multiples of 12 so that
// state + class indexes the table without a multiply. It accepts exactly the well-formed
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF.
//
// The stream keeps `state` and `codepoint` between chunks and writes, so a character cut by
// a chunk edge is finished by the bytes that come later.

#include <array>
#include <cstdint>

namespace quorvel::simd::utf8_dfa {

inline constexpr std::uint8_t accept = 0;
inline constexpr std::uint8_t reject = 12;

inline constexpr std::uint32_t replacement = 0xFFFD;

// 0x00-0x7F: 0; 0x80-0x8F: 1; 0x90-0x9F: 9; 0xA0-0xBF: 7; 0xC0, 0xC1: 8; 0xC2-0xDF: 2;
// 0xE0: 10; 0xE1-0xEC, 0xEE, 0xEF: 3; 0xED: 4; 0xF0: 11; 0xF1-0xF3: 6; 0xF4: 5; 0xF5-0xFF: 8.
inline constexpr std::array<std::uint8_t, 256> classes = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,  9,
    7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,
    8,  8,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,
    10, 3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  4,  3,  3,  11, 6,  6,  6,  5,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,
};

static_assert(classes[0x7F] == 0 && classes[0x80] == 1 && classes[0xC2] == 2 && classes[0xED] == 4 &&
              classes[0xF4] == 5 && classes[0xFF] == 8);

// Row per state (0 accept, 12 reject, 24 one continuation left, 36 two left, 48 after E0,
// 60 after ED, 72 after F0, 84 three left, 96 after F4); column per class.
inline constexpr std::array<std::uint8_t, 108> transitions = {
    0,  12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72, //
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, //
    12, 0,  12, 12, 12, 12, 12, 0,  12, 0,  12, 12, //
    12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12, //
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, //
    12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12, //
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12, //
    12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12, //
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, //
};

// One byte: gathers its bits into `codepoint` and returns the new state. On accept the
// codepoint is complete; on reject the caller prints U+FFFD, zeroes both and feeds the same
// byte again from state 0.
constexpr std::uint8_t step(std::uint8_t &state, std::uint32_t &codepoint, std::uint8_t byte) {
    const std::uint8_t cls = classes[byte];
    if (state != accept)
        codepoint = ((codepoint << 6) | (byte & 0x3Fu)) & 0x1FFFFFu;
    else
        codepoint = (0xFFu >> cls) & byte;
    state = transitions[state + cls];
    return state;
}

// One byte of text with the broken-input rule: each maximal broken part gives one U+FFFD.
// `emit` gets every finished codepoint in order (controls included; the caller decides what
// they do). A byte that breaks a pending character is looked at again as a new start; a
// byte rejected from state 0 can never start a character and is answered only once.
template <typename Emit>
constexpr void feed(std::uint8_t &state, std::uint32_t &codepoint, std::uint8_t byte, Emit &&emit) {
    const bool inside = state != accept;
    step(state, codepoint, byte);
    if (state == reject) {
        state = accept;
        codepoint = 0;
        emit(replacement);
        if (!inside) return;
        step(state, codepoint, byte);
        if (state == reject) {
            state = accept;
            codepoint = 0;
            emit(replacement);
            return;
        }
    }
    if (state == accept) {
        const std::uint32_t complete = codepoint;
        codepoint = 0;
        emit(complete);
    }
}

} // namespace quorvel::simd::utf8_dfa
