#pragma once

// The scrolling home of a pane tree that needs more room than its window has: the document
// (the tree's root) is kept at least `minimumDocumentSize` and otherwise as large as the visible
// area, so panes fill the window when there is room and scroll when there is not.

#include <QScrollArea>
#include <QSizeF>

#include <functional>

namespace vesk {

class TerminalWorkspaceViewport : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int lineStep = 40;

    TerminalWorkspaceViewport(QWidget *document, QSizeF minimumSize, const QRect &frame, QWidget *parent = nullptr);

    QSizeF minimumDocumentSize() const { return minimumDocumentSize_; }
    // Called after every change of the visible part.
    std::function<void()> onScroll;

    // Sizes the document for the visible area and keeps the scroll position legal; runs on every
    // resize, and the owner calls it after changing the frame.
    void tile();
    // Scrolls the least that shows `view` (its top when it is taller than the visible area).
    void reveal(QWidget *view);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOut();
    QSize visibleSize() const;

    const QSizeF minimumDocumentSize_;
    bool sizingDocument_ = false;
};

} // namespace vesk
