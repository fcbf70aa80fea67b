/*
 * Tests tabbed windows, the groups that host them and the routing of actions. Every window starts
 * in a group of its own and moves when it is added to another window; it reports closing, key
 * changes and resizes to its delegate, which may refuse a close. Closing the host asks its pages
 * in turn and waits where one answers with a sheet. Actions travel from the focused widget
 * outwards to the window, its next responder and last the application responder. That last one is
 * shared by the whole process, so each routing test sets it and clears it again before its own
 * objects go.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/NotificationCenter.h"
#include "support/qt/Screenshots.h"
#include "Vesk/Platform/ActionRouter.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"

using namespace vesk;

namespace {

// Records what the window tells it; `shouldClose` answers performClose.
struct RecordingDelegate : TabbedWindowDelegate {
    // Kept in the order of arrival. Tests clear it before the step they are interested in, so that
    // calls from the setting up are not counted.
    std::vector<std::string> events;
    bool shouldClose = true;
    // Takes the place of shouldClose when it is set. It is given the window, so it can open a
    // sheet and answer later.
    std::function<bool(TabbedWindow &)> onShouldClose;
    // What windowIsClosing() answers: true once a close has been agreed to but has not happened
    // yet.
    bool closing = false;

    bool windowShouldClose(TabbedWindow &window) override {
        events.push_back("shouldClose");
        // The call is recorded before it is answered, so a refused close is counted too.
        return onShouldClose ? onShouldClose(window) : shouldClose;
    }
    void windowWillClose(TabbedWindow &window) override {
        events.push_back("willClose");
        window.close(); // closing again from inside must not recurse
    }
    bool windowIsClosing(TabbedWindow &) override { return closing; }
    void windowDidBecomeKey(TabbedWindow &) override { events.push_back("becomeKey"); }
    void windowDidResignKey(TabbedWindow &) override { events.push_back("resignKey"); }
    void windowDidResize(TabbedWindow &) override { events.push_back("resize"); }
    void windowWillStartLiveResize(TabbedWindow &) override { events.push_back("liveResize"); }

    long count(const std::string &event) const { return std::count(events.begin(), events.end(), event); }
};

// A window with a content widget holding two line edits, named by `name`.
struct Page {
    explicit Page(const QString &name) {
        window = std::make_unique<TabbedWindow>();
        window->setTitle(name);
        // All pages share this identifier. A window with a different one cannot be added to their
        // group.
        window->setTabbingIdentifier("VeskTerminal");
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        first = new QLineEdit(content);
        second = new QLineEdit(content);
        layout->addWidget(first);
        layout->addWidget(second);
        window->setContentWidget(content);
        // The window gets the address of a member, so a Page must stay where it is. The unique_ptr
        // members rule out copying, and the declared destructor keeps the compiler from supplying
        // a move.
        window->setDelegate(&delegate);
        ownedContent.reset(content);
    }
    ~Page() {
        // The window goes first, while its content and its delegate still exist. Without this line
        // the members would be destroyed from the bottom up, and the content would go before the
        // window that shows it.
        window.reset();
    }
    RecordingDelegate delegate;
    std::unique_ptr<TabbedWindow> window;
    std::unique_ptr<QWidget> ownedContent; // the window never deletes its content
    // Both fields are children of the content widget and are deleted with it.
    QLineEdit *first;
    QLineEdit *second;
};

// The titles in the group's own order, which the tests compare with the order of the tabs.
std::vector<QString> titles(const TabGroup *group) {
    std::vector<QString> result;
    for (TabbedWindow *window : group->windows()) result.push_back(window->title());
    return result;
}

// Runs pending events and then carries out deleteLater() calls. The second step is needed because
// processEvents() by itself does not do deferred deletions when called straight from a test; a
// null receiver means the objects of the whole thread.
void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(TabHost, TabOrderFollowsAddTabbedWindowAndOldHostsGoAway) {
    Page a("A"), b("B"), c("C"), d("D"), other("X");
    other.window->setTabbingIdentifier("Other");
    // Turns null by itself when the group is deleted, which shows that an emptied host does not
    // linger.
    QPointer<TabGroup> hostOfB = b.window->tabGroup();

    // The last argument chooses the side. The order grows from A B to A C B, since C goes right
    // after A, and then to D A C B, since D goes right before it.
    EXPECT_TRUE(a.window->addTabbedWindow(b.window.get(), true));
    EXPECT_TRUE(a.window->addTabbedWindow(c.window.get(), true));  // right after A
    EXPECT_TRUE(a.window->addTabbedWindow(d.window.get(), false)); // right before A
    // Two refusals: a window with another identifier, and a window added to itself. Neither may
    // disturb the order checked below.
    EXPECT_FALSE(a.window->addTabbedWindow(other.window.get(), true));
    EXPECT_FALSE(a.window->addTabbedWindow(a.window.get(), true));

    TabGroup *group = a.window->tabGroup();
    EXPECT_EQ(titles(group), (std::vector<QString>{"D", "A", "C", "B"}));
    EXPECT_EQ(b.window->tabGroup(), group);
    EXPECT_NE(other.window->tabGroup(), group);
    EXPECT_TRUE(group->isTabBarVisible());
    // B's old group is deleted later and not inside addTabbedWindow(), so events are settled
    // before the pointer is checked.
    settle();
    EXPECT_TRUE(hostOfB.isNull());

    // Moving a member within its own group only reorders it.
    EXPECT_TRUE(b.window->addTabbedWindow(d.window.get(), true));
    // D is taken out of the front and put behind B, so D A C B becomes A C B D. The tab bar must
    // have followed, with B now at index 2.
    EXPECT_EQ(titles(group), (std::vector<QString>{"A", "C", "B", "D"}));
    EXPECT_EQ(group->tabBar()->tabText(2), "B");
}

TEST(TabHost, MoveTabToNewWindowLeavesTheOthersInPlace) {
    Page a("A"), b("B"), c("C");
    a.window->addTabbedWindow(b.window.get());
    b.window->addTabbedWindow(c.window.get());
    TabGroup *group = a.window->tabGroup();
    // Set up after the grouping, so it counts just the changes made by the move.
    QSignalSpy groupChanged(b.window.get(), &TabbedWindow::tabGroupChanged);

    b.window->moveTabToNewWindow();

    EXPECT_EQ(titles(group), (std::vector<QString>{"A", "C"}));
    ASSERT_NE(b.window->tabGroup(), nullptr);
    EXPECT_NE(b.window->tabGroup(), group);
    EXPECT_EQ(b.window->tabGroup()->windows().size(), 1u);
    EXPECT_TRUE(b.window->isVisible());
    EXPECT_FALSE(b.window->tabGroup()->isTabBarVisible());
    EXPECT_EQ(groupChanged.count(), 2); // left the old group, joined the new one

    TabGroup *alone = b.window->tabGroup();
    // There is nothing to move out of here. Getting the same group back shows that no new host was
    // made.
    b.window->moveTabToNewWindow(); // the only window of its group stays
    EXPECT_EQ(b.window->tabGroup(), alone);
}

TEST(TabHost, PerformCloseAsksAndCloseNever) {
    Page a("A"), b("B");
    a.window->addTabbedWindow(b.window.get());
    a.delegate.shouldClose = false;

    a.window->performClose();
    EXPECT_FALSE(a.window->isClosed());
    EXPECT_EQ(a.delegate.count("shouldClose"), 1);

    // close() goes ahead although the delegate would still refuse, and the question count stays at
    // 1.
    a.window->close();
    EXPECT_TRUE(a.window->isClosed());
    EXPECT_EQ(a.delegate.count("shouldClose"), 1);
    // Once, even though the delegate calls close() again while it is being told.
    EXPECT_EQ(a.delegate.count("willClose"), 1);
    EXPECT_EQ(a.window->tabGroup(), nullptr);
    // The group lives on with the remaining window; the closed one belongs to no group.
    EXPECT_EQ(titles(b.window->tabGroup()), (std::vector<QString>{"B"}));

    a.window->performClose(); // a closed window asks nothing
    EXPECT_EQ(a.delegate.count("shouldClose"), 1);
}

TEST(TabHost, HostCloseButtonClosesPagesOneByOneUntilOneRefuses) {
    Page a("A"), b("B"), c("C");
    a.window->addTabbedWindow(b.window.get());
    b.window->addTabbedWindow(c.window.get());
    TabGroup *group = a.window->tabGroup();
    group->show();
    group->setSelectedWindow(b.window.get());
    // A is the one page that refuses. B and C agree by default.
    a.delegate.shouldClose = false;

    group->close(); // the selected B first, then the newly selected one
    // Closing may go on from the event loop, one page after another, so it gets more rounds than
    // there are pages.
    for (int i = 0; i < 5; ++i) settle();

    EXPECT_TRUE(b.window->isClosed());
    // B is asked first, then C, then A, which refuses: one question each for A and C. Had A been
    // asked before C, the chain would have stopped with C still open and a count of 1.
    EXPECT_EQ(a.delegate.count("shouldClose") + c.delegate.count("shouldClose"), 2);
    EXPECT_FALSE(a.window->isClosed());
    EXPECT_TRUE(c.window->isClosed());
}

TEST(TabHost, HostCloseWaitsForAConfirmationSheetAndStopsWhenItIsCancelled) {
    Page a("A"), b("B");
    a.window->addTabbedWindow(b.window.get());
    TabGroup *group = a.window->tabGroup();
    group->show();
    group->setSelectedWindow(a.window.get());
    // One dialog serves both questions in turn, which works because A's sheet has ended before B
    // begins its own.
    QDialog sheet;
    // A asks with a sheet; its answer closes the window later.
    a.delegate.onShouldClose = [&](TabbedWindow &window) {
        window.beginSheet(&sheet, [&](int code) {
            if (code == 1000) {
                // Set at once because the window stays open until the timer fires. In between,
                // windowIsClosing() is what tells an agreed close from a refused one.
                a.delegate.closing = true;
                // The window is given as the timer's context, so the call is dropped if the window
                // is destroyed first.
                QTimer::singleShot(0, &window, [&window] { window.close(); });
            }
        });
        // False means "not now" here. The sheet has just been opened, and its answer decides.
        return false;
    };
    b.delegate.onShouldClose = [&](TabbedWindow &window) {
        window.beginSheet(&sheet, {});
        return false;
    };

    group->close();
    // group->close() has returned with the sheet still open: it does not block while the user
    // makes up their mind.
    ASSERT_EQ(a.window->attachedSheet(), &sheet);
    a.window->endSheet(&sheet, 1000);
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_TRUE(a.window->isClosed());
    // Then B asks; cancelling stops the chain and B stays.
    ASSERT_EQ(b.window->attachedSheet(), &sheet);
    // Ends the sheet with a code other than the 1000 used for agreeing. B has no completion to
    // call, and the chain has to stop without asking B a second time.
    b.window->endSheet(&sheet, 1001);
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_FALSE(b.window->isClosed());
    EXPECT_EQ(b.delegate.count("shouldClose"), 1);
}

TEST(TabHost, EachPageKeepsItsOwnFocus) {
    Page a("A"), b("B");
    a.window->addTabbedWindow(b.window.get());
    a.window->makeKeyAndOrderFront();
    // QApplication::focusWidget() is null unless one of the program's windows is active, so the
    // focus checks need this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(a.window->tabGroup()));

    a.window->makeFirstResponder(a.second);
    EXPECT_EQ(QApplication::focusWidget(), a.second);
    // Not the selected page: remembered, not focused.
    b.window->makeFirstResponder(b.first);
    EXPECT_EQ(QApplication::focusWidget(), a.second);

    a.window->tabGroup()->setSelectedWindow(b.window.get());
    EXPECT_EQ(QApplication::focusWidget(), b.first);
    // Moves the focus past makeFirstResponder(), so the page has to notice the change by itself.
    b.second->setFocus(); // the user clicks elsewhere in B
    a.window->tabGroup()->setSelectedWindow(a.window.get());
    EXPECT_EQ(QApplication::focusWidget(), a.second);
    // B is in the background again and remembers the field that had the focus last, not the one
    // set by the program earlier.
    EXPECT_EQ(b.window->firstResponder(), b.second);
    EXPECT_FALSE(a.window->makeFirstResponder(b.first)); // not inside A's page
}

TEST(TabHost, KeyFollowsActivationAndSelection) {
    Page a("A"), b("B");
    a.window->addTabbedWindow(b.window.get());
    std::vector<std::string> posted;
    auto becameKey = NotificationCenter::defaultCenter().addObserver(
        std::string(window_notifications::didBecomeKey), nullptr,
        [&](const Notification &n) { posted.push_back(n.object == a.window.get() ? "A key" : "B key"); });
    a.window->makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(a.window->tabGroup()));
    EXPECT_TRUE(a.window->isKeyWindow());
    EXPECT_EQ(TabbedWindow::keyWindow(), a.window.get());

    // A's record is emptied so that the counts below cover just the change from A to B.
    a.delegate.events.clear();
    b.window->makeKeyAndOrderFront();
    // Checked without processing events. Both pages share one host that stays active, so the key
    // window changes hands inside the call.
    EXPECT_FALSE(a.window->isKeyWindow());
    EXPECT_FALSE(a.window->isVisible());
    EXPECT_TRUE(b.window->isKeyWindow());
    EXPECT_EQ(a.delegate.count("resignKey"), 1);
    EXPECT_EQ(b.delegate.count("becomeKey"), 1);
    EXPECT_EQ(b.delegate.count("resize"), 1); // once on becoming the selected page
    EXPECT_EQ(posted, (std::vector<std::string>{"A key", "B key"}));
}

TEST(TabHost, ResizesNotAskedForByTheWindowCountAsTheUsers) {
    Page a("A");
    a.window->orderFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(a.window->tabGroup()));
    a.delegate.events.clear();

    // Asked for through the window itself, so this must not look like the user dragging an edge.
    a.window->setFrame(QRect(40, 40, 500, 300));
    settle();
    EXPECT_EQ(a.delegate.count("liveResize"), 0);
    // At least one, since a single change of the frame may be reported in more than one step.
    EXPECT_GE(a.delegate.count("resize"), 1);

    // Resizes the native window underneath. The TabbedWindow did not ask for it, so the change has
    // to be taken for the user's.
    a.window->tabGroup()->windowHandle()->resize(420, 260); // as a window manager would
    settle();
    EXPECT_EQ(a.delegate.count("liveResize"), 1);
}

TEST(TabHost, ASheetOfABackgroundPageBringsThatPageToTheFront) {
    Page a("A"), b("B");
    a.window->addTabbedWindow(b.window.get());
    TabGroup *group = a.window->tabGroup();
    group->show();
    group->setSelectedWindow(b.window.get());
    QDialog sheet;
    ASSERT_TRUE(a.window->beginSheet(&sheet));
    EXPECT_EQ(group->selectedWindow(), a.window.get()) << "the question is asked over its own tab";
    // The dialog lives on the stack, so the sheet is ended before it goes out of scope.
    a.window->endSheet(&sheet, 0);
}

TEST(TabHost, SheetIsDetachedAndClosedBeforeItsCompletionRuns) {
    Page a("A");
    a.window->orderFront();
    QDialog sheet;
    // Collects notifications and the completion in one list, which shows their order relative to
    // each other.
    std::vector<std::string> order;
    auto begin = NotificationCenter::defaultCenter().addObserver(std::string(window_notifications::willBeginSheet), a.window.get(),
                                                                 [&](const Notification &) { order.push_back("begin"); });
    auto end = NotificationCenter::defaultCenter().addObserver(std::string(window_notifications::didEndSheet), a.window.get(),
                                                               [&](const Notification &) { order.push_back("end"); });
    int result = -1;
    // The completion runs with the sheet already detached and hidden. That is what allows it to
    // begin another one on the same window.
    ASSERT_TRUE(a.window->beginSheet(&sheet, [&](int code) {
        order.push_back("completion");
        result = code;
        EXPECT_EQ(a.window->attachedSheet(), nullptr);
        EXPECT_FALSE(sheet.isVisible());
        // A completion may begin the next sheet at once.
        QDialog next;
        EXPECT_TRUE(a.window->beginSheet(&next));
        // The inner dialog is a local of the completion, so its sheet has to end before the
        // completion returns.
        a.window->endSheet(&next, 0);
    }));
    EXPECT_EQ(a.window->attachedSheet(), &sheet);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    QDialog second;
    // Refused while the first sheet is up. The refusal posts nothing either, as the list below has
    // no "begin" for it.
    EXPECT_FALSE(a.window->beginSheet(&second)); // one at a time

    a.window->endSheet(&sheet, 1000);
    EXPECT_EQ(result, 1000);
    // The first sheet gives "begin", "end" and "completion"; the last two entries come from the
    // sheet begun inside the completion.
    EXPECT_EQ(order, (std::vector<std::string>{"begin", "end", "completion", "begin", "end"}));
}

namespace {

// A widget that answers the actions it is given and records what it performed.
struct ResponderWidget : QWidget, Responder {
    // The log is held by reference and shared by all responders of a test, so it shows the order
    // across them. It has to outlive them.
    ResponderWidget(std::string name, std::vector<std::string> actions, std::vector<std::string> &log, QWidget *parent = nullptr)
        : QWidget(parent), name(std::move(name)), actions(std::move(actions)), log(log) {}
    bool respondsToAction(std::string_view action) const override {
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    }
    void performAction(std::string_view action, QObject *) override { log.push_back(name + " " + std::string(action)); }
    // Refuses one action by name. It lets a test tell an action that is answered but not allowed
    // from one that nobody answers.
    bool validateAction(std::string_view action, QAction *) override { return action != "disabled:"; }
    std::string name;
    std::vector<std::string> actions;
    std::vector<std::string> &log;
};

// The same recorder without a widget, for the links of the chain that are not on the screen. It
// does not override validateAction(), so the base class decides there.
struct ResponderObject : Responder {
    ResponderObject(std::string name, std::vector<std::string> actions, std::vector<std::string> &log)
        : name(std::move(name)), actions(std::move(actions)), log(log) {}
    bool respondsToAction(std::string_view action) const override {
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    }
    void performAction(std::string_view action, QObject *) override { log.push_back(name + " " + std::string(action)); }
    std::string name;
    std::vector<std::string> actions;
    std::vector<std::string> &log;
};

} // namespace

TEST(ActionRouting, ActionsTravelFromTheFocusToTheDelegate) {
    std::vector<std::string> log;
    // Some actions are listed by more than one responder on purpose: closePane: by pane and
    // controller, splitRight: and newWindowForTab: by controller and delegate. The log then shows
    // that the one nearer to the focus wins.
    ResponderObject controller("controller", {"closePane:", "splitRight:", "newWindowForTab:"}, log);
    ResponderObject delegate("delegate", {"newWindow:", "splitRight:", "newWindowForTab:"}, log);
    ActionRouter::setApplicationResponder(&delegate);

    auto window = std::make_unique<TabbedWindow>();
    window->setNextResponder(&controller);
    auto pane = std::make_unique<ResponderWidget>("pane", std::vector<std::string>{"closePane:", "disabled:"}, log);
    auto *terminal = new ResponderWidget("terminal", {"copy:"}, log, pane.get());
    // An ordinary widget that answers no actions. With the focus on it, the search has to climb to
    // its parents.
    auto *plain = new QWidget(terminal);
    window->setContentWidget(pane.get());
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->tabGroup()));
    window->makeFirstResponder(plain);

    // The five are the terminal, the pane, the window, the controller and the delegate. The plain
    // widget has the focus but is not a responder, so it is not counted.
    EXPECT_EQ(ActionRouter::chain().size(), 5u);
    for (const char *action : {"copy:", "closePane:", "splitRight:", "newWindow:"}) EXPECT_TRUE(ActionRouter::send(action)) << action;
    EXPECT_EQ(log, (std::vector<std::string>{"terminal copy:", "pane closePane:", "controller splitRight:", "delegate newWindow:"}));
    // The window is itself a link in the chain and answers this action, which none of the
    // recorders lists.
    EXPECT_EQ(ActionRouter::target("performClose:"), window.get());
    EXPECT_FALSE(ActionRouter::send("nothing:"));

    // Focus outside the pane: the controller answers closePane:.
    window->makeFirstResponder(nullptr);
    // The focus has left the pane, so the pane drops out of the chain although it is still in the
    // window.
    log.clear();
    ActionRouter::send("closePane:");
    EXPECT_EQ(log, (std::vector<std::string>{"controller closePane:"}));

    // Menu items: validated by their target, disabled when nothing answers.
    window->makeFirstResponder(plain);
    QAction copy, disabled, nothing, targeted;
    ActionRouter::bind(&copy, "copy:");
    ActionRouter::bind(&disabled, "disabled:");
    ActionRouter::bind(&nothing, "nothing:");
    // Bound to a fixed target. Along the chain the controller would get splitRight: first, so the
    // log below shows that the chain was passed over.
    ActionRouter::bind(&targeted, "splitRight:", &delegate);
    // The first is answered by the terminal, the second is answered by the pane but refused by its
    // validation, and the third is answered by nobody.
    ActionRouter::validateItems({&copy, &disabled, &nothing, &targeted});
    EXPECT_TRUE(copy.isEnabled());
    EXPECT_FALSE(disabled.isEnabled());
    EXPECT_FALSE(nothing.isEnabled());
    log.clear();
    targeted.trigger();
    // Switched on by hand to show that triggering checks once more. The log must hold the targeted
    // action alone.
    disabled.setEnabled(true);
    disabled.trigger(); // validation refuses it again
    EXPECT_EQ(log, (std::vector<std::string>{"delegate splitRight:"}));

    // The host's "+" sends newWindowForTab: along the selected page's chain.
    log.clear();
    window->tabGroup()->newTabButton()->click();
    EXPECT_EQ(log, (std::vector<std::string>{"controller newWindowForTab:"}));

    // A dialog's chain ends at the dialog, then the delegate; a text field answers for itself.
    QDialog dialog(window->tabGroup());
    auto *field = new QLineEdit(&dialog);
    // The chain is asked for a given widget here and does not depend on the focus.
    const std::vector<Responder *> fieldChain = ActionRouter::chain(field);
    // One entry answers for the text field and the other is the delegate. The tab group is the
    // dialog's parent, yet its window and controller are not included.
    ASSERT_EQ(fieldChain.size(), 2u);
    EXPECT_TRUE(fieldChain.front()->respondsToAction("paste:"));
    EXPECT_EQ(fieldChain.back(), &delegate);

    // The router would otherwise keep pointing to an object on this test's stack.
    ActionRouter::setApplicationResponder(nullptr);
    // Closes the books on the window while the pane and the responders it was given still exist.
    // Being declared after it, the pane would otherwise go first.
    window.reset();
}

TEST(ActionRouting, AFocusedTextFieldTakesCopyPasteAndSelectAll) {
    std::vector<std::string> log;
    // The delegate answers copy: and paste: as well, so an empty log for these shows that the
    // field got them first.
    ResponderObject delegate("delegate", {"copy:", "paste:", "newWindow:"}, log);
    ActionRouter::setApplicationResponder(&delegate);
    auto window = std::make_unique<TabbedWindow>();
    auto pane = std::make_unique<ResponderWidget>("pane", std::vector<std::string>{"closePane:"}, log);
    auto *field = new QLineEdit(pane.get());
    auto *secret = new QLineEdit(pane.get());
    secret->setEchoMode(QLineEdit::Password);
    window->setContentWidget(pane.get());
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->tabGroup()));
    window->makeFirstResponder(field);
    QAction copy, paste, selectAll;
    ActionRouter::bind(&copy, "copy:");
    ActionRouter::bind(&paste, "paste:");
    ActionRouter::bind(&selectAll, "selectAll:");

    field->setText(QStringLiteral("needle"));
    // Copying depends on a selection, so the first validation starts without one. The same item is
    // enabled once selectAll: has run.
    field->deselect();
    ActionRouter::validateItems({&copy, &paste, &selectAll});
    EXPECT_FALSE(copy.isEnabled()) << "nothing selected";
    EXPECT_TRUE(paste.isEnabled());
    selectAll.trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("needle"));
    ActionRouter::validateItems({&copy, &paste, &selectAll});
    EXPECT_TRUE(copy.isEnabled());
    copy.trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("needle"));
    // Emptied first, so that the text found afterwards can only have come from the clipboard.
    field->clear();
    paste.trigger();
    EXPECT_EQ(field->text(), QStringLiteral("needle"));
    field->setReadOnly(true);
    // A read-only field refuses to paste, even with text on the clipboard.
    EXPECT_FALSE(ActionRouter::validate("paste:", &paste));

    // A password field copies nothing; other actions still travel on.
    window->makeFirstResponder(secret);
    secret->setText(QStringLiteral("hunter2"));
    // Text is selected here, so the refusal to copy comes from the password mode and not from a
    // missing selection.
    secret->selectAll();
    EXPECT_FALSE(ActionRouter::validate("copy:", &copy));
    EXPECT_TRUE(ActionRouter::send("closePane:"));
    EXPECT_TRUE(ActionRouter::send("newWindow:"));
    // Two entries are all there is: copy, paste and select-all from above stayed with the field,
    // while these two actions passed through it to pane and delegate.
    EXPECT_EQ(log, (std::vector<std::string>{"pane closePane:", "delegate newWindow:"})) << "the delegate never saw the edits";

    ActionRouter::setApplicationResponder(nullptr);
    window.reset();
}

TEST(TabHost, ThreeTabsWithCloseButtonsAndNewTabButton) {
    // The third title is long so that the picture shows how the bar shortens it.
    Page a("Vesk — Default"), b("build"), c("A rather long tab title that the bar has to cut short");
    a.window->addTabbedWindow(b.window.get());
    b.window->addTabbedWindow(c.window.get());
    TabGroup *group = a.window->tabGroup();
    group->resize(640, 200);
    b.window->makeKeyAndOrderFront();
    QApplication::processEvents();
    const QImage shot = vesk::testing::keepScreenshot(*group, "tab-host-three-tabs");
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(group->tabBar()->count(), 3);
    EXPECT_EQ(group->tabBar()->currentIndex(), 1);
    // The host's own title follows the selected tab.
    EXPECT_EQ(group->windowTitle(), "build");
    EXPECT_TRUE(group->newTabButton()->isVisible());
}
