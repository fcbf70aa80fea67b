#pragma once

// Glyph coverage blended onto 32-bit pixels: the tint (a premultiplied colour times each
// coverage byte) composited source-over with the raster engine's rounding, so the pixels equal
// those of a painter drawing the tinted glyph. A dense screen blends over a million pixels per
// frame, so the wide version does several pixels at once; the scalar one is its reference and
// serves machines without the vector unit.

#include <QRgb>

#include <cstdint>

namespace vesk {

// `width` pixels of `target` (premultiplied or opaque 32-bit) under `width` coverage bytes.
void blendCoverage(QRgb *target, const std::uint8_t *coverage, int width, QRgb premultiplied);
void blendCoverageScalar(QRgb *target, const std::uint8_t *coverage, int width, QRgb premultiplied);

// x * a / 255 per channel, rounded to nearest as the raster engine rounds it.
inline QRgb byteMultiply(QRgb x, unsigned a) {
    QRgb t = (x & 0xFF00FF) * a;
    t = ((t + ((t >> 8) & 0xFF00FF) + 0x800080) >> 8) & 0xFF00FF;
    x = ((x >> 8) & 0xFF00FF) * a;
    x = (x + ((x >> 8) & 0xFF00FF) + 0x800080) & 0xFF00FF00;
    return x | t;
}

} // namespace vesk
