#pragma once

// The strip at the top of a pane: a horizontal row (name, "Active", the AI badge, a spacer,
// the actions button and the close button) over a background of its own. Labels and the
// spacer let the mouse through, so a click or drag on them is the header's gesture: a click
// selects the pane, a double click renames it, and a drag of 6 points or more is offered to
// `onDragChanged`. Points are in the coordinates of the top-level window. Wheel events pass
// on, so they pan the workspace around the pane. A label's own tooltip still shows over it.

#include <QColor>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace vesk {

class PaneHeaderView : public QWidget {
    Q_OBJECT

public:
    static constexpr int height = 28;
    // Shorter moves between press and release are a click.
    static constexpr double dragThreshold = 6.0;

    explicit PaneHeaderView(QWidget *parent = nullptr);

    std::function<void()> onSelect;
    std::function<void()> onRename;
    // Whether the drag may go on.
    std::function<bool(QPoint)> onDragChanged;
    // No point: the drag was abandoned.
    std::function<void(std::optional<QPoint>)> onDragEnded;

    std::optional<QPoint> pressedAt;
    bool isDraggingPane = false;

    QHBoxLayout *row() const { return row_; }
    void setColors(const QColor &background, std::optional<QColor> border);
    const QColor &background() const { return background_; }
    const std::optional<QColor> &border() const { return border_; }

    // Forgets a tracked press; a drag that was accepted hears `onDragEnded` with no point.
    void resetGesture();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    QHBoxLayout *row_;
    QColor background_;
    std::optional<QColor> border_;
};

} // namespace vesk
