/*
 * Presents frames on real windows and checks the callbacks that follow, the frame slots left over
 * and the pixels shown. A Host owns a window with a surface on it and logs the surface's callbacks
 * as strings, so a test can compare their exact order. Presenting prepares a frame at once, but it
 * reaches the window only when the event loop runs; the tests therefore spin the loop until the
 * surface has settled, and hold it back when a frame has to stay in flight.
 */
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Vesk/MetalSurfaceView.h"
#include "support/qt/Screenshots.h"

using namespace vesk;

namespace {

constexpr std::uint32_t background = 0x181B21;
constexpr std::uint32_t foreground = 0xDCE0E8;

// The condition is tested before any event is processed, so one that already holds returns true
// without running the loop. Each round handles events for at most about 5 ms, which keeps the
// timeout close to its limit.
bool spinUntil(const std::function<bool()> &done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the loop for a fixed time, for the cases where something must not happen and there is no
// condition to wait for.
void spinFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

// A scene that fills a surface of `size` points with a 10 x 4 grid of 8 x 16 cells.
TerminalRenderScene sceneOf(QSize size, long cursorRow = 0, std::uint32_t cellColor = background) {
    std::vector<TerminalCell> cells;
    for (long row = 0; row < 4; ++row) {
        for (long column = 0; column < 10; ++column) cells.emplace_back(column, row, "", 1, foreground, cellColor, 0);
    }
    // The cursor is visible at column 0 with style 1, so scenes that differ only in cursorRow are
    // still different frames.
    TerminalFrame frame(TerminalSize(10, 4), std::move(cells), 0, cursorRow, true, 1, foreground, background, false);
    return TerminalRenderScene(std::move(frame), QSizeF(size), 1.0, TerminalFont::resolve(14, std::nullopt),
                               QSizeF(8, 16), 10, QString(), true, true);
}

// A shown top-level with a surface over all of it, and a log of the surface's callbacks.
struct Host {
    // The window is declared before the surface and so destroyed after it. In the other order the
    // window would delete its child first and the unique_ptr would delete it a second time.
    QWidget window;
    std::unique_ptr<MetalSurfaceView> surface;
    std::vector<std::string> events;

    explicit Host(MetalSurfaceView::DrawableSource source = {}, bool show = true) {
        // 100 x 84 is the 10 x 4 grid of 8 x 16 cells with an inset of 10 all round.
        window.resize(100, 84);
        surface = MetalSurfaceView::create(QRect(0, 0, 100, 84), &window, std::move(source));
        // The callbacks are set before the window is shown, otherwise the refresh asked for by the
        // first paint would be missed. They hold this, so a Host must stay where it was built.
        surface->onRefresh = [this] { events.push_back("refresh"); };
        surface->onPresented = [this] { events.push_back("presented"); };
        surface->onFailure = [this](const TerminalRenderError &error) { events.push_back("failure " + error.text()); };
        if (show) {
            window.show();
            EXPECT_TRUE(spinUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
            // Its first paint had no frame to show and asked for one.
            spinFor(30);
            EXPECT_EQ(events, std::vector<std::string>{"refresh"});
            // Tests start with an empty log, so their expected events leave out the refresh caused
            // by showing the window.
            events.clear();
        }
    }
    TerminalRenderScene scene(long cursorRow = 0, std::uint32_t cellColor = background) const {
        return sceneOf(surface->size(), cursorRow, cellColor);
    }
    bool settled() const { return !surface->isPresenting(); }
};

// Takes slots until there are no more and puts the same number back. With 2 in total, a result of
// 2 means that no surface still holds one.
int freeSlots() {
    FrameSlots &frameSlots = MetalContext::shared().frameSlots();
    int count = 0;
    while (frameSlots.try_acquire()) ++count;
    frameSlots.release(count);
    return count;
}

} // namespace

TEST(MetalSurfaceView, PresentsAFrameThenServesTheRefreshAskedForMeanwhile) {
    Host host;
    host.surface->present(host.scene(0, 0x2060A0));
    EXPECT_TRUE(host.surface->isPresenting());
    // Arriving while the first frame is in flight, this scene is not drawn. It turns into one
    // refresh after the first is presented, which is why presentedFrames stays at 1.
    host.surface->present(host.scene(1, 0x2060A0)); // only remembered
    ASSERT_TRUE(spinUntil([&] { return host.settled(); }));
    EXPECT_EQ(host.events, (std::vector<std::string>{"presented", "refresh"}));
    EXPECT_EQ(host.surface->presentedFrames(), 1);
    EXPECT_EQ(freeSlots(), 2);

    // What reached the display: the cells' colour inside the grid, the clear outside it.
    const QImage shown = host.surface->grabFramebuffer();
    // (30, 30) is 20 points into the grid both ways, so in column 2, row 1. (3, 80) lies left of
    // the grid and below its end at y = 74.
    EXPECT_EQ(shown.pixelColor(30, 30).rgb() & 0xFFFFFF, 0x2060A0u);
    EXPECT_EQ(shown.pixelColor(3, 80).rgb() & 0xFFFFFF, background);
    EXPECT_EQ(shown.pixelColor(10, 10).rgb() & 0xFFFFFF, foreground) << "the block cursor's outline, top-left";
}

TEST(MetalSurfaceView, AResizedDrawableSkipsTheFrameWithoutFailing) {
    int calls = 0;
    // The source receives the framebuffer and decides what the surface gets. One extra pixel of
    // width on the first call no longer matches the prepared frame, which is then dropped with a
    // refresh instead of a failure.
    Host host([&](const MetalDrawable &framebuffer) {
        MetalDrawable drawable = framebuffer;
        if (calls++ == 0) drawable.width += 1; // the first frame finds the display resized
        return std::optional(drawable);
    });
    host.surface->present(host.scene());
    ASSERT_TRUE(spinUntil([&] { return host.settled(); }));
    EXPECT_EQ(host.events, (std::vector<std::string>{"refresh"}));
    EXPECT_EQ(freeSlots(), 2);
    host.surface->present(host.scene());
    ASSERT_TRUE(spinUntil([&] { return host.settled(); }));
    EXPECT_EQ(host.events, (std::vector<std::string>{"refresh", "presented"}));
    EXPECT_EQ(host.surface->frameCache().statistics().fullFrames, 1) << "the skipped frame left nothing to build on";
}

TEST(MetalSurfaceView, ADrawableThatNeverComesTimesOutAndOnlyFails) {
    bool give = false;
    // While give is false no drawable is ever handed out, so the surface has to end the wait by
    // itself; the limit of 3000 ms below bounds how long that may take.
    Host host([&](const MetalDrawable &framebuffer) { return give ? std::optional(framebuffer) : std::nullopt; });
    host.surface->present(host.scene());
    host.surface->present(host.scene(1)); // a refresh is wanted, but a failure serves none
    ASSERT_TRUE(spinUntil([&] { return host.settled(); }, 3000));
    EXPECT_EQ(host.events, (std::vector<std::string>{"failure display drawable timed out"}));
    EXPECT_EQ(freeSlots(), 2);
    give = true;
    host.surface->present(host.scene(1));
    // Checked before the loop runs: a retained texture exists as soon as the new frame is
    // prepared, so the failure did not stop the cache from starting again.
    EXPECT_FALSE(host.surface->frameCache().texture() == nullptr);
    ASSERT_TRUE(spinUntil([&] { return host.settled(); }));
    EXPECT_EQ(host.surface->frameCache().statistics().fullFrames, 1) << "the next frame is drawn in full";
}

TEST(MetalSurfaceView, RetiredSurfacesDoNothing) {
    Host host;
    // Retiring twice has to be harmless, and a later present must neither take a slot nor log an
    // event.
    host.surface->retire();
    host.surface->retire();
    host.surface->present(host.scene());
    EXPECT_FALSE(host.surface->isPresenting());
    EXPECT_TRUE(host.surface->isHidden());
    spinFor(50);
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(freeSlots(), 2);
}

TEST(MetalSurfaceView, HiddenSurfacesHoldNoSlotAndAThirdRetriesAfter16Milliseconds) {
    Host hidden({}, false);
    hidden.surface->present(hidden.scene());
    EXPECT_FALSE(hidden.surface->isPresenting()) << "a window that is not exposed prepares nothing";
    EXPECT_EQ(freeSlots(), 2);

    // Two frames in flight take both slots: their paintGL has not run yet.
    Host first, second, third;
    first.surface->present(first.scene());
    second.surface->present(second.scene());
    EXPECT_EQ(freeSlots(), 0);
    QElapsedTimer clock;
    // Started before the present, so the measured time includes the whole delay of the retry,
    // however soon the timer is set.
    clock.start();
    third.surface->present(third.scene());
    EXPECT_FALSE(third.surface->isPresenting());
    ASSERT_TRUE(spinUntil([&] { return !third.events.empty(); }));
    EXPECT_GE(clock.elapsed(), 16);
    EXPECT_EQ(third.events, (std::vector<std::string>{"refresh"}));
    ASSERT_TRUE(spinUntil([&] { return first.settled() && second.settled(); }));
    EXPECT_EQ(freeSlots(), 2);

    hidden.window.show();
    ASSERT_TRUE(spinUntil([&] { return !hidden.events.empty(); }));
    EXPECT_EQ(hidden.events, (std::vector<std::string>{"refresh"})) << "asked for a frame once exposed";
}

TEST(MetalSurfaceView, ABusySurfaceOutsideAWindowDoesNotRetry) {
    Host first, second, third;
    first.surface->present(first.scene());
    second.surface->present(second.scene());
    third.surface->present(third.scene());
    // Hidden before the loop runs again, so the retry after 16 ms finds no visible window; 60 ms
    // leave it ample time to show up in the log if it did run.
    third.window.hide();
    spinFor(60);
    EXPECT_TRUE(third.events.empty());
    ASSERT_TRUE(spinUntil([&] { return first.settled() && second.settled(); }));
}

TEST(MetalSurfaceView, ShowsTextUprightInItsCells) {
    Host host;
    // 220 is 25 columns of 8 plus the two insets. The surface follows the window's new size
    // through events, and its size is needed for the scene, hence the wait.
    host.window.resize(220, 84);
    ASSERT_TRUE(spinUntil([&] { return host.surface->width() == 220; }));
    std::vector<TerminalCell> cells;
    const std::string text = "Hello, gl";
    // Just row 1 is filled: the nine letters of the text, then empty cells up to column 24. Column
    // 7, the "g", is bold, and the colour changes at column 5.
    for (long column = 0; column < 25; ++column) {
        const std::string letter = column < static_cast<long>(text.size()) ? text.substr(column, 1) : "";
        cells.emplace_back(column, 1, letter, 1, column < 5 ? 0xFFFFFF : 0x80FF80, background,
                           column == 7 ? TerminalCell::bold : 0);
    }
    TerminalFrame frame(TerminalSize(25, 4), std::move(cells), 0, 0, false, 1, foreground, background, false);
    host.surface->present(TerminalRenderScene(std::move(frame), QSizeF(host.surface->size()), 1.0,
                                              TerminalFont::resolve(14, std::nullopt), QSizeF(8, 16), 10, QString(),
                                              true, true));
    ASSERT_TRUE(spinUntil([&] { return host.settled(); }));
    ASSERT_EQ(host.events, std::vector<std::string>{"presented"});
    // The window's pixels as the X server has them.
    const QImage shown = host.window.windowHandle()->screen()->grabWindow(host.window.winId()).toImage();
    vesk::testing::keepScreenshot(host.window, "metal-surface-text");
    // Ink inside the cell of "H" (column 0, row 1), none in an empty cell or between the rows.
    const auto inked = [&](QRect cell) {
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                if ((shown.pixel(x, y) & 0xFFFFFF) != background) return true;
            }
        }
        return false;
    };
    // Row 1 starts at y = 10 + 16 = 26. Drawn upside down in the window of 84, the text would land
    // at y = 42, in row 2, and this cell would be blank.
    EXPECT_TRUE(inked(QRect(10, 26, 8, 16)));
    // Column 12 starts at x = 106, well past the last letter in column 8.
    EXPECT_FALSE(inked(QRect(10 + 12 * 8, 26, 8, 16)));
    // Covers y = 10 to 24, one line less than row 0, which ends at 25.
    EXPECT_FALSE(inked(QRect(10, 10, 100, 15))) << "row 0 is empty";
}
