#pragma once

// What the auxiliary panels (About, updates, MCP Connections, the context sheet) share: their
// plain-text labels, the medium time style and placing a panel in the middle of the screen.

#include <QString>

#include <chrono>

class QLabel;
class QTime;
class QWidget;

namespace vesk::panel_text {

struct LabelStyle {
    int pixelSize = 0; // 0 keeps the font's size
    bool bold = false;
    bool secondary = false; // the secondary label colour
    bool wraps = false;
};

// A plain-text label: outside text never turns into markup.
QLabel *label(const QString &text, QWidget *parent, LabelStyle style = {});

// The locale's time with seconds and without the zone.
QString mediumTime(const QTime &time);
QString mediumTime(std::chrono::system_clock::time_point date);

// Centres the window on the primary screen's available area.
void centreOnScreen(QWidget *window);

} // namespace vesk::panel_text
