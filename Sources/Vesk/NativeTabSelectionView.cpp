/*
 * Paints a translucent capsule over the selected tab from a child widget that covers the whole tab
 * bar. The position is not stored: each paint asks capsuleRect, which finds the selected window's
 * index in the group and takes the bar's rectangle for that index. Setting the group schedules a
 * repaint, and a filter on the bar keeps this view at the bar's size.
 */
#include "Vesk/NativeTabSelectionView.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTabBar>

#include <algorithm>

#include "Vesk/Platform/AccessibilityHiding.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

NativeTabSelectionView::NativeTabSelectionView(QWidget *tabBar) : QWidget(tabBar) {
    // The view lies over the whole bar, so without this it would take the clicks meant for the
    // tabs.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hideFromAccessibility(this); // the bar's tabs are the accessible elements
    if (tabBar != nullptr) {
        setGeometry(tabBar->rect());
        tabBar->installEventFilter(this);
    }
}

void NativeTabSelectionView::setGroup(TabGroup *group) {
    group_ = group;
    update();
}

QColor NativeTabSelectionView::capsuleColor() {
    QColor blue(0x007AFF);
    blue.setAlphaF(0.18f);
    return blue;
}

std::optional<QRect> NativeTabSelectionView::capsuleRect() const {
    TabGroup *group = group_.data();
    if (group == nullptr || group->selectedWindow() == nullptr) return std::nullopt;
    const auto &windows = group->windows();
    const auto at = std::find(windows.begin(), windows.end(), group->selectedWindow());
    if (at == windows.end()) return std::nullopt;
    auto *bar = qobject_cast<QTabBar *>(parentWidget());
    if (bar == nullptr || window() == nullptr) return std::nullopt;
    // One tab per window, or the bar is not showing this group's tabs.
    if (bar->count() == 0 || static_cast<std::size_t>(bar->count()) != windows.size()) return std::nullopt;
    const QRect tab = bar->tabRect(static_cast<int>(at - windows.begin()));
    // Clipping comes before the inset, so a tab partly scrolled out still gets a whole capsule:
    // one 100 wide starting at -30 leaves 70, less the inset on both sides.
    const QRect rect = QRect(mapFrom(bar, tab.topLeft()), tab.size()).intersected(this->rect()).adjusted(inset, inset, -inset, -inset);
    if (rect.width() <= smallest || rect.height() <= smallest) return std::nullopt;
    return rect;
}

bool NativeTabSelectionView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void NativeTabSelectionView::paintEvent(QPaintEvent *) {
    const std::optional<QRect> rect = capsuleRect();
    if (!rect) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the shorter side makes the ends semicircles: 90 by 24 gives a radius of 12.
    const qreal radius = std::min(rect->width(), rect->height()) / 2.0;
    QPainterPath path;
    path.addRoundedRect(QRectF(*rect), radius, radius);
    painter.fillPath(path, capsuleColor());
}

} // namespace vesk
