#pragma once

// What a terminal view hands to the GPU path for one frame: the frame, the surface's geometry,
// the font, the input method's composition and the focus and blink state. Everything the
// renderer draws and the damage tracker compares comes from the scene alone.
//
// Coordinates are points from the surface's top-left corner, y downwards. A cell at column c,
// row r and w columns wide covers x = c * cellWidth + inset, y = r * cellHeight + inset,
// w * cellWidth by cellHeight. The record accepts any values; the renderer checks them.

#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

#include "TerminalCore/TerminalFrame.h"
#include "TerminalRendering/TerminalFont.h"

namespace vesk {

class TerminalRenderScene {
public:
    TerminalRenderScene(TerminalFrame frame, QSizeF size, double scale, std::shared_ptr<const TerminalFont> font,
                        QSizeF cellSize, double inset, QString composition, bool focused, bool blinkVisible)
        : frame_(std::move(frame)), size_(size), scale_(scale), font_(std::move(font)), cellSize_(cellSize),
          inset_(inset), composition_(std::move(composition)), focused_(focused), blinkVisible_(blinkVisible) {}

    const TerminalFrame &frame() const { return frame_; }
    QSizeF size() const { return size_; }      // the whole surface, in points
    double scale() const { return scale_; }    // pixels per point
    const std::shared_ptr<const TerminalFont> &font() const { return font_; }
    QSizeF cellSize() const { return cellSize_; }
    double inset() const { return inset_; }
    const QString &composition() const { return composition_; } // empty without marked text
    bool focused() const { return focused_; }
    bool blinkVisible() const { return blinkVisible_; }

private:
    TerminalFrame frame_;
    QSizeF size_;
    double scale_;
    std::shared_ptr<const TerminalFont> font_;
    QSizeF cellSize_;
    double inset_;
    QString composition_;
    bool focused_;
    bool blinkVisible_;
};

// A vertex colour: the 8-bit channels of 0xRRGGBB (higher bits ignored) over 255, premultiplied
// by alpha, with no conversion to linear light.
constexpr std::array<float, 4> renderColor(std::uint32_t color, float alpha) {
    const float red = static_cast<float>((color >> 16) & 0xFF) / 255.0F;
    const float green = static_cast<float>((color >> 8) & 0xFF) / 255.0F;
    const float blue = static_cast<float>(color & 0xFF) / 255.0F;
    return {red * alpha, green * alpha, blue * alpha, alpha};
}

} // namespace vesk
