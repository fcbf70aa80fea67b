#include "Vesk/PaneActionsButton.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>

namespace vesk {

PaneActionsButton::PaneActionsButton(QWidget *parent) : QPushButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    // A click that no press opened the menu for: programmatic, or the accessible press action.
    connect(this, &QPushButton::clicked, this, [this] {
        QTimer::singleShot(0, this, &PaneActionsButton::showActionsMenu);
    });
}

void PaneActionsButton::setActionsMenu(QMenu *menu) { menu_ = menu; }

QPoint PaneActionsButton::menuOrigin(const QRect &button, const QSize &menu, const QRect &visible) {
    const int buttonRight = button.x() + button.width();
    const int visibleRight = visible.x() + visible.width();
    const int visibleBottom = visible.y() + visible.height();
    const int x = std::max(visible.x(), std::min(buttonRight - menu.width(), visibleRight - menu.width()));
    const int below = button.y() + button.height() + menuGap;
    if (below + menu.height() <= visibleBottom) return {x, std::max(below, visible.y())};
    const int above = button.y() - menuGap - menu.height();
    return {x, std::max(above, visible.y())};
}

void PaneActionsButton::showActionsMenu() {
    QMenu *menu = menu_.data();
    if (!isEnabled() || menu == nullptr || window() == nullptr || !window()->isVisible()) return;
    // The delegate's update before measuring: it may enable items, add swap targets and labels.
    emit menu->aboutToShow();
    const QRect button(mapToGlobal(QPoint(0, 0)), size());
    QScreen *screen = QGuiApplication::screenAt(button.center());
    if (screen == nullptr) screen = window()->screen();
    if (screen == nullptr) return;
    menu->ensurePolished();
    const QSize menuSize = menu->sizeHint();
    // Qt anchors a popup at its top-left corner in either direction (it only mirrors a menu that
    // snaps to the mouse, which this one, 5 points off the button, never does).
    lastOrigin_ = menuOrigin(button, menuSize, screen->availableGeometry());
    setDown(true);
    connect(menu, &QMenu::aboutToHide, this, [this] { setDown(false); }, Qt::SingleShotConnection);
    menu->popup(lastOrigin_);
}

void PaneActionsButton::paintEvent(QPaintEvent *) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.features |= QStyleOptionButton::HasMenu;
    painter.drawControl(QStyle::CE_PushButton, option);
}

void PaneActionsButton::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        QPushButton::mousePressEvent(event);
        return;
    }
    event->accept();
    showActionsMenu();
}

void PaneActionsButton::mouseReleaseEvent(QMouseEvent *event) {
    // The press opened the menu; the release must not click the button as well.
    if (event->button() == Qt::LeftButton) event->accept();
    else QPushButton::mouseReleaseEvent(event);
}

void PaneActionsButton::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Down:
    case Qt::Key_Up:
        event->accept();
        showActionsMenu();
        return;
    default:
        QPushButton::keyPressEvent(event);
    }
}

} // namespace vesk
