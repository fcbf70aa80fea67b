/*
 * Samples pixels of a grabbed image and compares them with colours worked out from the frame,
 * adding a line of text for each mismatch. One helper turns cell positions into image pixels for
 * all the passes. The first pass goes over the cells but skips those under a shown cursor or
 * marked text, whose colours differ from the cell's own. Two later passes probe the cursor and the
 * marked text at a few chosen points.
 */
#include "FrameImageCheck.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vesk::test {

namespace {

constexpr std::uint32_t selectionBackground = 0x315D9B;
constexpr int closeEnough = 3;   // channel difference still counted as the same colour
constexpr int inkTolerance = 40; // for the strongest ink pixel against the expected text colour

struct Rgb {
    int r, g, b;
};

Rgb rgb(std::uint32_t value) { return {int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF)}; }
// Coordinates outside the image read the nearest edge pixel, so a cell that reaches past the
// border can still be sampled. The image must not be empty, because clamp needs an upper bound of
// at least 0.
Rgb pixel(const QImage &image, int x, int y) {
    const QRgb p = image.pixel(std::clamp(x, 0, image.width() - 1), std::clamp(y, 0, image.height() - 1));
    return {qRed(p), qGreen(p), qBlue(p)};
}
// The largest difference in one channel, not a sum: #102030 and #132030 are 3 apart, which
// closeEnough still accepts.
int distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }
Rgb blend(Rgb over, Rgb under, double alpha) {
    const auto mix = [&](int a, int b) { return int(std::lround(a * alpha + b * (1 - alpha))); };
    return {mix(over.r, under.r), mix(over.g, under.g), mix(over.b, under.b)};
}
std::string hex(Rgb c) {
    // Room for the hash sign, six digits and the terminating null, which holds while each channel
    // stays within 0 to 255.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

// An empty string counts as blank too, since all_of is true for an empty range.
bool isBlank(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' '; });
}

struct PixelRect {
    int left, top, right, bottom; // right and bottom exclusive
};

} // namespace

std::vector<std::string> compareFrameWithImage(const QImage &source, const TerminalFrame &frame,
                                               const FrameLayout &layout) {
    std::vector<std::string> problems;
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const double s = layout.scale;
    // Rounds each edge by itself instead of rounding a width, so neighbouring cells share an edge
    // without gap or overlap. With a cell width of 8.4, an inset of 10 and scale 1, column 1 runs
    // from 18.4 to 26.8, so from pixel 18 up to 27, and column 2 starts at 27.
    const auto pixels = [&](long column, long row, long width) {
        const double x = column * layout.cellWidth + layout.inset;
        const double y = row * layout.cellHeight + layout.inset;
        return PixelRect{int(std::lround(x * s)), int(std::lround(y * s)),
                         int(std::lround((x + width * layout.cellWidth) * s)),
                         int(std::lround((y + layout.cellHeight) * s))};
    };
    // A visible cursor counts as hidden only if it blinks, the view is focused, the phase is the
    // hidden one and there is no marked text.
    const bool cursorShown = frame.cursorVisible &&
                             !(frame.cursorBlinking && layout.focused && !layout.blinkVisible && layout.marked.isEmpty());
    // Exclusive end column, taking one column for each UTF-16 unit of the marked text.
    const long markedEnd = frame.cursorColumn + std::max<long>(1, layout.marked.size());
    const auto report = [&](const TerminalCell &cell, const std::string &what) {
        problems.push_back("cell " + std::to_string(cell.column) + "," + std::to_string(cell.row) + " '" + cell.text +
                           "': " + what);
    };

    for (const TerminalCell &cell : frame.cells) {
        // Must come before the area is worked out, where the max would give a zero-width cell a
        // full column.
        if (cell.width == 0) continue;
        if (cell.row == frame.cursorRow && cell.column == frame.cursorColumn && cursorShown) continue;
        if (!layout.marked.isEmpty() && cell.row == frame.cursorRow && cell.column >= frame.cursorColumn &&
            cell.column < markedEnd) {
            continue;
        }
        const bool selected = (cell.flags & TerminalCell::selected) != 0;
        const Rgb background = rgb(selected ? selectionBackground : cell.background);
        const PixelRect area = pixels(cell.column, cell.row, std::max(1L, cell.width));
        // The top-left pixel lies above every glyph and line of the cell.
        if (const Rgb seen = pixel(image, area.left, area.top); distance(seen, background) > closeEnough) {
            // A wrong background ends the check of this cell, because ink is measured as the
            // distance from the expected background.
            report(cell, "background " + hex(seen) + ", expected " + hex(background));
            continue;
        }
        // Invisible text, and blinking text in its hidden phase, must leave no ink, and neither
        // may its decorations.
        const bool hidden = (cell.flags & TerminalCell::invisible) != 0 ||
                            ((cell.flags & TerminalCell::blink) != 0 && !layout.blinkVisible);
        const bool text = !hidden && !isBlank(cell.text);
        const bool decorated = !hidden && (cell.underline != TerminalUnderline::none ||
                                           (cell.flags & (TerminalCell::strikethrough | TerminalCell::overline)) != 0);
        // The strongest ink in the cell.
        Rgb strongest = background;
        int inkPixels = 0;
        // Pixels at the edge of a glyph mix text and background colour, so the pixel farthest from
        // the background comes closest to the real text colour.
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x) {
                const Rgb seen = pixel(image, x, y);
                const int d = distance(seen, background);
                if (d > closeEnough) ++inkPixels;
                if (d > distance(strongest, background)) strongest = seen;
            }
        }
        // Underlined spaces are decorated, so they get past this point and must show ink.
        if (!text && !decorated) {
            if (inkPixels > 0) report(cell, std::to_string(inkPixels) + " pixels of ink where none should be");
            continue;
        }
        if (inkPixels == 0) {
            report(cell, "no ink");
            continue;
        }
        if (!text) continue; // decoration colours are the decoration tests' business
        const double alpha = (cell.flags & TerminalCell::faint) != 0 ? 0.55 : 1.0;
        // Selected text is expected in white whatever the cell's foreground. Faint white on black
        // gives 255 * 0.55, so 140 in each channel.
        const Rgb expected = blend(rgb(selected ? 0xFFFFFFu : cell.foreground), background, alpha);
        if (distance(strongest, expected) > inkTolerance) {
            report(cell, "ink " + hex(strongest) + ", expected " + hex(expected));
        }
    }

    if (frame.cursorVisible && cursorShown && layout.marked.isEmpty()) { // marked text covers the cursor
        const PixelRect area = pixels(frame.cursorColumn, frame.cursorRow, 1);
        const Rgb foreground = rgb(frame.foreground);
        // Stays null when the frame lists no cell at the cursor, and the frame's own background is
        // then used.
        const TerminalCell *under = nullptr;
        for (const TerminalCell &cell : frame.cells) {
            if (cell.column == frame.cursorColumn && cell.row == frame.cursorRow) under = &cell;
        }
        const Rgb cellBackground = rgb(under == nullptr ? frame.background
                                       : (under->flags & TerminalCell::selected) ? selectionBackground
                                                                                  : under->background);
        const Rgb translucent = blend(foreground, cellBackground, 0.65);
        const auto expect = [&](int x, int y, Rgb colour, const char *what) {
            // Cursor probes accept a difference of up to 5, two more than the cell backgrounds.
            if (const Rgb seen = pixel(image, x, y); distance(seen, colour) > closeEnough + 2) {
                problems.push_back(std::string("cursor ") + what + ": " + hex(seen) + ", expected " + hex(colour));
            }
        };
        const int middle = (area.left + area.right) / 2;
        // The bar and the underline are each probed once on the shape and once just beyond it. At
        // scale 2 the bar covers four pixels from the left edge, so the second probe at left + 4
        // is the first pixel that must show the cell's background.
        switch (frame.cursorStyle) {
        case 0: // a bar two points wide at the left edge
            expect(area.left, area.top, translucent, "bar");
            expect(area.left + int(2 * s), area.top, cellBackground, "right of the bar");
            break;
        case 2: // an underline two points high at the bottom
            // The bottom edge is exclusive, so the last pixel row is bottom - 1. At scale 1 the
            // underline takes bottom - 1 and bottom - 2, and the probe above it reads bottom - 3.
            expect(middle, area.bottom - 1, translucent, "underline");
            expect(middle, area.bottom - 1 - int(2 * s), cellBackground, "above the underline");
            break;
        // Every style other than 0 and 2 is checked as an outline, in the plain foreground colour
        // instead of the translucent blend.
        default: // an outline, not filled
            expect(middle, area.top, foreground, "outline top");
            expect(area.left, (area.top + area.bottom) / 2, foreground, "outline left");
            expect(area.left + int(2 * s), area.top + int(2 * s), cellBackground, "inside the outline");
            break;
        }
    }

    // Runs whether or not the cursor is visible, and probes the first and last pixel of the top
    // row to show that the background spans the whole marked text.
    if (!layout.marked.isEmpty()) {
        const PixelRect area = pixels(frame.cursorColumn, frame.cursorRow, std::max<long>(1, layout.marked.size()));
        const QColor c = layout.markedBackground;
        const Rgb background{c.red(), c.green(), c.blue()};
        for (int x : {area.left, area.right - 1}) {
            if (const Rgb seen = pixel(image, x, area.top); distance(seen, background) > closeEnough) {
                problems.push_back("marked text background at x " + std::to_string(x) + ": " + hex(seen) +
                                   ", expected " + hex(background));
            }
        }
    }
    return problems;
}

} // namespace vesk::test
