#include "CoverageBlend.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {

void blendCoverageScalar(QRgb *target, const std::uint8_t *coverage, int width, QRgb premultiplied) {
    for (int x = 0; x < width; ++x) {
        const unsigned c = coverage[x];
        if (c == 0) continue;
        const QRgb source = byteMultiply(premultiplied, c);
        const unsigned a = qAlpha(source);
        if (a == 255) {
            target[x] = source;
        } else if (source != 0) {
            target[x] = source + byteMultiply(target[x], 255 - a);
        }
    }
}

#if defined(__SSE2__)

namespace {

// x * a / 255 in 16-bit lanes, rounded as byteMultiply: every intermediate fits 16 bits.
inline __m128i multiply(__m128i x, __m128i a) {
    const __m128i t = _mm_mullo_epi16(x, a);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(0x80)), 8);
}

// Two pixels (16-bit channels) of coverage `c` (each pixel's byte in all four lanes) over `d`.
// Coverage 0 multiplies the colour to 0 and the target by 255, which leaves it as it was, and
// an opaque tint multiplies the target by 0: the scalar version's shortcuts give the same.
inline __m128i blendTwo(__m128i color, __m128i c, __m128i d) {
    const __m128i source = multiply(color, c);
    __m128i alpha = _mm_shufflelo_epi16(source, _MM_SHUFFLE(3, 3, 3, 3));
    alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm_add_epi16(source, multiply(d, _mm_sub_epi16(_mm_set1_epi16(255), alpha)));
}

// Four pixels in place.
inline void blendFour(QRgb *target, std::uint32_t coverage4, __m128i color) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(coverage4)), zero);
    const __m128i c32 = _mm_unpacklo_epi16(c16, c16);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(target));
    const __m128i low = blendTwo(color, _mm_unpacklo_epi32(c32, c32), _mm_unpacklo_epi8(d, zero));
    const __m128i high = blendTwo(color, _mm_unpackhi_epi32(c32, c32), _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(target), _mm_packus_epi16(low, high));
}

} // namespace

void blendCoverage(QRgb *target, const std::uint8_t *coverage, int width, QRgb premultiplied) {
    const __m128i color = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(premultiplied)), _mm_setzero_si128());
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        std::uint32_t c;
        std::memcpy(&c, coverage + x, 4);
        if (c == 0) continue; // nothing to blend
        blendFour(target + x, c, color);
    }
    // The last one to three pixels one by one: a vector step would reach past the row.
    if (x < width) blendCoverageScalar(target + x, coverage + x, width - x, premultiplied);
}

#else

void blendCoverage(QRgb *target, const std::uint8_t *coverage, int width, QRgb premultiplied) {
    blendCoverageScalar(target, coverage, width, premultiplied);
}

#endif

} // namespace vesk
