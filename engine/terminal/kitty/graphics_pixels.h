#pragma once

// Pixel operations that build animation canvases: RGB to RGBA conversion, background fills and
// row-wise composition, by replacing or by source-over blending of non-premultiplied RGBA.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/kitty/graphics_command.h"

namespace quorvel::kitty::graphics_pixel {

using graphics_command::Format;

// Converts and blends whole rows. Prepared once for a pair of formats and a blend, then run on
// row after row.
class Swizzler {
public:
    enum class PixelFormat : std::uint8_t { rgb, rgba_nonpremul };
    enum class Blend : std::uint8_t { src, src_over };

    // Only the pairs the engine uses: RGB to RGBA copying, RGBA over RGBA blending.
    static std::expected<Swizzler, std::string_view> prepare(PixelFormat dst, PixelFormat src, Blend blend);
    // Writes min(dst, src) pixels of `src` into `dst`; returns the pixel count.
    std::size_t swizzle(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) const;

private:
    // The destination is always non-premultiplied RGBA.
    Swizzler(PixelFormat src, Blend blend) : src_(src), blend_(blend) {}
    PixelFormat src_;
    Blend blend_;
};

// One non-premultiplied RGBA pixel composed source-over onto another.
void blendPixel(std::uint8_t *dst, const std::uint8_t *src);

// A new RGBA copy of `rgb` pixels (length a multiple of 3), alpha 255.
Result<std::span<std::uint8_t>> rgbaFromFormat(lib::Allocator allocator, Format format,
                                               std::span<const std::uint8_t> pixels);

// `colour` is 0xRRGGBBAA; a trailing part of a pixel is left alone.
void fillBackground(std::span<std::uint8_t> canvas, std::uint32_t colour);

// Composes `src` (src_w x src_h) onto `dst` (dst_w x dst_h) at (x, y), clipped at dst's edges.
void composeRect(std::span<std::uint8_t> dst, std::uint32_t dst_w, std::uint32_t dst_h,
                 std::span<const std::uint8_t> src, std::uint32_t src_w, std::uint32_t src_h, std::uint32_t x,
                 std::uint32_t y, bool replace);

// A w x h rectangle from (src_x, src_y) of one canvas to (dst_x, dst_y) of another of the same
// width; the caller has checked both rectangles. The two may be one canvas if the rows do not
// overlap.
void composeCanvasRect(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src, std::uint32_t canvas_w,
                       std::uint32_t w, std::uint32_t h, std::uint32_t src_x, std::uint32_t src_y,
                       std::uint32_t dst_x, std::uint32_t dst_y, bool replace);

// Two rows of equal length.
void composeRow(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src, bool replace);

} // namespace quorvel::kitty::graphics_pixel
