#pragma once

// Glyph outlines in the glyf layout, built byte by byte and base64 encoded.

#include <cstdint>
#include <string>
#include <vector>

#include "simd/base64.h"

namespace vesk::test {

struct Glyf {
    std::vector<std::uint8_t> bytes;

    Glyf &u8(std::uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Glyf &u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v)); }
    // numberOfContours and a zero bounding box.
    static Glyf header(std::int16_t contours) {
        Glyf g;
        g.u16(static_cast<std::uint16_t>(contours));
        for (int i = 0; i < 4; ++i) g.u16(0);
        return g;
    }
    std::string base64() const {
        std::string out(quorvel::simd::base64::encodedSize(bytes.size()), '\0');
        quorvel::simd::base64::encode(bytes, out);
        return out;
    }
};

// One contour of `points` on-curve points, each moving by +1 in x and y.
inline Glyf contour(std::size_t points) {
    Glyf g = Glyf::header(1);
    g.u16(static_cast<std::uint16_t>(points - 1)).u16(0);
    for (std::size_t i = 0; i < points; ++i) g.u8(0x37);
    for (std::size_t i = 0; i < 2 * points; ++i) g.u8(1);
    return g;
}

// The triangle of three short positive steps of (10, 20).
inline Glyf triangle() {
    Glyf g = Glyf::header(1);
    g.u16(2).u16(0).u8(0x37).u8(0x37).u8(0x37).u8(10).u8(10).u8(10).u8(20).u8(20).u8(20);
    return g;
}

} // namespace vesk::test
