#pragma once

// The lines drawn across a cell besides its text: strikethrough, overline and the five kinds of
// underline, as filled rectangles on the device-pixel grid. Patterned kinds are one rectangle
// per device-pixel column whose phase follows the absolute x, so a pattern runs on seamlessly
// from one cell to the next. Native drawing and the glyph atlas fill the same rectangles.

#include <QRectF>

#include <cstdint>
#include <vector>

#include "TerminalCore/TerminalCell.h"
#include "TerminalRendering/TerminalFont.h"

namespace vesk {

struct TerminalDecoration {
    QRectF rect;         // points, the caller's coordinates, y downwards
    std::uint32_t color; // 0xRRGGBB
    double alpha;

    friend bool operator==(const TerminalDecoration &, const TerminalDecoration &) = default;
};

struct TerminalDecorations {
    // Strikethrough, overline, then the underline (left to right for the patterned kinds), for
    // the cell covering `rect`; reads only the font's metrics.
    static std::vector<TerminalDecoration> segments(const TerminalCell &cell, const QRectF &rect,
                                                    const TerminalFont &font, double scale);
};

} // namespace vesk
