// Native painting of one frame into the view: background, cell backgrounds, text, decorations,
// cursor and the input method's marked text, in that order.

#include <QPainter>
#include <QPalette>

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
    painter.setRenderHint(QPainter::Antialiasing, false);

    // 1. Background.
    painter.fillRect(rect(), color(frame.background));

    // 2. Cell backgrounds. Neighbours of one colour on a row are filled as one rectangle, which
    // paints the same pixels with far fewer fills.
    {
        QRectF pending;
        std::uint32_t pendingColor = 0;
        const auto flush = [&] {
            if (!pending.isEmpty()) painter.fillRect(pending, color(pendingColor));
            pending = QRectF();
        };
        for (const TerminalCell &cell : frame.cells) {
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
    }

    // 3. Text.
    for (const TerminalTextRun &run : TerminalTextDrawing::runs(frame.cells)) {
        if ((run.cell.flags & TerminalCell::blink) != 0 && !blinkVisible_) continue;
        const QRectF area = cellRect(run.cell.column, run.cell.row, run.width);
        if (!area.intersects(dirty) || run.text.isEmpty()) continue;
        const TextAttributes &style = attributes(run.cell);
        // Each run is cut to its own cells.
        bool drawn = false;
        if (!run.clusters.empty()) {
            try {
                TerminalTextDrawing::drawShaped(run.text, run.clusters, run.width, cw, *style.font, style.color,
                                                area.topLeft(), painter, &area);
                drawn = true;
            } catch (const TerminalRenderError &) {
                // Unshaped instead; nothing was drawn before the failure.
            }
        }
        if (!drawn) {
            try {
                TerminalTextDrawing::drawPlain(run.text, *style.font, style.color, area.topLeft(), painter, &area);
            } catch (const TerminalRenderError &) {
                // Without a shaper there is nothing to draw the text with.
            }
        }
    }

    // 4. Decorations, per cell and over the text.
    const double scale = backingScale();
    for (const TerminalCell &cell : frame.cells) {
        if (cell.width <= 0 || ((cell.flags & TerminalCell::blink) != 0 && !blinkVisible_)) continue;
        if (cell.underline == TerminalUnderline::none &&
            (cell.flags & (TerminalCell::strikethrough | TerminalCell::overline)) == 0) {
            continue; // no decoration to compute
        }
        const QRectF area = cellRect(cell.column, cell.row, cell.width);
        if (!area.intersects(dirty)) continue;
        for (const TerminalDecoration &segment : TerminalDecorations::segments(cell, area, *font_, scale)) {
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
             TerminalDecorations::segments(underline, QRectF(x, y, font_->advance(marked_), ch), *font_, scale)) {
            painter.fillRect(segment.rect, color(segment.color, segment.alpha));
        }
    }
}

} // namespace vesk
