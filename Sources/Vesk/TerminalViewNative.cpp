// Native painting of one frame into the view: background, cell backgrounds, text, decorations,
// cursor and the input method's marked text, in that order.
//
// A dense screen is ten thousand cells, and a painter call per cell and glyph costs more than
// the pixels: the background, the cell backgrounds and the text are composited straight into a
// canvas and shown with one blit; the few decorations, the cursor and the marked text are
// painted over it.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "TerminalRendering/CoverageBlend.h"
#include "TerminalRendering/TerminalDecorations.h"
#include "TerminalRendering/TerminalRenderError.h"
#include "TerminalRendering/TerminalTextDrawing.h"
#include "Vesk/TerminalView.h"

namespace vesk {

namespace {

constexpr std::uint32_t selectionBackground = 0x315D9B;
constexpr std::uint32_t selectionText = 0xFFFFFF;
constexpr double faintAlpha = 0.55;
constexpr double cursorAlpha = 0.65;
constexpr std::size_t maximumCachedStyles = 512; // cleared, not evicted: styles come in bursts

QColor color(std::uint32_t rgb, double alpha = 1.0) {
    QColor result(static_cast<QRgb>(0xFF000000 | (rgb & 0xFFFFFF)));
    if (alpha != 1.0) result.setAlphaF(static_cast<float>(alpha));
    return result;
}

bool selected(const TerminalCell &cell) { return (cell.flags & TerminalCell::selected) != 0; }

QRect devicePixels(const QRectF &rect, double scale) { return TerminalTextDrawing::devicePixels(rect, scale); }

// Device rows composited before they are shown: `image` holds the pixels from `origin` on.
// Either a part of the painter's own image (written in place) or one image shared by every view
// and band: painting runs on the main thread only, and each band is composited in full before
// it is shown. Kept no larger than a band, the shared one stays in the cache.
struct Strip {
    Strip(QSize size, QPoint origin, double scale) : origin(origin) {
        static QImage shared;
        if (shared.devicePixelRatio() != scale || shared.width() < size.width() || shared.height() < size.height()) {
            const QSize grown = shared.devicePixelRatio() == scale ? size.expandedTo(shared.size()) : size;
            shared = QImage(grown, QImage::Format_RGB32);
            shared.setDevicePixelRatio(scale);
        }
        image = &shared;
        bits = shared.bits(); // taken once: scanLine() checks for sharing on every call
        stride = shared.bytesPerLine();
        area = QRect(origin, size);
    }

    // The band `pixels` of the painter's image, whose top-left pixel shows device pixel `offset`.
    Strip(QImage &device, QPoint offset, QRect pixels, double scale)
        : origin(pixels.topLeft()), area(pixels), stride(device.bytesPerLine()) {
        bits = device.bits() + (pixels.top() - offset.y()) * stride + (pixels.left() - offset.x()) * 4;
        in = QImage(bits, pixels.width(), pixels.height(), stride, device.format());
        in.setDevicePixelRatio(scale);
        image = &in;
    }
    Strip(const Strip &) = delete; // `image` may point into itself

    // The pixel showing device pixel (x, y).
    QRgb *at(int x, int y) const {
        return reinterpret_cast<QRgb *>(bits + (y - origin.y()) * stride) + (x - origin.x());
    }

    void fill(QRect pixels, std::uint32_t rgb) const {
        pixels &= area;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) std::fill_n(at(pixels.left(), y), pixels.width(), 0xFF000000 | rgb);
    }

    QImage in;
    QImage *image;
    QPoint origin;
    QRect area; // in device pixels
    uchar *bits;
    qsizetype stride;
};

// A cell's text in UTF-16, without an allocation for the usual short ASCII texts.
class CellText {
public:
    explicit CellText(const std::string &utf8) {
        if (utf8.size() <= std::size(units_) &&
            std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            std::copy(utf8.begin(), utf8.end(), units_);
            view_ = QStringView(units_, static_cast<qsizetype>(utf8.size()));
        } else {
            spilled_ = QString::fromStdString(utf8);
            view_ = spilled_;
        }
    }
    CellText(const CellText &) = delete; // the view may point into itself
    QStringView view() const { return view_; }

private:
    char16_t units_[8];
    QString spilled_;
    QStringView view_;
};

// The text runs of the cells as (first cell, text, width in columns, clusters), in order.
template <class Visit>
void eachRun(std::span<const TerminalCell> cells, Visit &&visit) {
    static const std::vector<TerminalTextCluster> none;
    TerminalTextDrawing::forEachRun(
        cells,
        [&](const TerminalCell &cell) {
            const CellText text(cell.text);
            visit(cell, text.view(), cell.width, none);
        },
        [&](TerminalTextRun &&run) { visit(run.cell, QStringView(run.text), run.width, run.clusters); });
}

// The painter's own pixels when the bands can be written there in place, which spares a copy
// of every pixel: a raster image of 32-bit pixels, painted with no transform but the device
// pixel ratio and a whole-pixel offset, no opacity and one clip rectangle at most. `offset` is
// the device pixel of the view the image's top-left pixel shows; `shown` shrinks to the clip.
QImage *paintedImage(QPainter &painter, double scale, QPoint &offset, QRect &shown) {
    QPaintEngine *engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || painter.hasClipping() ||
        painter.opacity() != 1.0 || painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        return nullptr;
    }
    QPaintDevice *device = engine->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
    auto *image = static_cast<QImage *>(device);
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied) {
        return nullptr;
    }
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxScale || transform.m11() != scale || transform.m22() != scale ||
        transform.dx() != std::floor(transform.dx()) || transform.dy() != std::floor(transform.dy())) {
        return nullptr;
    }
    const QPoint translation(static_cast<int>(transform.dx()), static_cast<int>(transform.dy()));
    QRect target = shown.translated(translation) & image->rect();
    const QRegion clip = engine->systemClip();
    if (!clip.isEmpty()) {
        if (clip.rectCount() != 1) return nullptr;
        target &= clip.boundingRect();
    }
    offset = -translation;
    shown = target.translated(offset);
    return image;
}

} // namespace

const TerminalView::TextAttributes &TerminalView::attributes(const TerminalCell &cell) {
    const std::uint32_t text = selected(cell) ? selectionText : cell.foreground;
    const TextStyle key{static_cast<std::uint16_t>(cell.flags & 0x3F), text};
    if (auto found = attributesCache_.find(key); found != attributesCache_.end()) return found->second;
    const bool bold = (cell.flags & TerminalCell::bold) != 0;
    const bool italic = (cell.flags & TerminalCell::italic) != 0;
    TextAttributes made{bold || italic ? font_->withTraits(bold, italic) : font_,
                        color(text, (cell.flags & TerminalCell::faint) != 0 ? faintAlpha : 1.0)};
    if (attributesCache_.size() >= maximumCachedStyles) attributesCache_.clear();
    return attributesCache_.emplace(key, std::move(made)).first->second;
}

void TerminalView::drawNative(QPainter &painter, const TerminalFrame &frame, const QRectF &dirty) {
    const double cw = cellWidth_;
    const double ch = cellHeight_;
    const auto cellRect = [&](long column, long row, long width) {
        return QRectF(static_cast<double>(column) * cw + inset, static_cast<double>(row) * ch + inset,
                      static_cast<double>(width) * cw, ch);
    };
    const double scale = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // Every device pixel the painter may touch for the dirty rectangle is composited afresh.
    const auto scaled = [scale](const QRectF &r) {
        return QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale).toAlignedRect();
    };
    QRect shown = scaled(dirty) & scaled(QRectF(rect()));
    QPoint offset;
    QImage *const device = paintedImage(painter, scale, offset, shown);

    // Steps 1 to 3 run band by band, a band being the device rows of one row of cells: its
    // background, cell backgrounds and text are composited into a strip and shown at once.
    // Text is cut to its own cells, so no two rows share a device pixel and the pixels are those
    // of each step done over the whole view in turn. Cells come row by row; in any other order
    // the whole view is one band.
    const std::span<const TerminalCell> cells(frame.cells);
    const bool rowByRow = std::is_sorted(cells.begin(), cells.end(),
                                         [](const TerminalCell &a, const TerminalCell &b) { return a.row < b.row; });
    int done = shown.top(); // device rows above have been shown
    // Runs whose text is drawn: not blinking in the hidden phase, with text, meeting the dirty
    // rectangle.
    const auto drawsRun = [&](const TerminalCell &first, QStringView text, const QRectF &area) {
        return ((first.flags & TerminalCell::blink) == 0 || blinkVisible_) && !text.isEmpty() && area.intersects(dirty);
    };
    static std::vector<TerminalTextDrawing::GlyphPlacement> placements; // main thread only; kept for its capacity
    const auto band = [&](std::span<const TerminalCell> group, int top, int bottom) {
        top = std::max(top, done);
        bottom = std::min(bottom, shown.bottom() + 1);
        if (top >= bottom) return;
        const Strip strip = device != nullptr
                                ? Strip(*device, offset, QRect(shown.left(), top, shown.width(), bottom - top), scale)
                                : Strip(QSize(shown.width(), bottom - top), QPoint(shown.left(), top), scale);

        // 1 and 2. Background and cell backgrounds; neighbours of one colour on a row are filled
        // as one rectangle. A row's cells all span the band's device rows: its first pixel row
        // is made and copied to the others.
        const bool oneRow = rowByRow && !group.empty();
        QRgb *line = strip.at(shown.left(), top);
        if (oneRow) {
            std::fill_n(line, shown.width(), 0xFF000000 | frame.background);
        } else {
            strip.fill(strip.area, frame.background);
        }
        QRectF pending;
        std::uint32_t pendingColor = 0;
        const auto flush = [&] {
            if (pending.isEmpty()) return;
            const QRect pixels = devicePixels(pending, scale) & strip.area;
            if (!oneRow) {
                strip.fill(pixels, pendingColor);
            } else if (!pixels.isEmpty()) {
                std::fill_n(line + (pixels.left() - shown.left()), pixels.width(), 0xFF000000 | pendingColor);
            }
            pending = QRectF();
        };
        for (const TerminalCell &cell : group) {
            if (cell.width == 0) continue;
            const QRectF area = cellRect(cell.column, cell.row, std::max(1L, cell.width));
            if (!area.intersects(dirty)) continue;
            const std::uint32_t fill = selected(cell) ? selectionBackground : cell.background;
            if (!pending.isEmpty() && fill == pendingColor && area.top() == pending.top() &&
                area.left() == pending.right()) {
                pending.setRight(area.right());
                continue;
            }
            flush();
            pending = area;
            pendingColor = fill;
        }
        flush();

        // 3. Text, each run cut to its own cells. Its glyphs are gathered first, then each device
        // row gets its background (a copy of the first) and every glyph's part on it while the
        // row is in the cache. Runs with colour glyphs, which only a painter draws, are drawn one
        // after another over the finished backgrounds instead.
        placements.clear();
        bool placeable = true;
        const auto text = [&](bool place) {
            eachRun(group, [&](const TerminalCell &first, QStringView chars, long width,
                               const std::vector<TerminalTextCluster> &clusters) {
                const QRectF area = cellRect(first.column, first.row, width);
                if ((place && !placeable) || !drawsRun(first, chars, area)) return;
                const TextAttributes &style = attributes(first);
                const QColor &color = style.color;
                if (!clusters.empty()) {
                    try {
                        if (!place) {
                            TerminalTextDrawing::drawShaped(chars, clusters, width, cw, *style.font, color,
                                                            area.topLeft(), *strip.image, &area, strip.origin);
                        } else {
                            placeable = TerminalTextDrawing::placeShaped(chars, clusters, width, cw, *style.font,
                                                                         color, area.topLeft(), scale, strip.area,
                                                                         &area, placements);
                        }
                        return;
                    } catch (const TerminalRenderError &) {
                        // Unshaped instead; nothing was drawn before the failure.
                    }
                }
                try {
                    if (!place) {
                        TerminalTextDrawing::drawPlain(chars, *style.font, color, area.topLeft(), *strip.image, &area,
                                                       strip.origin);
                    } else {
                        placeable = TerminalTextDrawing::placePlain(chars, *style.font, color, area.topLeft(), scale,
                                                                    strip.area, &area, placements);
                    }
                } catch (const TerminalRenderError &) {
                    // Without a shaper there is nothing to draw the text with.
                }
            });
        };
        text(true);
        const auto blend = [&](const TerminalTextDrawing::GlyphPlacement &glyph, int y) {
            blendCoverage(strip.at(glyph.pixels.left(), y), glyph.coverage + (y - glyph.pixels.top()) * glyph.stride,
                          glyph.pixels.width(), glyph.premultiplied);
        };
        if (oneRow) {
            // The first row is the one copied, so it takes its glyphs last.
            for (int y = bottom - 1; y >= top; --y) {
                if (y > top) std::memcpy(strip.at(shown.left(), y), line, std::size_t(shown.width()) * sizeof(QRgb));
                if (!placeable) continue;
                for (const TerminalTextDrawing::GlyphPlacement &glyph : placements) {
                    if (y >= glyph.pixels.top() && y <= glyph.pixels.bottom()) blend(glyph, y);
                }
            }
        } else if (placeable) {
            for (const TerminalTextDrawing::GlyphPlacement &glyph : placements) {
                for (int y = glyph.pixels.top(); y <= glyph.pixels.bottom(); ++y) blend(glyph, y);
            }
        }
        if (!placeable) text(false);
        if (device == nullptr) {
            painter.drawImage(QRectF(shown.left() / scale, top / scale, shown.width() / scale, (bottom - top) / scale),
                              *strip.image, QRectF(0, 0, shown.width(), bottom - top));
        }
        done = bottom;
    };

    if (rowByRow) {
        for (auto first = cells.begin(); first != cells.end();) {
            const long row = first->row;
            const auto last = std::find_if(first, cells.end(), [row](const TerminalCell &c) { return c.row != row; });
            const QRect rows = devicePixels(cellRect(0, row, 1), scale);
            band({}, done, rows.top()); // the rows above that no cell covers
            band({first, last}, rows.top(), rows.top() + rows.height());
            first = last;
        }
    } else {
        band(cells, shown.top(), shown.bottom() + 1);
    }
    band({}, done, shown.bottom() + 1); // below the last row

    painter.setRenderHint(QPainter::Antialiasing, false);

    // 4. Decorations, per cell and over the text.
    const double decorationScale = backingScale();
    for (const TerminalCell &cell : frame.cells) {
        if (cell.width <= 0 || ((cell.flags & TerminalCell::blink) != 0 && !blinkVisible_)) continue;
        if (cell.underline == TerminalUnderline::none &&
            (cell.flags & (TerminalCell::strikethrough | TerminalCell::overline)) == 0) {
            continue; // no decoration to compute
        }
        const QRectF area = cellRect(cell.column, cell.row, cell.width);
        if (!area.intersects(dirty)) continue;
        for (const TerminalDecoration &segment : TerminalDecorations::segments(cell, area, *font_, decorationScale)) {
            painter.fillRect(segment.rect, color(segment.color, segment.alpha));
        }
    }

    // 5. Cursor, over everything and whatever the dirty rectangle.
    const bool cursorHidden =
        frame.cursorBlinking && isFirstResponder() && !blinkVisible_ && marked_.isEmpty();
    const double x = static_cast<double>(frame.cursorColumn) * cw + inset;
    const double y = static_cast<double>(frame.cursorRow) * ch + inset;
    if (frame.cursorVisible && !cursorHidden) {
        switch (frame.cursorStyle) {
        case 2: painter.fillRect(QRectF(x, y + ch - 2, cw, 2), color(frame.foreground, cursorAlpha)); break;
        case 0: painter.fillRect(QRectF(x, y, 2, ch), color(frame.foreground, cursorAlpha)); break;
        default: {
            painter.save();
            painter.setPen(QPen(color(frame.foreground), 1.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(x + 0.5, y + 0.5, cw - 1, ch - 1));
            painter.restore();
            break;
        }
        }
    }

    // 6. Marked text at the cursor, unclipped: it may reach past the grid.
    if (!marked_.isEmpty()) {
        const QPalette &colors = palette();
        const double width = static_cast<double>(std::max<qsizetype>(1, marked_.size())) * cw;
        painter.fillRect(QRectF(x, y, width, ch), colors.color(QPalette::Base));
        const QColor textColor = colors.color(QPalette::Text);
        try {
            TerminalTextDrawing::drawPlain(marked_, *font_, textColor, QPointF(x, y), painter);
        } catch (const TerminalRenderError &) {
        }
        const std::uint32_t rgb = textColor.rgb() & 0xFFFFFF;
        TerminalCell underline(0, 0, {}, 1, rgb, 0, 0, TerminalUnderline::single, rgb);
        for (const TerminalDecoration &segment :
             TerminalDecorations::segments(underline, QRectF(x, y, font_->advance(marked_), ch), *font_, decorationScale)) {
            painter.fillRect(segment.rect, color(segment.color, segment.alpha));
        }
    }
}

} // namespace vesk
