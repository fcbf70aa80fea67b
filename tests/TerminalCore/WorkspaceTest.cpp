// The workspace over a stand-in session whose child closes when the test says so.

#include <gtest/gtest.h>

#include <algorithm>

#include "TerminalCore/TerminalWorkspace.h"

namespace vesk {
namespace {

// Runs the workspace template over a fake session, so a test decides when a pane fails to start
// and when its child ends. Closing a pane that has a child only queues a completion; the test then
// calls childGone, which lets the workspace remove the pane and report the change. The failure
// switches are static and shared by all fake sessions, so the fixture resets them before each
// test. The last test needs no sessions and checks the layout tree by itself.
struct FakeSession {
    // Static because split constructs the session itself, leaving the test no object to configure
    // beforehand.
    static inline bool failCreate = false;
    static inline bool failStart = false;

    explicit FakeSession(TerminalSize s) : size(s) {
        if (failCreate) throw TerminalError::engine("initialization");
    }
    UUID id() const { return id_; }
    void setContextTabID(UUID tab) { contextTabID = tab; }
    void start(const ShellConfiguration &) {
        // Throws before hasChild is set, so a failed start leaves a session without a child.
        if (failStart) throw TerminalError::system("Launch shell", 2);
        hasChild = true;
    }
    // With a child the completion waits for childGone. Without one it runs before close returns,
    // so callers have to cope with both.
    void close(std::function<void()> done) {
        isClosing = true;
        if (hasChild) {
            waiting.push_back(std::move(done));
        } else {
            done();
        }
    }
    // The child was reaped: the completions run, in order.
    void childGone() {
        // Cleared first, so a completion that calls close again finishes at once instead of
        // queuing.
        hasChild = false;
        // The list is moved to a local before anything runs, because a completion may add to
        // waiting or release this session while the loop is still going.
        auto pending = std::move(waiting);
        for (auto &done : pending) done();
    }

    UUID id_ = UUID::random();
    TerminalSize size;
    std::optional<UUID> contextTabID;
    bool hasChild = false;
    bool isClosing = false;
    std::vector<std::function<void()>> waiting;
};

using Workspace = BasicTerminalWorkspace<FakeSession>;

// The fake start ignores its configuration, so no shell is launched.
const ShellConfiguration config("/bin/sh", {}, "/", {});

class WorkspaceTest : public ::testing::Test {
protected:
    // Also called in the middle of a test to begin again with a new workspace. The first session
    // never goes through start, so its child is set by hand, and the callback is attached after
    // creation so that the count covers only later changes.
    void SetUp() override {
        FakeSession::failCreate = FakeSession::failStart = false;
        first = std::make_shared<FakeSession>(TerminalSize(80, 24));
        first->hasChild = true;
        workspace = Workspace::create(first);
        layoutChanges = 0;
        workspace->onLayoutChange = [this] { ++layoutChanges; };
    }

    // Panes in layout order, by number.
    std::vector<int> order() const {
        std::vector<int> numbers;
        // The dereference relies on each session in the layout having a number.
        for (const auto &s : workspace->orderedSessions()) numbers.push_back(*workspace->paneNumber(s->id()));
        return numbers;
    }
    // Finds panes that are still closing too, but gives null once a pane has been removed, so
    // tests fetch a pointer early if they need it later.
    std::shared_ptr<FakeSession> pane(int number) const {
        for (const auto &[id, s] : workspace->sessions())
            if (workspace->paneNumber(id) == number) return s;
        return nullptr;
    }

    std::shared_ptr<FakeSession> first;
    std::shared_ptr<Workspace> workspace;
    int layoutChanges = 0;
};

TEST_F(WorkspaceTest, NewWorkspaceHasOneActivePaneNumberedOne) {
    EXPECT_EQ(workspace->paneNumber(first->id()), 1);
    EXPECT_EQ(workspace->activeID(), first->id());
    EXPECT_EQ(workspace->layout(), TerminalPaneLayout::terminal(first->id()));
    EXPECT_EQ(workspace->orderedSessions(), std::vector<std::shared_ptr<FakeSession>>{first});
    EXPECT_EQ(first->contextTabID, workspace->id());
    EXPECT_FALSE(workspace->paneNumber(UUID::random()));
}

TEST_F(WorkspaceTest, SplitsPlaceTheNewPaneAfterTheActiveOne) {
    auto two = workspace->split(TerminalSplitAxis::columns, config);
    // The new session starts at 100 by 30, not at the 80 by 24 of the pane being split.
    EXPECT_EQ(two->size, TerminalSize(100, 30));
    EXPECT_EQ(two->contextTabID, workspace->id());
    EXPECT_TRUE(two->hasChild) << "started";
    EXPECT_EQ(workspace->activeID(), two->id());
    workspace->split(TerminalSplitAxis::columns, config);
    // Each new pane becomes active, so the second split divides pane 2 and puts 3 after it.
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(layoutChanges, 2);

    SetUp();
    workspace->split(TerminalSplitAxis::columns, config);
    workspace->focus(first->id());
    EXPECT_EQ(layoutChanges, 1) << "focus reports nothing";
    auto three = workspace->split(TerminalSplitAxis::rows, config);
    // Splitting 1 while 2 stands to its right gives (1 / 3) | 2, so the order is 1, 3, 2.
    EXPECT_EQ(order(), (std::vector<int>{1, 3, 2}));
    const auto *top = workspace->layout()->splitNode();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->axis, TerminalSplitAxis::columns);
    ASSERT_TRUE(top->first->splitNode());
    EXPECT_EQ(top->first->splitNode()->axis, TerminalSplitAxis::rows);
    EXPECT_EQ(top->first->splitNode()->second->terminalID(), three->id());
}

TEST_F(WorkspaceTest, FailedSplitLeavesTheWorkspaceAsItWas) {
    // The two failures strike at different points: one before a session exists, the other after it
    // was built but before it has a child. Neither may leave a trace in the sessions, the layout
    // or the change count.
    for (bool create : {true, false}) {
        FakeSession::failCreate = create;
        FakeSession::failStart = !create;
        EXPECT_THROW(workspace->split(TerminalSplitAxis::rows, config), TerminalError);
        EXPECT_EQ(workspace->sessions().size(), 1u);
        EXPECT_EQ(workspace->layout(), TerminalPaneLayout::terminal(first->id()));
        EXPECT_EQ(layoutChanges, 0);
    }
    FakeSession::failCreate = FakeSession::failStart = false;
    EXPECT_EQ(*workspace->paneNumber(workspace->split(TerminalSplitAxis::rows, config)->id()), 2)
        << "a failed split uses no number";
}

TEST_F(WorkspaceTest, ClosingPanesNeverReusesNumbers) {
    workspace->split(TerminalSplitAxis::columns, config);
    workspace->split(TerminalSplitAxis::columns, config);
    auto two = pane(2);
    workspace->closePane(two->id());
    EXPECT_TRUE(two->isClosing);
    EXPECT_EQ(workspace->closingPanes(), std::set<UUID>{two->id()});
    EXPECT_THROW(workspace->split(TerminalSplitAxis::rows, config), TerminalError) << "while a pane closes";
    // Neither of these two panes is closing, but one closing pane blocks every swap in the
    // workspace.
    EXPECT_FALSE(workspace->swapPanes(first->id(), pane(3)->id()));
    workspace->focus(two->id());
    EXPECT_EQ(workspace->activeID(), pane(3)->id()) << "a closing pane takes no focus";
    workspace->focus(first->id());
    EXPECT_EQ(workspace->activeID(), first->id()) << "others still can";

    // Read after closePane, so the comparison covers only the change reported when the child goes.
    const int before = layoutChanges;
    two->childGone();
    EXPECT_EQ(layoutChanges, before + 1);
    EXPECT_FALSE(workspace->paneNumber(two->id()));
    EXPECT_EQ(order(), (std::vector<int>{1, 3}));
    // Numbering goes on from the highest number given out, so the gap left by 2 stays.
    EXPECT_EQ(*workspace->paneNumber(workspace->split(TerminalSplitAxis::rows, config)->id()), 4);
}

TEST_F(WorkspaceTest, ClosingTheActivePaneFocusesTheFirstInLayoutOrder) {
    workspace->split(TerminalSplitAxis::columns, config); // 2, active
    workspace->split(TerminalSplitAxis::columns, config); // 3, active
    // Kept in a local because the pane can no longer be looked up by number after it closes.
    auto three = pane(3);
    workspace->closePane(pane(2)->id());
    pane(2)->childGone();
    EXPECT_EQ(workspace->activeID(), three->id()) << "an inactive pane's close leaves focus alone";
    workspace->closePane(three->id());
    three->childGone();
    EXPECT_EQ(workspace->activeID(), first->id());

    // A pane without a child finishes at once.
    first->hasChild = false;
    workspace->closePane(first->id());
    EXPECT_FALSE(workspace->layout());
    EXPECT_TRUE(workspace->sessions().empty());
    EXPECT_FALSE(workspace->isClosing()) << "the tab stays open until closeAll";
    EXPECT_THROW(workspace->split(TerminalSplitAxis::rows, config), TerminalError);
}

TEST_F(WorkspaceTest, SiblingSplitKeepsItsIdWhenItsNeighbourCloses) {
    workspace->split(TerminalSplitAxis::columns, config); // 1 | 2
    workspace->split(TerminalSplitAxis::rows, config);    // 1 | (2 / 3)
    // Read before the close, while the inner split is still the second half of the outer one.
    const auto inner = workspace->layout()->splitNode()->second->splitNode()->id;
    workspace->closePane(first->id());
    first->childGone();
    const auto *top = workspace->layout()->splitNode();
    ASSERT_TRUE(top);
    // Removing pane 1 leaves the outer split with one half, so the inner split takes its place at
    // the root with its own identifier and axis.
    EXPECT_EQ(top->id, inner);
    EXPECT_EQ(top->axis, TerminalSplitAxis::rows);
    EXPECT_EQ(order(), (std::vector<int>{2, 3}));
}

TEST_F(WorkspaceTest, SwapMovesSessionsWithTheirNumbers) {
    auto two = workspace->split(TerminalSplitAxis::columns, config);
    EXPECT_FALSE(workspace->swapPanes(first->id(), first->id()));
    EXPECT_FALSE(workspace->swapPanes(first->id(), UUID::random()));
    // Still 1 from the split: a refused swap reports nothing.
    EXPECT_EQ(layoutChanges, 1);
    const auto splitID = workspace->layout()->splitNode()->id;
    EXPECT_TRUE(workspace->swapPanes(first->id(), two->id()));
    EXPECT_EQ(layoutChanges, 2);
    EXPECT_EQ(order(), (std::vector<int>{2, 1}));
    // A swap exchanges only the terminals at the two ends. The split between them keeps its
    // identifier, and focus stays with the session, not with its place on screen.
    EXPECT_EQ(workspace->layout()->splitNode()->id, splitID);
    EXPECT_EQ(workspace->activeID(), two->id());
}

TEST_F(WorkspaceTest, CloseAllRunsCompletionsInOrderOnceEverySessionIsGone) {
    auto two = workspace->split(TerminalSplitAxis::columns, config);
    workspace->closePane(two->id()); // already closing on its own
    std::vector<std::string> done;
    workspace->closeAll([&] { done.push_back("first"); });
    workspace->closeAll([&] { done.push_back("second"); });
    EXPECT_TRUE(workspace->isClosing());
    // Calls made while the tab is closing must not disturb the completions that are already
    // waiting.
    workspace->focus(first->id());
    workspace->closePane(first->id());
    EXPECT_THROW(workspace->split(TerminalSplitAxis::rows, config), TerminalError);
    first->childGone();
    // One session is still alive, so neither completion may run yet.
    EXPECT_TRUE(done.empty());
    two->childGone(); // its own close finishes, then the tab's
    EXPECT_EQ(done, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(workspace->layout());
    EXPECT_TRUE(workspace->sessions().empty());
    EXPECT_TRUE(workspace->closingPanes().empty());
    // With nothing left to wait for, the completion runs before the call returns.
    workspace->closeAll([&] { done.push_back("late"); });
    EXPECT_EQ(done.back(), "late");
}

TEST_F(WorkspaceTest, CloseAllWithoutChildrenCompletesBeforeReturning) {
    first->hasChild = false;
    bool done = false;
    const int before = layoutChanges;
    workspace->closeAll([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(layoutChanges, before) << "closeAll reports no layout change";
}

TEST(TerminalPaneLayout, RemovingCollapsesAndSwappingKeepsIds) {
    const UUID a = UUID::random(), b = UUID::random(), c = UUID::random(), s1 = UUID::random(), s2 = UUID::random();
    using L = TerminalPaneLayout;
    // The tree is a | (b / c), with s1 as the outer split and s2 as the inner one.
    const auto tree = L::split(TerminalSplitAxis::columns, L::terminal(a),
                               L::split(TerminalSplitAxis::rows, L::terminal(b), L::terminal(c), s2), s1);
    EXPECT_EQ(tree.sessionIDs(), (std::vector<UUID>{a, b, c}));
    // Removing b collapses s2 into c, while removing a lifts s2 to the root. In both cases the
    // surviving split keeps its identifier.
    EXPECT_EQ(tree.removing(b), L::split(TerminalSplitAxis::columns, L::terminal(a), L::terminal(c), s1));
    EXPECT_EQ(tree.removing(a), L::split(TerminalSplitAxis::rows, L::terminal(b), L::terminal(c), s2));
    EXPECT_EQ(tree.removing(UUID::random()), tree);
    // Removing the only terminal leaves no layout, so the result is empty.
    EXPECT_FALSE(L::terminal(a).removing(a));
    EXPECT_EQ(tree.swapping(a, c).sessionIDs(), (std::vector<UUID>{c, b, a}));
    EXPECT_EQ(tree.swapping(a, c).splitNode()->id, s1);
    // Replacing puts in the given subtree without looking for duplicates, so a appears twice.
    EXPECT_EQ(tree.replacing(c, L::terminal(a)).sessionIDs(), (std::vector<UUID>{a, b, a}));
}

} // namespace
} // namespace vesk
