#pragma once

// Compares a drawn terminal (a grabbed image) with the frame it was drawn from, cell by cell:
// each cell's background at a point clear of ink, ink exactly where visible text or a
// decoration is, and the cursor's and the marked text's colours. Native drawing and the GPU
// renderer are both held to it.

#include <QImage>
#include <QString>

#include <string>
#include <vector>

#include "TerminalCore/TerminalFrame.h"

namespace vesk::test {

struct FrameLayout {
    FrameLayout(double cellWidth, double cellHeight) : cellWidth(cellWidth), cellHeight(cellHeight) {}

    double cellWidth;
    double cellHeight;
    double inset = 10;
    double scale = 1;        // image pixels per point
    bool blinkVisible = true;
    bool focused = false;    // a blinking cursor hides in the hidden phase only when focused
    QString marked;          // the input method's marked text, drawn at the cursor
    QColor markedBackground; // its background
};

// One line per mismatch ("cell 3,1 'x': ..."); empty when the image shows the frame.
std::vector<std::string> compareFrameWithImage(const QImage &image, const TerminalFrame &frame,
                                               const FrameLayout &layout);

} // namespace vesk::test
