#pragma once

// One split of a tab's pane tree: two children side by side (Qt::Horizontal, the tree's columns
// axis) or one above the other (Qt::Vertical, rows), a 1-px divider between them, and the first
// child's share of the length as `proportion`. Not a QSplitter: that never places a child below
// its minimum, which a split must do when the window is smaller than both minimums together
// (the children then share the space in the ratio of their minimums).
//
// The proportion changes only when the user drags the divider; resizing re-applies it, so a
// share set by hand comes back when the window grows again.

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <array>

#include "Platform/UUID.h"

namespace vesk {

class TerminalSplitView : public QWidget {
    Q_OBJECT

public:
    static constexpr int dividerThickness = 1;
    // The divider's grab area lies above the panes, wider than the line it draws.
    static constexpr int handleThickness = 5;

    struct Range {
        double lower;
        double upper;
        friend bool operator==(const Range &, const Range &) = default;
    };

    TerminalSplitView(const QRect &frame, UUID splitID, QSizeF firstMinimum, QSizeF secondMinimum, double proportion,
                      Qt::Orientation orientation, QWidget *parent = nullptr);

    const UUID &splitID() const { return splitID_; }
    QSizeF firstMinimum() const { return firstMinimum_; }
    QSizeF secondMinimum() const { return secondMinimum_; }
    double proportion() const { return proportion_; }
    Qt::Orientation orientation() const { return orientation_; }

    // The two children, first (left or upper) then second; fewer while they are not set or gone.
    std::vector<QWidget *> arrangedSubviews() const;
    // Makes the two widgets its children and lays them out.
    void setArrangedSubviews(QWidget *first, QWidget *second);

    // The allowed divider positions for an available length (extent minus divider).
    Range limits(double available) const;
    // The available length now: the extent minus the divider, never below 0.
    double availableLength() const;
    // The divider position now: the first child's length along the extent.
    int dividerPosition() const { return position_; }

    double minimumCoordinate(double proposed) const;
    double maximumCoordinate(double proposed) const;
    // What a drag to `proposed` gives: the clamped position, stored as the new proportion.
    double constrainSplitPosition(double proposed);
    // Places both children for the current size from `proportion`, which stays as it is.
    void adjustSubviews();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Divider;
    int extent() const;
    double clamped(double position, double available) const;
    void place(double position);

    UUID splitID_;
    QSizeF firstMinimum_;
    QSizeF secondMinimum_;
    double proportion_;
    Qt::Orientation orientation_;
    std::array<QPointer<QWidget>, 2> children_;
    Divider *divider_;
    int position_ = 0;
};

} // namespace vesk
