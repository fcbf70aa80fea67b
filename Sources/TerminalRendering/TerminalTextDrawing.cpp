#include "TerminalTextDrawing.h"

#include <QPainter>
#include <QPaintDevice>

#include <algorithm>
#include <cmath>

#include "TerminalRendering/TerminalRenderError.h"

namespace vesk {

namespace {

// A glyph is drawn in a handful of colours at a time; sixteen keeps colourful screens from
// re-tinting on every frame.
constexpr std::size_t maximumTintsPerGlyph = 16;

bool isContextualScalar(char32_t c) {
    return (c >= 0x0600 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) || (c >= 0xA800 && c <= 0xAAFF) ||
           (c >= 0x11000 && c <= 0x11FFF);
}

bool sameStyle(const TerminalCell &a, const TerminalCell &b) {
    return a.flags == b.flags && a.foreground == b.foreground && a.background == b.background &&
           a.underline == b.underline && a.underlineColor == b.underlineColor;
}

double deviceScale(const QPainter &context) {
    const double ratio = context.device() != nullptr ? context.device()->devicePixelRatioF() : 1.0;
    const double world = std::abs(context.worldTransform().m22());
    return ratio * (world > 0 ? world : 1.0);
}

// The glyph's coverage in the colour, premultiplied, at the device pixel ratio it is drawn at.
const QImage &tinted(const TerminalFont::Bitmap &bitmap, QRgb premultiplied, double scale) {
    for (const auto &tint : bitmap.tinted) {
        if (tint.color == premultiplied && tint.scale == scale) return tint.image;
    }
    if (bitmap.tinted.size() >= maximumTintsPerGlyph) bitmap.tinted.erase(bitmap.tinted.begin());
    QImage image(bitmap.image.size(), QImage::Format_ARGB32_Premultiplied);
    const unsigned red = qRed(premultiplied), green = qGreen(premultiplied), blue = qBlue(premultiplied),
                   alpha = qAlpha(premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        const uchar *coverage = bitmap.image.constScanLine(y);
        auto *target = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const unsigned c = coverage[x];
            target[x] = qRgba((red * c + 127) / 255, (green * c + 127) / 255, (blue * c + 127) / 255,
                              (alpha * c + 127) / 255);
        }
    }
    image.setDevicePixelRatio(scale);
    bitmap.tinted.push_back({premultiplied, scale, std::move(image)});
    return bitmap.tinted.back().image;
}

// One glyph with its pen at (x, baseline) in points, on the device-pixel grid, cut to `clip`.
void drawGlyph(QPainter &context, const TerminalFont &font, std::uint32_t glyph, double x, double baseline,
               double horizontalScale, const QColor &color, double scale, const QRectF *clip) {
    const TerminalFont::Bitmap &bitmap = font.bitmap(glyph, scale, horizontalScale);
    if (bitmap.image.isNull()) return;
    const double left = std::round(x * scale) + bitmap.left;
    const double top = std::round(baseline * scale) - bitmap.top;
    const QRectF target(left / scale, top / scale, bitmap.image.width() / scale, bitmap.image.height() / scale);
    QRectF visible = target;
    if (clip != nullptr && !clip->contains(target)) {
        visible = target & *clip;
        if (visible.isEmpty()) return;
    }
    const QRectF source((visible.left() - target.left()) * scale, (visible.top() - target.top()) * scale,
                        visible.width() * scale, visible.height() * scale);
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

} // namespace

bool TerminalTextDrawing::contextual(std::string_view text) {
    // Decoding by lead byte is enough here: only the scalar's value matters, and malformed
    // sequences (which the engine never produces) decode to values outside the ranges.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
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
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (isContextualScalar(c)) return true;
        i += length;
    }
    return false;
}

std::vector<TerminalTextRun> TerminalTextDrawing::runs(const std::vector<TerminalCell> &cells) {
    std::vector<TerminalTextRun> result;
    result.reserve(cells.size());
    forEachRun(
        cells,
        [&](const TerminalCell &cell) {
            result.push_back(TerminalTextRun{cell, QString::fromStdString(cell.text), cell.width, {}});
        },
        [&](TerminalTextRun &&run) { result.push_back(std::move(run)); });
    return result;
}

TerminalTextRun TerminalTextDrawing::shapedRun(const std::vector<TerminalCell> &cells, std::size_t &index) {
    const TerminalCell &first = cells[index];
    TerminalTextRun run{first, QString::fromStdString(first.text), first.width, {{0, 0}}};
    std::size_t bytes = first.text.size();
    std::size_t next = index + 1;
    for (; next < cells.size(); ++next) {
        const TerminalCell &cell = cells[next];
        if (cell.width == 0) continue; // the tail of a wide character already taken
        if (cell.row != first.row || cell.column != first.column + run.width || !sameStyle(cell, first) ||
            !contextual(cell.text) || bytes + cell.text.size() > maximumRunBytes) {
            break;
        }
        run.clusters.push_back({static_cast<long>(run.text.size()), run.width});
        run.text += QString::fromStdString(cell.text);
        run.width += cell.width;
        bytes += cell.text.size();
    }
    if (run.clusters.size() == 1) run.clusters.clear();
    index = next;
    return run;
}

void TerminalTextDrawing::drawShaped(QStringView text, const std::vector<TerminalTextCluster> &clusters, long columns,
                                     double cellWidth, const TerminalFont &font, const QColor &color, QPointF at,
                                     QPainter &context, const QRectF *clip) {
    if (text.isEmpty() || clusters.empty()) return;
    const TerminalFont::Line &line = font.shape(text);
    const std::size_t count = clusters.size();

    std::vector<double> start(count);
    for (std::size_t k = 0; k < count; ++k) start[k] = line.offset(static_cast<std::size_t>(clusters[k].utf16Offset));
    const auto clusterOf = [&](std::uint32_t index) {
        // The last cluster starting at or before the glyph's text; before the first counts as the first.
        auto after = std::upper_bound(clusters.begin(), clusters.end(), static_cast<long>(index),
                                      [](long value, const TerminalTextCluster &c) { return value < c.utf16Offset; });
        return after == clusters.begin() ? std::size_t{0} : static_cast<std::size_t>(after - clusters.begin() - 1);
    };
    std::vector<bool> inked(count, false);
    for (const TerminalFont::GlyphRun &run : line.runs) {
        for (const TerminalFont::Glyph &glyph : run.glyphs) inked[clusterOf(glyph.cluster)] = true;
    }
    // Each inked cluster ends where the next inked one starts; clusters without glyphs give
    // their columns to the inked cluster before them.
    std::vector<double> endOffset(count, line.width());
    std::vector<long> endColumn(count, columns);
    std::size_t previous = count;
    for (std::size_t k = 0; k < count; ++k) {
        if (!inked[k]) continue;
        if (previous != count) {
            endOffset[previous] = start[k];
            endColumn[previous] = clusters[k].column;
        }
        previous = k;
    }

    const double scale = deviceScale(context);
    const double baseline = at.y() + 1 + font.ascender();
    for (const TerminalFont::GlyphRun &run : line.runs) {
        for (const TerminalFont::Glyph &glyph : run.glyphs) {
            const std::size_t k = clusterOf(glyph.cluster);
            const double natural = endOffset[k] - start[k];
            const double target = static_cast<double>(endColumn[k] - clusters[k].column) * cellWidth;
            const double horizontalScale = natural > 0.01 ? target / natural : 1.0;
            const double x = at.x() + static_cast<double>(clusters[k].column) * cellWidth +
                             (glyph.x - start[k]) * horizontalScale;
            drawGlyph(context, *run.font, glyph.index, x, baseline - glyph.y, horizontalScale, color, scale, clip);
        }
    }
}

void TerminalTextDrawing::drawPlain(QStringView text, const TerminalFont &font, const QColor &color, QPointF at,
                                    QPainter &context, const QRectF *clip) {
    if (text.isEmpty()) return;
    const TerminalFont::Line &line = font.shape(text);
    const double scale = deviceScale(context);
    const double baseline = at.y() + 1 + font.ascender();
    for (const TerminalFont::GlyphRun &run : line.runs) {
        for (const TerminalFont::Glyph &glyph : run.glyphs) {
            drawGlyph(context, *run.font, glyph.index, at.x() + glyph.x, baseline - glyph.y, 1.0, color, scale, clip);
        }
    }
}

} // namespace vesk
