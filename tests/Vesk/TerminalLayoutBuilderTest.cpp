/*
 * Checks how a tree of terminal panes becomes nested split widgets, and how the scrolling area
 * around them behaves. A layout and a map from pane ids to widgets go into the builder, which
 * places them in a given rectangle; the dividers' shares can be read back from the finished tree
 * and passed to the next build. The tests follow that loop, then drag a divider, resize the tree
 * and scroll a document. Many expected numbers come from a pane minimum of 260 by 130 and a
 * divider 1 pixel thick.
 */
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "support/qt/Gestures.h"
#include "Vesk/TerminalLayoutBuilder.h"
#include "Vesk/TerminalSplitView.h"
#include "Vesk/TerminalWorkspaceViewport.h"

namespace vesk {
namespace {

using Layout = TerminalPaneLayout;
constexpr auto columns = TerminalSplitAxis::columns;
constexpr auto rows = TerminalSplitAxis::rows;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Pane stand-ins: the builder only places widgets.
struct Panes {
    explicit Panes(int count) {
        for (int i = 0; i < count; ++i) {
            ids.push_back(UUID::random());
            views.push_back(new QWidget);
            map[ids.back()] = views.back();
        }
    }
    // A tree deletes the pane views inside it; the others go here.
    ~Panes() {
        // Tests that build a tree declare Panes before it, so the tree is destroyed first and
        // takes its views with it. Their QPointers are null by then, and deleting null does
        // nothing.
        for (auto &view : views) delete view.data();
    }
    Layout leaf(int i) const { return Layout::terminal(ids[i]); }
    QWidget *view(int i) const { return views[i].data(); }
    std::vector<UUID> ids;
    std::vector<QPointer<QWidget>> views;
    TerminalLayoutBuilder::Panes map;
};

TEST(TerminalLayoutBuilder, MinimumSizesAndSplitTest) {
    Panes p(3);
    const auto right = Layout::split(rows, p.leaf(1), p.leaf(2), UUID::random());
    const auto tree = Layout::split(columns, p.leaf(0), right, UUID::random());
    // Along a split the sizes add up with the divider, across it the larger one counts. The pane
    // in splitting is measured as if already split along axis: cutting the lower right one into
    // columns makes it 260 + 1 + 260 = 521 wide, so the whole tree needs 260 + 1 + 521 = 782,
    // while the height stays at 130 + 1 + 130 = 261.
    struct Case {
        const char *what;
        Layout layout;
        std::optional<UUID> splitting;
        TerminalSplitAxis axis;
        QSizeF size;
    } cases[] = {
        {"one pane", p.leaf(0), std::nullopt, rows, {260, 130}},
        {"one pane split right", p.leaf(0), p.ids[0], columns, {521, 130}},
        {"one pane split down", p.leaf(0), p.ids[0], rows, {260, 261}},
        {"another pane being split", p.leaf(0), p.ids[1], columns, {260, 130}},
        {"columns over stacked rows", tree, std::nullopt, columns, {521, 261}},
        {"its lower right pane split right", tree, p.ids[2], columns, {782, 261}},
        {"its left pane split down", tree, p.ids[0], rows, {521, 261}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TerminalLayoutBuilder::minimumSize(c.layout, c.splitting, c.axis), c.size) << c.what;

    // Two panes and the divider must fit along the axis and one minimum across it, so 521 by 130
    // is just enough for columns and one pixel less either way is refused. Sizes that are not
    // finite are refused too, even an infinite width.
    struct Split {
        QSizeF size;
        TerminalSplitAxis axis;
        bool can;
    } splits[] = {
        {{521, 130}, columns, true}, {{520, 500}, columns, false}, {{521, 129}, columns, false},
        {{260, 261}, rows, true},    {{260, 260}, rows, false},    {{259, 900}, rows, false},
        {{inf, 500}, columns, false}, {{600, nan}, rows, false},
    };
    for (const auto &s : splits)
        EXPECT_EQ(TerminalLayoutBuilder::canSplit(s.size, s.axis), s.can)
            << s.size.width() << "x" << s.size.height() << (s.axis == columns ? " columns" : " rows");
}

TEST(TerminalLayoutBuilder, BuildsSplitsFromStoredProportions) {
    // A width of 1001 leaves 1000 for the panes after the divider. A stored 1.7 is kept as 1.0,
    // which would put the divider at 1000, but the right pane's 260 holds it at 740. With 401 the
    // remaining 400 can't hold two minimums of 260, so they share it in the ratio 260 to 260, 200
    // each.
    struct Case {
        const char *what;
        int width;
        std::optional<double> stored;
        double proportion; // as the split view keeps it
        int first;         // width of the left pane
        int second;
    } cases[] = {
        {"missing", 1001, std::nullopt, 0.5, 500, 500},
        {"half", 1001, 0.5, 0.5, 500, 500},
        {"NaN", 1001, nan, 0.5, 500, 500},
        {"1.7 is 1, then the upper limit", 1001, 1.7, 1.0, 740, 260},
        {"-0.2 is 0, then the lower limit", 1001, -0.2, 0.0, 260, 740},
        {"below both minimums: their ratio", 401, 0.3, 0.3, 200, 200},
        {"two wide", 2, 0.5, 0.5, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Panes p(2);
        const UUID splitID = UUID::random();
        TerminalLayoutBuilder::Proportions stored;
        if (c.stored) stored[splitID] = *c.stored;
        std::unique_ptr<QWidget> root(TerminalLayoutBuilder::build(
            Layout::split(columns, p.leaf(0), p.leaf(1), splitID), p.map, QRect(0, 0, c.width, 300), stored));
        auto *split = qobject_cast<TerminalSplitView *>(root.get());
        ASSERT_NE(split, nullptr);
        EXPECT_EQ(split->orientation(), Qt::Horizontal) << "columns lie side by side";
        // The share is kept as asked for, not as the minimums allowed: 1.0 stays 1.0 although the
        // left pane gets 740 of 1000.
        EXPECT_EQ(split->proportion(), c.proportion);
        EXPECT_EQ(split->arrangedSubviews(), (std::vector<QWidget *>{p.view(0), p.view(1)}));
        EXPECT_EQ(p.view(0)->geometry(), QRect(0, 0, c.first, 300));
        EXPECT_EQ(p.view(1)->geometry(), QRect(c.first + 1, 0, c.second, 300)) << "after a 1-px divider";
    }
}

TEST(TerminalLayoutBuilder, StackedSplitsPutTheFirstOnTop) {
    Panes p(3);
    const UUID outer = UUID::random(), inner = UUID::random();
    const auto layout = Layout::split(rows, p.leaf(0), Layout::split(columns, p.leaf(1), p.leaf(2), inner), outer);
    // The outer split has no stored share and falls back to 0.5, so 500 pixels of height give 250
    // each and the lower half starts at 251.
    std::unique_ptr<QWidget> root(TerminalLayoutBuilder::build(layout, p.map, QRect(0, 0, 601, 501), {{inner, 0.25}}));
    EXPECT_EQ(p.view(0)->geometry(), QRect(0, 0, 601, 250));
    EXPECT_EQ(p.view(1)->parentWidget()->geometry(), QRect(0, 251, 601, 250));
    EXPECT_EQ(p.view(1)->geometry(), QRect(0, 0, 260, 250)) << "0.25 of 600 raised to the minimum";
    EXPECT_EQ(p.view(2)->geometry(), QRect(261, 0, 340, 250));

    // Reading back gives the stored 0.25 for the inner split, not the 260 / 600 it shows, so a
    // share is not worn away by rebuilding in a small window.
    const auto read = TerminalLayoutBuilder::proportions(root.get());
    EXPECT_EQ(read, (TerminalLayoutBuilder::Proportions{{outer, 0.5}, {inner, 0.25}}));
    EXPECT_TRUE(TerminalLayoutBuilder::proportions(p.view(0)).empty()) << "a single pane has no splits";
    EXPECT_TRUE(TerminalLayoutBuilder::proportions(nullptr).empty());

    // A rebuild moves the pane views into the new tree and keeps the dividers.
    std::unique_ptr<QWidget> rebuilt(TerminalLayoutBuilder::build(layout, p.map, QRect(0, 0, 601, 501), read));
    EXPECT_EQ(p.view(1)->parentWidget()->parentWidget(), rebuilt.get());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(root->isAncestorOf(p.view(i))) << "no pane is left in the old tree";
    EXPECT_EQ(TerminalLayoutBuilder::proportions(rebuilt.get()), read);
}

TEST(TerminalSplitView, DividerDragStopsAtTheMinimumAndTheShareSurvivesResizes) {
    Panes p(2);
    const UUID splitID = UUID::random();
    std::unique_ptr<QWidget> root(TerminalLayoutBuilder::build(Layout::split(columns, p.leaf(0), p.leaf(1), splitID),
                                                               p.map, QRect(0, 0, 1001, 300), {}));
    auto *split = qobject_cast<TerminalSplitView *>(root.get());
    root->show();
    auto *divider = root->findChild<QWidget *>("split.divider");
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->geometry().center().x(), 500) << "the grab area lies over the 1-px divider";

    // The drag aims at 30, the limit holds the divider at 260, and the share follows from where it
    // stopped: 260 / 1000 = 0.26.
    testing::dragFromMiddle(*divider, QPointF(30, 150));
    EXPECT_EQ(split->dividerPosition(), 260);
    EXPECT_DOUBLE_EQ(split->proportion(), 0.26);
    EXPECT_EQ(p.view(0)->width(), 260);

    EXPECT_EQ(split->limits(1000), (TerminalSplitView::Range{260, 740}));
    EXPECT_EQ(split->limits(400), (TerminalSplitView::Range{200, 200}));
    EXPECT_EQ(split->constrainSplitPosition(nan), 500) << "a proposal that is not finite goes to the middle";
    // The proposal above went to 500, so this returns to 260 before the resize checks, which count
    // on a share of 0.26.
    split->constrainSplitPosition(260);

    root->resize(601, 300); // 0.26 of 600 is below the minimum
    EXPECT_EQ(p.view(0)->width(), 260);
    EXPECT_DOUBLE_EQ(split->proportion(), 0.26) << "resizing never changes the share";
    // With 2000 pixels to share, 0.26 gives 520.
    root->resize(2001, 300);
    EXPECT_EQ(p.view(0)->width(), 520);
    std::unique_ptr<QWidget> rebuilt(TerminalLayoutBuilder::build(Layout::split(columns, p.leaf(0), p.leaf(1), splitID),
                                                                  p.map, QRect(0, 0, 1001, 300),
                                                                  TerminalLayoutBuilder::proportions(root.get())));
    EXPECT_EQ(p.view(0)->width(), 260);
}

TEST(TerminalWorkspaceViewport, DocumentFollowsTheVisibleAreaAboveItsMinimum) {
    auto *document = new QWidget;
    // The document needs 521 by 261 and the area offers 300 by 400, so only the width overflows.
    // The horizontal bar then takes height from the visible area, and the document's height has to
    // be worked out again.
    TerminalWorkspaceViewport viewport(document, QSizeF(521, 261), QRect(0, 0, 300, 400));
    int scrolls = 0;
    viewport.onScroll = [&] { ++scrolls; };
    viewport.show();
    viewport.tile();
    EXPECT_EQ(viewport.objectName(), "workspace.viewport");
    EXPECT_EQ(viewport.accessibleName(), "Scrollable terminal workspace");
    EXPECT_EQ(viewport.horizontalScrollBar()->toolTip(), "Scroll panes horizontally");
    EXPECT_EQ(viewport.verticalScrollBar()->toolTip(), "Scroll panes vertically");
    EXPECT_EQ(viewport.horizontalScrollBar()->singleStep(), 40);

    EXPECT_EQ(document->width(), 521);
    EXPECT_TRUE(viewport.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(viewport.verticalScrollBar()->isVisible());
    EXPECT_EQ(document->height(), viewport.viewport()->height()) << "recomputed after the bar took its room";
    EXPECT_LT(document->height(), 400);

    viewport.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(viewport.horizontalScrollBar()->value(), 40);
    EXPECT_EQ(scrolls, 1);
    // 521 - 300 = 221 is the furthest the content can move.
    viewport.horizontalScrollBar()->setValue(10'000);
    EXPECT_EQ(viewport.horizontalScrollBar()->value(), 221) << "stops hard at the edge";

    viewport.resize(700, 500);
    EXPECT_EQ(document->size(), QSize(700, 500)) << "fills the visible area once there is room";
    EXPECT_FALSE(viewport.horizontalScrollBar()->isVisible());
    EXPECT_EQ(viewport.horizontalScrollBar()->value(), 0);
}

TEST(TerminalWorkspaceViewport, RevealShowsAViewFromItsTop) {
    auto *document = new QWidget;
    auto *tall = new QWidget(document);
    tall->setGeometry(0, 500, 260, 500);
    TerminalWorkspaceViewport viewport(document, QSizeF(260, 1000), QRect(0, 0, 400, 300));
    viewport.show();
    viewport.tile();
    ASSERT_EQ(viewport.viewport()->height(), 300);
    // The view is taller than the visible part, so it can't be shown whole; its top edge at 500
    // goes to the top.
    viewport.reveal(tall);
    EXPECT_EQ(viewport.verticalScrollBar()->value(), 500);

    QWidget outside;
    viewport.verticalScrollBar()->setValue(100);
    // A widget outside the document leaves the scroll position alone.
    viewport.reveal(&outside);
    EXPECT_EQ(viewport.verticalScrollBar()->value(), 100);
    auto *shown = new QWidget(document);
    shown->setGeometry(0, 150, 100, 100);
    // At position 100 the visible part covers 100 to 400, and this view reaches from 150 to 250.
    viewport.reveal(shown);
    EXPECT_EQ(viewport.verticalScrollBar()->value(), 100) << "already visible";
    viewport.reveal(document);
    EXPECT_EQ(viewport.verticalScrollBar()->value(), 0) << "the document's top-left part";
}

} // namespace
} // namespace vesk
