#include "TerminalSurface.h"

namespace vesk {

TerminalSurface *makeTerminalSurface(QWidget *, const QRect &) {
    // No GPU renderer is built in yet: every view draws natively, as on a machine without one.
    throw TerminalRenderError::unavailable("no OpenGL device or queue");
}

} // namespace vesk
