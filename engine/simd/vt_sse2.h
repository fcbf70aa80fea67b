#pragma once

// 16-byte blocks for the SSE2 path (the x86-64 baseline), shared with the AVX2 path's tail.
// Without a byte shuffle the block is decoded at every byte position in 16-bit lanes and the
// codepoints at character starts are then picked out one by one. Four-byte characters and
// malformed input go to the scalar decoder, so the blocks only ever prove a shortcut safe.

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "simd/vt_scalar.h"

namespace quorvel::simd::vt::detail {

QUORVEL_SIMD_INLINE unsigned maskOf(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

// Bytes >= k, unsigned.
QUORVEL_SIMD_INLINE __m128i atLeast(__m128i v, std::uint8_t k) {
    const __m128i kk = _mm_set1_epi8(static_cast<char>(k));
    return _mm_cmpeq_epi8(_mm_max_epu8(v, kk), v);
}

inline std::size_t findEscSse2(const std::uint8_t *in, std::size_t n) {
    const __m128i e = _mm_set1_epi8(esc);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const unsigned m = maskOf(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)), e));
        if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
    while (i < n && in[i] != esc) ++i;
    return i;
}

QUORVEL_SIMD_INLINE void widenAscii16(__m128i v, std::uint32_t *out) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(v, z);
    const __m128i hi = _mm_unpackhi_epi8(v, z);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 0), _mm_unpacklo_epi16(lo, z));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4), _mm_unpackhi_epi16(lo, z));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpacklo_epi16(hi, z));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 12), _mm_unpackhi_epi16(hi, z));
}

// For 8 byte positions in 16-bit lanes: b the byte there, n1 and n2 the next two. The value is
// the codepoint of the character that would start there (ASCII, 2 or 3 bytes).
QUORVEL_SIMD_INLINE __m128i bmpValues(__m128i b, __m128i n1, __m128i n2) {
    const __m128i low6 = _mm_set1_epi16(0x3F);
    const __m128i c1 = _mm_and_si128(n1, low6);
    const __m128i c2 = _mm_and_si128(n2, low6);
    const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, _mm_set1_epi16(0x1F)), 6), c1);
    // Shifting by 12 in a 16-bit lane keeps exactly the lead's four payload bits.
    const __m128i three = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(b, 12), _mm_slli_epi16(c1, 6)), c2);
    const __m128i is3 = _mm_cmpgt_epi16(b, _mm_set1_epi16(0xDF));
    const __m128i is_multi = _mm_cmpgt_epi16(b, _mm_set1_epi16(0x7F));
    const __m128i multi = _mm_or_si128(_mm_and_si128(is3, three), _mm_andnot_si128(is3, two));
    return _mm_or_si128(_mm_and_si128(is_multi, multi), _mm_andnot_si128(is_multi, b));
}

// What a vector block made of its bytes.
struct BlockResult {
    unsigned consumed; // bytes decoded from the block's start
    unsigned written;  // codepoints
    bool broken;       // malformed input met: the scalar decoder takes the whole block
};

// Decodes the well-formed characters of one to three bytes from the block's start up to the
// first byte the block does not handle (a four-byte lead, C0, C1, F5-FF) and before a last
// character that runs past that point or past the block. Every other malformed byte makes
// the block `broken`.
QUORVEL_SIMD_INLINE BlockResult decodeBmpBlock16(__m128i v, std::uint32_t *out) {
    const unsigned high = maskOf(v);
    const unsigned ge_c0 = maskOf(atLeast(v, 0xC0));
    const unsigned ge_c2 = maskOf(atLeast(v, 0xC2));
    const unsigned ge_e0 = maskOf(atLeast(v, 0xE0));
    const unsigned ge_f0 = maskOf(atLeast(v, 0xF0));
    const unsigned unhandled = ge_f0 | (ge_c0 & ~ge_c2);
    const unsigned limit = unhandled != 0 ? static_cast<unsigned>(__builtin_ctz(unhandled)) : 16;

    const unsigned cont = high & ~ge_c0;
    unsigned lead3 = ge_e0 & ~ge_f0;
    unsigned lead2 = ge_c2 & ~ge_e0;
    unsigned len = limit;
    if (len >= 2 && (lead3 & (1u << (len - 2))) != 0)
        len -= 2;
    else if (len >= 1 && ((lead2 | lead3) & (1u << (len - 1))) != 0)
        len -= 1;
    const unsigned in_len = (1u << len) - 1;
    lead2 &= in_len;
    lead3 &= in_len;
    // Every continuation byte must belong to the lead before it and every lead must get its
    // continuations.
    const unsigned expected = ((lead2 | lead3) << 1) | (lead3 << 2);
    if ((cont & in_len) != expected) return {0, 0, true};

    const __m128i n1 = _mm_srli_si128(v, 1);
    const __m128i n2 = _mm_srli_si128(v, 2);
    const unsigned n1_ge_a0 = maskOf(atLeast(n1, 0xA0));
    const unsigned is_e0 = maskOf(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))));
    const unsigned is_ed = maskOf(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED))));
    // E0 80-9F is overlong, ED A0-BF a surrogate.
    if ((((is_e0 & ~n1_ge_a0) | (is_ed & n1_ge_a0)) & in_len) != 0) return {0, 0, true};
    if (len == 0) return {0, 0, false};

    const __m128i z = _mm_setzero_si128();
    alignas(16) std::uint16_t values[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(values),
                    bmpValues(_mm_unpacklo_epi8(v, z), _mm_unpacklo_epi8(n1, z), _mm_unpacklo_epi8(n2, z)));
    _mm_store_si128(reinterpret_cast<__m128i *>(values + 8),
                    bmpValues(_mm_unpackhi_epi8(v, z), _mm_unpackhi_epi8(n1, z), _mm_unpackhi_epi8(n2, z)));

    unsigned starts = ~cont & in_len;
    unsigned w = 0;
    while (starts != 0) {
        out[w++] = values[__builtin_ctz(starts)];
        starts &= starts - 1;
    }
    return {len, w, false};
}

// After a block that could not go on: the scalar decoder takes one character, or the whole
// block when it was broken. Returns false when a character was cut off by the end of input.
// A lead the block decoders leave to the scalar step: 0xF0-0xFF (4-byte leads and bytes that
// start nothing) and the overlong 0xC0, 0xC1. A block starting with one decodes nothing and
// reports it unbroken.
inline bool startsUnhandled(std::uint8_t b) { return b >= 0xF0 || (b & 0xFE) == 0xC0; }

// A well-formed four-byte character at `p` (its bytes are in the region) written as the
// scalar decoder writes it; false, with nothing written, for anything else.
inline bool decodeFourByte(const std::uint8_t *p, Cursor &at, std::uint32_t *out) {
    const std::uint8_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    if (b0 < 0xF0 || b0 > 0xF4) return false;
    const std::uint8_t lo = b0 == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || (b2 & 0xC0) != 0x80 || (b3 & 0xC0) != 0x80) return false;
    out[at.out++] = (std::uint32_t{b0 & 0x07u} << 18) | (std::uint32_t{b1 & 0x3Fu} << 12) |
                    (std::uint32_t{b2 & 0x3Fu} << 6) | (b3 & 0x3Fu);
    at.in += 4;
    return true;
}

inline bool scalarStep(const std::uint8_t *in, std::uint32_t *out, Cursor &at, std::size_t block, bool broken,
                       std::size_t end, bool esc_at_end) {
    return decodeScalar(in, out, at, at.in + (broken ? block : 1), end, esc_at_end);
}

// Decodes from `at` while at least 16 bytes of the region are left. Returns false when a
// character was cut off by the end of the input.
inline bool decodeBlocks16(const std::uint8_t *in, std::uint32_t *out, Cursor &at, std::size_t end,
                           bool esc_at_end) {
    while (end - at.in >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at.in));
        if (maskOf(v) == 0) {
            widenAscii16(v, out + at.out);
            at.in += 16;
            at.out += 16;
            continue;
        }
        if (startsUnhandled(in[at.in])) {
            if (!decodeFourByte(in + at.in, at, out) && !scalarStep(in, out, at, 16, false, end, esc_at_end))
                return false;
            continue;
        }
        const BlockResult r = decodeBmpBlock16(v, out + at.out);
        at.in += r.consumed;
        at.out += r.written;
        if (r.consumed == 0 && !scalarStep(in, out, at, 16, r.broken, end, esc_at_end)) return false;
    }
    return true;
}

} // namespace quorvel::simd::vt::detail

#endif
