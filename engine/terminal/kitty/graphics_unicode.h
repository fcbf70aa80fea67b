#pragma once

// Unicode placeholder cells of virtual image placements: a cell holding U+10EEEE names an image
// by its foreground colour and a placement by its underline colour, and the diacritics after it
// name the image row, column and the image id's high byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/log.h"
#include "terminal/style.h"

namespace quorvel::kitty::graphics_unicode {

inline constexpr std::uint32_t placeholder = 0x10EEEE;
inline constexpr std::size_t diacritic_count = 297;

// The number a row/column diacritic stands for, or none for any other code point.
std::optional<std::uint32_t> diacriticNumber(std::uint32_t cp);

// A code point in log lines: upper-case hexadecimal without leading zeros.
struct Hex {
    std::uint32_t value;
};
inline void put(log::Record &r, Hex h) {
    char digits[8];
    std::size_t n = 0;
    std::uint32_t v = h.value;
    do {
        digits[7 - n++] = "0123456789ABCDEF"[v & 15];
        v >>= 4;
    } while (v != 0);
    r.append(std::string_view(digits + 8 - n, n));
}

// One run of placeholder cells being gathered.
struct IncompletePlacement {
    std::uint32_t image_id = 0; // low 24 bits
    std::optional<std::uint32_t> placement_id;
    std::optional<std::uint32_t> row;
    std::optional<std::uint32_t> col;
    std::uint32_t width = 1;
    std::optional<std::uint8_t> high;

    static IncompletePlacement init(const style::Color &fg, const style::Color &underline,
                                    std::span<const std::uint32_t> graphemes);
    // Takes the next cell into the run when it continues it.
    bool append(const IncompletePlacement &next);
    std::uint32_t fullImageId() const;
};

} // namespace quorvel::kitty::graphics_unicode
