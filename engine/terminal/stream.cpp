#include "terminal/stream.h"

#include <emmintrin.h>

#include <bit>

namespace quorvel::stream {

// --- Once-only table -------------------------------------------------------------------------

namespace {

constexpr std::uint32_t empty_slot = 0xFFFFFFFF;

std::atomic<std::uint32_t> g_seen[unsupported_once_slots] = {
    empty_slot, empty_slot, empty_slot, empty_slot, empty_slot, empty_slot, empty_slot, empty_slot,
    empty_slot, empty_slot, empty_slot, empty_slot, empty_slot, empty_slot, empty_slot, empty_slot,
};

} // namespace

bool claimUnsupportedOnce(std::uint16_t key) {
    for (std::atomic<std::uint32_t> &slot : g_seen) {
        std::uint32_t seen = slot.load(std::memory_order_acquire);
        if (seen == key) return false;
        if (seen != empty_slot) continue;
        if (slot.compare_exchange_strong(seen, key, std::memory_order_acq_rel)) return true;
        // Another caller filled the slot first: with this key it has written the message.
        if (seen == key) return false;
    }
    return false;
}

void resetUnsupportedOnce() {
    for (std::atomic<std::uint32_t> &slot : g_seen) slot.store(empty_slot, std::memory_order_release);
}

// --- Bulk scans ------------------------------------------------------------------------------
// SSE2 is the x86-64 baseline, so these need no dispatch. Each 16-byte block gives a bit mask
// of the bytes that stop the run; the tail goes to the scalar twin.

namespace detail {

std::size_t oscRunLengthScalar(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] >= 0x20) ++i;
    return i;
}

std::size_t oscRunLength(std::span<const std::uint8_t> bytes) {
    const std::uint8_t *p = bytes.data();
    const std::size_t n = bytes.size();
    const __m128i high_three = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // Below 0x20 exactly when none of the top three bits is set.
        const __m128i stops = _mm_cmpeq_epi8(_mm_and_si128(block, high_three), zero);
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
    return i + oscRunLengthScalar(bytes.subspan(i));
}

std::size_t apcRunLengthScalar(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    for (; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        if (b == 0x1B || b == 0x18 || b == 0x1A || b >= 0x80) break;
    }
    return i;
}

std::size_t apcRunLength(std::span<const std::uint8_t> bytes) {
    const std::uint8_t *p = bytes.data();
    const std::size_t n = bytes.size();
    const __m128i esc = _mm_set1_epi8(0x1B);
    const __m128i can = _mm_set1_epi8(0x18);
    const __m128i sub = _mm_set1_epi8(0x1A);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i controls = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, esc), _mm_cmpeq_epi8(block, can)),
                                              _mm_cmpeq_epi8(block, sub));
        // The movemask of the block itself is the set of bytes from 0x80.
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(controls) | _mm_movemask_epi8(block));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
    return i + apcRunLengthScalar(bytes.subspan(i));
}

std::size_t shortAsciiRunScalar(std::span<const std::uint8_t> bytes, std::uint32_t *out) {
    const std::size_t limit = std::min<std::size_t>(bytes.size(), 16);
    std::size_t j = 0;
    while (j < limit && bytes[j] >= 0x20 && bytes[j] < 0x80) ++j;
    if (j == bytes.size() || (j < limit && bytes[j] < 0x20)) {
        for (std::size_t k = 0; k < j; ++k) out[k] = bytes[k];
        return j;
    }
    return 0;
}

std::size_t dcsRunLengthScalar(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    for (; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        if (b == 0x1B || b == 0x18 || b == 0x1A || b == 0x7F) break;
    }
    return i;
}

std::size_t dcsRunLength(std::span<const std::uint8_t> bytes) {
    const std::uint8_t *p = bytes.data();
    const std::size_t n = bytes.size();
    const __m128i esc = _mm_set1_epi8(0x1B);
    const __m128i can = _mm_set1_epi8(0x18);
    const __m128i sub = _mm_set1_epi8(0x1A);
    const __m128i del = _mm_set1_epi8(0x7F);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, esc), _mm_cmpeq_epi8(block, can)),
                                           _mm_or_si128(_mm_cmpeq_epi8(block, sub), _mm_cmpeq_epi8(block, del)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
    return i + dcsRunLengthScalar(bytes.subspan(i));
}

} // namespace detail

} // namespace quorvel::stream
