/*
 * Measures the leading run of bytes from 0x20 to 0x7F, once byte by byte and once with SSE2 blocks
 * of 32 and then 16 bytes, finishing the tail singly. Both functions give the same answer, so a
 * change to the stopping rule must be made in each.
 */
#include "terminal/stream_text/ascii_run.h"

#include <emmintrin.h>

#include <bit>

namespace quorvel::stream::detail {

std::size_t asciiRunLengthScalar(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] < 0x80) ++i;
    return i < bytes.size() && bytes[i] >= 0x80 ? 0 : i;
}

std::size_t asciiRunLength(std::span<const std::uint8_t> bytes) {
    const std::uint8_t *p = bytes.data();
    const std::size_t n = bytes.size();
    // Signed, bytes from 0x80 are negative: one compare stops at controls and high bytes alike.
    const __m128i space = _mm_set1_epi8(0x20);
    const auto stops = [&](std::size_t at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, space)));
    };
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // The second block's mask fills the upper 16 bits, so the lowest set bit is the earliest
        // stopping byte: a newline at i + 20 sets bit 20 and moves i there.
        const unsigned m = stops(i) | stops(i + 16) << 16;
        if (m != 0) {
            i += static_cast<std::size_t>(std::countr_zero(m));
            return p[i] >= 0x80 ? 0 : i;
        }
    }
    for (; i + 16 <= n; i += 16) {
        if (const unsigned m = stops(i); m != 0) {
            i += static_cast<std::size_t>(std::countr_zero(m));
            return p[i] >= 0x80 ? 0 : i;
        }
    }
    while (i < n && p[i] >= 0x20 && p[i] < 0x80) ++i;
    return i < n && p[i] >= 0x80 ? 0 : i;
}

} // namespace quorvel::stream::detail
