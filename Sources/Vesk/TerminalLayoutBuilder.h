#pragma once

// Turns a tab's pane tree into nested split views whose leaves are the pane views, computes the
// smallest size a tree can be shown in, says whether a pane is large enough to be split, and
// reads the divider positions back so that the next build keeps them. Stateless; main thread.

#include <QRect>
#include <QSizeF>

#include <optional>
#include <unordered_map>

#include "Platform/UUID.h"
#include "TerminalCore/TerminalPaneLayout.h"

class QWidget;

namespace vesk {

struct TerminalLayoutBuilder {
    static constexpr QSizeF paneMinimum{260, 130};
    static constexpr double dividerAllowance = 1;
    static constexpr QSizeF columnsSplitMinimum{521, 130}; // two panes side by side and a divider
    static constexpr QSizeF rowsSplitMinimum{260, 261};    // two panes stacked and a divider
    static constexpr double defaultProportion = 0.5;
    // The length two children share is never taken below this, however small the frame.
    static constexpr double smallestAvailableLength = 2;

    using Panes = std::unordered_map<UUID, QWidget *>;
    using Proportions = std::unordered_map<UUID, double>;

    // The root of the new tree: a leaf's pane view, or a new TerminalSplitView. Every view is
    // made a child of `parent` (the split views) or of its split (the pane views), so pane views
    // move between trees without leaving their window. Every leaf needs a view in `panes`; a
    // missing one is a broken precondition (asserted; an empty placeholder stands in otherwise).
    static QWidget *build(const TerminalPaneLayout &layout, const Panes &panes, const QRect &frame,
                          const Proportions &proportions, QWidget *parent = nullptr);
    // Split id to proportion of every split view under `root`; a scroll area is looked through.
    static Proportions proportions(QWidget *root);
    // The smallest size that shows the tree, as if the leaf `splitting` were split along `axis`.
    static QSizeF minimumSize(const TerminalPaneLayout &layout, std::optional<UUID> splitting = std::nullopt,
                              TerminalSplitAxis axis = TerminalSplitAxis::columns);
    static bool canSplit(QSizeF paneSize, TerminalSplitAxis axis);
};

} // namespace vesk
