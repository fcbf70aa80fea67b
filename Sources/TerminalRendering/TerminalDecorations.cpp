/*
 * Turns a cell's flags and underline kind into coloured rectangles. Tops and thicknesses are
 * rounded to whole device pixels, while colour and opacity come from the cell's selected and faint
 * flags. Strikethrough and overline are added first, and the underline kind then decides between
 * whole lines and a walk over the pixel columns.
 */
#include "TerminalDecorations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk {

std::vector<TerminalDecoration> TerminalDecorations::segments(const TerminalCell &cell, const QRectF &rect,
                                                              const TerminalFont &font, double s) {
    std::vector<TerminalDecoration> result;
    if ((cell.flags & TerminalCell::invisible) != 0 || cell.width <= 0) return result;
    const auto px = [s](double v) { return std::round(v * s) / s; }; // std::round takes halves away from zero
    const double one = 1 / std::max(s, 1.0);
    // At least one device pixel: a thickness of 0.7 at scale 2 rounds from 1.4 to 1 pixel, which
    // is 0.5 points.
    const double t = std::max(1.0, std::round(font.underlineThickness() * s)) / s;
    const bool selected = (cell.flags & TerminalCell::selected) != 0;
    const std::uint32_t lineColor = selected ? 0xFFFFFF : cell.foreground;
    const std::uint32_t underlineColor = selected ? 0xFFFFFF : cell.underlineColor;
    const double alpha = (cell.flags & TerminalCell::faint) != 0 ? 0.55 : 1.0;

    if ((cell.flags & TerminalCell::strikethrough) != 0) {
        const double a = std::round(font.ascender() * 0.55);
        result.push_back({QRectF(rect.left(), px(rect.top() + 1 + a), rect.width(), t), lineColor, alpha});
    }
    if ((cell.flags & TerminalCell::overline) != 0) {
        result.push_back({QRectF(rect.left(), px(rect.top() + one), rect.width(), t), lineColor, alpha});
    }
    if (cell.underline == TerminalUnderline::none) return result;

    // Below the text's baseline by the font's underline offset, but never out of the cell.
    const double base = std::min(rect.top() + 1 + font.ascender() - font.underlinePosition(), rect.bottom() - t - one);
    const auto line = [&](double y) { result.push_back({QRectF(rect.left(), px(y), rect.width(), t), underlineColor, alpha}); };
    switch (cell.underline) {
    case TerminalUnderline::none: break;
    case TerminalUnderline::single: line(base); break;
    case TerminalUnderline::double_:
        line(base - t - one);
        line(base);
        break;
    case TerminalUnderline::curly:
    case TerminalUnderline::dotted:
    case TerminalUnderline::dashed: {
        // Every column the cell touches, even in part. With a left edge of 10.25 at scale 2 the
        // first column is 20, at x 10.0, and the clipping below cuts it to start at 10.25, so
        // neighbouring cells do not paint faint lines over each other.
        const long first = static_cast<long>(std::floor(rect.left() * s));
        const long end = static_cast<long>(std::ceil(rect.right() * s));
        const double unit = std::max(t, 1.0);
        for (long i = first; i < end; ++i) {
            const double x = static_cast<double>(i) / s;
            // The pattern step, at least one point wide whatever the scale. In a dashed line steps
            // 0 to 3 are drawn and 4 to 6 skipped.
            const long k = static_cast<long>(std::floor(x / unit));
            double dy = 0;
            if (cell.underline == TerminalUnderline::dashed && k % 7 > 3) continue; // dashes of 4, gaps of 3
            if (cell.underline == TerminalUnderline::dotted && k % 3 != 0) continue; // dots of 1, gaps of 2
            // One wave every 6 points, swinging by the line's thickness or one pixel, whichever is
            // more.
            if (cell.underline == TerminalUnderline::curly) dy = std::sin(x * std::numbers::pi / 3) * std::max(t, one);
            const double left = std::max(x, rect.left());
            const double right = std::min(x + one, rect.right());
            // The trough of the wave is held inside the cell's bottom edge.
            const double y = px(std::min(base + dy, rect.bottom() - t));
            result.push_back({QRectF(left, y, right - left, t), underlineColor, alpha});
        }
        break;
    }
    }
    return result;
}

} // namespace vesk
