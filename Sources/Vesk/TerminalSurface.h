#pragma once

// The GPU child view of a terminal view, as the view drives it: it presents scenes and reports
// back through three callbacks, always on the main thread. The object is its own widget (or is
// owned by it), so deleting the widget deletes the surface.

#include <QRect>

#include <functional>

#include "TerminalRendering/TerminalRenderError.h"
#include "TerminalRendering/TerminalRenderScene.h"

class QWidget;

namespace vesk {

class TerminalSurface {
public:
    virtual ~TerminalSurface() = default;

    virtual QWidget *widget() = 0;
    // Draws the scene; throws TerminalRenderError when it cannot.
    virtual void present(const TerminalRenderScene &scene) = 0;
    // Stops presenting for good; the view then removes and deletes the widget.
    virtual void retire() = 0;

    std::function<void()> onRefresh;                               // wants a new frame
    std::function<void(const TerminalRenderError &error)> onFailure; // failed after present returned
    std::function<void()> onPresented;                             // a frame reached the screen
};

// Makes a surface as a child of `parent` covering `frame`; throws TerminalRenderError.
using TerminalSurfaceFactory = std::function<TerminalSurface *(QWidget *parent, const QRect &frame)>;

// The factory views use unless given another: the GPU renderer's surface.
TerminalSurface *makeTerminalSurface(QWidget *parent, const QRect &frame);

} // namespace vesk
