// Terminal views drawn by OpenGL on a real display: the GPU's pixels held to the same cell-by-cell
// checker as native drawing, the test host's shell on the GPU path in a window made for OpenGL
// from the start (never re-created, so focus and keys stay), and native drawing from the first
// frame where no 3.3 core context can be made.

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QOpenGLWidget>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "Vesk/MetalSurfaceView.h"
#include "support/qt/FrameImageCheck.h"
#include "support/qt/Screenshots.h"
#include "support/qt/TestHostWindow.h"
#include "support/qt/ViewFixture.h"

namespace vesk {
namespace {

using test::ScopedEnvironment;

bool spinUntil(const std::function<bool()> &done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        test::pump();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

MetalSurfaceView *surfaceOf(const TerminalView &view) {
    return view.metalSurface() == nullptr ? nullptr : dynamic_cast<MetalSurfaceView *>(view.metalSurface());
}

// The window's pixels as the X server has them, GL content included. The focus ring's rounded
// corners reach into the corner cells, so the frame is compared without it.
QImage screenPixels(QWidget &window, TerminalView &view) {
    view.focusIndicator().layer().hide();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    return window.windowHandle()->screen()->grabWindow(window.winId()).toImage();
}

// Counts the key presses that reach a widget and keeps them from it.
struct KeyCounter : QObject {
    int presses = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::KeyPress) return false;
        ++presses;
        return true;
    }
};

class GpuView : public test::ViewFixture {
protected:
    ScopedEnvironment gpuRenderer{"VESK_RENDERER", "metal"};

    // Waits until the view's surface has shown every redraw asked for.
    bool presented(TerminalView &view, std::int64_t after = 0) {
        return spinUntil([&] {
            MetalSurfaceView *surface = surfaceOf(view);
            return surface != nullptr && surface->presentedFrames() > after && !surface->isPresenting() &&
                   !view.needsDisplay();
        });
    }
};

TEST_F(GpuView, PixelsAgreeWithTheFrameCellByCell) {
    TerminalView &view = makeView();
    sizeForGrid(40, 8);
    feed("plain \x1b[1mbold\x1b[0m \x1b[2mfaint\x1b[0m \x1b[3mitalic\x1b[0m \x1b[7minverse\x1b[0m\r\n"
         "\x1b[38;2;255;160;64m\x1b[48;2;32;64;128mcolours\x1b[0m \xe6\xbc\xa2\xe5\xad\x97 wide\r\n"
         "\x1b[4msingle\x1b[0m \x1b[4:3mcurly\x1b[0m \x1b[9mstruck\x1b[0m \x1b[53mover\x1b[0m\r\n"
         "\x1b[8mhidden\x1b[0m shown\r\n\x1b[2 q");
    ASSERT_TRUE(presented(view));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    const QImage image = screenPixels(window(), view);
    testing::keepScreenshot(window(), "gpu-view-frame");
    test::FrameLayout layout{view.cellWidth(), view.cellHeight()};
    layout.scale = image.devicePixelRatio();
    layout.blinkVisible = view.blinkVisible();
    layout.focused = view.isFirstResponder();
    EXPECT_EQ(test::compareFrameWithImage(image, engine->inner().frame(), layout), std::vector<std::string>{});
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(console, std::vector<std::string>{}) << "no fallback to native drawing";

    // A one-row change is drawn as a partial frame over the retained texture.
    const std::int64_t before = surfaceOf(view)->presentedFrames();
    feed("\x1b[6;1Hsecond frame");
    ASSERT_TRUE(presented(view, before));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_GE(surfaceOf(view)->frameCache().statistics().partialFrames, 1);
    const QImage after = screenPixels(window(), view);
    EXPECT_EQ(test::compareFrameWithImage(after, engine->inner().frame(), layout), std::vector<std::string>{});
}

TEST(GpuHost, TheShellIsDrawnByOpenGLInAWindowThatKeepsItsNativeWindowFocusAndInput) {
    test::pump();
    ScopedEnvironment renderer("VESK_RENDERER", std::nullopt);
    ScopedEnvironment shell("VESK_SHELL", std::nullopt);
    test::TempDir dir;
    auto store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
    TerminalProfile profile = TerminalProfile::builtInDefault();
    ASSERT_EQ(profile.renderer, TerminalRendererPreference::metal);
    profile.shell = "/bin/bash";
    profile.arguments = {"--norc"};
    bool exited = false;
    {
        test::TestHostWindow host(profile, store);
        host.session().onExit = [&](std::int32_t) { exited = true; };
        host.resize(700, 300);
        host.show();
        host.activateWindow();
        host.view().setFocus(); // before the first frame
        ASSERT_TRUE(spinUntil([&] { return host.windowHandle() != nullptr && host.windowHandle()->isExposed(); }));
        const WId created = host.internalWinId();
        ASSERT_TRUE(spinUntil([&] { return surfaceOf(host.view()) != nullptr && surfaceOf(host.view())->presentedFrames() > 0; }));
        EXPECT_EQ(host.internalWinId(), created) << "the GL widget was there when the window was made: no re-creation";
        ASSERT_TRUE(spinUntil([&] { return host.focusWidget() == &host.view(); }, 5000));

        // Keys sent to the window reach the view, its focus.
        KeyCounter counter;
        host.view().installEventFilter(&counter);
        for (const QChar c : QStringLiteral("ok")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(host.windowHandle(), &press);
        }
        host.view().removeEventFilter(&counter);
        EXPECT_EQ(counter.presses, 2);

        host.session().insertText("echo gl-$((6*7))-ok\n");
        const auto printed = [&] {
            return host.session().engine().frame().text().find("\ngl-42-ok") != std::string::npos;
        };
        ASSERT_TRUE(spinUntil(printed)) << host.session().engine().frame().text();
        MetalSurfaceView *surface = surfaceOf(host.view());
        ASSERT_NE(surface, nullptr) << "still on the GPU path";
        spinUntil([&] { return !host.view().needsDisplay() && !surface->isPresenting(); }, 5000);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        const QImage image = screenPixels(host, host.view());
        testing::keepScreenshot(host, "gpu-host-shell");
        test::FrameLayout layout{host.view().cellWidth(), host.view().cellHeight()};
        layout.scale = image.devicePixelRatio();
        layout.focused = host.view().isFirstResponder();
        layout.blinkVisible = host.view().blinkVisible();
        EXPECT_EQ(test::compareFrameWithImage(image, host.session().engine().frame(), layout), std::vector<std::string>{});
        host.session().insertText("exit\n");
        spinUntil([&] { return exited; }, 10000);
    }
    spinUntil([] { return false; }, 200);
    EXPECT_TRUE(exited);
}

// Mesa limited to OpenGL 3.0: the context cannot be made (and is never retried in a process), so
// the check runs in a child process of this test binary.
TEST(GpuHost, WithoutA33CoreContextEveryViewDrawsNativelyFromItsFirstFrame) {
    if (std::getenv("VESK_TEST_NATIVE_GL30") == nullptr) {
        const std::string command = "VESK_TEST_NATIVE_GL30=1 MESA_GL_VERSION_OVERRIDE=3.0 /proc/" +
                                    std::to_string(getpid()) +
                                    "/exe --gtest_filter=GpuHost.WithoutA33CoreContextEveryViewDrawsNativelyFromItsFirstFrame"
                                    " > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return;
    }
    test::pump();
    ScopedEnvironment renderer("VESK_RENDERER", "metal");
    test::TempDir dir;
    auto store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
    TerminalProfile profile = TerminalProfile::builtInDefault();
    profile.shell = "/bin/sh";
    profile.arguments = {"-c", "printf 'native only\\n'; sleep 30"};
    test::TestHostWindow host(profile, store);
    host.resize(500, 200);
    host.show();
    ASSERT_TRUE(spinUntil([&] { return host.windowHandle() != nullptr && host.windowHandle()->isExposed(); }));
    ASSERT_TRUE(spinUntil([&] { return host.session().engine().frame().text().find("native only") != std::string::npos; }));
    spinUntil([&] { return !host.view().needsDisplay(); }, 5000);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(host.view().metalSurface(), nullptr);
    EXPECT_TRUE(host.findChildren<QOpenGLWidget *>().isEmpty()) << "no GL widget ever reached the window";
    const QImage image = screenPixels(host, host.view());
    test::FrameLayout layout{host.view().cellWidth(), host.view().cellHeight()};
    layout.scale = image.devicePixelRatio();
    layout.focused = host.view().isFirstResponder();
    layout.blinkVisible = host.view().blinkVisible();
    EXPECT_EQ(test::compareFrameWithImage(image, host.session().engine().frame(), layout), std::vector<std::string>{});
}

} // namespace
} // namespace vesk
