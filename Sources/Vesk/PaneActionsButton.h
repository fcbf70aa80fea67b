#pragma once

// The pane actions pull-down. It places and opens its menu itself rather than through Qt's
// button menus: a press opens it at once, a click with no press behind it (a programmatic
// click, or the accessible press action) opens it on the next turn of the event loop, and
// Space, Down and Up open it from the keyboard. The menu's aboutToShow and aboutToHide are its
// delegate: aboutToShow runs before the menu is measured, so that enabled states, swap items
// and shortcut labels are current. It never takes the focus.

#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QSize>

#include <QMenu>

namespace vesk {

class PaneActionsButton : public QPushButton {
    Q_OBJECT

public:
    // The gap between the button and its menu.
    static constexpr int menuGap = 5;

    explicit PaneActionsButton(QWidget *parent = nullptr);

    // Not owned.
    void setActionsMenu(QMenu *menu);
    QMenu *actionsMenu() const { return menu_.data(); }

    // Nothing unless enabled, with a menu, in a shown window and on a screen.
    void showActionsMenu();

    // The menu's top-left corner in screen coordinates (y grows downwards): the menu's right edge
    // on the button's, pushed left to stay on screen but never past its left edge; 5 points below
    // the button when it fits above the visible bottom, else 5 points above it, never above the
    // visible top.
    static QPoint menuOrigin(const QRect &button, const QSize &menu, const QRect &visible);

    // Where the menu last opened (top-left, screen coordinates).
    QPoint lastMenuOrigin() const { return lastOrigin_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<QMenu> menu_;
    QPoint lastOrigin_;
};

} // namespace vesk
