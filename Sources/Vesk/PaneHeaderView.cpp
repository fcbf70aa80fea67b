/*
 * Turns raw mouse events into select, rename and drag callbacks. pressedAt holds a tracked left
 * press and isDraggingPane tells whether onDragChanged has accepted it as a drag; a release ends
 * the gesture as a click or a drop, and resetGesture() ends it in the other cases.
 */
#include "Vesk/PaneHeaderView.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>

namespace vesk {

PaneHeaderView::PaneHeaderView(QWidget *parent) : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setSpacing(6);
    row_->setContentsMargins(8, 2, 6, 2);
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PaneHeaderView::setColors(const QColor &background, std::optional<QColor> border) {
    background_ = background;
    border_ = border;
    update();
}

void PaneHeaderView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    if (border_) {
        painter.setPen(QPen(*border_, 1));
        painter.setBrush(Qt::NoBrush);
        // Moved in by half a pixel so that a pen 1 wide fills exactly the outermost pixels.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

namespace {
QPoint windowPoint(const QMouseEvent *event) { return event->scenePosition().toPoint(); }
} // namespace

// The state is cleared before the callback, so a handler that calls back in here finds no drag
// left to end.
void PaneHeaderView::resetGesture() {
    const bool wasDragging = isDraggingPane;
    pressedAt.reset();
    isDraggingPane = false;
    if (wasDragging && onDragEnded) onDragEnded(std::nullopt);
}

void PaneHeaderView::mousePressEvent(QMouseEvent *event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // Ends a drag whose release never arrived before the new press is tracked.
    resetGesture();
    pressedAt = windowPoint(event);
}

void PaneHeaderView::mouseDoubleClickEvent(QMouseEvent *event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // Qt sends press, release, double click, release: the first release has already selected the
    // pane. With no press tracked after this, the last release does not select again.
    resetGesture();
    if (onRename) onRename();
}

void PaneHeaderView::mouseMoveEvent(QMouseEvent *event) {
    event->accept();
    if (!pressedAt) return;
    const QPoint location = windowPoint(event);
    const QPoint delta = location - *pressedAt;
    // A move of (3, 4) has length 5 and is still a click; (6, 0) starts a drag. Once accepted, the
    // drag goes on being reported even when it returns near the press.
    if (!isDraggingPane && std::hypot(delta.x(), delta.y()) < dragThreshold) return;
    if (onDragChanged && onDragChanged(location)) {
        isDraggingPane = true;
        return;
    }
    // Refused, or nobody listens: the press is dropped, so further moves and the release do
    // nothing until the next press.
    resetGesture();
}

void PaneHeaderView::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    if (!pressedAt || event->button() != Qt::LeftButton) return;
    const bool dragged = isDraggingPane;
    pressedAt.reset();
    isDraggingPane = false;
    if (dragged) {
        if (onDragEnded) onDragEnded(windowPoint(event));
    } else if (onSelect) {
        onSelect();
    }
}

void PaneHeaderView::wheelEvent(QWheelEvent *event) { event->ignore(); }

// The labels let the mouse through to the gesture, and with it Qt's search for a tooltip, which
// then finds only the header's own: the name's and the badge's (why MCP reads "Off") are looked
// up here.
bool PaneHeaderView::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            // Children that take the mouse themselves are skipped, as they receive their own
            // tooltip events.
            if (!child->isVisible() || !child->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
            if (child->toolTip().isEmpty() || !child->geometry().contains(help->pos())) continue;
            QToolTip::showText(help->globalPos(), child->toolTip(), child);
            return true;
        }
    }
    return QWidget::event(event);
}

} // namespace vesk
