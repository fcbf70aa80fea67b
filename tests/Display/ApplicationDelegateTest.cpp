// The real delegate in process on a real display, over bash: launch, New Tab and New Window,
// failures that open nothing, closing, reopening and ending once no window is left.

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/qt/ShellSession.h"
#include "support/temp_dir.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/ApplicationDelegate.h"
#include "Vesk/Platform/ErrorPresenter.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/TerminalPaneView.h"
#include "Vesk/TerminalView.h"
#include "Vesk/TerminalWindowController.h"

namespace vesk {
namespace {

// Drives an ApplicationDelegate through launch, new tabs and windows, failed starts, closing and
// reopening, and checks its list of terminals and how their windows share tab groups. Each test
// calls make() before anything else, then applicationDidFinishLaunching(). The fixture records
// alert texts and termination requests instead of showing or obeying them. Window activation comes
// through the event loop, so tests pump events before relying on which window is key.
class DelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The presenter is shared by the whole process, while this handler captures the fixture.
        // Calling dismissed() at once means no test waits for someone to close an alert.
        ErrorPresenter::shared().setAlert([this](const std::string &text, std::function<void()> dismissed) {
            errors.push_back(text);
            dismissed();
        });
        store_ = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir_.path() / "defaults.json"));
    }
    void TearDown() override {
        // The delegate goes first, while the alert handler can still record what its teardown
        // reports; the pump then runs events left pending. The handler is cleared last, because it
        // points into a fixture about to be destroyed.
        delegate.reset();
        testing::pumpFor(std::chrono::milliseconds(50));
        ErrorPresenter::shared().setAlert({});
    }

    // Calling this again replaces the delegate: the new one is constructed before the old one is
    // destroyed, and references returned earlier then dangle.
    ApplicationDelegate &make(ApplicationDelegate::ConfigurationProvider configuration = testing::shellConfiguration,
                              ApplicationDelegate::CloseConfirmation confirmation = {}) {
        delegate = std::make_unique<ApplicationDelegate>(std::move(confirmation), [](bool) {},
                                                         std::move(configuration), store_, workspaceNotifications_);
        // Counting instead of quitting keeps the process running, so a test can go on using the
        // delegate after a request.
        delegate->requestTermination = [this] { ++terminationRequests; };
        return *delegate;
    }

    // The index follows the order of opening, not the tab order: window(3) below is the fourth
    // opened, yet sits second in its group.
    TabbedWindow *window(std::size_t i) { return delegate->terminals().at(i)->window(); }

    // Declared first and so destroyed last, after the store whose file lies in it.
    test::TempDir dir_;
    NotificationCenter workspaceNotifications_;
    std::shared_ptr<PreferencesStore> store_;
    std::unique_ptr<ApplicationDelegate> delegate;
    std::vector<std::string> errors;
    // Kept across make() calls, so a test that builds several delegates has to reset it.
    int terminationRequests = 0;
};

TEST_F(DelegateTest, LaunchOpensOneActiveWindowWithTheFocusInItsPane) {
    make().applicationDidFinishLaunching();
    ASSERT_EQ(delegate->terminals().size(), 1u);
    auto &controller = *delegate->terminals()[0];
    EXPECT_TRUE(testing::pumpUntil([&] { return controller.window()->isKeyWindow(); }));
    EXPECT_TRUE(controller.window()->tabGroup()->isVisible());
    auto *view = controller.panes().at(controller.session()->id())->terminal();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->hasFocus()) << "the terminal view has the focus";
    EXPECT_EQ(controller.window()->title().toStdString(), "Vesk \u2014 Default");
    EXPECT_FALSE(controller.window()->tabGroup()->windowIcon().isNull()) << "window managers show the application's icon";
    EXPECT_TRUE(controller.session()->isRunning());
    EXPECT_FALSE(delegate->applicationShouldOpenUntitledFile());
    EXPECT_EQ(delegate->tabRenameWindows(), std::vector<TabbedWindow *>{controller.window()});
}

TEST_F(DelegateTest, NewTabJoinsTheKeyTerminalWindowElseOpensAHost) {
    make().applicationDidFinishLaunching();
    testing::pumpUntil([&] { return window(0)->isKeyWindow(); });
    delegate->newWindow();
    ASSERT_EQ(delegate->terminals().size(), 2u);
    EXPECT_NE(window(0)->tabGroup(), window(1)->tabGroup()) << "New Window has a host of its own";

    // New Tab picks its host by the key window, so the first window must be key again before the
    // action runs.
    window(0)->makeKeyAndOrderFront();
    testing::pumpUntil([&] { return window(0)->isKeyWindow(); });
    ASSERT_TRUE(delegate->respondsToAction("newTab:"));
    delegate->performAction("newTab:", nullptr);
    ASSERT_EQ(delegate->terminals().size(), 3u);
    EXPECT_EQ(window(0)->tabGroup()->windows(), (std::vector<TabbedWindow *>{window(0), window(2)}))
        << "right after the key window in its host";

    window(0)->makeKeyAndOrderFront();
    testing::pumpUntil([&] { return window(0)->isKeyWindow(); });
    delegate->newWindowForTab(); // the tab bar's "+"
    ASSERT_EQ(delegate->terminals().size(), 4u);
    // The group held windows 0 and 2 with 0 as key, so the new one goes between them rather than
    // at the end.
    EXPECT_EQ(window(0)->tabGroup()->windows(), (std::vector<TabbedWindow *>{window(0), window(3), window(2)}));

    QWidget settings; // a plain top-level as the key window
    settings.show();
    settings.activateWindow();
    testing::pumpUntil([&] { return QApplication::activeWindow() == &settings; });
    delegate->newTab();
    ASSERT_EQ(delegate->terminals().size(), 5u);
    EXPECT_EQ(window(4)->tabGroup()->windows(), std::vector<TabbedWindow *>{window(4)});
}

TEST_F(DelegateTest, AWindowThatCannotStartIsNeverShownOrListed) {
    // Counts visible hosts only; comparing before and after keeps hosts already on screen from
    // affecting the result.
    const auto hosts = [] {
        int n = 0;
        for (auto *widget : QApplication::topLevelWidgets())
            if (qobject_cast<TabGroup *>(widget) && widget->isVisible()) ++n;
        return n;
    };
    struct Case {
        const char *what;
        ApplicationDelegate::ConfigurationProvider configuration;
        const char *veskShell;
    } cases[] = {
        {"makeConfiguration names a missing program",
         [] { auto c = testing::shellConfiguration(); c.executable = "/nonexistent/vesk-shell"; return c; }, nullptr},
        {"VESK_SHELL names a missing program", nullptr, "/nonexistent/vesk-shell"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        terminationRequests = 0;
        // The environment belongs to the process, so the variable is removed right after launch
        // and cannot reach the next case.
        if (c.veskShell) setenv("VESK_SHELL", c.veskShell, 1);
        const int before = hosts();
        make(c.configuration).applicationDidFinishLaunching();
        unsetenv("VESK_SHELL");
        // Gives a late window, second alert or repeated termination request time to appear before
        // the exact counts are checked.
        testing::pumpFor(std::chrono::milliseconds(100));
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_TRUE(delegate->terminals().empty());
        EXPECT_EQ(hosts(), before);
        EXPECT_EQ(terminationRequests, 1) << "no window and nothing else to show: the application ends";
    }
}

TEST_F(DelegateTest, ClosingAPageRemovesExactlyItsController) {
    std::vector<CloseConfirmationRequest::Scope> asked;
    make(testing::shellConfiguration, [&](const CloseConfirmationRequest &request) {
        asked.push_back(request.scope);
        return true; // the running shells are closed after asking
    }).applicationDidFinishLaunching();
    delegate->newTab();
    delegate->newWindow();
    ASSERT_EQ(delegate->terminals().size(), 3u);
    // Copies, because closing shifts the list: the third controller moves from index 2 to 1.
    const auto first = delegate->terminals()[0], third = delegate->terminals()[2];
    auto closing = delegate->terminals()[1];
    closing->window()->performClose();
    EXPECT_TRUE(testing::pumpUntil([&] { return delegate->terminals().size() == 2; }));
    EXPECT_EQ(delegate->terminals(), (std::vector{first, third}));
    EXPECT_TRUE(closing->window()->isClosed());
    EXPECT_FALSE(closing->session()->isRunning());
    EXPECT_EQ(asked, std::vector{CloseConfirmationRequest::Scope::tab});
    EXPECT_EQ(terminationRequests, 0);

    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    EXPECT_EQ(delegate->terminals().size(), 2u) << "reopen with a visible window opens nothing";
    // Loops over its own vector, since the delegate's list shrinks as windows close.
    for (const auto &controller : std::vector{first, third}) controller->window()->performClose();
    EXPECT_TRUE(testing::pumpUntil([&] { return terminationRequests == 1; })) << "the last window closed";
    // Reopening still works here because the termination request was only counted.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(delegate->terminals().size(), 1u) << "reopen with none opens one";
}

} // namespace
} // namespace vesk
