#pragma once

// How a registered glyph is sized and aligned within its cells, from the size, align and pad
// options of the registration. Nothing in the engine reads it; it is kept for the renderer.

#include <cstdint>
#include <expected>

#include "terminal/apc/glyph_request.h"

namespace quorvel::apc::glyph {

struct Constraint {
    enum Size : std::uint8_t { size_none = 0, size_fit = 2, size_stretch = 4 };
    enum Align : std::uint8_t { align_start = 1, align_end = 2, align_center = 3 };

    // The fractions of the cell left free, in the order the renderer reads them.
    double pad_first = 0;
    double pad_fourth = 0;
    double pad_second = 0;
    double pad_third = 0;
    // Fixed for every registration; kept so the record matches what renderers expect.
    double fixed_ones[2] = {1.0, 1.0};
    double fixed_zeros[4] = {0, 0, 0, 0};
    std::uint8_t size = size_none;
    std::uint8_t align_vertical = align_center;
    std::uint8_t align_horizontal = align_center;
    std::uint8_t fixed_two = 2;
    std::uint8_t fixed_zero = 0;
};

// InvalidOptions for a size, align or pad value outside its grammar (checked in that order).
std::expected<Constraint, Error> constraintFromRegister(const Request &registration);

} // namespace quorvel::apc::glyph
