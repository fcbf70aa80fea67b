/*
 * Grabs a widget or a part of the screen and writes it as a PNG. Both ways end in keep, which
 * hands the image back only if the file was saved, so an empty result also tells of a failed
 * write.
 */
#include "support/qt/Screenshots.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

namespace vesk::testing {

namespace {

QImage keep(QImage image, const QString &name) {
    const char *configured = std::getenv("VESK_SCREENSHOT_DIR");
    // A variable that is set but empty counts as not set.
    const QString directory = configured != nullptr && *configured != '\0' ? QString::fromLocal8Bit(configured)
                                                                           : QDir::current().filePath("screenshots");
    QDir().mkpath(directory);
    if (!image.save(QDir(directory).filePath(name + ".png"))) return {};
    return image;
}

} // namespace

QImage keepScreenshot(QWidget &widget, const QString &name) { return keep(widget.grab().toImage(), name); }

QImage keepScreenshot(const QRect &area, const QString &name) {
    QScreen *screen = QGuiApplication::screenAt(area.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    // The grab takes coordinates relative to the screen: on a screen that starts at x 1920, an
    // area at x 2000 becomes 80.
    const QRect local = area.translated(-screen->geometry().topLeft());
    return keep(screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage(), name);
}

} // namespace vesk::testing
