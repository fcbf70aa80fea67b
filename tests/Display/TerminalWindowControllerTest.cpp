// Window controllers over real bash sessions on a real display: titles, tabs, splits through
// the workspace, the viewport and fitting to screens.

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabBar>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>

#include "Platform/MainQueue.h"
#include "support/qt/ShellSession.h"
#include "support/qt/Screenshots.h"
#include "support/temp_dir.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/Platform/TabGroup.h"
#include "support/qt/Gestures.h"
#include "Vesk/TerminalLayoutBuilder.h"
#include "Vesk/TerminalPaneView.h"
#include "Vesk/TerminalView.h"
#include "Vesk/TerminalSplitView.h"
#include "Vesk/TerminalWindowController.h"
#include "Vesk/TerminalWorkspaceViewport.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Controller = TerminalWindowController;

ShellConfiguration bash() { return testing::shellConfiguration(); }

// Each controller made by open() is kept in controllers_ so that TearDown can end its shells. All
// controllers of a test share one preferences store, backed by a file in a temporary directory.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir_.path() / "defaults.json"));
    }
    void TearDown() override {
        for (auto &controller : controllers_) {
            // The sessions are closed and waited for while the controller still exists, so that
            // its shells are gone before the controller is released.
            controller->workspace()->closeAll([] {});
            pump([&] { return controller->workspace()->sessions().empty(); });
        }
        controllers_.clear();
        // A condition that is never true turns pump() into a plain delay that keeps the event loop
        // running. The tests use this form wherever there is no state to wait for.
        pump([] { return false; }, 50ms);
    }

    // Opens a 900 by 600 window over a new session and returns once it is key. The wait's result
    // is not checked here, so a window that never becomes key shows up only in the test's own
    // expectations.
    std::shared_ptr<Controller> open(std::optional<TerminalProfile> profile = std::nullopt) {
        auto session = std::make_shared<TerminalSession>(TerminalSize(100, 30));
        auto controller = Controller::create(session, {}, profile, store_);
        session->start(bash());
        controller->window()->setFrame(QRect(100, 100, 900, 600));
        controller->showWindow();
        controller->window()->makeKeyAndOrderFront();
        controllers_.push_back(controller);
        pump([&] { return controller->window()->isKeyWindow(); });
        return controller;
    }

    // Returns false on a timeout instead of failing the test. Callers that ignore the result rely
    // on a later expectation.
    bool pump(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s) {
        return testing::pumpUntil(done, timeout);
    }

    // Splits the active pane. The short pause lets the layout rebuild and the focus change finish
    // before the caller looks at either.
    std::shared_ptr<TerminalSession> split(Controller &controller, TerminalSplitAxis axis) {
        auto session = controller.workspace()->split(axis, bash());
        pump([] { return false; }, 30ms);
        return session;
    }

    // The pane's terminal view, which takes the focus.
    QWidget *pane(Controller &controller, const std::shared_ptr<TerminalSession> &session) {
        // The lookup throws if the session has no pane, so it must not be used after that pane was
        // closed.
        return controller.panes().at(session->id())->terminal();
    }

    std::string title(Controller &controller) { return controller.window()->title().toStdString(); }

    test::TempDir dir_;
    std::shared_ptr<PreferencesStore> store_;
    std::vector<std::shared_ptr<Controller>> controllers_;
};

TEST_F(ControllerTest, TitlesFollowFocusAndExits) {
    auto controller = open();
    EXPECT_EQ(title(*controller), "Vesk \u2014 Default") << "the stored preferences' default profile";
    auto first = controller->session();
    auto second = split(*controller, TerminalSplitAxis::columns);
    EXPECT_EQ(controller->workspace()->activeID(), second->id());
    EXPECT_TRUE(pane(*controller, second)->hasFocus()) << "the new pane has the focus after the rebuild";

    // The steps build on one another and can't be reordered: the lambdas capture by reference and
    // act on the panes as the previous step left them. Focusing an ended pane gives a title
    // without a status, while an exit of the active pane shows it. A kill by signal 9 appears as
    // 128 + 9 = 137.
    struct Step {
        const char *what;
        std::function<void()> act;
        std::string title;
    } steps[] = {
        {"an inactive pane's exit changes nothing", [&] { kill(*first->processID(), SIGKILL);
                                                          // The title is already the expected one before this
                                                          // step, so the exit has to be waited for here;
                                                          // otherwise the comparison could pass before
                                                          // anything happened.
                                                          pump([&] { return !first->isRunning(); }); },
         "Vesk \u2014 Default"},
        {"focus onto the ended pane", [&] { pane(*controller, first)->setFocus(); },
         "Vesk \u2014 Default \u2014 Session Ended"},
        {"focus onto a running pane", [&] { pane(*controller, second)->setFocus(); }, "Vesk \u2014 Default"},
        {"the active pane exits with 3", [&] { second->insertText("exit 3\r"); }, "Vesk \u2014 Session Ended (3)"},
        {"a new pane is killed", [&] { auto third = split(*controller, TerminalSplitAxis::rows);
                                       // processID() is an optional that is empty until the shell
                                       // has started, so it is waited for before being
                                       // dereferenced.
                                       pump([&] { return third->processID().has_value(); });
                                       kill(*third->processID(), SIGKILL); },
         "Vesk \u2014 Session Ended (137)"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The wait only gives the title time to arrive. The comparison after it reports the actual
        // text if it never does.
        pump([&] { return title(*controller) == step.title; }, 5s);
        EXPECT_EQ(title(*controller), step.title);
    }
}

TEST_F(ControllerTest, AFocusedFindFieldKeepsTheFocusThroughRebuilds) {
    auto controller = open();
    auto first = controller->session();
    // The pointer is used again after both rebuilds, so the test relies on a rebuild moving the
    // existing pane views and not making new ones.
    auto *pane = controller->panes().at(first->id()).data();
    pane->showFind();
    pump([&] { return pane->hasFindFocus(); }, 2s);
    ASSERT_TRUE(pane->hasFindFocus());
    controller->rebuildLayout();
    pump([] { return false; }, 50ms);
    EXPECT_TRUE(pane->hasFindFocus()) << "the find bar is still open";
    pane->hideFind();
    // The field is hidden by now, so Qt only notes the request and the field does not really get
    // the focus. The rebuild must not mistake this for an open find bar.
    pane->query()->setFocus();
    controller->rebuildLayout();
    pump([] { return false; }, 50ms);
    EXPECT_TRUE(pane->terminal()->hasFocus()) << "with the bar hidden the terminal view gets the focus";
}

TEST_F(ControllerTest, CurrentProfileFollowsEditsAndFallsBackToAPanesOwn) {
    TerminalProfile work = TerminalProfile::builtInDefault();
    work.id = UUID::random();
    // A fresh id keeps this copy distinct from the built-in profile. The id stays the same when
    // the name is edited below, which is what lets the tab find the edited version.
    work.name = "Work";
    TerminalPreferences preferences(TerminalProfile::builtInDefault());
    preferences.profiles.push_back(work);
    store_->save(preferences);
    auto controller = open(work);
    EXPECT_EQ(title(*controller), "Vesk \u2014 Work");

    // Index 0 is the profile given to the constructor; the pushed one follows at index 1.
    preferences.profiles[1].name = "Work Edited";
    store_->save(preferences);
    EXPECT_EQ(controller->currentProfile().name, "Work Edited") << "the edited version of the tab's profile";
    preferences.profiles.pop_back();
    store_->save(preferences);
    pump([] { return false; }, 50ms);
    // Deleted: the first pane's terminal view's own profile (which may have followed the edit).
    const auto fallback = controller->currentProfile().name;
    EXPECT_TRUE(fallback == "Work" || fallback == "Work Edited") << fallback;
    auto second = split(*controller, TerminalSplitAxis::columns);
    pump([&] { return pane(*controller, second)->hasFocus(); });
    // Compared with whatever currentProfile() returns, since the fallback name may be either of
    // the two accepted above.
    EXPECT_EQ(title(*controller), "Vesk \u2014 " + controller->currentProfile().name);
}

TEST_F(ControllerTest, TabsOfTwoControllersAndTheirSplits) {
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a->window()->addTabbedWindow(b->window(), true));
    auto *host = a->window()->tabGroup();
    ASSERT_EQ(host->windows(), (std::vector<TabbedWindow *>{a->window(), b->window()}));
    // The first window is selected because the splits and screenshots below are made in it.
    host->setSelectedWindow(a->window());

    // A custom name changes the tab's text and the first part of its tooltip, while the window
    // title is built separately and stays as it was.
    b->setCustomTabName("build");
    EXPECT_EQ(b->window()->displayedTabTitle().toStdString(), "build");
    EXPECT_EQ(b->window()->tabToolTip().toStdString(), "build \u2014 Default");
    EXPECT_EQ(title(*b), "Vesk \u2014 Default") << "the window title keeps its own text";
    EXPECT_EQ(a->window()->tabToolTip().toStdString(), "Vesk \u2014 Default");

    for (int panes : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(panes) + " panes");
        // Gives columns for 2, rows for 3 and columns for 4, so the tree ends up with nested
        // splits of both directions.
        split(*a, panes % 2 == 0 ? TerminalSplitAxis::columns : TerminalSplitAxis::rows);
        ASSERT_EQ(a->panes().size(), static_cast<std::size_t>(panes));
        // Fetched again on each round, because a split may put a different widget at the root of
        // the content.
        QWidget *content = a->contentView();
        const QRect bounds(QPoint(0, 0), content->size());
        // Panes lie inside the content without overlapping; what they leave is the 1-px dividers.
        long area = 0;
        std::vector<QRect> rects;
        for (const auto &[id, view] : a->panes()) {
            const QRect r(view->mapTo(content, QPoint(0, 0)), view->size());
            EXPECT_TRUE(bounds.contains(r));
            for (const auto &other : rects) EXPECT_FALSE(r.intersects(other));
            rects.push_back(r);
            area += long(r.width()) * r.height();
        }
        long dividers = 0;
        auto splits = content->findChildren<TerminalSplitView *>();
        // findChildren() does not include the widget it is called on, so a content widget that is
        // itself a split must be added by hand.
        if (auto *root = qobject_cast<TerminalSplitView *>(content)) splits.append(root);
        // A divider is one pixel thick, so its area equals its length: the height of a
        // side-by-side split, the width of a stacked one. In a 900 by 600 content with two
        // columns, the panes cover 899 * 600 = 539400 pixels and the divider 600, which together
        // make 540000.
        for (auto *split : splits)
            dividers += split->orientation() == Qt::Horizontal ? split->height() : split->width();
        EXPECT_EQ(area + dividers, long(bounds.width()) * bounds.height());
        const auto sessions = a->workspace()->orderedSessions();
        EXPECT_TRUE(pump([&] {
            return std::all_of(sessions.begin(), sessions.end(), [](const auto &session) {
                return testing::screenText(*session).find(testing::shellPrompt) != std::string::npos;
            });
        }, 10s)) << "every pane shows its prompt";
        testing::pumpFor(100ms);
        testing::keepScreenshot(*host, QString("controller-%1-panes").arg(panes));
    }
    std::vector<TerminalSize> sizes;
    // Recorded in the order of orderedSessions(). No pane is added or closed before the comparison
    // below, so the same index refers to the same session there.
    for (const auto &session : a->workspace()->orderedSessions()) sizes.push_back(session->engine().frame().size);
    host->setSelectedWindow(b->window());
    testing::pumpFor(100ms);
    host->setSelectedWindow(a->window());
    testing::pumpFor(100ms);
    std::size_t i = 0;
    for (const auto &session : a->workspace()->orderedSessions()) {
        EXPECT_TRUE(session->isRunning());
        EXPECT_EQ(session->engine().frame().size, sizes[i++]) << "a tab switch leaves the shells' grids alone";
    }
}

TEST_F(ControllerTest, DividerKeepsItsShareThroughShrinkAndRebuild) {
    auto controller = open();
    EXPECT_TRUE(TerminalLayoutBuilder::proportions(controller->layoutRoot()).empty()) << "a single pane";
    controller->window()->setFrame(QRect(100, 100, 1001 + 0, 600));
    split(*controller, TerminalSplitAxis::columns);
    auto *root = qobject_cast<TerminalSplitView *>(controller->layoutRoot());
    ASSERT_NE(root, nullptr);
    // The id and the share are copied out because the split view may be replaced by the rebuild.
    // The id is the key under which proportions() is searched afterwards.
    const UUID splitID = root->splitID();
    auto *divider = root->findChild<QWidget *>("split.divider");
    testing::dragFromMiddle(*divider, QPointF(30, 100));
    // The drag ends at 260, the same least pane width that makes up the 521 pixels expected in the
    // viewport test.
    EXPECT_EQ(root->dividerPosition(), 260);
    const double share = root->proportion();
    // The share is taken of the width without the divider's pixel: in a split 1001 wide it is 260
    // / 1000 = 0.26.
    EXPECT_NEAR(share, 260.0 / (root->width() - 1), 1e-9);

    controller->window()->setFrame(QRect(100, 100, 700, 600));
    pump([] { return false; }, 50ms);
    split(*controller, TerminalSplitAxis::rows);
    // At a width of 700 that share would be about 699 * 0.26 = 181 pixels, less than the 260 a
    // pane needs, so the divider can't stand where the share puts it. The stored share must still
    // be unchanged, or widening the window again would not bring the old division back.
    EXPECT_DOUBLE_EQ(TerminalLayoutBuilder::proportions(controller->layoutRoot()).at(splitID), share);
}

TEST_F(ControllerTest, ViewportWhileTheTreeDoesNotFit) {
    auto controller = open();
    split(*controller, TerminalSplitAxis::columns);
    controller->window()->setFrame(QRect(100, 100, 300, 400));
    // The switch to a viewport follows the resize with some delay, so it is waited for. A window
    // 300 wide can't hold two columns.
    pump([&] { return qobject_cast<TerminalWorkspaceViewport *>(controller->contentView()) != nullptr; }, 2s);
    auto *viewport = qobject_cast<TerminalWorkspaceViewport *>(controller->contentView());
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->widget(), controller->layoutRoot());
    // Two panes of 260 and a divider of 1 give 521. The layout keeps this width and is scrolled
    // instead of being squeezed into 300.
    EXPECT_EQ(controller->layoutRoot()->width(), 521);
    EXPECT_TRUE(viewport->horizontalScrollBar()->isVisible());
    // Only the width is too small here, so the height still follows the visible area.
    EXPECT_EQ(controller->layoutRoot()->height(), viewport->viewport()->height());
    // The right pane begins at x = 261, so at offset 0 a window of 300 would show only a narrow
    // strip of it.
    EXPECT_GT(viewport->horizontalScrollBar()->value(), 0) << "the active right pane was revealed";
    testing::keepScreenshot(*controller->window()->tabGroup(), "controller-viewport");

    viewport->horizontalScrollBar()->setValue(200);
    split(*controller, TerminalSplitAxis::columns); // three panes: the document grows to 782
    // Fetched again because the rebuild after a split may have put a new viewport in place.
    viewport = qobject_cast<TerminalWorkspaceViewport *>(controller->contentView());
    ASSERT_NE(viewport, nullptr);
    // Three panes of 260 and two dividers: 780 + 2 = 782.
    EXPECT_EQ(controller->layoutRoot()->width(), 782);

    const UUID active = controller->workspace()->activeID();
    // 1200 is more than the 782 needed, so the layout fits again and becomes the content directly.
    controller->window()->setFrame(QRect(100, 100, 1200, 500));
    pump([&] { return qobject_cast<TerminalWorkspaceViewport *>(controller->contentView()) == nullptr; }, 2s);
    EXPECT_EQ(controller->contentView(), controller->layoutRoot()) << "the viewport is gone";
    EXPECT_EQ(controller->layoutRoot()->size(), controller->contentView()->parentWidget()->size());
    EXPECT_TRUE(controller->panes().at(active)->terminal()->hasFocus()) << "focus back on the active pane";
}

TEST_F(ControllerTest, NewViewportRevealsTheActivePaneAndRebuildsKeepTheScroll) {
    auto controller = open();
    controller->window()->setFrame(QRect(100, 100, 400, 300));
    for (int i = 0; i < 2; ++i) split(*controller, TerminalSplitAxis::rows);
    auto *viewport = qobject_cast<TerminalWorkspaceViewport *>(controller->contentView());
    ASSERT_NE(viewport, nullptr);
    auto *bar = viewport->verticalScrollBar();
    const QWidget *active = controller->panes().at(controller->workspace()->activeID());
    // The expected offset lines up the active pane's lower edge with the bottom of the visible
    // area. For example, a pane at y = 300 that is 140 high in an area of 280 gives 300 + 140 -
    // 280 = 160.
    EXPECT_EQ(bar->value(), active->mapTo(controller->layoutRoot(), QPoint(0, 0)).y() + active->height() -
                                viewport->viewport()->height())
        << "a new viewport scrolls the active pane into view";
    const int revealed = bar->value();

    split(*controller, TerminalSplitAxis::rows);
    viewport = qobject_cast<TerminalWorkspaceViewport *>(controller->contentView());
    ASSERT_NE(viewport, nullptr);
    bar = viewport->verticalScrollBar();
    // The new pane is active, yet the offset does not move: revealing belongs to a newly made
    // viewport, not to each rebuild.
    EXPECT_EQ(bar->value(), revealed) << "a rebuild keeps the scroll position";
    // Scrolling to the end first makes the old offset too large for the document that remains once
    // a pane is closed.
    bar->setValue(bar->maximum());
    const int bottom = bar->value();
    controller->workspace()->closePane(controller->workspace()->activeID());
    // The pane goes away only after its close has been processed, so the layout is read after the
    // count has dropped from 4 to 3.
    pump([&] { return controller->panes().size() == 3; });
    viewport = qobject_cast<TerminalWorkspaceViewport *>(controller->contentView());
    ASSERT_NE(viewport, nullptr);
    EXPECT_EQ(viewport->verticalScrollBar()->value(), viewport->verticalScrollBar()->maximum());
    EXPECT_LT(viewport->verticalScrollBar()->value(), bottom) << "clamped to the smaller document";
}

TEST_F(ControllerTest, FitsSmallerScreensAndGrowsBack) {
    auto controller = open();
    QRect visible(0, 0, 1920, 1080);
    bool fullScreen = false;
    // Both hooks read local variables by reference. The test simulates a move to another screen by
    // assigning to visible and then calling windowDidChangeScreen() itself, with no second screen
    // needed.
    controller->screens.visibleFrame = [&](const TabbedWindow &) { return std::optional<QRect>(visible); };
    controller->screens.isFullScreen = [&](const TabbedWindow &) { return fullScreen; };
    auto &window = *controller->window();
    const QSize original = window.frame().size();

    visible = QRect(0, 0, 640, 480);
    controller->windowDidChangeScreen(window);
    pump([] { return false; }, 50ms);
    EXPECT_EQ(window.frame().size(), QSize(640, 480));
    // The size from before the shrink is remembered so that it can be restored later.
    EXPECT_EQ(controller->screenRestoreSize(), original);
    visible = QRect(0, 0, 1920, 1080);
    controller->windowDidChangeScreen(window);
    pump([] { return false; }, 50ms);
    EXPECT_EQ(window.frame().size(), original) << "grows back on a screen with room";
    // Once used, the remembered size is cleared, so a later screen change can't apply it a second
    // time.
    EXPECT_FALSE(controller->screenRestoreSize());

    visible = QRect(0, 0, 640, 480);
    controller->windowDidChangeScreen(window);
    // A resize by the user drops the remembered size. The window therefore stays at 640 by 480 on
    // the large screen instead of jumping back over the user's choice.
    controller->windowWillStartLiveResize(window); // the user resized in between
    visible = QRect(0, 0, 1920, 1080);
    controller->windowDidChangeScreen(window);
    pump([] { return false; }, 50ms);
    EXPECT_EQ(window.frame().size(), QSize(640, 480));

    fullScreen = true;
    // Smaller than the current window, so without the full-screen check the call below would have
    // to shrink it.
    visible = QRect(0, 0, 320, 240);
    controller->fitWorkspace(visible);
    EXPECT_EQ(window.frame().size(), QSize(640, 480)) << "full screen is never refitted";
}

} // namespace
} // namespace vesk
