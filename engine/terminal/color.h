#pragma once

#include <cstdint>

namespace quorvel::color {

// A 24-bit colour. Three bytes, no padding: styles and cell words pack it byte by byte.
struct RGB {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend bool operator==(const RGB &, const RGB &) = default;
};
static_assert(sizeof(RGB) == 3);

} // namespace quorvel::color
