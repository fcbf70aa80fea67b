#pragma once

// Cells into text runs, and complex-script runs drawn so that every character stays on its
// cells. Text that needs no contextual shaping is one run per cell; text in scripts whose
// letters join or reorder is one run per stretch of equally styled adjacent cells, shaped as a
// whole, and then each shaped cluster is squeezed or stretched onto exactly its columns.
// Native frame drawing and the glyph atlas both build their runs here.

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRgb>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "TerminalCore/TerminalCell.h"
#include "TerminalRendering/TerminalFont.h"

class QImage;
class QPainter;

namespace vesk {

struct TerminalTextCluster {
    long utf16Offset; // where the cluster's text starts in the run's text
    long column;      // the cluster's first column, from the run's first column

    friend bool operator==(const TerminalTextCluster &, const TerminalTextCluster &) = default;
};

struct TerminalTextRun {
    TerminalCell cell; // the first cell, whose style stands for the whole run
    QString text;      // the cells' texts joined
    long width;        // in columns
    std::vector<TerminalTextCluster> clusters; // one per cell; empty for a run drawn unshaped

    friend bool operator==(const TerminalTextRun &, const TerminalTextRun &) = default;
};

struct TerminalTextDrawing {
    // Bounds the shaper's work and the glyph atlas's keys.
    static constexpr std::size_t maximumRunBytes = 65'536;

    // The runs of cells given in frame order; one pass.
    static std::vector<TerminalTextRun> runs(std::span<const TerminalCell> cells);

    // The same runs, one at a time and nothing collected: `single(cell)` for each cell that is a
    // run of its own (its text needs no shaping; no copy of it is made), `shaped(run)` for each
    // run of shaped text. Callers that key caches by cell spare a string per cell this way.
    template <class Single, class Shaped>
    static void forEachRun(std::span<const TerminalCell> cells, Single &&single, Shaped &&shaped) {
        for (std::size_t i = 0; i < cells.size();) {
            const TerminalCell &first = cells[i];
            if (!drawsText(first)) {
                ++i;
            } else if (!contextual(first.text)) {
                single(first);
                ++i;
            } else {
                shaped(shapedRun(cells, i));
            }
        }
    }

    // Whether the UTF-8 text has a scalar of a script that needs contextual shaping.
    static bool contextual(std::string_view text);

    // Whether a cell starts a run at all: blanks without decorations, hidden cells and the tails
    // of wide characters draw nothing.
    static bool drawsText(const TerminalCell &cell) {
        return cell.width > 0 &&
               (!cell.text.empty() || cell.underline != TerminalUnderline::none ||
                (cell.flags & (TerminalCell::strikethrough | TerminalCell::overline)) != 0) &&
               (cell.flags & TerminalCell::invisible) == 0;
    }
    // The shaped run starting at cells[index], a drawn cell with contextual text; `index` moves
    // past it.
    static TerminalTextRun shapedRun(std::span<const TerminalCell> cells, std::size_t &index);

    // Draws one shaped run with its clusters on `columns` cells of `cellWidth`; `at` is the
    // top-left corner of the run's first cell (y downwards). Glyphs are cut to `clip` when one is
    // given, which is cheaper than clipping the painter. Throws
    // TerminalRenderError::unavailable("contextual text typesetter") when shaping cannot run;
    // nothing is drawn then.
    static void drawShaped(QStringView text, const std::vector<TerminalTextCluster> &clusters, long columns,
                           double cellWidth, const TerminalFont &font, const QColor &color, QPointF at,
                           QPainter &context, const QRectF *clip = nullptr);

    // Draws text at its natural advances from `at`, the top-left corner of its first cell.
    static void drawPlain(QStringView text, const TerminalFont &font, const QColor &color, QPointF at,
                          QPainter &context, const QRectF *clip = nullptr);

    // The same two, composited straight into an image without a painter: the same pixels, much
    // faster for many small runs. Coordinates are points at the image's device pixel ratio; the
    // image's top-left pixel shows device pixel `origin` (a strip of a larger surface). Images
    // other than Format_RGB32 and Format_ARGB32_Premultiplied go through a painter.
    static void drawShaped(QStringView text, const std::vector<TerminalTextCluster> &clusters, long columns,
                           double cellWidth, const TerminalFont &font, const QColor &color, QPointF at, QImage &image,
                           const QRectF *clip = nullptr, QPoint origin = {});
    static void drawPlain(QStringView text, const TerminalFont &font, const QColor &color, QPointF at, QImage &image,
                          const QRectF *clip = nullptr, QPoint origin = {});
    // Where one glyph's coverage lands in an image: its visible device pixels, the coverage of
    // the bitmap pixel shown at their top-left corner and the premultiplied colour. Drawing
    // into an image blends these one glyph at a time; a caller drawing many runs may collect
    // them instead and blend a pixel row at a time, while the row is in the cache.
    struct GlyphPlacement {
        const uchar *coverage;
        qsizetype stride; // of the coverage, in bytes
        QRect pixels;
        QRgb premultiplied;
    };
    // The placements that drawPlain and drawShaped into an image at `scale` holding the device
    // pixels `bounds` would blend, appended in drawing order. False, with nothing appended, when
    // a glyph is a colour bitmap: those only the painter draws. Throw as drawing does.
    static bool placePlain(QStringView text, const TerminalFont &font, const QColor &color, QPointF at, double scale,
                           QRect bounds, const QRectF *clip, std::vector<GlyphPlacement> &placements);
    static bool placeShaped(QStringView text, const std::vector<TerminalTextCluster> &clusters, long columns,
                            double cellWidth, const TerminalFont &font, const QColor &color, QPointF at, double scale,
                            QRect bounds, const QRectF *clip, std::vector<GlyphPlacement> &placements);

    // The device pixels a painter's aliased fill of the rectangle (in points) covers: those whose
    // centres lie inside it.
    static QRect devicePixels(const QRectF &rect, double scale);
};

} // namespace vesk

template <>
struct std::hash<vesk::TerminalTextCluster> {
    std::size_t operator()(const vesk::TerminalTextCluster &cluster) const noexcept {
        return std::hash<long>()(cluster.utf16Offset) * 31 + std::hash<long>()(cluster.column);
    }
};
