/*
 * Turns terminal text into glyphs on device pixels. Cells are first grouped into runs, where
 * neighbours in context-dependent scripts are joined so that they shape together. A run's text is
 * then shaped by the font and laid out in one of two ways: plainInto keeps the natural advances,
 * while shapedInto fits clusters to their columns. Both hand glyphs to drawGlyph, which snaps them
 * to the pixel grid and passes them to a target: a painter, a 32-bit image, or a list of
 * placements for the caller to composite. The layout code is shared by the targets, so the routes
 * agree on where a glyph goes.
 */
#include "TerminalTextDrawing.h"

#include <QPainter>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>

#include "TerminalRendering/CoverageBlend.h"
#include "TerminalRendering/TerminalRenderError.h"

namespace vesk {

namespace {

// A glyph is drawn in a handful of colours at a time; sixteen keeps colourful screens from
// re-tinting on every frame.
constexpr std::size_t maximumTintsPerGlyph = 16;

// The ranges run from Arabic to Myanmar, then Khmer, then blocks of further scripts in the BMP and
// the supplementary plane; both ends are inclusive.
bool isContextualScalar(char32_t c) {
    return (c >= 0x0600 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) || (c >= 0xA800 && c <= 0xAAFF) ||
           (c >= 0x11000 && c <= 0x11FFF);
}

// Position, width and text are left out, so shapedRun has to check adjacency itself.
bool sameStyle(const TerminalCell &a, const TerminalCell &b) {
    return a.flags == b.flags && a.foreground == b.foreground && a.background == b.background &&
           a.underline == b.underline && a.underlineColor == b.underlineColor;
}

// Device pixels per point as the painter will really produce them: a ratio of 2 under a world
// scale of 1.5 gives 3. The vertical factor m22 stands for both axes, and a zero there, as in a
// quarter turn, counts as 1 so that later divisions by the scale stay valid.
double deviceScale(const QPainter &context) {
    const double ratio = context.device() != nullptr ? context.device()->devicePixelRatioF() : 1.0;
    const double world = std::abs(context.worldTransform().m22());
    return ratio * (world > 0 ? world : 1.0);
}

// The glyph's coverage in the colour, premultiplied, at the device pixel ratio it is drawn at.
const QImage &tinted(const TerminalFont::Bitmap &bitmap, QRgb premultiplied, double scale) {
    // Both values must match exactly. The returned reference points into the vector, so it holds
    // only until the next tint is added to or dropped from this bitmap.
    for (const auto &tint : bitmap.tinted) {
        if (tint.color == premultiplied && tint.scale == scale) return tint.image;
    }
    // New tints go to the back, so the front one is the oldest; a hit does not move an entry,
    // which makes this first in, first out.
    if (bitmap.tinted.size() >= maximumTintsPerGlyph) bitmap.tinted.erase(bitmap.tinted.begin());
    QImage image(bitmap.image.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        const uchar *coverage = bitmap.image.constScanLine(y);
        auto *target = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) target[x] = byteMultiply(premultiplied, coverage[x]);
    }
    // With the ratio set, drawing the image at a point covers its width divided by the scale in
    // points, so one image pixel lands on one device pixel.
    image.setDevicePixelRatio(scale);
    bitmap.tinted.push_back({premultiplied, scale, std::move(image)});
    return bitmap.tinted.back().image;
}

// Where glyphs land: through a painter onto any device, or composited straight into a 32-bit
// image, which skips QPainter's per-call cost (a full screen is ten thousand glyphs).
struct PainterTarget {
    QPainter &context;
    double scale;

    // The bitmap with its top-left pixel at (left, top) in device pixels, cut to `clip` (points).
    void draw(const TerminalFont::Bitmap &bitmap, int left, int top, const QColor &color, const QRectF *clip) const {
        const QRectF target(left / scale, top / scale, bitmap.image.width() / scale, bitmap.image.height() / scale);
        QRectF visible = target;
        // A glyph wholly inside the clip keeps visible identical to target, which is what selects
        // the plain blit further down.
        if (clip != nullptr && !clip->contains(target)) {
            visible = target & *clip;
            if (visible.isEmpty()) return;
        }
        // The source is in bitmap pixels, the target in points. At scale 2, a glyph 8 pixels wide
        // at pixel 10 covers points 5 to 9; a clip starting at 6 leaves points 6 to 9, and the
        // source starts at pixel 2 and is 6 wide.
        const QRectF source((visible.left() - target.left()) * scale, (visible.top() - target.top()) * scale,
                            visible.width() * scale, visible.height() * scale);
        // A colour glyph brings its own colours, so of the text colour just the alpha counts. It
        // is multiplied into the painter's opacity, which is put back afterwards for the caller.
        if (bitmap.color) {
            const double opacity = context.opacity();
            context.setOpacity(opacity * color.alphaF());
            context.drawImage(visible, bitmap.image, source);
            context.setOpacity(opacity);
            return;
        }
        const QImage &image = tinted(bitmap, qPremultiply(color.rgba()), scale);
        if (visible == target) {
            context.drawImage(target.topLeft(), image); // whole and pixel-aligned: a plain blit
        } else {
            context.drawImage(visible, image, source);
        }
    }
};

QRect devicePixels(const QRectF &rect, double scale) { return TerminalTextDrawing::devicePixels(rect, scale); }

// The part of a coverage bitmap at (left, top) that lies inside `bounds` and `clip`.
TerminalTextDrawing::GlyphPlacement place(const TerminalFont::Bitmap &bitmap, int left, int top, const QColor &color,
                                          QRect bounds, const QRectF *clip, double scale) {
    // Clipping happens here once, so the blending loops need no bounds checks. The coverage
    // pointer moves along with the cut: a glyph at pixel 10 with bounds starting at 12 begins 2
    // bytes into each row. It points into the glyph's bitmap and is no copy, so that bitmap must
    // outlive the placement.
    QRect visible = QRect(left, top, bitmap.image.width(), bitmap.image.height()) & bounds;
    if (clip != nullptr) visible &= devicePixels(*clip, scale);
    const qsizetype stride = bitmap.image.bytesPerLine();
    if (visible.isEmpty()) return {nullptr, stride, QRect(), 0};
    // The tint of the painter target: premultiplied colour times coverage, blended source-over.
    return {bitmap.image.constBits() + (visible.top() - top) * stride + (visible.left() - left), stride, visible,
            qPremultiply(color.rgba())};
}

// Made for the length of one drawing call: it keeps a reference to the image and a raw pointer to
// its pixels, so the image must not be reassigned or resized meanwhile.
struct ImageTarget {
    ImageTarget(QImage &image, QPoint origin)
        : image(image), origin(origin), scale(image.devicePixelRatio()), bits(image.bits()),
          stride(image.bytesPerLine()) {}

    QImage &image; // Format_RGB32 or Format_ARGB32_Premultiplied
    QPoint origin; // the device pixel the image's top-left pixel shows
    double scale;
    uchar *bits; // taken once: scanLine() checks for sharing on every call
    qsizetype stride;

    void draw(const TerminalFont::Bitmap &bitmap, int left, int top, const QColor &color, const QRectF *clip) const {
        if (bitmap.color) { // rare (emoji): the painter's scaling and opacity
            QPainter context(&image);
            // The glyph's position is in surface coordinates, so the painter is shifted by the
            // origin in points: an origin of 20 pixels at scale 2 moves it by 10.
            context.translate(-origin.x() / scale, -origin.y() / scale);
            PainterTarget{context, scale}.draw(bitmap, left, top, color, clip);
            return;
        }
        // The bounds are the surface pixels this image shows. Cutting the glyph to them keeps the
        // row and column below inside the buffer once the origin is subtracted.
        const auto glyph = place(bitmap, left, top, color, QRect(origin, image.size()), clip, scale);
        const QRect &pixels = glyph.pixels;
        for (int y = 0; y < pixels.height(); ++y) {
            auto *target = reinterpret_cast<QRgb *>(bits + (pixels.top() + y - origin.y()) * stride) +
                           (pixels.left() - origin.x());
            blendCoverage(target, glyph.coverage + y * glyph.stride, pixels.width(), glyph.premultiplied);
        }
    }
};

// Glyphs collected instead of drawn; a colour glyph makes the whole text unplaceable.
struct PlacementTarget {
    double scale;
    QRect bounds;
    std::vector<TerminalTextDrawing::GlyphPlacement> &placements;
    bool &placeable;

    void draw(const TerminalFont::Bitmap &bitmap, int left, int top, const QColor &color, const QRectF *clip) const {
        if (bitmap.color) {
            // The flag is cleared and never set again here; later glyphs may still be collected,
            // and the caller drops them all when layout ends.
            placeable = false;
            return;
        }
        const auto glyph = place(bitmap, left, top, color, bounds, clip, scale);
        if (!glyph.pixels.isEmpty()) placements.push_back(glyph);
    }
};

// One glyph with its pen at (x, baseline) in points, on the device-pixel grid, cut to `clip`.
template <class Target>
void drawGlyph(const Target &target, const TerminalFont &font, std::uint32_t glyph, double x, double baseline,
               double horizontalScale, const QColor &color, const QRectF *clip) {
    const TerminalFont::Bitmap &bitmap = font.bitmap(glyph, target.scale, horizontalScale);
    if (bitmap.image.isNull()) return;
    // The pen is rounded before the whole-pixel bearing is added, so one cached bitmap serves at
    // any fractional position: x = 10.3 at scale 2 gives 20.6, rounded to 21, plus the bearing.
    const int left = static_cast<int>(std::round(x * target.scale)) + bitmap.left;
    // The bearing counts upwards while device rows count downwards, hence the subtraction: a
    // baseline at pixel 25 with a top of 18 starts at row 7.
    const int top = static_cast<int>(std::round(baseline * target.scale)) - bitmap.top;
    target.draw(bitmap, left, top, color, clip);
}

// Lays out shaped text so that each cluster fills its own columns, whatever width the font gives
// it. Clusters must be sorted by utf16Offset, because glyphs are matched to them by binary search.
// Empty text or an empty cluster list draws nothing.
template <class Target>
void shapedInto(const Target &target, QStringView text, const std::vector<TerminalTextCluster> &clusters,
                long columns, double cellWidth, const TerminalFont &font, const QColor &color, QPointF at,
                const QRectF *clip) {
    if (text.isEmpty() || clusters.empty()) return;
    const TerminalFont::Line &line = font.shape(text);
    const std::size_t count = clusters.size();

    std::vector<double> start(count);
    for (std::size_t k = 0; k < count; ++k) start[k] = line.offset(static_cast<std::size_t>(clusters[k].utf16Offset));
    const auto clusterOf = [&](std::uint32_t index) {
        // The last cluster starting at or before the glyph's text; before the first counts as the first.
        auto after = std::upper_bound(clusters.begin(), clusters.end(), static_cast<long>(index),
                                      [](long value, const TerminalTextCluster &c) { return value < c.utf16Offset; });
        // With clusters at offsets 0, 2 and 5, a glyph at index 3 finds the one at 5 as the first
        // later start and steps back to the one at 2.
        return after == clusters.begin() ? std::size_t{0} : static_cast<std::size_t>(after - clusters.begin() - 1);
    };
    // Inked means that at least one glyph maps to the cluster, even one whose bitmap turns out
    // empty.
    std::vector<bool> inked(count, false);
    for (const TerminalFont::GlyphRun &run : line.runs) {
        for (const TerminalFont::Glyph &glyph : run.glyphs) inked[clusterOf(glyph.cluster)] = true;
    }
    // Each inked cluster ends where the next inked one starts; clusters without glyphs give
    // their columns to the inked cluster before them.
    std::vector<double> endOffset(count, line.width());
    // The defaults serve the last inked cluster, which runs to the end of the line. For three
    // one-column clusters where the second is merged into the first, the first ends at column 2
    // and so gets two columns.
    std::vector<long> endColumn(count, columns);
    // The value count, one past the last index, means that no inked cluster has been met yet.
    std::size_t previous = count;
    for (std::size_t k = 0; k < count; ++k) {
        if (!inked[k]) continue;
        if (previous != count) {
            endOffset[previous] = start[k];
            endColumn[previous] = clusters[k].column;
        }
        previous = k;
    }

    // The point given is the top of the text, and the baseline lies one point plus the ascender
    // below it. The main font's ascender is used for fallback runs too, so mixed faces share a
    // baseline.
    const double baseline = at.y() + 1 + font.ascender();
    for (const TerminalFont::GlyphRun &run : line.runs) {
        for (const TerminalFont::Glyph &glyph : run.glyphs) {
            const std::size_t k = clusterOf(glyph.cluster);
            const double natural = endOffset[k] - start[k];
            const double width = static_cast<double>(endColumn[k] - clusters[k].column) * cellWidth;
            // A cluster 15 points wide over two 9-point cells is stretched by 18 / 15 = 1.2.
            // Widths near zero or negative keep their natural shape, which avoids dividing by zero
            // or mirroring the glyph.
            const double horizontalScale = natural > 0.01 ? width / natural : 1.0;
            // The cluster is pinned to its column and just the distance inside it is scaled, so
            // rounding and width differences do not add up along the line.
            const double x = at.x() + static_cast<double>(clusters[k].column) * cellWidth +
                             (glyph.x - start[k]) * horizontalScale;
            drawGlyph(target, *run.font, glyph.index, x, baseline - glyph.y, horizontalScale, color, clip);
        }
    }
}

// Keeps the font's own advances, with no fitting to cells. The baseline formula must stay equal to
// the one in shapedInto, or plain and shaped text on the same row would sit at different heights.
template <class Target>
void plainInto(const Target &target, QStringView text, const TerminalFont &font, const QColor &color, QPointF at,
               const QRectF *clip) {
    if (text.isEmpty()) return;
    const TerminalFont::Line &line = font.shape(text);
    const double baseline = at.y() + 1 + font.ascender();
    for (const TerminalFont::GlyphRun &run : line.runs) {
        for (const TerminalFont::Glyph &glyph : run.glyphs) {
            drawGlyph(target, *run.font, glyph.index, at.x() + glyph.x, baseline - glyph.y, 1.0, color, clip);
        }
    }
}

// The blending loop writes premultiplied 32-bit pixels directly, so it can take just these two
// layouts; images in other formats go through QPainter.
bool compositable(const QImage &image) {
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

bool TerminalTextDrawing::contextual(std::string_view text) {
    // Decoding by lead byte is enough here: only the scalar's value matters, and malformed
    // sequences (which the engine never produces) decode to values outside the ranges.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length and the top bits, and each following byte adds six more:
        // D8 A8 gives 0x18, then 0x18 << 6 | 0x28 = 0x628, which is in the first range.
        char32_t c = lead;
        std::size_t length = 1;
        if (lead >= 0xF0) {
            length = 4;
            c = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            c = lead & 0x1F;
        }
        // Text that ends in the middle of a sequence stops here instead of reading past the end.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (isContextualScalar(c)) return true;
        i += length;
    }
    return false;
}

std::vector<TerminalTextRun> TerminalTextDrawing::runs(std::span<const TerminalCell> cells) {
    std::vector<TerminalTextRun> result;
    result.reserve(cells.size());
    forEachRun(
        cells,
        [&](const TerminalCell &cell) {
            // A cell delivered on its own gets an empty cluster list; joined runs arrive finished
            // in the second callback and are moved in.
            result.push_back(TerminalTextRun{cell, QString::fromStdString(cell.text), cell.width, {}});
        },
        [&](TerminalTextRun &&run) { result.push_back(std::move(run)); });
    return result;
}

// Requires index to be inside cells, and on return leaves it at the first cell not taken. The
// first cell is accepted without testing its script or its size, so the call always advances by at
// least one.
TerminalTextRun TerminalTextDrawing::shapedRun(std::span<const TerminalCell> cells, std::size_t &index) {
    const TerminalCell &first = cells[index];
    TerminalTextRun run{first, QString::fromStdString(first.text), first.width, {{0, 0}}};
    std::size_t bytes = first.text.size();
    std::size_t next = index + 1;
    for (; next < cells.size(); ++next) {
        const TerminalCell &cell = cells[next];
        if (cell.width == 0) continue; // the tail of a wide character already taken
        // Joining needs the next cell to start exactly where the run ends: after a two-column cell
        // at column 4, that is column 6. A gap, another row or style, a non-contextual text or too
        // many UTF-8 bytes ends the run.
        if (cell.row != first.row || cell.column != first.column + run.width || !sameStyle(cell, first) ||
            !contextual(cell.text) || bytes + cell.text.size() > maximumRunBytes) {
            break;
        }
        // The cluster is recorded before text and width grow, since their current values are where
        // this cell starts, in UTF-16 units and in columns from the run's start.
        run.clusters.push_back({static_cast<long>(run.text.size()), run.width});
        run.text += QString::fromStdString(cell.text);
        run.width += cell.width;
        bytes += cell.text.size();
    }
    // A run of one cell needs no table, so a returned list is either empty or has at least two
    // entries.
    if (run.clusters.size() == 1) run.clusters.clear();
    index = next;
    return run;
}

void TerminalTextDrawing::drawShaped(QStringView text, const std::vector<TerminalTextCluster> &clusters, long columns,
                                     double cellWidth, const TerminalFont &font, const QColor &color, QPointF at,
                                     QPainter &context, const QRectF *clip) {
    shapedInto(PainterTarget{context, deviceScale(context)}, text, clusters, columns, cellWidth, font, color, at, clip);
}

void TerminalTextDrawing::drawShaped(QStringView text, const std::vector<TerminalTextCluster> &clusters, long columns,
                                     double cellWidth, const TerminalFont &font, const QColor &color, QPointF at,
                                     QImage &image, const QRectF *clip, QPoint origin) {
    // The fallback painter is shifted by the origin, so the position and clip stay in the same
    // surface points on both routes.
    if (!compositable(image)) {
        QPainter context(&image);
        context.translate(-origin.x() / image.devicePixelRatio(), -origin.y() / image.devicePixelRatio());
        drawShaped(text, clusters, columns, cellWidth, font, color, at, context, clip);
        return;
    }
    shapedInto(ImageTarget(image, origin), text, clusters, columns, cellWidth, font, color, at, clip);
}

void TerminalTextDrawing::drawPlain(QStringView text, const TerminalFont &font, const QColor &color, QPointF at,
                                    QPainter &context, const QRectF *clip) {
    plainInto(PainterTarget{context, deviceScale(context)}, text, font, color, at, clip);
}

void TerminalTextDrawing::drawPlain(QStringView text, const TerminalFont &font, const QColor &color, QPointF at,
                                    QImage &image, const QRectF *clip, QPoint origin) {
    if (!compositable(image)) {
        QPainter context(&image);
        context.translate(-origin.x() / image.devicePixelRatio(), -origin.y() / image.devicePixelRatio());
        drawPlain(text, font, color, at, context, clip);
        return;
    }
    plainInto(ImageTarget(image, origin), text, font, color, at, clip);
}

// Edges are rounded rather than sizes, so rectangles that touch in points also touch in pixels. At
// scale 1.5, spans 0 to 9 and 9 to 18 become 0 to 14 and 14 to 27, with no gap or overlap.
QRect TerminalTextDrawing::devicePixels(const QRectF &rect, double scale) {
    const int left = static_cast<int>(std::lround(rect.left() * scale));
    const int top = static_cast<int>(std::lround(rect.top() * scale));
    const int right = static_cast<int>(std::lround(rect.right() * scale));
    const int bottom = static_cast<int>(std::lround(rect.bottom() * scale));
    return QRect(left, top, right - left, bottom - top);
}

} // namespace vesk

namespace vesk {

// Appends to the list without touching what it already holds. If a colour glyph turns up, the list
// is cut back to its former length and false tells the caller to draw the text another way; empty
// text succeeds and adds nothing.
bool TerminalTextDrawing::placePlain(QStringView text, const TerminalFont &font, const QColor &color, QPointF at,
                                     double scale, QRect bounds, const QRectF *clip,
                                     std::vector<GlyphPlacement> &placements) {
    const std::size_t before = placements.size();
    bool placeable = true;
    plainInto(PlacementTarget{scale, bounds, placements, placeable}, text, font, color, at, clip);
    if (!placeable) placements.resize(before);
    return placeable;
}

// Keeps the same all-or-nothing rule as placePlain, with the clusters fitted to their columns.
bool TerminalTextDrawing::placeShaped(QStringView text, const std::vector<TerminalTextCluster> &clusters, long columns,
                                      double cellWidth, const TerminalFont &font, const QColor &color, QPointF at,
                                      double scale, QRect bounds, const QRectF *clip,
                                      std::vector<GlyphPlacement> &placements) {
    const std::size_t before = placements.size();
    bool placeable = true;
    shapedInto(PlacementTarget{scale, bounds, placements, placeable}, text, clusters, columns, cellWidth, font, color, at,
               clip);
    if (!placeable) placements.resize(before);
    return placeable;
}

} // namespace vesk
