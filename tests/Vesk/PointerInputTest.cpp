// Mouse gestures to the program or to local selection, the selection pointer's cell and
// position, drag autoscroll and the wheel's steps and carried fractions.

#include <gtest/gtest.h>

#include "InputTestHost.h"
#include "Vesk/TerminalPointerInput.h"

namespace vesk::test {
namespace {

using Action = TerminalMouse::Action;
using Button = TerminalMouse::Button;
using Phase = TerminalPointer::Phase;

// Modifier bits, which an event may combine; option is the one that asks for a rectangular
// selection.
constexpr std::uint16_t shift = 1, option = 4;

// The centre of a cell of the 9 x 20 point grid.
TerminalMouseEvent at(double column, double row, std::uint16_t modifiers = 0) {
    // The grid starts at (10, 10), so at(2, 1) is (10 + 2.5 * 9, 10 + 1.5 * 20) = (32.5, 40). The
    // time is fixed at 1.0, so events made here do not differ in time.
    return {QPointF(10 + (column + 0.5) * 9, 10 + (row + 0.5) * 20), modifiers, 1.0};
}

// The input object works on the host, and what it sends ends up in the recording engine: mice for
// reports to the program, pointers for local selection, scrolls for lines scrolled. Members are
// initialised in the order declared, so the host has to stay first.
class PointerInputTest : public ::testing::Test {
protected:
    InputTestHost host;
    TerminalPointerInput input{host};
    RecordingEngine &engine = *host.engine;
};

// The press alone decides where a gesture goes. Shift is held only for the press here, yet the
// drag and release stay local although the program tracks the mouse. The view is invalidated once
// for each of the three events.
TEST_F(PointerInputTest, ShiftSelectsLocallyUnderTrackingUntilTheRelease) {
    engine.tracking = true;
    input.press(Button::left, at(2, 1, shift));
    input.drag(Button::left, at(4, 1));
    input.release(Button::left, at(4, 1));
    EXPECT_TRUE(engine.mice.empty());
    ASSERT_EQ(engine.pointers.size(), 3u);
    EXPECT_EQ(engine.pointers[0].phase, Phase::press);
    EXPECT_EQ(engine.pointers[2].phase, Phase::release);
    EXPECT_EQ(host.invalidations, 3);
}

// The reverse case: shift added after a reported press does not divert the gesture, so the program
// gets the release that belongs to its press.
TEST_F(PointerInputTest, AReportedPressKeepsItsDragsAndRelease) {
    engine.tracking = true;
    input.press(Button::left, at(2, 1));
    input.drag(Button::left, at(3, 1, shift));
    input.release(Button::left, at(3, 1, shift));
    EXPECT_TRUE(engine.pointers.empty());
    ASSERT_EQ(engine.mice.size(), 3u);
    EXPECT_EQ(engine.mice[0].action, Action::press);
    EXPECT_TRUE(engine.mice[1].anyButtonPressed);
    EXPECT_EQ(engine.mice[1].action, Action::motion);
    EXPECT_EQ(engine.mice[2].action, Action::release);
    EXPECT_EQ(input.lastMousePosition(), at(3, 1).position);
}

TEST_F(PointerInputTest, MouseReportsAreInDevicePixelsWithinTheGrid) {
    // 27 and 40 points into the grid become 54 and 80 pixels at a scale of 2, and the 9 x 20 cell
    // becomes 18 x 40.
    const TerminalMouse inside = input.makeMouse(Action::press, Button::left, 2, QPointF(10 + 27, 10 + 40));
    EXPECT_EQ(inside.x, 54);
    EXPECT_EQ(inside.y, 80);
    EXPECT_EQ(inside.cellWidth, 18u);
    EXPECT_EQ(inside.cellHeight, 40u);
    EXPECT_EQ(inside.size, TerminalSize(80, 24));
    // Both coordinates are held inside the grid: left of it gives 0, and far below gives the last
    // pixel of 24 rows of 40, which is 959.
    const TerminalMouse outside = input.makeMouse(Action::motion, Button::none, 0, QPointF(-50, 5000));
    EXPECT_EQ(outside.x, 0);
    EXPECT_EQ(outside.y, 40 * 24 - 1);
    // Without a grid size the report falls back to one cell, not to an empty size.
    host.gridSize.reset();
    EXPECT_EQ(input.makeMouse(Action::motion, Button::none, 0, QPointF(500, 500)).size, TerminalSize(1, 1));
}

// Selection uses its own scale of 100 units to a cell, whatever the font: 4.5 cells across is 450
// and 1.5 down is 150. Past the right edge the column stops at 79 while x runs on to 8500; y stops
// at 24 * 100 - 1 = 2399. To the left and above, the position is held at 0.
TEST_F(PointerInputTest, SelectionPointerClampsItsCellButNotItsPositionAcross) {
    struct Case {
        const char *name;
        QPointF point;
        long column, row;
        double x, y;
    } cases[] = {
        {"inside", QPointF(10 + 4.5 * 9, 10 + 1.5 * 20), 4, 1, 450, 150},
        {"left of and above the grid", QPointF(2, 3), 0, 0, 0, 0},
        {"beyond the last column", QPointF(10 + 85 * 9, 10 + 30 * 20), 79, 23, 8500, 2399},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalPointer step = input.makePointer({c.point, option, 2.5}, Phase::drag);
        EXPECT_EQ(step.column, c.column);
        EXPECT_EQ(step.row, c.row);
        EXPECT_DOUBLE_EQ(step.x, c.x);
        EXPECT_DOUBLE_EQ(step.y, c.y);
        EXPECT_TRUE(step.rectangle);
        // The event's time is multiplied by 1,000,000,000, so 2.5 becomes 2,500,000,000.
        EXPECT_EQ(step.time, 2'500'000'000u);
        EXPECT_EQ(step.repeatInterval, 400'000'000u);
        EXPECT_EQ(step.columns, 80u);
        EXPECT_EQ(step.cellWidth, 100u);
        EXPECT_EQ(step.screenHeight, 2400u);
    }
}

TEST_F(PointerInputTest, AltDragSelectsARectangle) {
    input.press(Button::left, at(1, 1, option));
    input.drag(Button::left, at(5, 3, option));
    ASSERT_EQ(engine.pointers.size(), 2u);
    EXPECT_TRUE(engine.pointers[1].rectangle);
}

// The text begins at y 10, so 4 is above it and scrolls one line back, again when the same point
// is repeated. 300 is inside and scrolls nothing, and 595 is below and scrolls one line forward,
// however far out it is.
TEST_F(PointerInputTest, DraggingOutsideTheTextScrollsOneLinePerEvent) {
    input.press(Button::left, at(1, 1));
    input.drag(Button::left, {QPointF(40, 4), 0, 1});
    input.drag(Button::left, {QPointF(40, 4), 0, 1});
    input.drag(Button::left, {QPointF(40, 300), 0, 1});
    input.drag(Button::left, {QPointF(40, 595), 0, 1});
    EXPECT_EQ(engine.scrolls, (std::vector<long>{-1, -1, 1}));
}

TEST_F(PointerInputTest, OnlyTheMiddleButtonAndTheLeftActLocally) {
    int middlePastes = 0, selectionEnds = 0;
    input.onLocalMiddlePress = [&] { ++middlePastes; };
    input.onLocalSelectionEnd = [&] { ++selectionEnds; };
    input.press(Button::right, at(1, 1));
    input.release(Button::right, at(1, 1));
    input.press(Button::middle, at(1, 1));
    input.press(Button::left, at(1, 1));
    input.release(Button::left, at(1, 1));
    EXPECT_EQ(middlePastes, 1);
    EXPECT_EQ(selectionEnds, 1);
    engine.tracking = true;
    input.press(Button::middle, at(1, 1));
    EXPECT_EQ(middlePastes, 1);
    // The two pointers are the left press and release; the right button and both middle presses
    // added none.
    EXPECT_EQ(engine.pointers.size(), 2u);
}

// 2000 points over a row height of 20 are 100 steps, of which 32 are reported and 68 kept. The
// remainder is held in steps, so a later event counted in lines can be added to it directly.
TEST_F(PointerInputTest, AFlickReportsAtMost32StepsAndCarriesTheRest) {
    engine.tracking = true;
    input.scrollWheel({at(1, 1).position, 0, 0, 100 * 20, true});
    ASSERT_EQ(engine.mice.size(), 32u);
    EXPECT_EQ(engine.mice[0].button, Button::wheelUp);
    EXPECT_EQ(engine.mice[0].action, Action::press);
    EXPECT_DOUBLE_EQ(input.scrollRemainder(), 68);
    engine.mice.clear();
    input.scrollWheel({at(1, 1).position, 0, -2.5, -70, false});
    // 68 - 70 = -2 down; horizontal -2.5 gives two steps right, 0.5 carried.
    ASSERT_EQ(engine.mice.size(), 4u);
    EXPECT_EQ(engine.mice[0].button, Button::wheelDown);
    EXPECT_EQ(engine.mice[2].button, Button::wheelRight);
    EXPECT_DOUBLE_EQ(input.horizontalScrollRemainder(), -0.5);
    EXPECT_TRUE(engine.scrolls.empty());
}

// 10 points are half of a 20-point row, so the first event scrolls nothing and the second
// completes a line. A positive delta scrolls back, hence -1. The sideways 30 points are not
// reported while the program does not track the mouse, and assistive state is cleared even when no
// line moves.
TEST_F(PointerInputTest, SmallPreciseDeltasAccumulateIntoLines) {
    input.scrollWheel({at(1, 1).position, 0, 30, 10, true});
    EXPECT_TRUE(engine.scrolls.empty());
    input.scrollWheel({at(1, 1).position, shift, 30, 10, true});
    EXPECT_EQ(engine.scrolls, (std::vector<long>{-1}));
    input.scrollWheel({at(1, 1).position, 0, 0, -3, false});
    EXPECT_EQ(engine.scrolls, (std::vector<long>{-1, 3}));
    EXPECT_TRUE(engine.mice.empty());
    EXPECT_EQ(host.assistiveClears, 3);
}

// The last field multiplies local scrolling only: one notch is three lines, but a single report
// once the program tracks the mouse.
TEST_F(PointerInputTest, AWheelNotchIsOneReportButScrollsTheDesktopsLines) {
    TerminalWheelEvent notch{at(1, 1).position, 0, 0, 1, false, 3};
    input.scrollWheel(notch);
    EXPECT_EQ(engine.scrolls, (std::vector<long>{-3}));
    engine.tracking = true;
    notch.deltaY = -1;
    input.scrollWheel(notch);
    ASSERT_EQ(engine.mice.size(), 1u);
    EXPECT_EQ(engine.mice[0].button, Button::wheelDown);
    EXPECT_DOUBLE_EQ(input.scrollRemainder(), 0);
}

TEST_F(PointerInputTest, FocusLossReleasesReportedButtonsWhereTheyWereLast) {
    engine.tracking = true;
    input.press(Button::left, at(2, 2));
    input.drag(Button::left, at(6, 2));
    input.press(Button::right, at(6, 2, shift)); // local: owes nothing
    // Drops the press and drag, so that what is recorded next is owed to the release call alone.
    engine.mice.clear();
    input.releaseForwardedButtons();
    ASSERT_EQ(engine.mice.size(), 1u);
    EXPECT_EQ(engine.mice[0].action, Action::release);
    EXPECT_EQ(engine.mice[0].button, Button::left);
    // The release is reported at the last drag, not at the press: the centre of column 6 is 6.5 *
    // 9 = 58.5 points, or 117 pixels.
    EXPECT_EQ(engine.mice[0].x, float((6.5 * 9) * 2));
    EXPECT_FALSE(input.mouseRouting().anyForwardedButton());
    // The real release may still arrive later and must not be reported twice.
    input.release(Button::left, at(6, 2));
    EXPECT_EQ(engine.mice.size(), 1u);
}

} // namespace
} // namespace vesk::test
