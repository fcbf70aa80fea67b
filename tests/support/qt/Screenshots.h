#pragma once

// Screenshots that widget tests keep beside their log: grabbed PNGs written to
// $VESK_SCREENSHOT_DIR, else to "screenshots/" under the working directory (ctest runs in the
// build tree).

#include <QImage>
#include <QString>

class QWidget;

namespace vesk::testing {

// Grabs the widget and writes "<name>.png"; returns the image (empty when the write failed).
QImage keepScreenshot(QWidget &widget, const QString &name);

} // namespace vesk::testing
