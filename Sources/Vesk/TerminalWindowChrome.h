#pragma once

// The chrome of a terminal window: a 12-point strip between the tab bar and the content (kept
// in full screen, hidden from assistive technology), and the fitting of a window's frame into the visible part of its screen.

#include <QRect>

namespace vesk {

class TabbedWindow;

struct TerminalWindowChrome {
    // The strip's object name.
    static constexpr const char *spacingIdentifier = "vesk.tabTopSpacing";
    static constexpr int spacingHeight = 12;

    static void install(TabbedWindow &window);
    // The frame no larger than `within` and moved inside it (y grows downwards).
    static QRect fittingFrame(const QRect &frame, const QRect &within);
};

} // namespace vesk
