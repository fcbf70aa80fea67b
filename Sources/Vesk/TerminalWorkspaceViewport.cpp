/*
 * Keeps a document widget at a suitable size inside a scroll area and scrolls a given child into
 * view. Construction and resizing both go through tile, which alternates resizing the document
 * with forced layout passes, because document size and visible area affect each other through the
 * scroll bars.
 */
#include "TerminalWorkspaceViewport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace vesk {

TerminalWorkspaceViewport::TerminalWorkspaceViewport(QWidget *document, QSizeF minimumSize, const QRect &frame,
                                                     QWidget *parent)
    : QScrollArea(parent), minimumDocumentSize_(minimumSize) {
    setObjectName(QStringLiteral("workspace.viewport"));
    setAccessibleName(QStringLiteral("Scrollable terminal workspace"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    horizontalScrollBar()->setSingleStep(lineStep);
    verticalScrollBar()->setSingleStep(lineStep);
    horizontalScrollBar()->setToolTip(QStringLiteral("Scroll panes horizontally"));
    verticalScrollBar()->setToolTip(QStringLiteral("Scroll panes vertically"));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0x18, 0x1B, 0x21));
    setPalette(colours);
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(colours);
    setGeometry(frame);
    if (document) setWidget(document);
    // The handler reads onScroll at each signal, so the owner can assign it after construction.
    for (auto *bar : {horizontalScrollBar(), verticalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (onScroll) onScroll();
        });
    // A hidden widget gets its resize event only when shown, so the first sizing is done here.
    tile();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
}

QSize TerminalWorkspaceViewport::visibleSize() const { return viewport()->size(); }

void TerminalWorkspaceViewport::layOut() {
    // The scroll area's own layout pass: scroll bar ranges from the document, then which bars show
    // and the visible area they leave.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(this, &request);
}

void TerminalWorkspaceViewport::tile() {
    // A bar that appears during sizing resizes the viewport and comes back through resizeEvent;
    // the nested call only lays out and leaves the sizing to the outer loop.
    if (sizingDocument_) return layOut();
    sizingDocument_ = true;
    layOut();
    if (auto *document = widget()) {
        // Three rounds: a bar that appears or disappears changes the visible area it leaves.
        for (int round = 0; round < 3; ++round) {
            const QSize visible = visibleSize();
            // Fractions round up. With a minimum of 800 by 600, a 1000 by 500 view and a 15-pixel
            // bar, round one asks for 1000 by 600, the vertical bar appears, and round two settles
            // on 985 by 600.
            const QSize target(std::max(static_cast<int>(std::ceil(minimumDocumentSize_.width())), visible.width()),
                               std::max(static_cast<int>(std::ceil(minimumDocumentSize_.height())), visible.height()));
            if (document->size() != target) document->resize(target);
            layOut();
        }
        // Scroll bars clamp their values to the new ranges, which keeps the position legal.
    }
    sizingDocument_ = false;
}

void TerminalWorkspaceViewport::resizeEvent(QResizeEvent *event) {
    QScrollArea::resizeEvent(event);
    tile();
}

void TerminalWorkspaceViewport::reveal(QWidget *view) {
    auto *document = widget();
    // mapTo needs the document to be an ancestor of the view, so unrelated widgets are ignored.
    if (!document || !view || (view != document && !document->isAncestorOf(view))) return;
    const QRect bounds(view->mapTo(document, QPoint(0, 0)), view->size());
    const QSize visible = visibleSize();
    // The least scroll that shows the rectangle's top-left part when it is larger than the view.
    const QRect wanted(bounds.topLeft(), QSize(std::min(bounds.width(), visible.width()),
                                               std::min(bounds.height(), visible.height())));
    // Lengths are already cut to the visible size, so the second branch never scrolls past start.
    // With origin 100, visible length 300, start 350 and length 100, the end 450 passes 400 and
    // the bar moves to 150.
    auto scroll = [](QScrollBar *bar, int start, int length, int visibleLength) {
        const int origin = bar->value();
        if (start < origin)
            bar->setValue(start);
        else if (start + length > origin + visibleLength)
            bar->setValue(start + length - visibleLength);
    };
    scroll(horizontalScrollBar(), wanted.x(), wanted.width(), visible.width());
    scroll(verticalScrollBar(), wanted.y(), wanted.height(), visible.height());
}

} // namespace vesk
