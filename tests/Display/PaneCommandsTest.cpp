// A window's pane commands, closing and pane dragging over real bash sessions on a real
// display: what is asked before a close and what a close leaves, the commands' guards and
// results, and a header dragged onto another pane.

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>

#include "support/qt/Screenshots.h"
#include "support/qt/ShellSession.h"
#include "support/temp_dir.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/PaneActionsButton.h"
#include "Vesk/PaneDropIndicatorView.h"
#include "Vesk/PaneHeaderView.h"
#include "Vesk/Platform/ActionRouter.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/TerminalPaneView.h"
#include "Vesk/TerminalView.h"
#include "Vesk/TerminalWindowController.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Controller = TerminalWindowController;
using Request = CloseConfirmationRequest;
using State = Controller::CloseState;

// Opens real windows with running shells and keeps them until the end of the test. Controllers
// share one preferences store, and the confirmation requests and close callbacks of all of them
// are collected in the same two members, so a test that opens several in a loop has to reset these
// between cases.
class PaneCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir_.path() / "defaults.json"));
    }
    // Ends every session and waits for it before the controllers go, so no shell outlives its
    // test. The last pump has a condition that is never true; it simply gives the event loop 50 ms
    // for work left over after the controllers are released, while the store and its directory
    // still exist.
    void TearDown() override {
        for (auto &controller : controllers_) {
            controller->workspace()->closeAll([] {});
            pump([&] { return controller->workspace()->sessions().empty(); });
        }
        controllers_.clear();
        pump([] { return false; }, 50ms);
    }

    // With `answer` the controller asks it instead of showing the panel; every request is kept.
    std::shared_ptr<Controller> open(std::optional<bool> answer = std::nullopt) {
        // The controller gets the session before it is started, so it is attached by the time the
        // shell produces its first output.
        auto session = std::make_shared<TerminalSession>(TerminalSize(100, 30));
        Controller::CloseConfirmation confirmation;
        // Without an answer the function stays empty, and that is what makes the controller show
        // its sheet. The answer is captured by value, since the callback outlives this call.
        if (answer)
            confirmation = [this, answer](const Request &request) {
                requests_.push_back(request);
                return *answer;
            };
        auto controller = Controller::create(session, confirmation, std::nullopt, store_);
        // Splits let the controller build the configuration of the new session, so this
        // replacement gives those panes the same test shell as the first.
        controller->makeConfiguration = [](const TerminalProfile &) { return testing::shellConfiguration(); };
        controller->onClose = [this] { ++closes_; };
        session->start(testing::shellConfiguration());
        // A fixed size leaves room for the splits in the tests and keeps their outcome independent
        // of a default window size.
        controller->window()->setFrame(QRect(100, 100, 900, 600));
        controller->showWindow();
        controller->window()->makeKeyAndOrderFront();
        controllers_.push_back(controller);
        // Focus checks depend on the window being the active one, so opening waits for that, at
        // most for the default 10 seconds.
        pump([&] { return controller->window()->isKeyWindow(); });
        return controller;
    }

    // Runs the event loop until the condition holds and tells whether it did within the timeout.
    // Sessions, focus and closing change through events, so a test has to pump before it looks at
    // them.
    bool pump(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s) {
        return testing::pumpUntil(done, timeout);
    }
    // A fixed 30 ms of event handling. After a refused command this gives an unwanted effect time
    // to appear before the test checks that nothing changed.
    void settle() { pump([] { return false; }, 30ms); }

    // Tells success from the number of sessions: a refused split leaves it unchanged and gives
    // null. After a successful one the new pane is the active one, and that is how its session is
    // found.
    std::shared_ptr<TerminalSession> split(Controller &controller, TerminalSplitAxis axis) {
        const auto before = controller.workspace()->sessions().size();
        controller.split(axis);
        settle();
        if (controller.workspace()->sessions().size() == before) return nullptr;
        return controller.workspace()->sessions().at(controller.workspace()->activeID());
    }
    // Kills the shell from outside, as if it had died by itself, and waits until the session has
    // noticed. The session must be running, as its process ID is read without a check.
    void end(const std::shared_ptr<TerminalSession> &session) {
        kill(*session->processID(), SIGKILL);
        pump([&] { return !session->isRunning(); });
    }
    // The order in the layout, which sets the pane numbers and the cycling, and which can differ
    // from the order in which the sessions were made.
    std::vector<UUID> order(Controller &controller) { return controller.workspace()->layout()->sessionIDs(); }
    TerminalPaneView *pane(Controller &controller, const std::shared_ptr<TerminalSession> &session) {
        return controller.panes().at(session->id()).data();
    }

    // Declared before the store and so destroyed after it, because the store's defaults file lies
    // in this directory.
    test::TempDir dir_;
    std::shared_ptr<PreferencesStore> store_;
    std::vector<std::shared_ptr<Controller>> controllers_;
    std::vector<Request> requests_;
    int closes_ = 0;
};

// Closing.

TEST_F(PaneCommandsTest, ClosingAPaneAsksOnlyWhileItsProgramRuns) {
    // A request is expected exactly when the program runs, and the pane goes when nothing was
    // asked or the answer was yes. The ended case answers false, so a question asked by mistake
    // would also keep the pane open.
    struct Case {
        const char *what;
        bool running;
        bool answer;
        bool asked;
        bool closed;
    } cases[] = {
        {"running, declined", true, false, true, false},
        {"running, confirmed", true, true, true, true},
        {"ended", false, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The requests are collected across the loop, so the count below would otherwise include
        // those of the earlier cases.
        requests_.clear();
        auto controller = open(c.answer);
        auto first = controller->session();
        auto second = split(*controller, TerminalSplitAxis::columns);
        ASSERT_TRUE(second);
        pane(*controller, second)->customPaneName = QStringLiteral("logs");
        if (!c.running) end(second);
        controller->closePane(second->id());
        // Closing one of two panes leaves the window's own close state alone, even right after the
        // request was answered.
        EXPECT_EQ(controller->closeState(), State::active);
        ASSERT_EQ(requests_.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(requests_[0].scope, Request::Scope::pane);
            ASSERT_EQ(requests_[0].tabs.size(), 1u);
            // The pane is second in the layout, hence number 2, and its custom name takes the
            // place of "Pane 2" in the request and its message.
            EXPECT_EQ(requests_[0].tabs[0].panes, (std::vector<Request::Pane>{{2, "logs", true}}));
            EXPECT_EQ(requests_[0].message(), "Close pane \u201Clogs\u201D?");
        }
        if (c.closed) {
            // The session and the pane view are waited for separately, as the workspace and the
            // controller each keep their own list.
            pump([&] { return controller->workspace()->sessions().size() == 1; });
            pump([&] { return controller->panes().size() == 1; });
        } else {
            settle();
        }
        EXPECT_EQ(controller->workspace()->sessions().size(), c.closed ? 1u : 2u);
        EXPECT_EQ(order(*controller).size(), c.closed ? 1u : 2u);
        EXPECT_TRUE(first->isRunning());
        EXPECT_EQ(closes_, 0) << "the window stays";
    }
}

// Closes the same one-pane window in three ways. The request names what the user acted on, a pane
// or the tab, but in every case the whole tab ends, with its session, its window and one close
// callback.
TEST_F(PaneCommandsTest, TheLastPaneAsksAsAPaneTheCloseButtonAsATab) {
    struct Case {
        const char *what;
        std::function<void(Controller &)> close;
        Request::Scope scope;
    } cases[] = {
        {"last pane", [](Controller &c) { c.closePane(c.session()->id()); }, Request::Scope::pane},
        {"close button", [](Controller &c) { c.window()->performClose(); }, Request::Scope::tab},
        {"Close Pane from the menu", [](Controller &c) { c.performAction("closePane:", nullptr); }, Request::Scope::pane},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        requests_.clear();
        closes_ = 0;
        auto controller = open(true);
        auto session = controller->session();
        c.close(*controller);
        ASSERT_EQ(requests_.size(), 1u);
        EXPECT_EQ(requests_[0].scope, c.scope);
        // Read before the event loop runs, while the close is still under way. With the last pane
        // the scope is already the tab, even where the question was about a pane.
        EXPECT_EQ(controller->requestedCloseScope(), Request::Scope::tab) << "only while the last pane closes";
        EXPECT_TRUE(pump([&] { return closes_ == 1; }));
        EXPECT_EQ(controller->closeState(), State::closed);
        EXPECT_TRUE(controller->window()->isClosed());
        EXPECT_FALSE(session->isRunning());
        EXPECT_TRUE(controller->workspace()->sessions().empty());
    }
}

// The controller would answer any question with no, so the window can close here only if none is
// asked.
TEST_F(PaneCommandsTest, AWindowWhoseProgramsEndedClosesWithoutAsking) {
    auto controller = open(false);
    auto second = split(*controller, TerminalSplitAxis::rows);
    end(controller->workspace()->sessions().begin()->second);
    // The entry ended above is whichever comes first in the map, not necessarily the first pane,
    // so the loop looks for the one still running.
    for (const auto &[id, session] : controller->workspace()->sessions())
        if (session->isRunning()) end(session);
    controller->window()->performClose();
    EXPECT_TRUE(requests_.empty());
    EXPECT_TRUE(pump([&] { return closes_ == 1; }));
    EXPECT_EQ(controller->closeState(), State::closed);
}

// The counterpart to the confirmed close: after a no, the state returns to active and the session,
// the window and the callback count are as before.
TEST_F(PaneCommandsTest, DecliningTheWindowCloseKeepsEverything) {
    auto controller = open(false);
    controller->window()->performClose();
    ASSERT_EQ(requests_.size(), 1u);
    // The tab has no custom name, so the profile's name stands in the question. The detail counts
    // panes and sessions and uses the singular for one.
    EXPECT_EQ(requests_[0].message(), "Close tab \u201CDefault\u201D?");
    EXPECT_EQ(requests_[0].detail(), "This will close 1 pane and end 1 terminal session.\nAny running commands will stop.");
    settle();
    EXPECT_EQ(controller->closeState(), State::active);
    EXPECT_FALSE(controller->window()->isClosed());
    EXPECT_TRUE(controller->session()->isRunning());
    EXPECT_EQ(closes_, 0);
}

// Without a callback the panel is the window's sheet: a second close is refused while it is
// open, cancelling gives the focus back, confirming ends the tab.
TEST_F(PaneCommandsTest, TheSheetAsksOnceAndGivesTheFocusBack) {
    auto controller = open();
    auto first = controller->session();
    auto second = split(*controller, TerminalSplitAxis::columns);
    ASSERT_TRUE(second);
    // The terminal that has the focus before the sheet opens; after cancelling, exactly this view
    // has to have it again.
    TerminalView *view = pane(*controller, second)->terminal();
    pump([&] { return view->hasFocus(); });

    controller->window()->performClose();
    QDialog *sheet = controller->window()->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(controller->closeState(), State::confirming);
    // While the state is confirming, neither another window close nor a pane close may open a
    // second sheet or replace the first, so the pointer is compared afterwards.
    controller->window()->performClose(); // the second press
    controller->closePane(first->id());
    EXPECT_EQ(controller->window()->attachedSheet(), sheet) << "one sheet";
    EXPECT_FALSE(controller->canManageLayout());
    // The sheet is attached at once but becomes visible through events, so the screenshot has to
    // wait for it.
    pump([&] { return sheet->isVisible(); });
    settle();
    testing::keepScreenshot(controller->window()->frame(), QStringLiteral("close-confirmation-sheet"));

    sheet->findChild<QPushButton *>(QStringLiteral("closeConfirmation.cancel"))->click();
    settle();
    EXPECT_EQ(controller->closeState(), State::active);
    EXPECT_EQ(controller->window()->attachedSheet(), nullptr);
    // The window remembers the right view before it is active again. Real keyboard focus needs an
    // active window and is therefore checked separately, after the window is brought to the front.
    EXPECT_EQ(controller->window()->firstResponder(), view);
    // Without a window manager nobody activates the window again after the sheet.
    controller->window()->makeKeyAndOrderFront();
    EXPECT_TRUE(pump([&] { return view->hasFocus(); })) << "the focus is back";
    EXPECT_TRUE(controller->canManageLayout());

    controller->window()->performClose();
    // Fetched again, because the cancelled sheet was detached and the earlier pointer no longer
    // stands for an open one.
    sheet = controller->window()->attachedSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QPushButton *>(QStringLiteral("closeConfirmation.confirm"))->click();
    EXPECT_TRUE(pump([&] { return closes_ == 1; }));
    // Confirming for the tab ends both sessions, not just that of the focused pane.
    EXPECT_FALSE(first->isRunning());
    EXPECT_FALSE(second->isRunning());
}

TEST_F(PaneCommandsTest, CloseTargetNumbersTheTabInItsGroupAndNamesItsPanes) {
    auto a = open();
    auto b = open();
    // Joins the second window to the first one's group, which makes it the second tab and gives
    // the number 2 below.
    ASSERT_TRUE(a->window()->addTabbedWindow(b->window(), true));
    auto second = split(*b, TerminalSplitAxis::columns);
    pane(*b, second)->customPaneName = QStringLiteral("logs");
    const auto tab = b->closeTarget();
    EXPECT_EQ(tab.number, 2);
    EXPECT_FALSE(tab.windowNumber);
    ASSERT_EQ(tab.panes.size(), 2u);
    // A pane without a custom name is called by its place in the layout; a named one shows just
    // the name.
    EXPECT_EQ(tab.panes[0].name, "Pane 1");
    EXPECT_EQ(tab.panes[1].name, "logs");
    // Asking for one pane narrows the list to it but keeps its place in the tab, so it is still
    // number 2 and not 1.
    EXPECT_EQ(b->closeTarget(second->id()).panes, (std::vector<Request::Pane>{{2, "logs", true}}));
}

// Commands.

TEST_F(PaneCommandsTest, CyclingGoesRoundInLayoutOrder) {
    auto controller = open();
    EXPECT_FALSE(controller->validateAction("nextPane:", nullptr)) << "one pane";
    EXPECT_FALSE(controller->validateAction("previousPane:", nullptr));
    split(*controller, TerminalSplitAxis::columns);
    split(*controller, TerminalSplitAxis::rows);
    // After splitting right and then down, the newest pane is last in the layout and active, so
    // cycling starts at index 2.
    const auto ids = order(*controller);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_TRUE(controller->validateAction("nextPane:", nullptr));
    struct Step {
        const char *action;
        std::size_t active;
    } steps[] = {{"nextPane:", 0}, {"previousPane:", 2}, {"previousPane:", 1}, {"nextPane:", 2}, {"nextPane:", 0}};
    // This call stands for the first entry of the steps, which the loop checks but does not
    // perform. From index 2 one step forward wraps to 0; the remaining steps go to 2, 1, 2 and 0,
    // so both directions cross the ends.
    controller->cyclePane(1); // from the last (the newest) to the first
    for (const auto &step : steps) {
        if (&step != steps) controller->performAction(step.action, nullptr);
        settle();
        EXPECT_EQ(controller->workspace()->activeID(), ids[step.active]) << step.action;
        // The active ID and the keyboard focus are checked separately, since a command could move
        // one without the other.
        EXPECT_TRUE(controller->panes().at(ids[step.active])->terminal()->hasFocus()) << step.action;
    }
}

// A name is trimmed, tabs and line breaks inside it become spaces, including the separator U+2028,
// and 200 characters are cut to 128. If nothing is left there is no custom name at all, rather
// than an empty one.
TEST_F(PaneCommandsTest, TabNamesAreCleanedOneLineAndShort) {
    auto controller = open();
    struct Case {
        std::string name;
        std::optional<std::string> custom;
    } cases[] = {
        {"build", "build"},
        {"  \n \r\n\t ", std::nullopt},
        {std::string(200, 'n'), std::string(128, 'n')},
        {"a\tb", "a b"},
        {"one\ntwo\u2028three", "one two three"},
        {" logs ", "logs"},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        // The same controller takes all the names in turn, so the blank ones also have to remove
        // the name set before them.
        controller->setTabName(c.name);
        EXPECT_EQ(controller->customTabName(), c.custom) << c.name;
    }
    controller->setTabName("build");
    EXPECT_EQ(controller->window()->displayedTabTitle().toStdString(), "build");
    // A custom name replaces the whole title, so the tooltip is where the profile is still named.
    // Without a custom name the title itself names the profile again.
    EXPECT_EQ(controller->window()->tabToolTip().toStdString(), "build \u2014 Default");
    controller->setTabName(" ");
    EXPECT_EQ(controller->window()->displayedTabTitle().toStdString(), "Vesk \u2014 Default");
}

TEST_F(PaneCommandsTest, RenameTabUsesThePresenterAndGivesTheFocusBack) {
    auto controller = open();
    std::function<void(std::optional<QString>)> answer;
    QString shownName, shownProfile;
    // The presenter is set for the class, not for one controller. It keeps the completion instead
    // of calling it, so the test can look at what was shown first and answer later.
    Controller::setRenameTabPresenter([&](TabbedWindow &, const QString &name, const QString &profile, auto completion) {
        shownName = name;
        shownProfile = profile;
        answer = completion;
    });
    controller->setTabName("old");
    controller->performAction("renameTab:", nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(shownName, QStringLiteral("old"));
    EXPECT_EQ(shownProfile, QStringLiteral("Default"));
    // The answer goes through the same cleaning as setTabName: the outer spaces go and the tab
    // becomes a space.
    answer(QStringLiteral("  new\tname "));
    EXPECT_EQ(controller->customTabName(), "new name");
    EXPECT_TRUE(pump([&] { return controller->panes().begin()->second->terminal()->hasFocus(); }));
    // Cleared so that the next answer must come from a new request; if the presenter were not
    // called again, calling the empty function would throw.
    answer = nullptr;
    controller->performAction("renameTab:", nullptr);
    // No value means cancelled and keeps the name, while the empty string further down is an
    // answer and removes it.
    answer(std::nullopt); // cancelled
    EXPECT_EQ(controller->customTabName(), "new name");
    controller->performAction("renameTab:", nullptr);
    answer(QString());
    EXPECT_EQ(controller->customTabName(), std::nullopt) << "an empty name returns to the automatic title";
    // The presenter captures local variables by reference, so it has to be removed before they go
    // out of scope and another test renames a tab.
    Controller::setRenameTabPresenter({});
}

TEST_F(PaneCommandsTest, SplittingStopsWhereTheMinimumNoLongerFits) {
    auto controller = open();
    QAction item(QStringLiteral("Split Right"));
    EXPECT_TRUE(controller->validateAction("splitRight:", &item));
    EXPECT_TRUE(item.toolTip().isEmpty() || item.toolTip() == QStringLiteral("Split Right"));
    // Splitting to the right until a pane is too narrow; the window keeps its size.
    int splits = 0;
    // Each split divides the active pane, the newest one, so its width shrinks until canSplit
    // refuses. The limit of 20 ends the loop if that never happens, and the check after it reports
    // this.
    while (controller->canSplit(TerminalSplitAxis::columns) && splits < 20) {
        ASSERT_TRUE(split(*controller, TerminalSplitAxis::columns));
        ++splits;
    }
    ASSERT_LT(splits, 20);
    EXPECT_GT(splits, 0);
    const auto before = order(*controller);
    // Performs the command although it is not available: the guard has to be in the command
    // itself, as a shortcut or a direct call may not ask for validation first.
    controller->performAction("splitRight:", nullptr); // beeps
    settle();
    EXPECT_EQ(order(*controller), before);
    // Validation also writes the reason into the item, whose tooltip therefore changes from its
    // state at the start of the test.
    EXPECT_FALSE(controller->validateAction("splitRight:", &item));
    EXPECT_EQ(item.toolTip(), QStringLiteral("Not enough space to split. Enlarge this pane or open a new tab."));
    // The pane's own actions menu says the same.
    auto *pane = controller->panes().at(controller->workspace()->activeID()).data();
    // The menu items keep the state of their last refresh, so it is brought up to date before they
    // are read.
    pane->refreshActionAvailability();
    bool found = false;
    for (QAction *action : pane->actionsMenu()->actions())
        if (action->text().startsWith(QStringLiteral("Split Right"))) {
            found = true;
            EXPECT_FALSE(action->isEnabled());
        }
    // Without this the loop would pass even if the menu had no such item.
    EXPECT_TRUE(found);
    testing::keepScreenshot(*controller->window()->tabGroup(), QStringLiteral("pane-commands-split-to-minimum"));
}

// Replaces the controller's view of the screen by fixed rectangles, so the result does not depend
// on the display. In the cases where the two rectangles differ, one is large and one too small, so
// reading the wrong one for the mode gives the opposite answer.
TEST_F(PaneCommandsTest, SplitRoomIsMeasuredAgainstTheScreenArea) {
    auto controller = open();
    const QSize content = controller->contentView()->size();
    struct Case {
        const char *what;
        bool fullScreen;
        QRect visible;
        QRect frame;
        bool can;
    } cases[] = {
        {"a large visible frame", false, QRect(0, 0, 3000, 2000), QRect(0, 0, 3000, 2000), true},
        {"a visible frame too small", false, QRect(0, 0, 300, 200), QRect(0, 0, 3000, 2000), false},
        {"full screen uses the whole frame", true, QRect(0, 0, 300, 200), QRect(0, 0, 3000, 2000), true},
        {"full screen on a small frame", true, QRect(0, 0, 3000, 2000), QRect(0, 0, 300, 200), false},
    };
    for (const auto &c : cases) {
        controller->screens.isFullScreen = [&](const TabbedWindow &) { return c.fullScreen; };
        controller->screens.visibleFrame = [&](const TabbedWindow &) { return std::optional<QRect>(c.visible); };
        controller->screens.frame = [&](const TabbedWindow &) { return std::optional<QRect>(c.frame); };
        EXPECT_EQ(controller->canSplit(TerminalSplitAxis::columns), c.can) << c.what << " content " << content.width();
    }
    // With no visible frame to measure against, there is nothing to refuse the split for.
    controller->screens.visibleFrame = [](const TabbedWindow &) { return std::optional<QRect>(); };
    controller->screens.isFullScreen = [](const TabbedWindow &) { return false; };
    EXPECT_TRUE(controller->canSplit(TerminalSplitAxis::columns)) << "no screen";
}

TEST_F(PaneCommandsTest, PaneActionsFocusThePaneAndRunTheCommand) {
    auto controller = open();
    auto first = controller->session();
    auto second = split(*controller, TerminalSplitAxis::columns);
    ASSERT_TRUE(second);
    // The first pane's actions menu splits the first pane, not the active one.
    pane(*controller, first)->onAction(TerminalAction::splitDown);
    // The new pane goes directly after the one that was split, so the order becomes first, new,
    // second. Had the active pane been split instead, the new one would be last.
    settle();
    ASSERT_EQ(order(*controller).size(), 3u);
    EXPECT_EQ(order(*controller)[0], first->id());
    EXPECT_EQ(order(*controller)[2], second->id());
    const UUID third = order(*controller)[1];
    EXPECT_EQ(controller->workspace()->activeID(), third);
    EXPECT_TRUE(controller->panes().at(third)->terminal()->hasFocus());

    // The new pane is active at this point, so the search can open in the second pane only if the
    // action selects its own pane first.
    pane(*controller, second)->onAction(TerminalAction::find);
    settle();
    EXPECT_TRUE(pane(*controller, second)->searchVisible());
    EXPECT_EQ(controller->workspace()->activeID(), second->id());
    pane(*controller, first)->onAction(TerminalAction::copy); // only the focus moves
    settle();
    EXPECT_EQ(controller->workspace()->activeID(), first->id());
    EXPECT_EQ(order(*controller).size(), 3u);
}

TEST_F(PaneCommandsTest, SwapDestinationsNameThePanesAndTheSwapKeepsEachSession) {
    auto controller = open();
    auto first = controller->session();
    auto second = split(*controller, TerminalSplitAxis::columns);
    auto third = split(*controller, TerminalSplitAxis::rows);
    pane(*controller, second)->customPaneName = QStringLiteral("logs");
    // The pane itself is left out and the others come in layout order. A custom name is followed
    // by the pane's number, so that panes with the same name can be told apart.
    const auto destinations = controller->swapDestinations(first->id());
    ASSERT_EQ(destinations.size(), 2u);
    EXPECT_EQ(destinations[0].id, second->id());
    EXPECT_EQ(destinations[0].title, QStringLiteral("logs (Pane 2)"));
    EXPECT_EQ(destinations[1].id, third->id());
    EXPECT_EQ(destinations[1].title, QStringLiteral("Pane 3"));

    TerminalPaneView *firstPane = pane(*controller, first);
    // The pane and its terminal are remembered before the swap, to show that the same objects move
    // and are not built again, which would lose their state.
    TerminalView *firstView = firstPane->terminal();
    firstPane->onSwap(third->id());
    settle();
    // First and third exchange places and the second stays where it is.
    EXPECT_EQ(order(*controller), (std::vector<UUID>{third->id(), second->id(), first->id()}));
    EXPECT_EQ(pane(*controller, first), firstPane) << "the pane view moves with its session";
    EXPECT_EQ(firstPane->terminal(), firstView);
    EXPECT_EQ(pane(*controller, second)->customPaneName, QStringLiteral("logs"));
    testing::keepScreenshot(*controller->window()->tabGroup(), QStringLiteral("pane-commands-swapped"));
}

// The size is kept as an override on one terminal, so the other pane keeps its size, and resetting
// is offered only while an override exists.
TEST_F(PaneCommandsTest, FontCommandsChangeOnlyTheActivePane) {
    auto controller = open();
    auto first = controller->session();
    auto second = split(*controller, TerminalSplitAxis::columns);
    TerminalView *view = pane(*controller, second)->terminal();
    const double size = view->font()->pointSize();
    EXPECT_FALSE(controller->validateAction("resetFontSize:", nullptr));
    controller->performAction("increaseFontSize:", nullptr);
    EXPECT_EQ(view->font()->pointSize(), size + 1);
    EXPECT_EQ(pane(*controller, first)->terminal()->font()->pointSize(), size);
    EXPECT_TRUE(controller->validateAction("resetFontSize:", nullptr));
    controller->performAction("resetFontSize:", nullptr);
    EXPECT_EQ(view->font()->pointSize(), size);
    EXPECT_FALSE(view->fontSizeOverride());
    // 80 steps are meant to run into the upper limit. There, increasing is no longer offered but
    // decreasing still is; steps beyond the limit must do no harm.
    for (int i = 0; i < 80; ++i) controller->performAction("increaseFontSize:", nullptr);
    EXPECT_FALSE(controller->validateAction("increaseFontSize:", nullptr)) << view->font()->pointSize();
    EXPECT_TRUE(controller->validateAction("decreaseFontSize:", nullptr));
}

TEST_F(PaneCommandsTest, EveryCommandWaitsWhileASheetIsShown) {
    auto controller = open();
    auto first = controller->session();
    auto second = split(*controller, TerminalSplitAxis::columns);
    QDialog sheet;
    // Any sheet blocks the commands, not just the close confirmation, so an empty dialog is
    // enough.
    ASSERT_TRUE(controller->window()->beginSheet(&sheet));
    const auto before = order(*controller);
    for (const char *action : {"splitRight:", "splitDown:", "closePane:", "increaseFontSize:", "renamePane:", "renameTab:",
                               "nextPane:", "resetFontSize:", "detachTab:"}) {
        EXPECT_FALSE(controller->validateAction(action, nullptr)) << action;
        // Performed even though validation said no, which shows that each command checks for the
        // sheet itself. The direct calls below do the same for the methods that other code can
        // reach without an action.
        controller->performAction(action, nullptr);
    }
    controller->setTabName("ignored");
    controller->swapPanes(first->id(), second->id());
    controller->closePane(first->id());
    settle();
    EXPECT_EQ(order(*controller), before);
    EXPECT_FALSE(controller->customTabName());
    EXPECT_TRUE(controller->swapDestinations(first->id()).empty());
    EXPECT_FALSE(pane(*controller, second)->isRenamingPane());
    // The refused closes must not leave the controller confirming or closing, or it could not be
    // closed later.
    EXPECT_EQ(controller->closeState(), State::active);
    // Ends the sheet while the dialog still exists and before the fixture closes the window, which
    // a sheet would hold up.
    controller->window()->endSheet(&sheet, 0);
}

// A tab alone in its group has nothing to be detached from. After detaching, each window has a
// group of its own again.
TEST_F(PaneCommandsTest, DetachTabOnlyFromAGroupOfSeveral) {
    auto a = open();
    EXPECT_FALSE(a->validateAction("detachTab:", nullptr));
    auto b = open();
    ASSERT_TRUE(a->window()->addTabbedWindow(b->window(), true));
    EXPECT_TRUE(b->validateAction("detachTab:", nullptr));
    b->performAction("detachTab:", nullptr);
    settle();
    EXPECT_NE(a->window()->tabGroup(), b->window()->tabGroup());
    EXPECT_EQ(b->window()->tabGroup()->windows().size(), 1u);
}

// Dragging.

class PaneDragTest : public PaneCommandsTest {
protected:
    // A press on the header, then moves through `points` (top-level coordinates); a release at
    // the last one unless `release` is false.
    void drag(TerminalPaneView &from, const std::vector<QPoint> &points, bool release = true) {
        PaneHeaderView *header = from.header();
        // The press lands 20 points from the left at half the header's height. It is converted to
        // top-level coordinates, the same ones the moves use, so distances between them are right.
        const QPoint start = header->mapTo(header->window(), QPoint(20, PaneHeaderView::height / 2));
        send(*header, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        // For a move the changed button is none and the held buttons contain the left one, as in
        // events from a real drag.
        for (const QPoint &point : points) send(*header, QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton);
        if (release && !points.empty()) send(*header, QEvent::MouseButtonRelease, points.back(), Qt::LeftButton, Qt::NoButton);
    }
    // The three positions of the event describe the same point, so a handler may use any of them.
    // The header receives moves outside its own area too, as it would while holding the mouse. The
    // event is handled before this returns, so its effect on the drag can be checked at once.
    void send(QWidget &header, QEvent::Type type, QPoint scene, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF local = header.mapFrom(header.window(), scene);
        QMouseEvent event(type, local, QPointF(scene), header.mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&header, &event);
    }
    QPoint middleOf(QWidget &pane) { return pane.mapTo(pane.window(), pane.rect().center()); }
};

TEST_F(PaneDragTest, DroppingAHeaderOnAnotherPaneSwapsThem) {
    auto controller = open();
    auto first = controller->session();
    auto second = split(*controller, TerminalSplitAxis::columns);
    auto third = split(*controller, TerminalSplitAxis::rows);
    settle();
    pane(*controller, third)->customPaneName = QStringLiteral("logs");
    pane(*controller, third)->refreshPaneName();
    TerminalPaneView &source = *pane(*controller, first);

    // Across the second pane, then onto the third: the indicator follows.
    drag(source, {middleOf(*pane(*controller, second))}, false);
    EXPECT_EQ(controller->paneDragSource(), first->id());
    EXPECT_EQ(controller->paneDropTarget(), second->id());
    // There is one indicator for the whole drag: the pointer is kept through the moves below, and
    // the view is given a new parent each time the target changes.
    PaneDropIndicatorView *indicator = controller->paneDropIndicator();
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->parentWidget(), pane(*controller, second));
    EXPECT_EQ(indicator->label(), QStringLiteral("Swap with Pane 2"));
    // The indicator covers the whole target pane, in that pane's own coordinates.
    EXPECT_EQ(indicator->geometry(), pane(*controller, second)->rect());
    EXPECT_TRUE(source.header()->isDraggingPane);

    // Continues the gesture begun above, which was left without a release, and so needs no new
    // press.
    send(*source.header(), QEvent::MouseMove, middleOf(*pane(*controller, third)), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(controller->paneDropTarget(), third->id());
    EXPECT_EQ(indicator->parentWidget(), pane(*controller, third));
    EXPECT_EQ(indicator->label(), QStringLiteral("Swap with logs"));
    settle();
    testing::keepScreenshot(*controller->window()->tabGroup(), QStringLiteral("pane-drag-indicator"));
    // The indicator lets clicks through to the pane below.
    QWidget *hit = pane(*controller, third)->childAt(pane(*controller, third)->rect().center());
    // The point under the pointer has to belong to the terminal or one of its children, although
    // the indicator lies over it.
    EXPECT_TRUE(hit == pane(*controller, third)->terminal() || pane(*controller, third)->terminal()->isAncestorOf(hit));

    // Over the source itself: no target, but the drag goes on.
    send(*source.header(), QEvent::MouseMove, middleOf(source), Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(controller->paneDropTarget());
    // The indicator is taken out of the layout instead of being destroyed, which is why it can
    // appear again on the next target.
    EXPECT_EQ(indicator->parentWidget(), nullptr);
    EXPECT_TRUE(source.header()->isDraggingPane);

    // Goes back onto a target before the release, since a release over the source would swap
    // nothing.
    send(*source.header(), QEvent::MouseMove, middleOf(*pane(*controller, third)), Qt::NoButton, Qt::LeftButton);
    send(*source.header(), QEvent::MouseButtonRelease, middleOf(*pane(*controller, third)), Qt::LeftButton, Qt::NoButton);
    settle();
    EXPECT_EQ(order(*controller), (std::vector<UUID>{third->id(), second->id(), first->id()}));
    EXPECT_FALSE(controller->paneDragSource());
    // After the drop nothing of the drag is left on display, while the custom name went along with
    // its pane.
    EXPECT_EQ(controller->paneDropIndicator()->parentWidget(), nullptr);
    EXPECT_EQ(pane(*controller, third)->customPaneName, QStringLiteral("logs"));
    testing::keepScreenshot(*controller->window()->tabGroup(), QStringLiteral("pane-drag-swapped"));
}

TEST_F(PaneDragTest, EscapeCancelsADragAndNeverReachesTheTerminal) {
    auto controller = open();
    auto first = controller->session();
    auto second = split(*controller, TerminalSplitAxis::columns);
    TerminalView *focused = pane(*controller, second)->terminal();
    pump([&] { return focused->hasFocus(); });
    int escapes = 0;
    // Counts the Escape presses that arrive at the terminal. Returning false passes every event
    // on, so the counting does not change what the terminal does.
    struct Counter : QObject {
        int *count;
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) ++*count;
            return false;
        }
    } counter;
    counter.count = &escapes;
    focused->installEventFilter(&counter);

    const auto before = order(*controller);
    // Left without a release, so the drag is still open with the second pane as its target when
    // Escape is pressed.
    drag(*pane(*controller, first), {middleOf(*pane(*controller, second))}, false);
    ASSERT_EQ(controller->paneDropTarget(), second->id());
    QTest::keyClick(focused, Qt::Key_Escape);
    // The key is used up by the drag. Passed on, it would reach the program in the terminal as
    // input.
    EXPECT_EQ(escapes, 0);
    EXPECT_FALSE(controller->paneDragSource());
    EXPECT_EQ(controller->paneDropIndicator()->parentWidget(), nullptr);
    // The header's own flag has to be cleared as well as the controller's state; otherwise the
    // release below could still count as a drop.
    EXPECT_FALSE(pane(*controller, first)->header()->isDraggingPane);
    // The release that follows is no drop.
    send(*pane(*controller, first)->header(), QEvent::MouseButtonRelease, middleOf(*pane(*controller, second)), Qt::LeftButton,
         Qt::NoButton);
    settle();
    EXPECT_EQ(order(*controller), before);
    // The same key to the same view shows that the interception ended with the drag.
    QTest::keyClick(focused, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1) << "without a drag Escape reaches the terminal";
    focused->removeEventFilter(&counter);
}

TEST_F(PaneDragTest, RefusedDragsClicksAndDoubleClicks) {
    auto controller = open();
    auto first = controller->session();
    TerminalPaneView &only = *pane(*controller, first);
    only.customPaneName = QStringLiteral("shown"); // the header shows with one pane
    only.refreshPaneName();
    settle();
    // With one pane there is nowhere to drop, so the controller refuses the drag. The header then
    // ends the gesture too, so that further moves do not ask again.
    drag(only, {middleOf(only)}, false);
    EXPECT_FALSE(controller->paneDragSource()) << "a single pane is never dragged";
    EXPECT_FALSE(only.header()->isDraggingPane);
    EXPECT_FALSE(only.header()->pressedAt) << "the gesture ended";

    auto second = split(*controller, TerminalSplitAxis::columns);
    TerminalPaneView &firstPane = *pane(*controller, first);
    // A move under 6 points is a click, which selects the pane.
    const QPoint start = firstPane.header()->mapTo(firstPane.window(), QPoint(20, 10));
    // The offset of (3, 2) is about 3.6 points long. The release is sent here, because that is
    // what turns the press into a click.
    drag(firstPane, {start + QPoint(3, 2)});
    settle();
    EXPECT_FALSE(controller->paneDragSource());
    // The second pane was active after the split, so it is the click that selected the first one.
    EXPECT_EQ(controller->workspace()->activeID(), first->id());
    // A renaming pane is neither source nor target.
    pane(*controller, second)->renamePane();
    ASSERT_TRUE(pane(*controller, second)->isRenamingPane());
    drag(*pane(*controller, second), {middleOf(firstPane)}, false);
    EXPECT_FALSE(controller->paneDragSource()) << "not from a renaming pane";
    drag(firstPane, {middleOf(*pane(*controller, second))}, false);
    // The drag itself is valid, since its source is not being renamed; only the pane under it is
    // passed over as a target.
    EXPECT_EQ(controller->paneDragSource(), first->id());
    EXPECT_FALSE(controller->paneDropTarget()) << "nor onto one";
    // Ended by hand, as no release was sent. Then the rename is ended too, so that nothing is left
    // open for the teardown.
    controller->cancelPaneDrag();
    pane(*controller, second)->finishRenamingPane(false, false);
}

TEST_F(PaneDragTest, ANewDragFromAnotherPaneReplacesTheOld) {
    auto controller = open();
    auto first = controller->session();
    auto second = split(*controller, TerminalSplitAxis::columns);
    auto third = split(*controller, TerminalSplitAxis::rows);
    // No release follows, as when the window system loses it, so the next press has to deal with a
    // drag that is still open.
    drag(*pane(*controller, first), {middleOf(*pane(*controller, second))}, false);
    ASSERT_TRUE(pane(*controller, first)->header()->isDraggingPane);
    drag(*pane(*controller, third), {middleOf(*pane(*controller, second))}, false);
    EXPECT_EQ(controller->paneDragSource(), third->id());
    // There is one source at a time. The controller resets the header of the old one before it
    // takes the new, so the first pane does not stay marked as dragged.
    EXPECT_FALSE(pane(*controller, first)->header()->isDraggingPane) << "the old source was reset first";
    EXPECT_FALSE(pane(*controller, first)->header()->pressedAt);
    // Cancelling has to reset the header of the current source, the third pane, in the same way.
    controller->cancelPaneDrag();
    EXPECT_FALSE(pane(*controller, third)->header()->isDraggingPane);
}

} // namespace
} // namespace vesk
