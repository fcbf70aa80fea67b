// The focus side of the terminal view: gaining and losing the window's focus, the two shared
// notifications, the releases owed to the program, and the focus ring.

#include <QChildEvent>
#include <QFocusEvent>
#include <QPointer>
#include <QTimer>

#include "TerminalCore/Notifications.h"
#include "Vesk/TerminalView.h"

namespace vesk {

void TerminalView::refreshFocusIndicator() {
    focusIndicator_.update(QRectF(rect()), backingScale(), isFirstResponder());
}

void TerminalView::refreshFocusIndicatorAppearance() { focusIndicator_.refreshAppearance(); }

void TerminalView::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    // The focus survives an inactive window and a popup. Focus given while the window was
    // inactive arrives only when it activates, and counts then.
    if (event->reason() == Qt::PopupFocusReason) return;
    if (event->reason() == Qt::ActiveWindowFocusReason && hasFirstResponderFocus_) return;
    hasFirstResponderFocus_ = true;
    resetBlink();
    if (onFocus) onFocus();
    requestFullRedraw();
    QPointer<TerminalView> view(this);
    QTimer::singleShot(0, this, [view] {
        if (view.isNull() || !view->isFirstResponder()) return;
        view->refreshFocusIndicator();
        NotificationCenter::defaultCenter().post(notifications::veskTerminalFocusDidChange, view.data());
    });
}

void TerminalView::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    hasFirstResponderFocus_ = false;
    // The ring goes first, before anyone hears of the change.
    focusIndicator_.update(QRectF(rect()), backingScale(), false);
    resetBlink();
    NotificationCenter::defaultCenter().post(notifications::veskTerminalWillLoseFocus, this);
    // No key or button stays pressed in the program's view of the world.
    pointerInput_.releaseForwardedButtons();
    keyInput_.releaseAll();
    requestFullRedraw();
}

void TerminalView::childEvent(QChildEvent *event) {
    QWidget::childEvent(event);
    // A surface added later must not cover the ring.
    if (event->type() == QEvent::ChildAdded) focusIndicator_.raise();
}

} // namespace vesk
