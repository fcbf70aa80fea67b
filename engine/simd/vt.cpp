/*
 * Decodes terminal input up to the next ESC into codepoints, and finds the first control among
 * codepoints already decoded. On x86-64 the choice between AVX2 and SSE2 is made at run time; on
 * other targets the entry points all run the scalar code. The scalar and SSE2 decoders first fix
 * where the text ends, then advance one cursor of bytes read and codepoints written, which becomes
 * the result.
 */
#include "simd/vt.h"

#include "lib/panic.h"
#include "simd/vt_scalar.h"
#include "simd/vt_sse2.h"

namespace quorvel::simd::vt {

namespace detail {
// Declared by hand, so the signatures must match the definitions. Those exist only on x86-64, as
// do the callers below.
DecodeResult decodeAvx2(const std::uint8_t *in, std::size_t n, std::uint32_t *out); // vt_avx2.cpp
// The codepoints before the first control among whole steps of 16; the rest is the caller's.
std::size_t findControlAvx2(const std::uint32_t *cp, std::size_t n);              // vt_avx2.cpp
}

DecodeResult utf8DecodeUntilControlSeqScalar(std::span<const std::uint8_t> input, CodepointBuffer output) {
    QUORVEL_ASSERT(input.size() <= max_input);
    const std::uint8_t *in = input.data();
    const std::size_t n = input.size();
    std::size_t end = 0;
    while (end < n && in[end] != detail::esc) ++end;

    detail::Cursor at{0, 0};
    // end < n says that an ESC, not the end of input, stops the text; this decides whether a cut
    // character becomes U+FFFD or stays unconsumed.
    detail::decodeScalar(in, output.data(), at, end, end, end < n);
    return {at.in, at.out};
}

namespace {
// Omits bits 0 to 4 and bit 7: 0x1B and 0x9B mask to 0, while 0x20, 0xA0 and 0x7F keep a bit, so
// DEL is not a control here.
constexpr std::uint32_t non_control_bits = 0xFFFFFF60;
}

std::size_t findControlScalar(std::span<const std::uint32_t> codepoints) {
    for (std::size_t i = 0; i < codepoints.size(); ++i)
        if ((codepoints[i] & non_control_bits) == 0) return i;
    return codepoints.size();
}

#if defined(__x86_64__)

std::size_t findControl(std::span<const std::uint32_t> codepoints) {
    const std::uint32_t *cp = codepoints.data();
    const std::size_t n = codepoints.size();
    const __m128i bits = _mm_set1_epi32(static_cast<int>(non_control_bits));
    const __m128i z = _mm_setzero_si128();
    std::size_t i = 0;
    if (n >= 16 && avx2Supported()) {
        i = detail::findControlAvx2(cp, n);
        // With no hit, i is n rounded down to a multiple of 16. A hit near the end falls through
        // too: with n = 40 and a control at 30, the loop below starts at 30 and finds it at once.
        if (i + 16 <= n) return i; // found inside
    }
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cp + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cp + i + 4));
        const __m128i ca = _mm_cmpeq_epi32(_mm_and_si128(a, bits), z);
        const __m128i cb = _mm_cmpeq_epi32(_mm_and_si128(b, bits), z);
        // 0 or -1 per lane survives the signed saturating packs: one mask bit per codepoint.
        const unsigned m = detail::maskOf(_mm_packs_epi16(_mm_packs_epi32(ca, cb), z));
        if (m != 0) return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
    return i + findControlScalar(codepoints.subspan(i));
}

DecodeResult utf8DecodeUntilControlSeqSse2(std::span<const std::uint8_t> input, CodepointBuffer output) {
    QUORVEL_ASSERT(input.size() <= max_input);
    const std::uint8_t *in = input.data();
    const std::size_t n = input.size();
    const std::size_t end = detail::findEscSse2(in, n);
    const bool esc_at_end = end < n;

    detail::Cursor at{0, 0};
    if (detail::decodeBlocks16(in, output.data(), at, end, esc_at_end))
        detail::decodeScalar(in, output.data(), at, end, end, esc_at_end);
    return {at.in, at.out};
}

bool avx2Supported() {
    // The CPU is queried on the first call only. popcnt is required as well because the AVX2
    // functions are compiled for both.
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
    }();
    return supported;
}

DecodeResult utf8DecodeUntilControlSeqAvx2(std::span<const std::uint8_t> input, CodepointBuffer output) {
    QUORVEL_ASSERT(input.size() <= max_input);
    QUORVEL_ASSERT(avx2Supported());
    return detail::decodeAvx2(input.data(), input.size(), output.data());
}

DecodeResult utf8DecodeUntilControlSeq(std::span<const std::uint8_t> input, CodepointBuffer output) {
    if (avx2Supported()) return utf8DecodeUntilControlSeqAvx2(input, output);
    return utf8DecodeUntilControlSeqSse2(input, output);
}

#else

// Elsewhere the vector paths are the reference itself.
std::size_t findControl(std::span<const std::uint32_t> codepoints) { return findControlScalar(codepoints); }
DecodeResult utf8DecodeUntilControlSeqSse2(std::span<const std::uint8_t> input, CodepointBuffer output) {
    return utf8DecodeUntilControlSeqScalar(input, output);
}
bool avx2Supported() { return false; }
// Callable here although avx2Supported() is false, since it runs no AVX2 code.
DecodeResult utf8DecodeUntilControlSeqAvx2(std::span<const std::uint8_t> input, CodepointBuffer output) {
    return utf8DecodeUntilControlSeqScalar(input, output);
}
DecodeResult utf8DecodeUntilControlSeq(std::span<const std::uint8_t> input, CodepointBuffer output) {
    return utf8DecodeUntilControlSeqScalar(input, output);
}

#endif

} // namespace quorvel::simd::vt
