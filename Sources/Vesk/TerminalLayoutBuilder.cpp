/*
 * Builds the widget tree for a pane layout by recursion: a leaf hands back its existing pane view,
 * a split makes a TerminalSplitView and builds both children inside it. Divider positions survive
 * a rebuild when the caller collects them with proportions() from the old tree and passes them to
 * build(). minimumSize follows the same recursion to give each split the limits for its divider.
 */
#include "TerminalLayoutBuilder.h"

#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <cassert>
#include <cmath>

#include "Vesk/TerminalSplitView.h"

namespace vesk {

namespace {

Qt::Orientation orientation(TerminalSplitAxis axis) {
    // Columns lie side by side: Qt's horizontal split.
    return axis == TerminalSplitAxis::columns ? Qt::Horizontal : Qt::Vertical;
}

void collectProportions(QWidget *view, TerminalLayoutBuilder::Proportions &out) {
    auto *split = qobject_cast<TerminalSplitView *>(view);
    if (!split) return;
    const auto children = split->arrangedSubviews();
    // A split without exactly two children is left out together with everything below it.
    if (children.size() != 2) return;
    out[split->splitID()] = split->proportion();
    for (auto *child : children) collectProportions(child, out);
}

} // namespace

QWidget *TerminalLayoutBuilder::build(const TerminalPaneLayout &layout, const Panes &panes, const QRect &frame,
                                      const Proportions &proportions, QWidget *parent) {
    const auto *node = layout.splitNode();
    if (!node) {
        auto found = panes.find(*layout.terminalID());
        QWidget *pane = found != panes.end() ? found->second : nullptr;
        assert(pane && "every leaf of the layout needs its pane view");
        if (!pane) pane = new QWidget(parent);
        // Reparents only when needed, since setParent hides a widget even if the parent stays the
        // same.
        if (pane->parentWidget() != parent) pane->setParent(parent);
        pane->setGeometry(frame);
        return pane;
    }

    double proportion = defaultProportion;
    // Checked for finiteness first, as clamp would let NaN through. A stored 1.4 becomes 1, NaN
    // becomes 0.5.
    if (auto stored = proportions.find(node->id); stored != proportions.end())
        proportion = std::isfinite(stored->second) ? std::clamp(stored->second, 0.0, 1.0) : defaultProportion;
    const auto direction = orientation(node->axis);
    auto *split = new TerminalSplitView(frame, node->id, minimumSize(*node->first), minimumSize(*node->second),
                                        proportion, direction, parent);

    const bool sideBySide = direction == Qt::Horizontal;
    const int extent = sideBySide ? frame.width() : frame.height();
    // With a divider of 1, a width of 801 leaves 800 to share; a proportion of 0.25 then puts the
    // divider at 200, if the limits allow it.
    const double available = std::max<double>(extent - TerminalSplitView::dividerThickness, smallestAvailableLength);
    double position = proportion * available;
    if (!std::isfinite(position)) position = available * 0.5;
    const auto range = split->limits(available);
    // Not std::clamp, which requires lower <= upper. In a frame too small for both minimums the
    // bounds may cross, and then the upper one wins.
    position = std::min(std::max(position, range.lower), range.upper);

    const int first = static_cast<int>(std::lround(position));
    // Taken as the remainder, so both lengths add up to the rounded total and rounding loses no
    // pixel.
    const int second = static_cast<int>(std::lround(available)) - first;
    const QRect firstFrame = sideBySide ? QRect(0, 0, first, frame.height()) : QRect(0, 0, frame.width(), first);
    const QRect secondFrame = sideBySide ? QRect(0, 0, second, frame.height()) : QRect(0, 0, frame.width(), second);
    auto *firstView = build(*node->first, panes, firstFrame, proportions, split);
    auto *secondView = build(*node->second, panes, secondFrame, proportions, split);
    split->setArrangedSubviews(firstView, secondView);
    return split;
}

TerminalLayoutBuilder::Proportions TerminalLayoutBuilder::proportions(QWidget *root) {
    Proportions out;
    if (auto *scroll = qobject_cast<QScrollArea *>(root)) root = scroll->widget();
    if (root) collectProportions(root, out);
    return out;
}

QSizeF TerminalLayoutBuilder::minimumSize(const TerminalPaneLayout &layout, std::optional<UUID> splitting,
                                          TerminalSplitAxis axis) {
    const auto *node = layout.splitNode();
    if (!node) {
        // The leaf to be split counts with the size it needs afterwards, so the result covers the
        // tree after the split.
        if (splitting && layout.terminalID() == splitting)
            return axis == TerminalSplitAxis::columns ? columnsSplitMinimum : rowsSplitMinimum;
        return paneMinimum;
    }
    // Sizes add up along the axis, plus the divider, and the larger one counts across it: two
    // panes in columns need 260 + 260 + 1 = 521 by 130.
    const auto a = minimumSize(*node->first, splitting, axis);
    const auto b = minimumSize(*node->second, splitting, axis);
    if (node->axis == TerminalSplitAxis::columns)
        return {a.width() + b.width() + dividerAllowance, std::max(a.height(), b.height())};
    return {std::max(a.width(), b.width()), a.height() + b.height() + dividerAllowance};
}

bool TerminalLayoutBuilder::canSplit(QSizeF size, TerminalSplitAxis axis) {
    // An infinite size would pass the comparisons below, so it is refused here. A width of 521 can
    // be split into columns, 520 cannot.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height())) return false;
    const auto needed = axis == TerminalSplitAxis::columns ? columnsSplitMinimum : rowsSplitMinimum;
    return size.width() >= needed.width() && size.height() >= needed.height();
}

} // namespace vesk
