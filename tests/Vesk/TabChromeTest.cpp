/*
 * Checks the look of terminal windows: how a frame is fitted to a screen, the spacing strip above
 * the content, and how the selected tab stands out by its title and a tinted capsule. The title
 * styling is refreshed from the event loop, and several requests in one turn are merged, so the
 * tests process events between changing the selection and reading the result. Most of them use the
 * three-tab group built by Group. The last test walks the accessibility tree to show that strip
 * and capsule stay out of it while tab bar, pages and contents stay in.
 */
#include <QAccessible>
#include <QApplication>
#include <QSet>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Vesk/NativeTabAppearance.h"
#include "Vesk/NativeTabSelectionView.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalWindowChrome.h"
#include "support/qt/Screenshots.h"

using namespace vesk;

TEST(TerminalWindowChrome, FittingFrames) {
    const QRect screen(0, 0, 1440, 875);
    struct Case {
        const char *name;
        QRect frame;
        QRect expected;
    };
    // A frame is cut to the screen's size if it is larger and otherwise moved by the least amount.
    // In the second case the right edge is at 1200 + 400 = 1600, which is 160 too far, so x
    // becomes 1040. In the fourth the bottom is at 1100, which is 225 too far, so y becomes 575.
    const std::vector<Case> cases = {
        {"larger than the screen", {0, 0, 2000, 1500}, {0, 0, 1440, 875}},
        {"partly off the right edge moves left just enough", {1200, 100, 400, 300}, {1040, 100, 400, 300}},
        {"off the left and top edges", {-50, -20, 400, 300}, {0, 0, 400, 300}},
        {"below the bottom", {100, 800, 400, 300}, {100, 575, 400, 300}},
        {"inside stays", {100, 100, 400, 300}, {100, 100, 400, 300}},
    };
    for (const Case &c : cases) EXPECT_EQ(TerminalWindowChrome::fittingFrame(c.frame, screen), c.expected) << c.name;
    // A screen that does not start at the origin.
    EXPECT_EQ(TerminalWindowChrome::fittingFrame({0, 0, 800, 600}, {1440, 25, 1920, 1055}), QRect(1440, 25, 800, 600));
}

TEST(TerminalWindowChrome, StripSitsBetweenTabBarAndContentAlsoInFullScreen) {
    TabbedWindow window;
    // The test owns the content and hands over a raw pointer. Being declared after the window, it
    // is deleted first, and a deleted Qt child takes itself out of its parent.
    auto content = std::make_unique<QWidget>();
    window.setContentWidget(content.get());
    TerminalWindowChrome::install(window);
    window.setFrame(QRect(0, 0, 400, 300));
    window.orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.tabGroup()));
    auto *strip = window.page()->findChild<QWidget *>(TerminalWindowChrome::spacingIdentifier);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->height(), 12);
    // The content begins exactly where the strip of height 12 ends, without gap or overlap.
    EXPECT_EQ(content->y(), 12);
    // contentRect() is in screen coordinates and leaves the strip out, hence the mapping of the
    // content's own corner.
    EXPECT_EQ(window.contentRect(), QRect(content->mapToGlobal(QPoint(0, 0)), content->size()));
    window.toggleFullScreen();
    QApplication::processEvents();
    EXPECT_TRUE(strip->isVisible());
    // Leaves full screen again so that the window is not torn down in that state.
    window.toggleFullScreen();
}

namespace {

// Three windows as tabs of one group, each with its own content, strip and title styling.
struct Group {
    Group() {
        for (const char *title : {"Vesk — Default", "logs", "build"}) {
            windows.push_back(std::make_unique<TabbedWindow>());
            windows.back()->setTitle(title);
            contents.push_back(std::make_unique<QWidget>());
            windows.back()->setContentWidget(contents.back().get());
            TerminalWindowChrome::install(*windows.back());
        }
        // Each window is added after the one before it, so the tab index equals the index in
        // windows. The tests rely on that when they look up tabRect(1) for windows[1].
        windows[0]->addTabbedWindow(windows[1].get());
        windows[1]->addTabbedWindow(windows[2].get());
        for (auto &window : windows) appearances.push_back(std::make_unique<NativeTabAppearance>(window.get()));
    }
    // Asks the first window for its group, so it works as long as that window is still open and in
    // the group.
    TabGroup *group() const { return windows[0]->tabGroup(); }
    // The order matters on destruction, which runs from the bottom up: the appearances go before
    // the windows they point to, and the windows before the contents they were given.
    std::vector<std::unique_ptr<QWidget>> contents;
    std::vector<std::unique_ptr<TabbedWindow>> windows;
    std::vector<std::unique_ptr<NativeTabAppearance>> appearances;
};

// Looks just among the tab bar's direct children and returns null if there is no capsule view.
NativeTabSelectionView *capsule(TabGroup *group) {
    return group->tabBar()->findChild<NativeTabSelectionView *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

TEST(NativeTabAppearance, SelectedTitleSemiboldOverItsCapsule) {
    Group g;
    g.group()->resize(640, 160);
    g.windows[1]->makeKeyAndOrderFront();
    // Two rounds, because an event handled in the first may ask for a refresh that runs only in
    // the next.
    QApplication::processEvents();
    QApplication::processEvents();

    for (std::size_t i = 0; i < 3; ++i) {
        const auto &title = g.windows[i]->tabAttributedTitle();
        ASSERT_TRUE(title) << i;
        const bool selected = i == 1;
        EXPECT_EQ(title->font.weight(), selected ? QFont::DemiBold : QFont::Normal) << i;
        EXPECT_EQ(title->font.pixelSize(), 12);
        EXPECT_EQ(title->color, g.group()->palette().color(selected ? QPalette::WindowText : QPalette::PlaceholderText)) << i;
        EXPECT_EQ(title->text, g.windows[i]->title());
    }
    NativeTabSelectionView *view = capsule(g.group());
    ASSERT_NE(view, nullptr);
    // The view lies over the tab bar and would otherwise take the clicks meant for the tabs.
    EXPECT_TRUE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
    const auto rect = view->capsuleRect();
    ASSERT_TRUE(rect);
    // The capsule is the tab's rectangle less one pixel on each side: a tab of 200 by 30 gives a
    // capsule of 198 by 28.
    EXPECT_EQ(*rect, g.group()->tabBar()->tabRect(1).adjusted(1, 1, -1, -1));

    const QImage shot = vesk::testing::keepScreenshot(*g.group(), "tab-group-three-tabs-selected");
    ASSERT_FALSE(shot.isNull());
    // The capsule tints the selected tab blue; the other tabs stay untinted.
    const qreal scale = shot.devicePixelRatio();
    // Turns a logical point into an image pixel. At a ratio of 2 the point (10, 5) is read at (20,
    // 10).
    auto pixel = [&](const QPoint &p) { return shot.pixelColor(QPoint(int(p.x() * scale), int(p.y() * scale))); };
    // Samples at mid-height, half the height plus two pixels in from the left, which is clear of a
    // rounded end. For a capsule 28 high that is 16 across and 14 down.
    const QColor inside = pixel(rect->topLeft() + QPoint(rect->height() / 2 + 2, rect->height() / 2));
    const QRect other = g.group()->tabBar()->tabRect(0);
    const QColor outside = pixel(other.topLeft() + QPoint(other.height() / 2 + 2, other.height() / 2));
    // Compares how much blue exceeds red in the two tabs. No fixed colour is expected, so the
    // check does not hang on the exact shade.
    EXPECT_GT(inside.blue() - inside.red(), outside.blue() - outside.red());

    // A click on the capsule reaches the tab under it.
    QTest::mouseClick(g.group()->tabBar(), Qt::LeftButton, {}, g.group()->tabBar()->tabRect(2).center());
    EXPECT_EQ(g.group()->selectedWindow(), g.windows[2].get());
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(g.windows[2]->tabAttributedTitle()->font.weight(), QFont::DemiBold);
    EXPECT_EQ(g.windows[1]->tabAttributedTitle()->font.weight(), QFont::Normal);
}

// With no other tab to stand out from, the title is still emphasised. This covers both a group of
// one and a closed window, where there is no group to ask for the selected window.
TEST(NativeTabAppearance, AloneOrWithoutGroupIsEmphasised) {
    TabbedWindow alone;
    NativeTabAppearance appearance(&alone);
    QApplication::processEvents();
    QApplication::processEvents();
    ASSERT_TRUE(alone.tabAttributedTitle());
    EXPECT_EQ(alone.tabAttributedTitle()->font.weight(), QFont::DemiBold);

    TabbedWindow closed;
    NativeTabAppearance closedAppearance(&closed);
    closed.close(); // no group any more
    QApplication::processEvents();
    QApplication::processEvents();
    ASSERT_TRUE(closed.tabAttributedTitle());
    EXPECT_EQ(closed.tabAttributedTitle()->font.weight(), QFont::DemiBold);
}

TEST(NativeTabAppearance, TenRequestsInOneTurnGiveOneRefresh) {
    TabbedWindow window;
    NativeTabAppearance appearance(&window);
    QApplication::processEvents();
    QApplication::processEvents();
    // Read after the refreshes from the start-up have run, so that the difference below comes from
    // the ten requests alone.
    const int before = appearance.refreshCount();
    // All ten arrive before the event loop gets a turn, which is what lets them become one.
    for (int i = 0; i < 10; ++i) appearance.scheduleRefresh();
    QApplication::processEvents();
    EXPECT_EQ(appearance.refreshCount(), before + 1);
}

TEST(NativeTabAppearance, NoCapsuleWhenTabsAndWindowsDisagreeOrTheTabIsTooSmall) {
    Group g;
    g.group()->resize(640, 160);
    g.windows[0]->makeKeyAndOrderFront();
    QApplication::processEvents();
    QApplication::processEvents();
    NativeTabSelectionView *view = capsule(g.group());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->capsuleRect());

    // Now there are four tabs for three windows, so an index no longer tells which window is
    // meant. No events are processed before the check, so capsuleRect() has to notice the change
    // at once.
    g.group()->tabBar()->addTab("stray"); // a tab bar that does not show one tab per window
    EXPECT_FALSE(view->capsuleRect());
    g.group()->tabBar()->removeTab(3);
    ASSERT_TRUE(view->capsuleRect());

    view->resize(5, 5); // the tab's part inside the view is smaller than a capsule
    EXPECT_FALSE(view->capsuleRect());
}

namespace {

// Every object reached from `iface` through the accessible children, as a client walks them.
void collectAccessible(QAccessibleInterface *iface, QSet<QObject *> &reached, int depth = 0) {
    // The depth limit ends the walk even if a child should lead back to one of its ancestors, and
    // a missing child is passed over.
    if (iface == nullptr || depth > 40) return;
    // An interface may have no object behind it. The set then holds a null entry, which none of
    // the checks look for.
    reached.insert(iface->object());
    for (int i = 0; i < iface->childCount(); ++i) collectAccessible(iface->child(i), reached, depth + 1);
}

} // namespace

TEST(NativeTabAppearance, StripAndCapsuleAreHiddenFromAccessibility) {
    Group g;
    g.group()->resize(640, 200);
    g.windows[1]->makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(g.group()));
    QApplication::processEvents();
    QApplication::processEvents();
    NativeTabSelectionView *view = capsule(g.group());
    ASSERT_NE(view, nullptr);
    auto *strip = g.windows[1]->page()->findChild<QWidget *>(TerminalWindowChrome::spacingIdentifier);
    ASSERT_NE(strip, nullptr);

    QSet<QObject *> reached;
    collectAccessible(QAccessible::queryAccessibleInterface(g.group()), reached);
    // The walk gets everywhere else: the tab bar, each page and its content.
    EXPECT_TRUE(reached.contains(g.group()->tabBar()));
    // The pages of the two tabs in the background have to be found as well, so the walk does not
    // depend on which tab is selected.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(reached.contains(g.windows[i]->page())) << i;
        EXPECT_TRUE(reached.contains(g.contents[i].get())) << i;
        EXPECT_FALSE(reached.contains(g.windows[i]->page()->findChild<QWidget *>(TerminalWindowChrome::spacingIdentifier))) << i;
    }
    EXPECT_FALSE(reached.contains(view));

    // The cast gives both entries the same type, without which the braced list could not be used
    // in the loop.
    for (QWidget *hidden : {static_cast<QWidget *>(view), strip}) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(hidden);
        // Both widgets do have an interface. They are hidden because it reports an invisible,
        // empty object without role, name, children or actions.
        ASSERT_NE(iface, nullptr);
        EXPECT_TRUE(iface->state().invisible);
        EXPECT_EQ(iface->role(), QAccessible::NoRole);
        EXPECT_EQ(iface->childCount(), 0);
        EXPECT_TRUE(iface->text(QAccessible::Name).isEmpty());
        EXPECT_TRUE(iface->rect().isEmpty());
        EXPECT_EQ(iface->actionInterface(), nullptr);
    }
    // Nothing is found where the strip lies; the page itself is.
    QAccessibleInterface *page = QAccessible::queryAccessibleInterface(g.windows[1]->page());
    // childAt() takes screen coordinates, so the strip's centre is mapped first.
    const QPoint onStrip = strip->mapToGlobal(strip->rect().center());
    EXPECT_EQ(page->childAt(onStrip.x(), onStrip.y()), nullptr);
    EXPECT_EQ(page->indexOfChild(QAccessible::queryAccessibleInterface(strip)), -1);
    // The content counts as the page's first child, although the strip lies above it on the
    // screen.
    EXPECT_EQ(page->indexOfChild(QAccessible::queryAccessibleInterface(g.contents[1].get())), 0);
}
