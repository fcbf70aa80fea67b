// End to end on a real display: the test host runs bash, and what the shell prints shows in the
// window's pixels where the engine's frame has it.

#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>

#include "support/qt/FrameImageCheck.h"
#include "support/qt/TestHostWindow.h"
#include "support/qt/ViewFixture.h"

namespace vesk {
namespace {

using test::ScopedEnvironment;
using test::spinUntil;

TEST(TestHost, ShellOutputAppearsInTheWindowsPixels) {
    test::pump();
    ScopedEnvironment renderer("VESK_RENDERER", "native");
    ScopedEnvironment shell("VESK_SHELL", std::nullopt);
    test::TempDir dir;
    auto store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
    TerminalProfile profile = TerminalProfile::builtInDefault();
    profile.shell = "/bin/bash";
    profile.arguments = {"--norc"};
    bool exited = false;
    {
        test::TestHostWindow host(profile, store);
        host.session().onExit = [&](std::int32_t) { exited = true; };
        host.resize(700, 300);
        host.show();
        ASSERT_TRUE(spinUntil([&] { return host.windowHandle() != nullptr && host.windowHandle()->isExposed(); }));
        // Computed by the shell, so the command line itself never shows the result.
        host.session().insertText("printf '\\e[2 q\\e[31m%s\\e[0m \\e[30;44m%s\\e[0m %s done\\n' $((40+2)) $((50+5)) "
                                  "$(printf '\\xe6\\xbc\\xa2')\n");
        const auto printed = [&] { return host.session().engine().frame().text().find("42 55 \xe6\xbc\xa2 done") != std::string::npos; };
        ASSERT_TRUE(spinUntil(printed)) << host.session().engine().frame().text();
        // Let the last output's redraw reach the screen.
        spinUntil([&] { return !host.view().needsDisplay(); }, 2000);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        // The focus ring's rounded corners reach into the corner cells; the frame is compared
        // without it.
        host.view().focusIndicator().layer().hide();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        QWindow *window = host.windowHandle();
        const QImage image = window->screen()->grabWindow(host.winId()).toImage();
        const TerminalFrame frame = host.session().engine().frame();
        test::FrameLayout layout{host.view().cellWidth(), host.view().cellHeight()};
        layout.scale = image.devicePixelRatio();
        layout.focused = host.view().isFirstResponder();
        layout.blinkVisible = host.view().blinkVisible();
        EXPECT_EQ(test::compareFrameWithImage(image, frame, layout), std::vector<std::string>{});
        host.session().insertText("exit\n");
        spinUntil([&] { return exited; }, 10000);
    }
    spinUntil([] { return false; }, 200); // the closed session's child is reaped
    EXPECT_TRUE(exited);
}

} // namespace
} // namespace vesk
