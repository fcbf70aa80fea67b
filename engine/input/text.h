#pragma once

// What the key encoders need to know about an event's text, found in one pass.

#include <cstddef>
#include <cstdint>
#include <span>

#include "simd/utf8_dfa.h"

namespace quorvel::input {

// Below 0x20 or DEL: the bytes and codepoints the encoders treat as controls.
constexpr bool isControl(std::uint32_t c) { return c < 0x20 || c == 0x7F; }

struct TextInfo {
    bool valid = true;          // well-formed UTF-8 (the empty text is)
    std::size_t codepoints = 0; // counted only when valid
    std::uint32_t first = 0;    // the first codepoint, when there is one
    bool has_control = false;   // a control codepoint among them

    // Exactly one byte, and it is a control.
    static bool oneControlByte(std::span<const std::uint8_t> text) { return text.size() == 1 && isControl(text[0]); }
};

inline TextInfo inspect(std::span<const std::uint8_t> text) {
    TextInfo info;
    std::uint8_t state = simd::utf8_dfa::accept;
    std::uint32_t cp = 0;
    for (std::uint8_t b : text) {
        simd::utf8_dfa::step(state, cp, b);
        if (state == simd::utf8_dfa::reject) {
            info.valid = false;
            return info;
        }
        if (state != simd::utf8_dfa::accept) continue;
        if (info.codepoints == 0) info.first = cp;
        ++info.codepoints;
        info.has_control = info.has_control || isControl(cp);
    }
    if (state != simd::utf8_dfa::accept) info.valid = false;
    return info;
}

// Calls f with each codepoint of text, which must be valid UTF-8.
template <typename F>
void forEachCodepoint(std::span<const std::uint8_t> text, F &&f) {
    std::uint8_t state = simd::utf8_dfa::accept;
    std::uint32_t cp = 0;
    for (std::uint8_t b : text)
        if (simd::utf8_dfa::step(state, cp, b) == simd::utf8_dfa::accept) f(cp);
}

} // namespace quorvel::input
