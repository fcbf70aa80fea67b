#pragma once

// Screenshots that widget tests keep beside their log: grabbed PNGs written to
// $VESK_SCREENSHOT_DIR, else to "screenshots/" under the working directory (ctest runs in the
// build tree).

#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace vesk::testing {

// Grabs the widget and writes "<name>.png"; returns the image (empty when the write failed).
QImage keepScreenshot(QWidget &widget, const QString &name);
// What the display shows in `area` (screen coordinates), other top-level windows such as a
// sheet included; needs a real display.
QImage keepScreenshot(const QRect &area, const QString &name);

} // namespace vesk::testing
