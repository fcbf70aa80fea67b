#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::unicode::utf8 {

// A codepoint with a UTF-8 form: not a surrogate, not above U+10FFFF.
constexpr bool encodable(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// The UTF-8 bytes of an encodable codepoint into `out` (room for 4); returns their count.
constexpr std::size_t encode(std::uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

inline std::size_t encode(std::uint32_t cp, std::uint8_t *out) { return encode(cp, reinterpret_cast<char *>(out)); }

// As encode, with U+FFFD for a codepoint that has no UTF-8 form.
constexpr std::size_t encodeOrReplacement(std::uint32_t cp, char *out) {
    return encode(encodable(cp) ? cp : 0xFFFD, out);
}

} // namespace quorvel::unicode::utf8
