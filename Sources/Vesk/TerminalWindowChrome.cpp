/*
 * Adds a fixed-height spacer that takes no focus to a window's titlebar area, and works out by
 * clamping how a frame is shrunk and shifted into another rectangle.
 */
#include "Vesk/TerminalWindowChrome.h"

#include <QWidget>

#include <algorithm>

#include "Vesk/Platform/AccessibilityHiding.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

void TerminalWindowChrome::install(TabbedWindow &window) {
    auto *strip = new QWidget;
    strip->setObjectName(spacingIdentifier);
    strip->setFixedHeight(spacingHeight);
    strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    strip->setFocusPolicy(Qt::NoFocus);
    window.addTitlebarAccessory(strip);
    hideFromAccessibility(strip); // spacing only
}

QRect TerminalWindowChrome::fittingFrame(const QRect &frame, const QRect &within) {
    const int width = std::min(frame.width(), within.width());
    const int height = std::min(frame.height(), within.height());
    // Width is already capped, so the far limit stays at or beyond within.x(): x 900 and width 400
    // in 0..1200 become x 800.
    int x = std::max(frame.x(), within.x());
    x = std::min(x, within.x() + within.width() - width);
    int y = std::max(frame.y(), within.y());
    y = std::min(y, within.y() + within.height() - height);
    return {x, y, width, height};
}

} // namespace vesk
