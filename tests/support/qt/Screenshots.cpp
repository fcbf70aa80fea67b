#include "support/qt/Screenshots.h"

#include <QDir>
#include <QWidget>

#include <cstdlib>

namespace vesk::testing {

QImage keepScreenshot(QWidget &widget, const QString &name) {
    const char *configured = std::getenv("VESK_SCREENSHOT_DIR");
    const QString directory = configured != nullptr && *configured != '\0' ? QString::fromLocal8Bit(configured)
                                                                           : QDir::current().filePath("screenshots");
    QDir().mkpath(directory);
    QImage image = widget.grab().toImage();
    if (!image.save(QDir(directory).filePath(name + ".png"))) return {};
    return image;
}

} // namespace vesk::testing
