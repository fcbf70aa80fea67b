// Secure keyboard entry through the real delegate on a real display: it follows the terminal's
// focus, sheets and display sleep, and reports a failed transition once.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <xcb/xcb.h>

#include <cstdlib>
#include <gtest/gtest.h>

#include "support/qt/ShellSession.h"
#include "support/temp_dir.h"
#include "TerminalCore/PreferencesStore.h"
#include "Vesk/ApplicationDelegate.h"
#include "Vesk/DisplayLifecycle.h"
#include "Vesk/Platform/ErrorPresenter.h"
#include "Vesk/Platform/QtMainQueue.h"
#include "Vesk/Platform/SecureInput.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalPaneView.h"
#include "Vesk/TerminalView.h"
#include "Vesk/TerminalWindowController.h"

namespace vesk {
namespace {

// Runs a check when its widget is shown.
class ShowProbe : public QObject {
public:
    // The parent owns the probe, so it is deleted together with the widget it watches.
    ShowProbe(QObject *parent, std::function<void()> probe) : QObject(parent), probe_(std::move(probe)) {}
    bool eventFilter(QObject *, QEvent *event) override {
        // An event filter runs before the widget handles the event, so the probe sees the state as
        // it is just before the widget reacts to being shown. Returning false lets the event
        // continue to the widget.
        if (event->type() == QEvent::Show) probe_();
        return false;
    }

private:
    std::function<void()> probe_;
};

// Whether another client of the display could take the keyboard now (and lets it go again).
bool keyboardFreeForOthers() {
    // A second connection is needed because X grabs belong to a client: a grab requested over Qt's
    // own connection would not conflict with one already held there.
    xcb_connection_t *other = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // Asking for the grab is the test itself. If another client holds the keyboard, the server
    // answers with a status other than success and leaves that grab in place.
    xcb_grab_keyboard_reply_t *reply = xcb_grab_keyboard_reply(
        other, xcb_grab_keyboard(other, 1, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    // A missing reply, as after a failed request, counts as not free.
    const bool free = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
    // The caller owns an xcb reply and releases it with free. The std:: prefix is required here
    // because the local variable of the same name hides the function.
    std::free(reply);
    xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
    // Closing the connection also ends a grab it still holds, so the check leaves nothing behind
    // on the display.
    xcb_disconnect(other);
    return free;
}

// Runs a complete delegate with one terminal window, but replaces the keyboard grab by two
// callbacks that record their names in calls. Tests steer the outcome through enableStatus and
// read alerts from errors, so they can count transitions without touching the real keyboard.
class SecureEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As in the application: posts on the main thread reach their observers at once.
        static const auto queue = QtMainQueue::installNew();
        // The alert is dismissed at once, as if the user had closed it, so no dialog waits for
        // input. The handler captures the fixture, which is why TearDown replaces it.
        ErrorPresenter::shared().setAlert([this](const std::string &text, std::function<void()> dismissed) {
            errors.push_back(text);
            dismissed();
        });
        store_ = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir_.path() / "defaults.json"));
        delegate = std::make_unique<ApplicationDelegate>(ApplicationDelegate::CloseConfirmation{}, [](bool) {},
                                                         testing::shellConfiguration, store_, workspace_);
        // A request to terminate does nothing here, so closing windows can't end the test process.
        delegate->requestTermination = [] {};
        // Installed before launching finishes, so the first focus changes already meet the
        // recording callbacks. The enable callback reads enableStatus on each call, which lets a
        // test change the result after SetUp.
        delegate->setSecureKeyboardEntry(std::make_unique<SecureKeyboardEntry>(
            [this] {
                calls.push_back("enable");
                return enableStatus;
            },
            [this] {
                calls.push_back("disable");
                return 0;
            }));
        delegate->applicationDidFinishLaunching();
        ASSERT_EQ(delegate->terminals().size(), 1u);
        // controller and view are plain pointers to objects reached through the delegate; they
        // must not be used after it is reset.
        controller = delegate->terminals()[0].get();
        view = controller->panes().at(controller->session()->id())->terminal();
        // Both conditions matter: the tests start from a terminal that is focused inside the key
        // window, the state in which secure entry may be on.
        ASSERT_TRUE(testing::pumpUntil([&] { return controller->window()->isKeyWindow() && view->hasFocus(); }));
        testing::pumpFor(std::chrono::milliseconds(50));
    }
    void TearDown() override {
        // The delegate goes first, while the fixture is intact. Left to the destructor, it would
        // outlive calls and errors, which are declared after it and therefore destroyed earlier,
        // and its callbacks write to them.
        delegate.reset();
        testing::pumpFor(std::chrono::milliseconds(50));
        ErrorPresenter::shared().setAlert({});
    }
    bool enabled() const { return delegate->secureKeyboardEntry().isEnabled(); }

    test::TempDir dir_;
    NotificationCenter workspace_;
    std::shared_ptr<PreferencesStore> store_;
    std::unique_ptr<ApplicationDelegate> delegate;
    TerminalWindowController *controller = nullptr;
    TerminalView *view = nullptr;
    std::vector<std::string> errors;
    std::vector<std::string> calls;
    std::int32_t enableStatus = 0;
};

TEST_F(SecureEntryTest, FollowsTheTerminalFocusSheetsAndSleep) {
    ASSERT_TRUE(delegate->secureInputEligible());
    ASSERT_TRUE(delegate->respondsToAction("toggleSecureKeyboardEntry:"));
    delegate->performAction("toggleSecureKeyboardEntry:", nullptr);
    EXPECT_TRUE(enabled());

    QAction item(QStringLiteral("Secure Keyboard Entry"));
    // Validation is what writes the current state into the menu item: check mark, vesk.state and
    // tooltip. The item does not follow the state by itself.
    EXPECT_TRUE(delegate->validateAction("toggleSecureKeyboardEntry:", &item));
    EXPECT_TRUE(item.isChecked());
    EXPECT_EQ(item.property("vesk.state").toString(), "on");
    EXPECT_EQ(item.toolTip(), "Protect keyboard input while a terminal is focused. Pauses in other windows and apps. "
                              "Resets when Vesk quits.");

    // A sheet turns it off before it shows; its end turns it back on.
    auto *sheet = new QDialog;
    // Starts as true so that the check below also fails if the sheet is never shown and the probe
    // never runs.
    bool enabledWhenShown = true;
    sheet->installEventFilter(new ShowProbe(sheet, [&] { enabledWhenShown = enabled(); }));
    ASSERT_TRUE(controller->window()->beginSheet(sheet));
    EXPECT_FALSE(enabledWhenShown);
    EXPECT_FALSE(delegate->secureInputEligible());
    controller->window()->endSheet(sheet, 0);
    // Coming back on is waited for, unlike going off, because the focus returns to the terminal
    // through later events.
    EXPECT_TRUE(testing::pumpUntil([&] { return enabled(); }));
    sheet->deleteLater();

    // The find field of its own pane: off before the focus moves, and it stays off.
    TerminalPaneView *pane = controller->panes().at(controller->session()->id());
    pane->showFind();
    EXPECT_TRUE(testing::pumpUntil([&] { return pane->query()->hasFocus(); }));
    // The pause gives a late focus event the chance to switch it on again, so the next check
    // covers staying off and not just a brief gap.
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(enabled());
    TabbedWindow::makeFirstResponderOfWindow(view);
    EXPECT_TRUE(testing::pumpUntil([&] { return enabled(); }));

    // Display sleep turns it off; waking re-evaluates.
    workspace_.post(WorkspaceNotification::screensDidSleep, nullptr);
    // Checked without running the event loop: the post reaches its observers before it returns.
    EXPECT_FALSE(enabled());
    workspace_.post(WorkspaceNotification::screensDidWake, nullptr);
    EXPECT_TRUE(enabled());

    delegate->toggleSecureKeyboardEntry();
    EXPECT_FALSE(enabled());
    EXPECT_EQ(item.property("vesk.state").toString(), "on"); // until validated again
    delegate->validateAction("toggleSecureKeyboardEntry:", &item);
    EXPECT_FALSE(item.isChecked());
    EXPECT_TRUE(errors.empty());
}

TEST_F(SecureEntryTest, AFailedEnableIsShownOnceFromTheToggleAndMarksTheItem) {
    // The failing status is passed through unchanged and reappears in the tooltip text checked
    // below.
    enableStatus = -25;
    delegate->toggleSecureKeyboardEntry();
    EXPECT_TRUE(testing::pumpUntil([&] { return errors.size() == 1; }));
    QAction item;
    delegate->validateAction("toggleSecureKeyboardEntry:", &item);
    EXPECT_EQ(item.property("vesk.state").toString(), "mixed");
    EXPECT_EQ(item.toolTip(), "Secure input transition failed (-25). Toggle to retry.");
    // A retry from a focus change fails again: logged, not shown.
    delegate->refreshSecureKeyboardEntry();
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(errors.size(), 1u);
    // There is no "disable" between the two entries, since the first enable never took effect and
    // there was nothing to undo.
    EXPECT_EQ(calls, (std::vector<std::string>{"enable", "enable"}));
    // Off after the failure: no call, no error.
    delegate->toggleSecureKeyboardEntry();
    // This toggle withdraws the request. Nothing is enabled at that point, so the count stays at
    // the two failed attempts.
    EXPECT_EQ(calls.size(), 2u);
    delegate->validateAction("toggleSecureKeyboardEntry:", &item);
    EXPECT_EQ(item.property("vesk.state").toString(), "off");
}

TEST_F(SecureEntryTest, ToggledWithoutAFocusedTerminalWaitsForOne) {
    // Another window is key: requested, but nothing is called.
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == &other; }));
    delegate->toggleSecureKeyboardEntry();
    // The request and the enabled state are separate: requested is already true while no callback
    // has run.
    EXPECT_TRUE(delegate->secureKeyboardEntry().requested);
    EXPECT_TRUE(calls.empty());
    // Making the terminal's window key again is enough to carry out the pending request; no second
    // toggle is needed.
    controller->window()->makeKeyAndOrderFront();
    EXPECT_TRUE(testing::pumpUntil([&] { return enabled(); }));
}

TEST_F(SecureEntryTest, AMenuOverTheTerminalHandsTheKeyboardBackWhenItCloses) {
    // From here on the recording callbacks are out of play, and the result is observed from
    // outside through keyboardFreeForOthers().
    delegate->setSecureKeyboardEntry(std::make_unique<SecureKeyboardEntry>()); // the real grab
    delegate->toggleSecureKeyboardEntry();
    ASSERT_TRUE(enabled());
    testing::pumpFor(std::chrono::milliseconds(50));
    ASSERT_FALSE(keyboardFreeForOthers());

    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    // popup() returns immediately, unlike exec(), so the test can go on checking while the menu is
    // open.
    menu.popup(view->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(testing::pumpUntil([&] { return menu.isVisible(); }));
    EXPECT_TRUE(testing::pumpUntil([&] { return !enabled(); })); // the menu has the keyboard
    menu.close();
    EXPECT_TRUE(testing::pumpUntil([&] { return enabled(); }));
    testing::pumpFor(std::chrono::milliseconds(50));
    // The flag alone would not show that the grab was really taken again, so the server is asked
    // through the second connection.
    EXPECT_FALSE(keyboardFreeForOthers());

    delegate->toggleSecureKeyboardEntry();
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(keyboardFreeForOthers());
}

TEST(SecureInput, TheKeyWindowTakesAndReleasesTheKeyboard) {
    QWidget window;
    window.resize(100, 100);
    window.show();
    window.activateWindow();
    // The window has to be active before the grab is tried, because the keyboard is taken on
    // behalf of the key window. Zero from either call means success.
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == &window; }));
    testing::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(SecureInput::enable(), 0);
    EXPECT_EQ(SecureInput::disable(), 0);
}

} // namespace
} // namespace vesk
