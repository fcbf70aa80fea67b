/*
 * Turns RGB into RGBA and lays rows of RGBA pixels onto a canvas, either overwriting or blending
 * source-over. The rectangle functions only work out byte offsets and hand each row to composeRow,
 * which copies the row or runs a Swizzler over it. Swizzler::prepare must accept a format pair
 * before any pixels are processed, and the per-pixel arithmetic sits in blendPixel. Nothing is
 * kept between calls, and only rgbaFromFormat allocates.
 */
#include "terminal/kitty/graphics_pixels.h"

#include <cstring>

#include "lib/log.h"
#include "lib/panic.h"

namespace quorvel::kitty::graphics_pixel {

// RGBA input is accepted with either blend, but RGB only with src, since it has no alpha to blend
// by.
std::expected<Swizzler, std::string_view> Swizzler::prepare(PixelFormat dst, PixelFormat src, Blend blend) {
    const bool convert = dst == PixelFormat::rgba_nonpremul && src == PixelFormat::rgb && blend == Blend::src;
    const bool over = dst == PixelFormat::rgba_nonpremul && src == PixelFormat::rgba_nonpremul;
    if (!convert && !over) return std::unexpected("#base: unsupported option");
    return Swizzler(src, blend);
}

void blendPixel(std::uint8_t *d, const std::uint8_t *s) {
    const std::uint32_t sa = s[3];
    if (sa == 255) {
        std::memcpy(d, s, 4);
        return;
    }
    // Leaving here for transparent sources also keeps the division below valid: with sa at least
    // 1, oa is at least 255.
    if (sa == 0) return;
    const std::uint32_t da = d[3];
    // Alpha of the result, scaled by 255: sa + da * (1 - sa).
    const std::uint32_t oa = sa * 255 + da * (255 - sa);
    for (int c = 0; c < 3; ++c) {
        // Each colour is weighted by its share of the resulting alpha, and adding oa / 2 rounds to
        // nearest. With s 200 at sa 128 over d 100 at da 255, oa is 65025 and num is 9766500,
        // giving 150. The sum never exceeds 255 * 65025, so 32 bits are enough.
        const std::uint32_t num = s[c] * sa * 255 + d[c] * da * (255 - sa);
        d[c] = static_cast<std::uint8_t>((num + oa / 2) / oa);
    }
    d[3] = static_cast<std::uint8_t>((oa + 127) / 255);
}

std::size_t Swizzler::swizzle(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) const {
    const std::size_t src_bpp = src_ == PixelFormat::rgb ? 3 : 4;
    // The shorter span sets the count, and whole pixels only: 10 RGB bytes make 3 pixels.
    const std::size_t n = std::min(dst.size() / 4, src.size() / src_bpp);
    std::uint8_t *d = dst.data();
    const std::uint8_t *s = src.data();
    if (src_ == PixelFormat::rgb) {
        for (std::size_t i = 0; i < n; ++i, d += 4, s += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
    } else if (blend_ == Blend::src) {
        std::memmove(d, s, n * 4);
    } else {
        for (std::size_t i = 0; i < n; ++i, d += 4, s += 4) blendPixel(d, s);
    }
    return n;
}

namespace {

Swizzler prepared(Swizzler::PixelFormat dst, Swizzler::PixelFormat src, Swizzler::Blend blend) {
    auto s = Swizzler::prepare(dst, src, blend);
    if (!s) {
        log::err("wuffs_swizzler", s.error());
        ::quorvel::lib::panic("swizzler preparation failed for a fixed pair of formats");
    }
    return *s;
}

} // namespace

Result<std::span<std::uint8_t>> rgbaFromFormat(lib::Allocator allocator, Format format,
                                               std::span<const std::uint8_t> pixels) {
    QUORVEL_ASSERT(format == Format::rgb && pixels.size() % 3 == 0);
    // Six RGB bytes become eight. Empty input gives a length of 0, for which an empty span is
    // success and not a failed allocation.
    const std::size_t len = pixels.size() / 3 * 4;
    auto out = allocator.allocArray<std::uint8_t>(len);
    if (len != 0 && out.empty()) return fail(Error::OutOfMemory);
    prepared(Swizzler::PixelFormat::rgba_nonpremul, Swizzler::PixelFormat::rgb, Swizzler::Blend::src)
        .swizzle(out, pixels);
    return out;
}

void fillBackground(std::span<std::uint8_t> canvas, std::uint32_t colour) {
    if (colour == 0) {
        std::memset(canvas.data(), 0, canvas.size());
        return;
    }
    // Shifting fixes the byte order in memory whatever the host's endianness: 0x11223344 is stored
    // as 11 22 33 44.
    const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(colour >> 24), static_cast<std::uint8_t>(colour >> 16),
                                   static_cast<std::uint8_t>(colour >> 8), static_cast<std::uint8_t>(colour)};
    for (std::size_t i = 0; i + 4 <= canvas.size(); i += 4) std::memcpy(canvas.data() + i, pixel, 4);
}

void composeRow(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src, bool replace) {
    QUORVEL_ASSERT(dst.size() == src.size());
    if (replace) {
        // memmove allows the two rows to overlap, which matters when both lie in one canvas.
        std::memmove(dst.data(), src.data(), src.size());
        return;
    }
    QUORVEL_ASSERT(src.size() % 4 == 0);
    prepared(Swizzler::PixelFormat::rgba_nonpremul, Swizzler::PixelFormat::rgba_nonpremul, Swizzler::Blend::src_over)
        .swizzle(dst, src);
}

void composeRect(std::span<std::uint8_t> dst, std::uint32_t dst_w, std::uint32_t dst_h,
                 std::span<const std::uint8_t> src, std::uint32_t src_w, std::uint32_t src_h, std::uint32_t x,
                 std::uint32_t y, bool replace) {
    // Besides skipping an origin outside the canvas, this keeps the unsigned subtractions below
    // from wrapping.
    if (x >= dst_w || y >= dst_h) return;
    const std::uint32_t rows = std::min(src_h, dst_h - y);
    // A source 5 wide at x = 7 on a canvas 10 wide gives 3 columns.
    const std::uint32_t columns = std::min(src_w, dst_w - x);
    if (rows == 0) return;
    const std::size_t row_bytes = std::size_t{columns} * 4;
    for (std::uint32_t i = 0; i < rows; ++i) {
        const std::size_t d = ((std::size_t{y} + i) * dst_w + x) * 4;
        // The stride stays the full src_w even when fewer columns are copied, so clipped pixels
        // are stepped over.
        const std::size_t s = std::size_t{i} * src_w * 4;
        QUORVEL_ASSERT(d + row_bytes <= dst.size() && s + row_bytes <= src.size());
        composeRow(dst.subspan(d, row_bytes), src.subspan(s, row_bytes), replace);
    }
}

void composeCanvasRect(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src, std::uint32_t canvas_w,
                       std::uint32_t w, std::uint32_t h, std::uint32_t src_x, std::uint32_t src_y,
                       std::uint32_t dst_x, std::uint32_t dst_y, bool replace) {
    const std::size_t row_bytes = std::size_t{w} * 4;
    for (std::uint32_t i = 0; i < h; ++i) {
        // Both offsets use the one canvas width: row 1, column 2 of a canvas 10 wide starts at
        // byte 48. Nothing is clipped here, and the assertion checks only the buffer ends, so a
        // rectangle crossing the right edge would continue into the next row.
        const std::size_t d = ((std::size_t{dst_y} + i) * canvas_w + dst_x) * 4;
        const std::size_t s = ((std::size_t{src_y} + i) * canvas_w + src_x) * 4;
        QUORVEL_ASSERT(d + row_bytes <= dst.size() && s + row_bytes <= src.size());
        composeRow(dst.subspan(d, row_bytes), src.subspan(s, row_bytes), replace);
    }
}

} // namespace quorvel::kitty::graphics_pixel
