/*
 * Validates text by running its bytes through a UTF-8 state machine and giving each finished code
 * point to a predicate, the one thing in which the two public checks differ.
 */
#include "terminal/osc/encoding.h"

#include <cstdint>

#include "simd/utf8_dfa.h"

namespace quorvel::osc::encoding {

namespace {

template <typename Check>
bool decodes(std::string_view bytes, Check check) {
    std::uint8_t state = simd::utf8_dfa::accept;
    std::uint32_t codepoint = 0;
    for (const char c : bytes) {
        const std::uint8_t next = simd::utf8_dfa::step(state, codepoint, static_cast<std::uint8_t>(c));
        if (next == simd::utf8_dfa::reject) return false;
        if (next == simd::utf8_dfa::accept && !check(codepoint)) return false;
    }
    // A string that ends inside a multi-byte sequence is refused; an empty one passes.
    return state == simd::utf8_dfa::accept;
}

} // namespace

bool isValidUtf8(std::string_view bytes) {
    return decodes(bytes, [](std::uint32_t) { return true; });
}

bool isSafeUtf8(std::string_view bytes) {
    return decodes(bytes, [](std::uint32_t c) { return !(c < 0x20 || (c >= 0x7F && c <= 0x9F)); });
}

} // namespace quorvel::osc::encoding
