#pragma once

// The outline a glyph registration carries: one simple glyph description of the glyf table
// layout (big-endian), base64 encoded. Composite and hinted glyphs are refused.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "terminal/apc/glyph_request.h"

namespace quorvel::apc::glyph {

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool on_curve = false;
};

struct Outline {
    std::span<std::uint16_t> end_points; // last point index of each contour, increasing
    std::span<Point> points;             // absolute coordinates in font units

    void deinit(lib::Allocator allocator);
};

// The largest decoded payload, and the largest single allocation of a decoded outline.
inline constexpr std::size_t max_glyf_bytes = 65'536;

// Errors: MalformedPayload, PayloadTooLarge, CompositeUnsupported, HintingUnsupported,
// OutOfMemory. Nothing is kept on failure.
std::expected<Outline, Error> decodeGlyfPayload(std::string_view base64, lib::Allocator allocator);
inline std::expected<Outline, Error> decodeGlyfPayload(const Request &registration, lib::Allocator allocator) {
    return decodeGlyfPayload(registration.payload, allocator);
}

} // namespace quorvel::apc::glyph
