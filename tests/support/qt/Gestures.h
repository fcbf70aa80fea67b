#pragma once

// Mouse gestures sent straight to a widget, without a window manager in between.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace vesk::testing {

// Presses the left button in the middle of `handle` and moves it to `to`, given in the
// coordinates of the handle's parent.
inline void dragFromMiddle(QWidget &handle, QPointF to) {
    const QPointF grab(handle.width() / 2.0, handle.height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, grab, handle.mapToGlobal(grab), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&handle, &press);
    const QPointF local = handle.mapFromParent(to);
    QMouseEvent move(QEvent::MouseMove, local, handle.mapToGlobal(local), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local, handle.mapToGlobal(local), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&handle, &release);
}

} // namespace vesk::testing
