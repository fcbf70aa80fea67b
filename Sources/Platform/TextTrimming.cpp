/*
 * Moves two offsets inward over white space and returns the view between them. Each step decodes
 * one character and tests it with isWhiteSpace; a malformed sequence counts as text and stops that
 * end. The result points into the caller's bytes, so it must not outlive them.
 */
#include "TextTrimming.h"

#include <cstdint>

namespace vesk {

namespace {

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the well-formed sequence at `text[at]` and its scalar, or 0 when malformed.
std::size_t decode(std::string_view text, std::size_t at, char32_t &scalar) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length;
    if (lead < 0x80) {
        scalar = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        scalar = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        scalar = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        scalar = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // E2 80 A8 goes 0x2, 0x80, 0x2028: each further byte adds six bits.
        scalar = scalar << 6 | (byte(at + i) & 0x3F);
    }
    return length;
}

} // namespace

std::string_view trimmingWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        std::size_t n = decode(text, begin, c);
        if (n == 0 || !isWhiteSpace(c)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t c;
        std::size_t n = decode(text, start, c);
        // The sequence must fill the gap exactly: in 20 80 the space decodes as one byte of two,
        // so the stray byte stays and trimming stops.
        if (n != end - start || !isWhiteSpace(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

} // namespace vesk
