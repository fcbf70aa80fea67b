// Real key presses (xdotool, through the X server) into a pane page of a tab host: they reach
// the shell of the pane's terminal, which creates a file.

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Defaults.h"
#include "TerminalCore/PreferencesStore.h"
#include "Vesk/MetalSurfaceView.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalPaneView.h"
#include "Vesk/TerminalView.h"
#include "support/qt/Screenshots.h"
#include "support/qt/ShellSession.h"

using namespace vesk;
using namespace vesk::testing;

// The path under test runs from the X server through Qt's focus to the pane's terminal and on to
// the shell. The only evidence used is a file that the typed command creates.
TEST(PaneKeyboard, KeysTypedIntoAPanePageReachBash) {
    // The shell exits with a non-zero status when the tool can't be found. The skip returns from
    // the test before a session is started.
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    auto session = startShell();
    ASSERT_TRUE(waitForScreen(*session, shellPrompt));
    const auto defaults = std::filesystem::temp_directory_path() / ("vesk-keys-" + UUID::random().string() + ".json");
    auto store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(defaults));
    {
        // This scope ends the pane and both windows before the shell is closed below, so no view
        // is left showing the session by then.
        TerminalPaneView pane(session, std::nullopt, store);
        TabbedWindow other; // a second page, so the pane is one tab of several
        TabbedWindow window;
        window.setContentWidget(&pane);
        window.addTabbedWindow(&other, true);
        window.setFrame(QRect(0, 0, 900, 500));
        window.makeKeyAndOrderFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.tabGroup()));
        window.makeFirstResponder(pane.terminal());

        const std::filesystem::path file = std::filesystem::temp_directory_path() / ("vesk-typed-" + UUID::random().string());
        const std::string id = std::to_string(window.tabGroup()->winId());
        // The first command needs a window manager that can activate windows; without one it fails
        // and plain X focus is used instead. The id is the tab group's, because that is the native
        // window holding the pages.
        ASSERT_EQ(std::system(("xdotool windowactivate --sync " + id + " 2>/dev/null || xdotool windowfocus --sync " + id).c_str()), 0);
        // The tool only waits for the X side. Qt learns of the change when its events are
        // processed, so typing has to wait for this.
        ASSERT_TRUE(pumpUntil([&] { return window.isKeyWindow(); }, std::chrono::seconds(5)));
        ASSERT_EQ(std::system(("xdotool type --delay 20 'touch " + file.string() + "' && xdotool key Return").c_str()), 0);
        EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(file); }, std::chrono::seconds(10))) << screenText(*session);
        pumpFor(std::chrono::milliseconds(100));
        keepScreenshot(*window.tabGroup(), "pane-keys-typed");
        std::filesystem::remove(file);
        // The pane is a stack object declared before the window, so the window is destroyed first.
        // Taking the pane out beforehand keeps the two lifetimes apart.
        window.setContentWidget(nullptr);
    }
    closeShell(session);
    std::filesystem::remove(defaults);
}

// A GPU surface arriving in a window that is already shown makes Qt re-create its native window:
// the new one is activated again, so keys still reach the focus.
TEST(PaneKeyboard, KeysReachTheFocusAfterAGpuSurfaceArrivesInAShownWindow) {
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    QWidget window;
    auto *edit = new QLineEdit(&window);
    window.resize(300, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    edit->setFocus();
    const std::string id = std::to_string(window.winId());
    ASSERT_EQ(std::system(("xdotool windowactivate --sync " + id + " 2>/dev/null || xdotool windowfocus --sync " + id).c_str()), 0);
    ASSERT_TRUE(pumpUntil([&] { return window.isActiveWindow(); }, std::chrono::seconds(5)));

    // Kept for the comparison below: a changed id is how the test sees that the native window was
    // replaced.
    const WId before = window.winId();
    auto surface = MetalSurfaceView::create(QRect(0, 0, 300, 100), &window);
    surface->show();
    // internalWinId() reports the current id without creating a native window, whereas winId()
    // would force one into existence and so disturb what is observed.
    ASSERT_TRUE(pumpUntil([&] { return window.internalWinId() != before; }, std::chrono::seconds(5)))
        << "the first GL widget of a shown window re-creates it";
    ASSERT_TRUE(pumpUntil([&] { return window.isActiveWindow(); }, std::chrono::seconds(5)));
    // No window id is given, so the keys go to whatever holds the X focus. They arrive in the line
    // edit only if the replacement window was activated.
    ASSERT_EQ(std::system("xdotool type --delay 20 typed"), 0);
    EXPECT_TRUE(pumpUntil([&] { return edit->text() == "typed"; }, std::chrono::seconds(5))) << edit->text().toStdString();
}
