#pragma once

// The focus ring of a terminal view: a 1-point rounded outline in the highlight colour,
// 8 to 9 points inside the view's edge (within the 10-point margin around the text), shown
// while the view has the keyboard focus. It is a mouse-transparent child widget kept above
// its siblings, so it stays over the OpenGL surface; it repaints only when the view's size,
// scale or focus changes.

#include <QColor>
#include <QRectF>
#include <QWidget>

namespace vesk {

class TerminalFocusIndicator {
public:
    static constexpr double minimumExtent = 19; // a view this small or smaller shows no ring
    static constexpr double pathInset = 8.5;
    static constexpr double maximumRadius = 8;
    static constexpr double strokeAlpha = 0.6;

    // The ring widget is made as a child of `view`, hidden.
    explicit TerminalFocusIndicator(QWidget &view);

    void update(QRectF bounds, double scale, bool focused);
    // The highlight colour again, after the palette changed.
    void refreshAppearance();
    // Above every sibling; again whenever a sibling (a surface) is added.
    void raise();

    QWidget &layer() const { return *layer_; }
    QRectF lastBounds() const { return lastBounds_; }
    double lastScale() const { return lastScale_; }
    bool lastFocused() const { return lastFocused_; }
    // The outline in the ring's coordinates; null when the view is too small.
    QRectF pathRect() const { return pathRect_; }
    double cornerRadius() const { return cornerRadius_; }
    QColor strokeColor() const { return strokeColor_; }

private:
    class Layer;

    QWidget *layer_ = nullptr; // null only while it is being made
    QRectF lastBounds_;
    double lastScale_ = 0;
    bool lastFocused_ = false;
    QRectF pathRect_;
    double cornerRadius_ = 0;
    QColor strokeColor_;
};

} // namespace vesk
