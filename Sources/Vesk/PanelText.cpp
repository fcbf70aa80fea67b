/*
 * Builds labels from a style, formats times by the default locale and centres windows, keeping no
 * state between calls.
 */
#include "Vesk/PanelText.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QScreen>

namespace vesk::panel_text {

QLabel *label(const QString &text, QWidget *parent, LabelStyle style) {
    auto *result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(style.wraps);
    QFont font = result->font();
    if (style.pixelSize > 0) font.setPixelSize(style.pixelSize);
    font.setBold(style.bold);
    result->setFont(font);
    if (style.secondary) {
        QPalette palette = result->palette();
        // The palette has no secondary text role, so the placeholder colour is borrowed for it.
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        result->setPalette(palette);
    }
    return result;
}

QString mediumTime(const QTime &time) {
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // In a Qt time format "t" is the zone: "HH:mm:ss t" becomes "HH:mm:ss " and trimming drops the
    // space left behind.
    format.remove(QLatin1Char('t'));
    return QLocale().toString(time, format.trimmed());
}

QString mediumTime(std::chrono::system_clock::time_point date) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    // fromMSecsSinceEpoch() yields local time, so the clock time shown is the user's.
    return mediumTime(QDateTime::fromMSecsSinceEpoch(milliseconds).time());
}

void centreOnScreen(QWidget *window) {
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace vesk::panel_text
