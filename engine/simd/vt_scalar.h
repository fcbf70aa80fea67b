#pragma once

// The one-character decoder every path of vt.cpp falls back to, so the vector paths only ever
// take shortcuts for input whose result they can prove equal to this.

#include <cstddef>
#include <cstdint>

// The hot helpers are forced inline: as inline functions of a position-independent library
// they would otherwise be called through the PLT once per character or block.
#define QUORVEL_SIMD_INLINE [[gnu::always_inline]] inline

namespace quorvel::simd::vt::detail {

inline constexpr std::uint32_t replacement = 0xFFFD;
inline constexpr std::uint8_t esc = 0x1B;

struct Decoded {
    std::uint32_t codepoint;
    std::uint32_t length; // 0: a valid prefix cut off by the end of the input, left for the caller
};

// The character starting at in[i] of a region that ends at `end`; `esc_at_end` tells whether
// an ESC (rather than the end of input) ends the region.
QUORVEL_SIMD_INLINE Decoded decodeOne(const std::uint8_t *in, std::size_t i, std::size_t end, bool esc_at_end) {
    const std::uint8_t lead = in[i];
    if (lead < 0x80) return {lead, 1};

    std::uint32_t need;
    std::uint32_t codepoint;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        codepoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        codepoint = lead & 0x0Fu;
        if (lead == 0xE0) lo = 0xA0; // overlong below U+0800
        if (lead == 0xED) hi = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        codepoint = lead & 0x07u;
        if (lead == 0xF0) lo = 0x90; // overlong below U+10000
        if (lead == 0xF4) hi = 0x8F; // above U+10FFFF
    } else {
        return {replacement, 1}; // can never start a character
    }

    for (std::uint32_t k = 1; k <= need; ++k) {
        if (i + k == end) return esc_at_end ? Decoded{replacement, k} : Decoded{0, 0};
        const std::uint8_t c = in[i + k];
        if (c < lo || c > hi) return {replacement, k}; // c is looked at again as a new start
        codepoint = (codepoint << 6) | (c & 0x3Fu);
        lo = 0x80;
        hi = 0xBF;
    }
    return {codepoint, need + 1};
}

struct Cursor {
    std::size_t in;
    std::size_t out;
};

// Decodes whole characters while at.in < stop (they may run past `stop` up to `end`). Returns
// false when a character was cut off by the end of the input.
inline bool decodeScalar(const std::uint8_t *in, std::uint32_t *out, Cursor &at, std::size_t stop,
                         std::size_t end, bool esc_at_end) {
    while (at.in < stop) {
        const Decoded d = decodeOne(in, at.in, end, esc_at_end);
        if (d.length == 0) return false;
        out[at.out++] = d.codepoint;
        at.in += d.length;
    }
    return true;
}

} // namespace quorvel::simd::vt::detail
