/*
 * Drives TerminalFindBar against a real shell and checks its status text, buttons, focus and the
 * selection in the engine. The search advances in scheduled steps. A manual scheduler holds each
 * step until the test fires it, so the states between typing and a finished search can be checked
 * without timing. Tests print known lines, type a query, call settle() to run the search to its
 * end and then read the status.
 */
#include <QAction>
#include <QApplication>
#include <QToolButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TerminalCore/TerminalSession.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalFindBar.h"
#include "support/qt/Screenshots.h"
#include "support/qt/ShellSession.h"

using namespace vesk;
using namespace vesk::testing;

namespace {

// Steps run only when the test says so.
struct ManualScheduler final : FindStepScheduler {
    std::function<void()> step;
    int scheduled = 0;
    void schedule(std::chrono::milliseconds delay, std::function<void()> work) override {
        EXPECT_EQ(delay, TerminalFindBar::stepDelay);
        // Only one step is held at a time; a new one replaces the one that was waiting.
        step = std::move(work);
        ++scheduled;
    }
    void cancel() override { step = nullptr; }
    bool isPending() const override { return static_cast<bool>(step); }
    // Runs the pending step; false when none was pending.
    bool fire() {
        if (!step) return false;
        // The step is taken out before it runs because it may schedule the next one. Clearing the
        // slot afterwards would throw that one away and end the search early.
        auto work = std::move(step);
        step = nullptr;
        work();
        return true;
    }
};

// A find bar over a real shell, in a tabbed window above a focusable stand-in for the terminal.
class FindBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = startShell();
        ASSERT_TRUE(waitForScreen(*session, shellPrompt)) << screenText(*session);
        content = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(content.get());
        column->setContentsMargins(0, 0, 0, 0);
        bar = new TerminalFindBar(session, content.get());
        terminal = new QWidget(content.get());
        terminal->setFocusPolicy(Qt::StrongFocus);
        terminal->setMinimumHeight(60);
        column->addWidget(bar);
        column->addWidget(terminal, 1);
        auto manual = std::make_unique<ManualScheduler>();
        // The bar takes ownership of the scheduler, so this pointer is good only while the bar
        // lives.
        scheduler = manual.get();
        bar->setScheduler(std::move(manual));
        bar->onFocusNotice = [this] { ++focusNotices; };
        bar->onRedraw = [this] { ++redraws; };
        bar->onFocusTerminal = [this] { window->makeFirstResponder(terminal); };
        window = std::make_unique<TabbedWindow>();
        window->setContentWidget(content.get());
        window->setFrame(QRect(50, 50, 700, 200));
        window->makeKeyAndOrderFront();
        // The focus checks depend on the window being active, so the setup waits for that before
        // it gives the terminal the focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->tabGroup()));
        window->makeFirstResponder(terminal);
    }
    void TearDown() override {
        // A test may have set a callback that uses the bar, and the shell can still print while it
        // closes. The callback therefore goes first and the shell is closed last.
        session->onChange = nullptr;
        window.reset();
        content.reset();
        closeShell(session);
    }

    // Output lines "zqneedle1" … "zqneedleN"; the command line itself never contains the needle.
    void printNeedles(int from, int to) {
        const std::string done = "done" + std::to_string(to);
        // The empty quotes vanish when the shell runs the line, so the typed text holds zq""needle
        // while the output holds zqneedle1. The end marker works the same way: for 17, d""done17
        // is typed and ddone17 is awaited. Without this the echoed command would count as a match
        // or end the wait too soon.
        type(*session, "for i in $(seq " + std::to_string(from) + " " + std::to_string(to) + "); do echo zq\"\"needle$i; done; echo d\"\"" +
                           done + "\r");
        ASSERT_TRUE(waitForScreen(*session, "d" + done));
    }
    // Fires steps until the status settles (the search completed); returns the status.
    QString settle() {
        // The limit keeps a search that goes on rescheduling from hanging the test.
        for (int i = 0; i < 1000 && scheduler->fire(); ++i) {
        }
        return bar->result()->text();
    }

    std::shared_ptr<TerminalSession> session;
    std::unique_ptr<QWidget> content;
    std::unique_ptr<TabbedWindow> window;
    TerminalFindBar *bar = nullptr;
    QWidget *terminal = nullptr;
    ManualScheduler *scheduler = nullptr;
    int focusNotices = 0;
    int redraws = 0;
};

// Reads the position out of the status: "3 of 17" gives 3. Another text, such as "No matches",
// gives -1.
int selectedIndex(const QString &status) {
    static const QRegularExpression pattern("^([0-9]+) of [0-9]+$");
    const auto match = pattern.match(status);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

TEST_F(FindBarTest, FindsStepsAndFollowsOutput) {
    printNeedles(1, 17);
    bar->showFind();
    EXPECT_TRUE(bar->searchVisible());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->hasFindFocus());
    EXPECT_GE(focusNotices, 1);

    QTest::keyClicks(bar->query(), "zqneedle");
    EXPECT_EQ(scheduler->scheduled, 1); // the step of showing absorbs all the typing
    // Return twice before the search is complete moves once.
    QTest::keyClick(bar->query(), Qt::Key_Return);
    QTest::keyClick(bar->query(), Qt::Key_Return);
    // False stands for the forward move of a plain Return. The two key presses leave a single
    // pending move, not a count of two.
    EXPECT_EQ(bar->pendingNavigation(), std::optional<bool>(false));
    ASSERT_TRUE(scheduler->fire());
    // A single step may already finish the search, so the intermediate text is checked only while
    // another step is waiting.
    if (scheduler->isPending()) {
        EXPECT_EQ(bar->result()->text(), QString::fromUtf8("Searching…"));
    }
    const QString found = settle();
    // The test does not fix which match is selected first; it only compares the later moves with
    // this one.
    const int first = selectedIndex(found);
    EXPECT_TRUE(found.endsWith(" of 17")) << found.toStdString();
    EXPECT_GE(first, 1);
    EXPECT_FALSE(bar->pendingNavigation());
    EXPECT_TRUE(bar->nextButton()->isEnabled());
    EXPECT_TRUE(session->engine().hasSelection());

    // One more Return moves once more; Shift+Return comes back.
    QTest::keyClick(bar->query(), Qt::Key_Return);
    const int second = selectedIndex(settle());
    EXPECT_NE(second, first);
    QTest::keyClick(bar->query(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(selectedIndex(settle()), first);

    // New output updates the count without typing.
    session->onChange = [this] { bar->outputArrived(); };
    // The bar now hears of output through the session's callback. Two more lines raise the total
    // from 17 to 19 with the query untouched.
    printNeedles(18, 19);
    EXPECT_TRUE(settle().endsWith(" of 19")) << bar->result()->text().toStdString();
    keepScreenshot(*content, "find-bar-matches");
}

TEST_F(FindBarTest, NoMatchesDropsAPendingMoveAndDisablesTheButtons) {
    printNeedles(1, 3);
    bar->showFind();
    QTest::keyClicks(bar->query(), "zqabsent");
    // The move is requested before the search has run, so it is still pending when the search ends
    // with nothing to move to.
    QTest::keyClick(bar->query(), Qt::Key_Return);
    EXPECT_EQ(settle(), "No matches");
    EXPECT_FALSE(bar->pendingNavigation());
    EXPECT_FALSE(bar->automaticSelection());
    EXPECT_FALSE(bar->previousButton()->isEnabled());
    EXPECT_FALSE(bar->nextButton()->isEnabled());

    // Emptying the field with its clear button is an edit: no status, nothing to find.
    auto *clear = bar->query()->findChild<QToolButton *>();
    // QLineEdit builds its clear button as a child tool button, which is why it can be found by
    // type.
    ASSERT_NE(clear, nullptr);
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_EQ(bar->query()->text(), "");
    EXPECT_EQ(settle(), "");
    EXPECT_FALSE(bar->nextButton()->isEnabled());
}

TEST_F(FindBarTest, HidingClearsTheSearchAndReopeningSearchesTheShownText) {
    printNeedles(1, 5);
    bar->showFind();
    QTest::keyClicks(bar->query(), "zqneedle");
    EXPECT_TRUE(settle().endsWith(" of 5"));
    const int redrawsBefore = redraws;

    QTest::keyClick(bar->query(), Qt::Key_Escape);
    EXPECT_FALSE(bar->searchVisible());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(scheduler->isPending());
    EXPECT_FALSE(session->engine().hasSelection());
    EXPECT_GT(redraws, redrawsBefore);
    EXPECT_EQ(window->firstResponder(), terminal);
    EXPECT_EQ(bar->query()->text(), "zqneedle"); // the field keeps its text
    // The engine has dropped its query as well, so stepping it finds nothing, although the field
    // still shows the text.
    EXPECT_EQ(session->engine().stepSearch().total, 0);

    bar->showFind();
    // The old text comes back selected, so typing replaces it, while the search for it starts
    // again without an edit.
    EXPECT_EQ(bar->query()->selectedText(), "zqneedle");
    EXPECT_TRUE(settle().endsWith(" of 5")) << bar->result()->text().toStdString();

    // "Done" hides as Escape does.
    bar->doneButton()->click();
    EXPECT_FALSE(bar->searchVisible());
}

TEST_F(FindBarTest, NavigationWithAnEmptyFieldOnlyShowsTheBar) {
    bar->findNext();
    EXPECT_TRUE(bar->searchVisible());
    EXPECT_TRUE(bar->hasFindFocus());
    EXPECT_FALSE(bar->pendingNavigation());
    bar->findPrevious();
    EXPECT_FALSE(bar->pendingNavigation());
}

TEST_F(FindBarTest, EngineErrorsShowInTheStatus) {
    bar->showFind();
    // 4 KiB is 4096 bytes, so 4097 one-byte characters are the shortest such query over the limit.
    // The test reports the edit itself through queryChanged(), and the error shows at once,
    // without a step being fired.
    bar->query()->setText(QString(4097, 'a'));
    bar->queryChanged();
    EXPECT_EQ(bar->result()->text(), "Terminal engine failed: search query exceeds 4 KiB.");
    EXPECT_TRUE(bar->searchVisible());
    // The next edit tries again.
    bar->query()->setText("a");
    bar->queryChanged();
    EXPECT_NE(settle(), "Terminal engine failed: search query exceeds 4 KiB.");
}

// Terminal windows paint a dark background under their panes; the bar must not show it through,
// or its count would be dark text on a dark strip.
TEST_F(FindBarTest, TheBarIsOpaqueOverTheDarkWindowBackground) {
    window->setBackgroundColor(QColor(0x18, 0x1B, 0x21));
    bar->showFind();
    QApplication::processEvents();
    ASSERT_TRUE(bar->isVisible());
    QWidget *host = window->tabGroup();
    // The picture is taken from the host and cut to the bar's area, so a see-through bar would
    // show the dark window color. Two opposite corners, just inside the edge, must have the
    // palette's window color instead.
    const QImage image = host->grab(QRect(bar->mapTo(host, QPoint(0, 0)), bar->size())).toImage();
    const QColor expected = QApplication::palette().color(QPalette::Window);
    for (const QPoint corner : {QPoint(1, 1), QPoint(image.width() - 2, image.height() - 2)})
        EXPECT_EQ(image.pixelColor(corner).rgb(), expected.rgb()) << corner.x() << "," << corner.y();
}
