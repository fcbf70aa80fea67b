#include "TerminalSurface.h"

#include "MetalSurfaceView.h"

namespace vesk {

TerminalSurface *makeTerminalSurface(QWidget *parent, const QRect &frame) {
    // The renderer comes first: without a 3.3 core context this throws before any GL widget
    // exists, so the window never gets one.
    return MetalSurfaceView::create(frame, parent).release();
}

} // namespace vesk
