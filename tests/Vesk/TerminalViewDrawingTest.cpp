// The terminal view's draw: native frames through the image checker, blinking, renderer choice,
// GPU fallback and retry, and display sleep.

#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

#include <cmath>

#include "support/qt/ViewFixture.h"

namespace vesk {
namespace {

using test::pump;
using test::ScopedEnvironment;

// The part after the second colon has to match the text that useFailingFactory() throws, because
// the view appends the error's own message to its line.
const std::string unavailableLine =
    "Vesk switched to native rendering: OpenGL renderer unavailable: no OpenGL device or queue";

// Every test here starts on a grid of exactly 60 by 8 cells, and the hand-computed positions below
// rely on it. If the ASSERT in SetUp() fails, gtest skips the test body, so no frame is compared
// on a wrong grid.
class TerminalViewFrames : public test::ViewFixture {
protected:
    void SetUp() override {
        makeView();
        sizeForGrid(60, 8);
        ASSERT_EQ(view().previousSize(), TerminalSize(60, 8));
    }
};

struct FrameCase {
    const char *name;
    std::string bytes;
};

TEST_F(TerminalViewFrames, NativeDrawingShowsTheFrame) {
    std::string styles;
    // No two colours repeat: red comes round again after 200 steps, but by then green has dropped
    // by 66 or 67.
    for (int i = 0; i < 600; ++i) { // more styles than the attribute cache holds
        // For i = 599 this gives 239;56;94 and the letter B. The bold switch follows the letter,
        // so it styles the next one: i = 0 turns bold on for i = 1, which turns it off again after
        // itself.
        styles += "\x1b[38;2;" + std::to_string(40 + i % 200) + ";" + std::to_string(255 - i / 3) + ";" +
                  std::to_string(90 + i % 7) + "m" + char('A' + i % 26) + (i % 3 == 0 ? "\x1b[1m" : "\x1b[22m");
    }
    // The cursor cases use the steady shapes, so the blink phase cannot change their result. The
    // decorations end with two underlined spaces, where the line has to appear although there is
    // no glyph.
    const FrameCase cases[] = {
        {"colours", "\x1b[31mred\x1b[0m \x1b[42;30mgreen\x1b[0m \x1b[38;2;255;200;0;48;2;0;0;128mtrue\x1b[0m plain"},
        {"wide and invisible", "\xe6\xbc\xa2x \x1b[8msecret\x1b[0m shown \xe2\x82\xac"},
        {"faint", "\x1b[2mfaint\x1b[0m bright"},
        {"bold italic", "\x1b[1mbold\x1b[3mboth\x1b[0m \x1b[3mitalic\x1b[0m"},
        {"decorations", "\x1b[4mund\x1b[0m \x1b[9mstr\x1b[0m \x1b[53mover\x1b[0m \x1b[4:3mcurly\x1b[4:2mdouble\x1b[0m \x1b[4m  \x1b[0m"},
        {"steady block cursor", "\x1b[2 qblock"},
        {"steady bar cursor", "\x1b[6 qbar"},
        {"steady underline cursor", "\x1b[4 qunder"},
        {"600 styles", styles},
    };
    for (const FrameCase &c : cases) {
        // The cases share one view, so each starts from a reset pen, a cleared screen, a homed
        // cursor and the default cursor style. The pen is reset before the clear because erased
        // cells can take the current background colour.
        feed("\x1b[0m\x1b[2J\x1b[H\x1b[0 q" + c.bytes);
        // Comparing with an empty list, rather than testing a count, makes gtest print the
        // mismatches when a case fails.
        EXPECT_EQ(drawnMismatches(), std::vector<std::string>{}) << c.name;
    }
}

// Draws the same content twice, the second time with the engine's reverseCells set, and asks for
// identical pixels. This catches drawing where a later cell's background covers part of a
// neighbour, as could happen beside the wide character or the coloured runs.
TEST_F(TerminalViewFrames, CellsInAnyOrderDrawTheSame) {
    // (Joined scripts stay out: their runs are built from cells in order.)
    feed("\x1b[31;44mred on blue\x1b[0m \x1b[4mund\x1b[0m\r\n\x1b[42m \xe6\xbc\xa2 \x1b[7mWgj\x1b[0mend");
    const QImage inOrder = grab();
    engine->reverseCells = true;
    // Setting the engine's flag feeds no output, so the view has to be told to draw again.
    view().setNeedsDisplay(true);
    const QImage reversed = grab();
    EXPECT_EQ(test::compareFrameWithImage(reversed, engine->inner().frame(), layout(reversed)), std::vector<std::string>{});
    // This must be fatal, as the loop below reads inOrder with the bounds of reversed.
    ASSERT_EQ(reversed.size(), inOrder.size());
    int different = 0;
    for (int y = 0; y < reversed.height(); ++y) {
        // The comparison adds 0 or 1 to the count, so a bad frame gives one failure with a total
        // instead of thousands of messages.
        for (int x = 0; x < reversed.width(); ++x) different += reversed.pixel(x, y) != inOrder.pixel(x, y);
    }
    EXPECT_EQ(different, 0);
}

// The view writes its pixels in place when the target is a plain image painted one rectangle at
// a time, and through a strip otherwise: a two-rectangle region, an offset into the target and
// a premultiplied target must all show the same pixels as the plain case.
TEST_F(TerminalViewFrames, InPlaceAndStripDrawingAgree) {
    // The content mixes what could differ between the two ways of drawing: coloured backgrounds,
    // curly and struck lines, a wide character, joined Arabic letters, faint text, inverse and
    // bold italic.
    feed("\x1b[31;44mred on blue\x1b[0m \x1b[4:3mcurly\x1b[0m \xe6\xbc\xa2 \xd8\xa8\xd8\xaa\xd8\xab \x1b[2mfaint\x1b[0m\r\n"
         "\x1b[42;30m green \x1b[7mWgj\x1b[0m \x1b[9mstruck\x1b[0m\r\n\x1b[1;3mbold italic\x1b[0m");
    const QRect all = view().rect();
    const double ratio = view().devicePixelRatioF();
    // Draws the view into a fresh image. The image grows by the offset so that the shifted view
    // still fits, and the grey fill makes an unpainted pixel show up as a difference. The view is
    // marked for display before each render so that no case depends on the one before.
    const auto render = [&](QImage::Format format, QPoint at, const QRegion &region) {
        QImage image((all.size() + QSize(at.x(), at.y())) * ratio, format);
        image.setDevicePixelRatio(ratio);
        image.fill(0xFF7F7F7F);
        view().setNeedsDisplay(true);
        view().render(&image, at, region, QWidget::DrawWindowBackground);
        return image;
    };
    // The reference: a plain image, no offset and one rectangle. The other cases are compared with
    // it pixel by pixel.
    const QImage plain = render(QImage::Format_RGB32, {}, QRegion(all));
    // Two rectangles, cut through the middle of a row of cells and of a cell.
    const QRect top(0, 0, all.width(), int(10 + 1.5 * view().cellHeight()));
    // Starts on the row of pixels right under the first rectangle and is narrower, so the two
    // never overlap and cannot merge into one. With the inset of 10, 4.5 cells end halfway through
    // the fifth column, and the 1.5 cells above end halfway through the second row.
    const QRect left(0, top.bottom() + 1, int(10 + 4.5 * view().cellWidth()), all.height() - top.height());
    // Offset and region are kept beside the image because the comparison needs both to find the
    // matching pixels.
    const struct {
        const char *name;
        QImage image;
        QPoint at;
        QRegion region;
    } cases[] = {
        {"two rectangles", render(QImage::Format_RGB32, {}, QRegion(top) + left), {}, QRegion(top) + left},
        {"offset", render(QImage::Format_RGB32, {7, 3}, QRegion(all)), {7, 3}, QRegion(all)},
        {"premultiplied", render(QImage::Format_ARGB32_Premultiplied, {}, QRegion(all)), {}, QRegion(all)},
    };
    for (const auto &c : cases) {
        int different = 0, compared = 0;
        // Pixels outside the region keep the grey fill, so just the painted parts are compared.
        for (const QRect &part : c.region) {
            // The region is in logical units and the images are indexed in device pixels: at a
            // ratio of 2, a part 10 wide covers 20 pixels.
            const QRect pixels(part.topLeft() * ratio, part.size() * ratio);
            for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
                for (int x = pixels.left(); x <= pixels.right(); ++x) {
                    // The offset moves the lookup in the case's image alone: at ratio 1 with
                    // offset (7, 3), its pixel (7, 3) is held against (0, 0) of the reference.
                    // Alpha is forced to opaque so that the formats differ in nothing but colour.
                    different += (c.image.pixel(QPoint(x, y) + c.at * ratio) | 0xFF000000) != plain.pixel(x, y);
                    ++compared;
                }
            }
        }
        // Without this, an empty region would pass with zero differences.
        EXPECT_GT(compared, 0) << c.name;
        EXPECT_EQ(different, 0) << c.name;
    }
}

// Checks a selected frame with the image checker, then probes one underline by hand. Both words
// have their own colours or attributes, which the selection has to override.
TEST_F(TerminalViewFrames, SelectionIsWhiteOnBlue) {
    feed("\x1b[31;43mselected\x1b[0m \x1b[4;2munder\x1b[0m");
    engine->selectAll();
    view().setNeedsDisplay(true);
    const QImage image = grab();
    EXPECT_EQ(test::compareFrameWithImage(image, engine->inner().frame(), layout(image)), std::vector<std::string>{});
    // The underline of a faint selected cell is white at 0.55 over the selection colour.
    const double s = image.devicePixelRatio();
    const double cw = view().cellWidth(), ch = view().cellHeight();
    bool whiteish = false;
    // Column 9 is the u of "under", after eight letters and a space, so 9.5 cells is its middle.
    // The scan covers the lower half of the first row, where the underline lies, without fixing
    // its exact height.
    for (int y = int((10 + ch / 2) * s); y < int((10 + ch) * s); ++y) {
        const QColor c = image.pixelColor(int((10 + 9.5 * cw) * s), y);
        // The lower bounds demand a colour much lighter than the selection, and red below 240
        // rules out pure white, so an underline drawn at full strength does not count.
        whiteish = whiteish || (c.red() > 150 && c.green() > 170 && c.blue() > 190 && c.red() < 240);
    }
    EXPECT_TRUE(whiteish);
}

TEST_F(TerminalViewFrames, MarkedTextReachesPastTheGrid) {
    // Cursor addressing counts from 1, so x lands in zero-based column 57 and leaves the cursor in
    // 58. Two of the five marked letters fit in the grid and three run past its edge.
    feed("\x1b[1;58Hx"); // the cursor at column 58 of 60
    TerminalViewTestAccess::setMarked(view(), "abcde");
    view().setNeedsDisplay(true);
    // The marked text is never fed to the engine, so the checker has to be told the text and the
    // background to expect.
    test::FrameLayout marked{0, 0};
    marked.marked = "abcde";
    marked.markedBackground = view().palette().color(QPalette::Base);
    EXPECT_EQ(drawnMismatches(&marked), std::vector<std::string>{});
}

TEST_F(TerminalViewFrames, TheHiddenBlinkPhaseHidesOnlyBlinkingText) {
    // The steady cursor leaves the blinking word as the one reason for a blink timer.
    feed("\x1b[2 q\x1b[5;44mblink\x1b[0m steady");
    grab();
    // The first draw is what arms the toggle, half a second ahead on the scheduler that the test
    // moves by hand.
    ASSERT_EQ(scheduler->pendingDelays(), std::vector<double>{0.5});
    scheduler->advance(0.5);
    ASSERT_FALSE(view().blinkVisible());
    ASSERT_TRUE(view().needsDisplay());
    // Taken after the toggle and before the draw, so the comparison below shows whether redrawing
    // the other phase asked the engine for a new frame.
    const int frames = engine->frameCount;
    EXPECT_EQ(drawnMismatches(), std::vector<std::string>{}); // the checker knows the phase
    EXPECT_EQ(engine->frameCount, frames);                           // the snapshot was reused
    EXPECT_EQ(scheduler->pendingCount(), 1u);                   // and the next toggle armed
    scheduler->advance(0.5);
    EXPECT_TRUE(view().blinkVisible());
}

class TerminalViewBlink : public test::ViewFixture {};

// Walks one view through the conditions for blinking. The pending count is read after a grab()
// each time, since it is the draw that arms or drops the timer.
TEST_F(TerminalViewBlink, RunsOnlyForAFocusedPresentedView) {
    TerminalView &view = makeView();
    feed("\x1b[1 q"); // a blinking block cursor, no blinking cells
    ASSERT_TRUE(view.isFirstResponder());
    grab();
    EXPECT_EQ(scheduler->pendingCount(), 1u);
    scheduler->advance(0.5);
    EXPECT_FALSE(view.blinkVisible());

    // No application state signal is sent here, so this covers the state as seen at the next draw.
    // The signal has its own test below.
    active = false; // the application went to the background: the blink resets
    grab();
    EXPECT_TRUE(view.blinkVisible());
    EXPECT_EQ(scheduler->pendingCount(), 0u);

    active = true;
    // The button exists just to take the focus away; as a child of the window it is deleted with
    // it.
    auto *other = new QPushButton(&window());
    other->show();
    other->setFocus();
    ASSERT_FALSE(view.isFirstResponder());
    grab();
    EXPECT_EQ(scheduler->pendingCount(), 0u); // an unfocused view's cursor does not blink
    feed("\x1b[5mB"); // but blinking text does
    grab();
    EXPECT_EQ(scheduler->pendingCount(), 1u);
    // The screen is cleared first because the visible blinking B from the step before would keep
    // the timer running.
    feed("\x1b[2J\x1b[5;8mB"); // blinking and invisible keeps nothing running
    grab();
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

// Starts from the hidden phase, so the test shows both that the draw brings the cursor back and
// that it arms no further toggle while text is marked.
TEST_F(TerminalViewBlink, MarkedTextHoldsTheCursorSteady) {
    TerminalView &view = makeView();
    feed("\x1b[1 q");
    grab();
    scheduler->advance(0.5);
    ASSERT_FALSE(view.blinkVisible());
    TerminalViewTestAccess::setMarked(view, "ka");
    view.setNeedsDisplay(true);
    grab();
    EXPECT_TRUE(view.blinkVisible());
    EXPECT_EQ(scheduler->pendingCount(), 0u);
}

TEST_F(TerminalViewBlink, ApplicationActivationResetsTheBlink) {
    TerminalView &view = makeView();
    feed("\x1b[1 q");
    grab();
    scheduler->advance(0.5);
    ASSERT_FALSE(view.blinkVisible());
    // The signal is emitted by hand and no grab() follows, so the reset and the request to redraw
    // must come from the view's handler and not from a draw.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(view.blinkVisible());
    EXPECT_TRUE(view.needsDisplay());
}

// A value in VESK_RENDERER beats the profile, and an unset variable leaves the choice to it. The
// match is exact: "Metal" gives native drawing even though the profile asks for metal.
TEST(TerminalViewRenderer, EnvironmentOverridesTheProfile) {
    struct Case {
        std::optional<std::string> environment;
        TerminalRendererPreference profile;
        bool useMetal;
    };
    const Case cases[] = {
        {std::nullopt, TerminalRendererPreference::metal, true},
        {std::nullopt, TerminalRendererPreference::native, false},
        {"metal", TerminalRendererPreference::native, true},
        {"Metal", TerminalRendererPreference::metal, false},
        {"", TerminalRendererPreference::metal, false},
        {"native", TerminalRendererPreference::metal, false},
    };
    test::TempDir dir;
    auto store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
    NotificationCenter workspace;
    auto session = std::make_shared<TerminalSession>(TerminalSize(10, 5));
    for (const Case &c : cases) {
        // Set before the view is built and kept for the whole pass, so the variable holds both in
        // the constructor and when useMetal() is asked.
        ScopedEnvironment environment("VESK_RENDERER", c.environment);
        TerminalProfile profile = TerminalProfile::builtInDefault();
        profile.renderer = c.profile;
        TerminalView view(session, profile, store, workspace);
        EXPECT_EQ(view.useMetal(), c.useMetal) << c.environment.value_or("(unset)");
    }
}

// A GPU surface that paints itself magenta and fails when told to.
class FakeSurface final : public QWidget, public TerminalSurface {
public:
    explicit FakeSurface(QWidget *parent) : QWidget(parent) {}
    QWidget *widget() override { return this; }
    // The scene is stored before the throw, so a failed present is recorded too.
    void present(const TerminalRenderScene &scene) override {
        scenes.push_back(scene);
        if (failPresent) throw TerminalRenderError::invalid("GPU execution");
    }
    // Sets a flag and deletes nothing, which lets tests look at a retired surface until the
    // deferred delete runs.
    void retire() override { retired = true; }
    // The fixture's text asks for no magenta, so one pixel tells whether the surface or the view
    // painted.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::magenta); }

    std::vector<TerminalRenderScene> scenes;
    bool failPresent = false;
    bool retired = false;
};

// Tests here drive the path from a GPU failure to native drawing and back. A draw asks the factory
// for a surface, the factory or the surface fails on demand, and the scheduler holds the retry,
// which the tests release by advancing time.
class TerminalViewRecovery : public test::ViewFixture {
protected:
    void SetUp() override {
        active = false; // no blink tasks among the retries
        makeView();
        sizeForGrid(30, 5);
        feed("recovery \x1b[32mgreen");
    }
    // Counts the call before throwing, so factoryCalls is the number of attempts and not of
    // surfaces.
    void useFailingFactory() {
        view().setSurfaceFactory([this](QWidget *, const QRect &) -> TerminalSurface * {
            ++factoryCalls;
            throw TerminalRenderError::unavailable("no OpenGL device or queue");
        });
    }
    // The new surface belongs to its parent widget. failNextPresent is read once, at creation, so
    // a test must set it before the draw that makes the surface.
    void useFakeFactory() {
        view().setSurfaceFactory([this](QWidget *parent, const QRect &) -> TerminalSurface * {
            ++factoryCalls;
            surface = new FakeSurface(parent);
            surface->failPresent = failNextPresent;
            return surface;
        });
    }
    // Qt holds deleteLater() back until control returns to an event loop, so the tests deliver
    // those events themselves.
    static void deleteLaterNow() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // As a member it is in place before SetUp() builds the view. Tests override it with a narrower
    // scope of their own.
    ScopedEnvironment renderer{"VESK_RENDERER", std::nullopt}; // the profile's "metal"
    int factoryCalls = 0;
    // Becomes null when the widget is deleted, which is how the tests see that a retired surface
    // is really gone.
    QPointer<FakeSurface> surface;
    bool failNextPresent = false;
};

// Four attempts in all: the first draw and one after each of the three delays, each delay four
// times the one before. A failed attempt still leaves a correct native frame from the same draw.
TEST_F(TerminalViewRecovery, AnUnavailableGPUFallsBackAndRetriesThenStaysNative) {
    useFailingFactory();
    EXPECT_EQ(drawnMismatches(), std::vector<std::string>{}); // the same draw, natively
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_EQ(console, std::vector<std::string>{unavailableLine});
    for (const double delay : {0.25, 1.0, 4.0}) {
        ASSERT_EQ(scheduler->pendingDelays(), std::vector<double>{delay});
        const int calls = factoryCalls;
        grab(); // before the retry time: native without asking
        EXPECT_EQ(factoryCalls, calls);
        scheduler->advance(delay);
        EXPECT_TRUE(view().needsDisplay());
        EXPECT_EQ(drawnMismatches(), std::vector<std::string>{});
        EXPECT_EQ(factoryCalls, calls + 1);
    }
    EXPECT_EQ(scheduler->pendingCount(), 0u); // the fourth failure is final
    // Moves far past the longest delay to show that no late retry appears.
    scheduler->advance(100);
    grab();
    EXPECT_EQ(factoryCalls, 4);
    EXPECT_EQ(view().rendererRecovery().failureCount(), 4);
    view().adjustFontSize(1); // a font change gives the GPU a fresh chance
    grab();
    EXPECT_EQ(factoryCalls, 5);
}

TEST_F(TerminalViewRecovery, OutsideAWindowOrWithNativeChosenNoSurfaceIsMade) {
    useFailingFactory();
    {
        // Limited to the inner scope, so that the second half runs with metal chosen again and the
        // hidden window is the sole reason for making no surface.
        ScopedEnvironment native("VESK_RENDERER", "native");
        grab();
    }
    window().hide();
    grab();
    EXPECT_EQ(factoryCalls, 0);
}

TEST_F(TerminalViewRecovery, APresentingSurfaceDrawsInsteadOfTheView) {
    useFakeFactory();
    const QImage image = grab();
    ASSERT_TRUE(surface);
    ASSERT_EQ(surface->scenes.size(), 1u);
    // This refers into the surface's vector, which a later present can reallocate, so it is used
    // only before the next grab().
    const TerminalRenderScene &scene = surface->scenes[0];
    EXPECT_EQ(scene.inset(), 10);
    EXPECT_EQ(scene.cellSize(), QSizeF(view().cellWidth(), view().cellHeight()));
    EXPECT_EQ(scene.size(), QSizeF(view().size()));
    EXPECT_EQ(scene.scale(), view().devicePixelRatioF());
    EXPECT_EQ(scene.font(), view().font());
    EXPECT_TRUE(scene.blinkVisible());
    EXPECT_TRUE(scene.focused());
    EXPECT_EQ(scene.frame().text(), engine->inner().frame().text());
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::magenta));

    // The fake does not report success by itself, so the test makes the call that tells the view a
    // frame was shown.
    surface->onPresented();
    EXPECT_EQ(view().rendererRecovery().backend(), RendererRecovery::Backend::metal);
    EXPECT_TRUE(console.empty());
    {
        ScopedEnvironment native("VESK_RENDERER", "native"); // native chosen: the surface hides
        grab();
        EXPECT_TRUE(surface->isHidden());
    }
    grab();
    EXPECT_FALSE(surface->isHidden());
    // Hiding and showing kept the same surface; a second factory call would mean it had been
    // rebuilt.
    EXPECT_EQ(factoryCalls, 1);
}

// Here the surface is created but its first present throws in the middle of a draw. That draw must
// still end with the right native frame, and the surface must be detached before it is deleted.
TEST_F(TerminalViewRecovery, AFailedPresentDrawsTheSameFrameNatively) {
    failNextPresent = true;
    useFakeFactory();
    EXPECT_EQ(drawnMismatches(), std::vector<std::string>{});
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0], "Vesk switched to native rendering: OpenGL rendering failed: GPU execution");
    ASSERT_TRUE(surface);
    // The object can still be read because its deletion is deferred until deleteLaterNow().
    EXPECT_TRUE(surface->retired);
    EXPECT_EQ(surface->parentWidget(), nullptr);
    EXPECT_EQ(view().metalSurface(), nullptr);
    deleteLaterNow();
    EXPECT_FALSE(surface);
}

TEST_F(TerminalViewRecovery, ALaterFailureRetiresTheSurfaceFromItsOwnCallback) {
    useFakeFactory();
    grab();
    ASSERT_TRUE(surface);
    // The plain pointer stays usable up to deleteLaterNow(), so nothing may use it after that
    // call.
    FakeSurface *failing = surface;
    scheduler->setUptime(100);
    failing->onFailure(TerminalRenderError::invalid("GPU execution"));
    EXPECT_TRUE(failing->retired);          // still alive inside its own callback
    EXPECT_EQ(view().metalSurface(), nullptr);
    EXPECT_EQ(scheduler->pendingDelays(), std::vector<double>{0.25});
    failing->onFailure(TerminalRenderError::invalid("GPU execution")); // no longer the view's: ignored
    EXPECT_EQ(view().rendererRecovery().failureCount(), 1);
    deleteLaterNow();
    EXPECT_FALSE(surface);

    // The retry was due at 100.25, so at 100.1 it is still waiting. The second failure moves to
    // the next delay, and the list shows one entry of 1.0 rather than two retries.
    scheduler->setUptime(100.1); // a new failure while a retry is pending replaces it
    view().rendererFailed(TerminalRenderError::invalid("GPU execution"));
    EXPECT_EQ(scheduler->pendingDelays(), std::vector<double>{1.0});
}

TEST_F(TerminalViewRecovery, NoFrameIsTakenWhileTheDisplaysSleep) {
    useFakeFactory();
    grab();
    ASSERT_TRUE(surface);
    workspace.post(WorkspaceNotification::screensDidSleep, nullptr);
    EXPECT_EQ(console, std::vector<std::string>{"Vesk display presentation suspended"});
    EXPECT_EQ(view().metalSurface(), nullptr); // no surface while asleep
    // Read after the displays went to sleep, so the snapshot taken by the first grab() is not
    // counted.
    const int frames = engine->frameCount;
    feed("\r\nwhile asleep");
    grab();
    EXPECT_EQ(engine->frameCount, frames);

    workspace.post(WorkspaceNotification::screensDidWake, nullptr);
    grab();
    // Everything fed during the sleep is collected by one snapshot at the first draw after waking.
    EXPECT_EQ(engine->frameCount, frames + 1);
    ASSERT_TRUE(surface);
    // The last scene belongs to the surface made after the wake and must hold the text that
    // arrived in between.
    EXPECT_NE(surface->scenes.back().frame().text().find("while asleep"), std::string::npos);
    surface->onPresented();
    surface->onPresented(); // the wake line is written once
    EXPECT_EQ(console.back(), "Vesk OpenGL presentation restored after display wake");
    EXPECT_EQ(console.size(), 2u);
}

} // namespace
} // namespace vesk
