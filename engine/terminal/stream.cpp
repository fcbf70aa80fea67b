#include "terminal/stream.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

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

std::size_t csiParamsScalar(std::span<const std::uint8_t> bytes, Parser &parser) {
    // The running values stay in registers and are written back once.
    std::uint16_t acc = parser.param_acc;
    std::uint8_t len = parser.params_len;
    bool has_digits = parser.param_has_digits;
    std::size_t i = 0;
    for (; i < bytes.size(); ++i) {
        const std::uint8_t byte = bytes[i];
        const unsigned digit = static_cast<unsigned>(byte) - '0';
        if (digit <= 9) {
            if (len < Parser::max_params) {
                // acc * 10 + digit never passes 655,359, and clamping once gives the same value
                // as saturating after the multiply and again after the add.
                const std::uint32_t next = std::uint32_t{acc} * 10 + digit;
                acc = static_cast<std::uint16_t>(std::min<std::uint32_t>(next, Parser::max_param_value));
                has_digits = true;
            }
            continue;
        }
        if (byte == ';' || byte == ':') {
            if (len < Parser::max_params) {
                parser.params[len] = acc;
                if (byte == ':') parser.params_sep.set(len);
                ++len;
                acc = 0;
                has_digits = false;
            }
            continue;
        }
        break;
    }
    parser.param_acc = acc;
    parser.params_len = len;
    parser.param_has_digits = has_digits;
    return i;
}

namespace {

constexpr std::uint32_t powers_of_ten[] = {1, 10, 100, 1000, 10000};

} // namespace

std::size_t csiParamsBlock(std::span<const std::uint8_t> bytes, Parser &parser) {
    // 32 bytes are classified, and a number starting among them is read as 4 bytes.
    if (bytes.size() < 36) return csi_params_refused;
    const std::uint8_t *p = bytes.data();
    const CsiParamMasks first = csiParamMasks(p);
    std::uint32_t digits = first.digits, in_list = first.in_list, colons = first.colons;
    // The second 16 bytes only when the list goes on past the first.
    if (in_list == 0xFFFF) {
        const CsiParamMasks more = csiParamMasks(p + 16);
        digits |= more.digits << 16;
        in_list |= more.in_list << 16;
        colons |= more.colons << 16;
    }
    if (in_list == 0xFFFFFFFFu) return csi_params_refused;
    const unsigned end = static_cast<unsigned>(std::countr_zero(~in_list));
    if (p[end] < 0x40 || p[end] > 0x7E) return csi_params_refused;
    const std::uint32_t before = (std::uint32_t{1} << end) - 1;
    digits &= before;
    std::uint32_t separators = in_list & before & ~digits;
    // The byte walk marks colon-ended numbers; they are rare outside a few SGR forms. Five digits
    // in a row may saturate, and a full slot list drops what follows.
    if ((colons & before) != 0) return csi_params_refused;
    if ((digits & (digits >> 1) & (digits >> 2) & (digits >> 3) & (digits >> 4)) != 0) return csi_params_refused;
    if (parser.params_len + end >= Parser::max_params &&
        parser.params_len + static_cast<std::size_t>(std::popcount(separators)) >= Parser::max_params)
        return csi_params_refused;

    // Every number ends at a separator or at the final byte; the first continues the running
    // value.
    std::uint32_t ends = separators | (std::uint32_t{1} << end);
    unsigned to = static_cast<unsigned>(std::countr_zero(ends));
    ends &= ends - 1;
    std::uint32_t acc = parser.param_acc;
    bool has_digits = parser.param_has_digits;
    if (to > 0) {
        acc = std::min<std::uint32_t>(acc * powers_of_ten[to] + digitsValue(p, to), Parser::max_param_value);
        has_digits = true;
    }
    std::uint16_t *out = parser.params.data() + parser.params_len;
    if (separators != 0) {
        while (ends != 0) {
            *out++ = static_cast<std::uint16_t>(acc);
            const unsigned from = to + 1;
            to = static_cast<unsigned>(std::countr_zero(ends));
            ends &= ends - 1;
            acc = digitsValue(p + from, to - from);
        }
        has_digits = (digits >> (end - 1)) & 1; // the last number's last byte
    }
    parser.param_acc = static_cast<std::uint16_t>(acc);
    parser.params_len = static_cast<std::uint8_t>(out - parser.params.data());
    parser.param_has_digits = has_digits;
    return end;
}

} // namespace detail

} // namespace quorvel::stream
