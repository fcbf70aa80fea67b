// The AVX2 path: the SSE2 block logic on 32 bytes, four-byte characters included. Compiled for
// AVX2 function by function and called only after the CPU was found to support it.

#if defined(__x86_64__)

#include <immintrin.h>

#include "simd/vt.h"
#include "simd/vt_scalar.h"
#include "simd/vt_sse2.h"

#define QUORVEL_AVX2 __attribute__((target("avx2,popcnt")))

namespace quorvel::simd::vt::detail {
namespace {

// Byte shuffles that move the 16-bit lanes chosen by an 8-bit mask to the front, in order:
// the codepoints at character starts are packed 8 positions per lookup (4 KiB of table).
struct PackTable {
    alignas(16) std::uint8_t shuffle[256][16];
};

constexpr PackTable buildPackTable() {
    PackTable t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned k = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if ((m & (1u << lane)) == 0) continue;
            t.shuffle[m][2 * k] = static_cast<std::uint8_t>(2 * lane);
            t.shuffle[m][2 * k + 1] = static_cast<std::uint8_t>(2 * lane + 1);
            ++k;
        }
        for (unsigned b = 2 * k; b < 16; ++b) t.shuffle[m][b] = 0x80; // zero
    }
    return t;
}

constexpr PackTable pack_table = buildPackTable();

// Writes the lanes of `values` chosen by `mask` as codepoints; may write up to 8 entries.
QUORVEL_AVX2 inline unsigned pack8(__m128i values, unsigned mask, std::uint32_t *out) {
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i *>(pack_table.shuffle[mask]));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_cvtepu16_epi32(_mm_shuffle_epi8(values, shuffle)));
    return static_cast<unsigned>(__builtin_popcount(mask));
}

QUORVEL_SIMD_INLINE QUORVEL_AVX2 std::uint32_t maskOf32(__m256i v) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(v)); }

QUORVEL_SIMD_INLINE QUORVEL_AVX2 __m256i atLeast32(__m256i v, std::uint8_t k) {
    const __m256i kk = _mm256_set1_epi8(static_cast<char>(k));
    return _mm256_cmpeq_epi8(_mm256_max_epu8(v, kk), v);
}

QUORVEL_AVX2 std::size_t findEscAvx2(const std::uint8_t *in, std::size_t n) {
    const __m256i e = _mm256_set1_epi8(esc);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const std::uint32_t m =
            maskOf32(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i)), e));
        if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
    return i + findEscSse2(in + i, n - i);
}

QUORVEL_SIMD_INLINE QUORVEL_AVX2 void widenAscii32(const std::uint8_t *in, std::uint32_t *out) {
    for (int k = 0; k < 4; ++k) {
        const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + 8 * k));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * k), _mm256_cvtepu8_epi32(eight));
    }
}

QUORVEL_SIMD_INLINE QUORVEL_AVX2 __m256i bmpValues32(__m128i b8, __m128i n18, __m128i n28) {
    const __m256i b = _mm256_cvtepu8_epi16(b8);
    const __m256i low6 = _mm256_set1_epi16(0x3F);
    const __m256i c1 = _mm256_and_si256(_mm256_cvtepu8_epi16(n18), low6);
    const __m256i c2 = _mm256_and_si256(_mm256_cvtepu8_epi16(n28), low6);
    const __m256i two = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b, _mm256_set1_epi16(0x1F)), 6), c1);
    const __m256i three =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(b, 12), _mm256_slli_epi16(c1, 6)), c2);
    const __m256i is3 = _mm256_cmpgt_epi16(b, _mm256_set1_epi16(0xDF));
    const __m256i is_multi = _mm256_cmpgt_epi16(b, _mm256_set1_epi16(0x7F));
    const __m256i multi = _mm256_blendv_epi8(two, three, is3);
    return _mm256_blendv_epi8(b, multi, is_multi);
}

// As decodeBmpBlock16, on 32 bytes, with four-byte characters decoded in the block too: the
// 16-bit lanes cannot hold them, so each is written over its packed place from its bytes
// (emoji between CJK text would otherwise end a block each). `in` holds the block's bytes.
QUORVEL_SIMD_INLINE QUORVEL_AVX2 BlockResult decodeBlock32(__m256i v, const std::uint8_t *in, std::uint32_t *out) {
    const std::uint32_t high = maskOf32(v);
    const std::uint32_t ge_c0 = maskOf32(atLeast32(v, 0xC0));
    const std::uint32_t ge_c2 = maskOf32(atLeast32(v, 0xC2));
    const std::uint32_t ge_e0 = maskOf32(atLeast32(v, 0xE0));
    const std::uint32_t ge_f0 = maskOf32(atLeast32(v, 0xF0));
    const std::uint32_t ge_f5 = maskOf32(atLeast32(v, 0xF5));
    const std::uint32_t unhandled = ge_f5 | (ge_c0 & ~ge_c2);
    const unsigned limit = unhandled != 0 ? static_cast<unsigned>(__builtin_ctz(unhandled)) : 32;

    const std::uint32_t cont = high & ~ge_c0;
    std::uint32_t lead4 = ge_f0 & ~ge_f5;
    std::uint32_t lead3 = ge_e0 & ~ge_f0;
    std::uint32_t lead2 = ge_c2 & ~ge_e0;
    // A last character that runs past the limit is left for the next block or the scalar step.
    unsigned len = limit;
    if (len >= 3 && (lead4 & (1u << (len - 3))) != 0)
        len -= 3;
    else if (len >= 2 && ((lead3 | lead4) & (1u << (len - 2))) != 0)
        len -= 2;
    else if (len >= 1 && ((lead2 | lead3 | lead4) & (1u << (len - 1))) != 0)
        len -= 1;
    const std::uint32_t in_len = static_cast<std::uint32_t>((std::uint64_t{1} << len) - 1);
    lead2 &= in_len;
    lead3 &= in_len;
    lead4 &= in_len;
    const std::uint32_t expected = ((lead2 | lead3 | lead4) << 1) | ((lead3 | lead4) << 2) | (lead4 << 3);
    if ((cont & in_len) != expected) return {0, 0, true};

    // Byte shifts across the two 128-bit lanes.
    const __m256i upper = _mm256_permute2x128_si256(v, v, 0x81);
    const __m256i n1 = _mm256_alignr_epi8(upper, v, 1);
    const __m256i n2 = _mm256_alignr_epi8(upper, v, 2);
    const std::uint32_t n1_ge_a0 = maskOf32(atLeast32(n1, 0xA0));
    const std::uint32_t n1_ge_90 = maskOf32(atLeast32(n1, 0x90));
    const std::uint32_t is_e0 = maskOf32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xE0))));
    const std::uint32_t is_ed = maskOf32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xED))));
    const std::uint32_t is_f0 = maskOf32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xF0))));
    const std::uint32_t is_f4 = maskOf32(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xF4))));
    // E0 80-9F and F0 80-8F are overlong, ED A0-BF a surrogate, F4 90-BF beyond U+10FFFF.
    const std::uint32_t bad_second =
        (is_e0 & ~n1_ge_a0) | (is_ed & n1_ge_a0) | (is_f0 & ~n1_ge_90) | (is_f4 & n1_ge_90);
    if ((bad_second & in_len) != 0) return {0, 0, true};
    if (len == 0) return {0, 0, false};

    const __m256i first = bmpValues32(_mm256_castsi256_si128(v), _mm256_castsi256_si128(n1), _mm256_castsi256_si128(n2));
    const __m256i second = bmpValues32(_mm256_extracti128_si256(v, 1), _mm256_extracti128_si256(n1, 1),
                                       _mm256_extracti128_si256(n2, 1));
    // Each pack writes a full 8 entries; position p yields at most one codepoint, so the
    // writes stay within the 32 entries this block may use.
    const std::uint32_t starts = ~cont & in_len;
    unsigned w = pack8(_mm256_castsi256_si128(first), starts & 0xFF, out);
    w += pack8(_mm256_extracti128_si256(first, 1), (starts >> 8) & 0xFF, out + w);
    w += pack8(_mm256_castsi256_si128(second), (starts >> 16) & 0xFF, out + w);
    w += pack8(_mm256_extracti128_si256(second, 1), starts >> 24, out + w);
    for (std::uint32_t m = lead4; m != 0; m &= m - 1) {
        const unsigned p = static_cast<unsigned>(__builtin_ctz(m));
        const std::uint8_t *q = in + p;
        out[__builtin_popcount(starts & ((1u << p) - 1))] = (std::uint32_t{q[0] & 0x07u} << 18) |
                                                           (std::uint32_t{q[1] & 0x3Fu} << 12) |
                                                           (std::uint32_t{q[2] & 0x3Fu} << 6) | (q[3] & 0x3Fu);
    }
    return {len, w, false};
}

} // namespace

// findControl's scan at 16 codepoints a step; the rest as the SSE2 path does it.
QUORVEL_AVX2 std::size_t findControlAvx2(const std::uint32_t *cp, std::size_t n) {
    const __m256i bits = _mm256_set1_epi32(static_cast<int>(0xFFFFFF60u));
    const __m256i z = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cp + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cp + i + 8));
        const __m256i ca = _mm256_cmpeq_epi32(_mm256_and_si256(a, bits), z);
        const __m256i cb = _mm256_cmpeq_epi32(_mm256_and_si256(b, bits), z);
        const unsigned m = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(ca))) |
                           (static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(cb))) << 8);
        if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
    return i;
}

QUORVEL_AVX2 DecodeResult decodeAvx2(const std::uint8_t *in, std::size_t n, std::uint32_t *out) {
    const std::size_t end = findEscAvx2(in, n);
    const bool esc_at_end = end < n;

    Cursor at{0, 0};
    while (end - at.in >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + at.in));
        if (maskOf32(v) == 0) {
            widenAscii32(in + at.in, out + at.out);
            at.in += 32;
            at.out += 32;
            continue;
        }
        const BlockResult r = decodeBlock32(v, in + at.in, out + at.out);
        at.in += r.consumed;
        at.out += r.written;
        if (r.consumed == 0 && !scalarStep(in, out, at, 32, r.broken, end, esc_at_end)) return {at.in, at.out};
    }
    if (decodeBlocks16(in, out, at, end, esc_at_end)) decodeScalar(in, out, at, end, end, esc_at_end);
    return {at.in, at.out};
}

} // namespace quorvel::simd::vt::detail

#endif
