/*
 * Turns mouse and wheel events into either reports for the running program or local selection and
 * scrolling. Button events go through reportMouse() first, where the mouse routing decides; what
 * it declines drives the engine's pointer for the left button, or a callback for a middle press.
 * Wheel events bypass the routing and check directly that the session runs, tracking is on and
 * shift is up. Fractions of a wheel step wait in the two remainders for the next event.
 */
#include "Vesk/TerminalPointerInput.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

#include "Vesk/TerminalInputHost.h"

namespace vesk {

namespace {
using Action = TerminalMouse::Action;
using Button = TerminalMouse::Button;
using Phase = TerminalPointer::Phase;

// Bits of TerminalMouseEvent::modifiers. Shift keeps an event from the program so that it can
// select or scroll locally; option is handed on to the engine's pointer.
constexpr std::uint16_t shiftBit = 0x01;
constexpr std::uint16_t optionBit = 0x04;

// Whole device pixels per cell, at least 1 so that a tiny or zero cell still gives a usable size:
// 8.4 points at scale 2 become 17.
std::uint32_t pixelCell(double points, double scale) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(points * scale)));
}
} // namespace

// The routing hears of every button event, even with tracking off, and before makeMouse() asks it
// for anyForwardedButton(). The result stays true when sending throws, so a failed report never
// turns into a local selection halfway through a gesture.
bool TerminalPointerInput::reportMouse(const TerminalMouseEvent &event, Action action, Button button) {
    TerminalSession &session = host_.inputSession();
    const bool tracking = session.isRunning() && session.engine().mouseTrackingEnabled();
    const bool forceSelection = (event.modifiers & shiftBit) != 0;
    const bool reported = mouseRouting_.route(action, button, tracking, forceSelection);
    if (reported) {
        lastMousePosition_ = event.position;
        try {
            session.sendMouse(makeMouse(action, button, event.modifiers, event.position));
        } catch (const std::exception &error) {
            host_.reportInputError(error);
        }
    }
    return reported;
}

// The position is in device pixels from the grid's corner, held within the grid: with 17-pixel
// cells and 80 columns, x ends at 1359. Until the host knows its grid size, a grid of one cell
// stands in.
TerminalMouse TerminalPointerInput::makeMouse(Action action, Button button, std::uint16_t modifiers,
                                              QPointF point) const {
    const TerminalSize size = host_.inputGridSize().value_or(TerminalSize(1, 1));
    const double scale = host_.inputBackingScale();
    const std::uint32_t cellWidth = pixelCell(host_.inputCellWidth(), scale);
    const std::uint32_t cellHeight = pixelCell(host_.inputCellHeight(), scale);
    const double maxX = double(cellWidth) * size.columns - 1;
    const double maxY = double(cellHeight) * size.rows - 1;
    const auto x = static_cast<float>(std::clamp((point.x() - inset) * scale, 0.0, maxX));
    const auto y = static_cast<float>(std::clamp((point.y() - inset) * scale, 0.0, maxY));
    return TerminalMouse(action, button, modifiers, x, y, size, cellWidth, cellHeight,
                         mouseRouting_.anyForwardedButton());
}

// Gives the position twice: as a zero-based cell and in hundredths of a cell. With cells 8 points
// wide, x = 30 is (30 - 10) / 8 = 2.5, so column 2 and x 250. The fine x has no upper bound, while
// y stops just inside the last row.
TerminalPointer TerminalPointerInput::makePointer(const TerminalMouseEvent &event, Phase phase) const {
    const TerminalSize size = host_.inputGridSize().value_or(TerminalSize(1, 1));
    const long columns = size.columns;
    const long rows = size.rows;
    const double fx = (event.position.x() - inset) / host_.inputCellWidth();
    const double fy = (event.position.y() - inset) / host_.inputCellHeight();
    const long column = std::clamp(static_cast<long>(std::floor(fx)), 0L, columns - 1);
    const long row = std::clamp(static_cast<long>(std::floor(fy)), 0L, rows - 1);
    // Seconds become whole nanoseconds. Negative values are raised to 0 first, because converting
    // a negative double to an unsigned integer is undefined.
    const auto time = static_cast<std::uint64_t>(std::max(0.0, event.timestamp) * 1e9);
    const auto interval = static_cast<std::uint64_t>(std::max(0.0, repeatInterval()) * 1e9);
    const double x = std::max(0.0, fx * 100);
    const double y = std::clamp(fy * 100, 0.0, double(rows) * 100 - 1);
    return TerminalPointer(phase, column, row, x, y, time, interval, columns, 100, rows * 100,
                           (event.modifiers & optionBit) != 0);
}

void TerminalPointerInput::pointer(const TerminalMouseEvent &event, Phase phase) {
    try {
        host_.inputSession().engine().pointer(makePointer(event, phase));
    } catch (const std::exception &error) {
        host_.reportInputError(error);
        return;
    }
    host_.invalidateContent();
}

void TerminalPointerInput::press(Button button, const TerminalMouseEvent &event) {
    host_.clearAssistiveSelection();
    const bool reported = reportMouse(event, Action::press, button);
    if (reported) return;
    if (button == Button::left) {
        pointer(event, Phase::press);
    } else if (button == Button::middle && onLocalMiddlePress) {
        onLocalMiddlePress();
    }
}

void TerminalPointerInput::drag(Button button, const TerminalMouseEvent &event) {
    host_.clearAssistiveSelection();
    if (reportMouse(event, Action::motion, button) || button != Button::left) return;
    const double height = host_.inputWidget().height();
    // Outside the top or bottom inset, each drag event scrolls one line, negative being toward the
    // history. Scrolling comes before pointer(), which clamps the row to the edge, so the drag
    // reaches the line just brought into view.
    if (event.position.y() < inset) {
        host_.inputSession().engine().scroll(-1, false);
    } else if (event.position.y() > height - inset) {
        host_.inputSession().engine().scroll(1, false);
    }
    pointer(event, Phase::drag);
}

void TerminalPointerInput::release(Button button, const TerminalMouseEvent &event) {
    if (reportMouse(event, Action::release, button) || button != Button::left) return;
    pointer(event, Phase::release);
    // Runs after the engine has been given the release, and also when pointer() caught an error.
    if (onLocalSelectionEnd) onLocalSelectionEnd();
}

// Motion without a button has no local meaning, so the routing's answer is dropped.
void TerminalPointerInput::move(const TerminalMouseEvent &event) { reportMouse(event, Action::motion, Button::none); }

void TerminalPointerInput::scrollWheel(const TerminalWheelEvent &event) {
    host_.clearAssistiveSelection();
    TerminalSession &session = host_.inputSession();
    const bool reported = session.isRunning() && session.engine().mouseTrackingEnabled() &&
                          (event.modifiers & shiftBit) == 0;
    // Touchpad points become rows, so both kinds of delta add up in one unit.
    const double deltaY = event.precise ? event.deltaY / host_.inputCellHeight() : event.deltaY;
    // A program gets one report per wheel notch; the viewport moves by the desktop's lines.
    scrollRemainder_ += reported || event.precise ? deltaY : deltaY * event.linesPerNotch;
    if (reported) {
        const double deltaX = event.precise ? event.deltaX / host_.inputCellWidth() : event.deltaX;
        // Truncation toward zero keeps the remainder's sign, and steps over the limit are carried
        // over: a sum of 40 sends 32 and leaves 8.
        const long vertical = std::clamp(static_cast<long>(std::trunc(scrollRemainder_)), -maximumWheelSteps,
                                         maximumWheelSteps);
        scrollRemainder_ -= double(vertical);
        const double horizontalSum = deltaX + horizontalScrollRemainder_;
        const long horizontal =
            std::clamp(static_cast<long>(std::trunc(horizontalSum)), -maximumWheelSteps, maximumWheelSteps);
        horizontalScrollRemainder_ = horizontalSum - double(horizontal);
        // The remainders are already reduced here, so steps lost to an exception are not sent
        // again. Vertical steps go first, and a failure there skips the horizontal ones too.
        try {
            const Button up = vertical > 0 ? Button::wheelUp : Button::wheelDown;
            for (long step = 0; step < std::labs(vertical); ++step)
                session.sendMouse(makeMouse(Action::press, up, event.modifiers, event.position));
            const Button side = horizontal > 0 ? Button::wheelLeft : Button::wheelRight;
            for (long step = 0; step < std::labs(horizontal); ++step)
                session.sendMouse(makeMouse(Action::press, side, event.modifiers, event.position));
        } catch (const std::exception &error) {
            host_.reportInputError(error);
        }
        return;
    }
    // Half a notch at 3 lines per notch adds 1.5: one line scrolls now and 0.5 waits. The sign
    // flips because a positive delta means up, while the engine counts up as negative.
    const long lines = static_cast<long>(std::trunc(scrollRemainder_));
    if (lines == 0) return;
    scrollRemainder_ -= double(lines);
    session.engine().scroll(-lines, false);
    host_.invalidateContent();
}

void TerminalPointerInput::releaseForwardedButtons() {
    TerminalSession &session = host_.inputSession();
    for (const Button button : mouseRouting_.forwardedButtons()) {
        // The try sits inside the loop so that one failed release does not keep the other buttons
        // pressed in the program. The reset comes last, since the loop and makeMouse() still read
        // the routing's state.
        try {
            session.sendMouse(makeMouse(Action::release, button, 0, lastMousePosition_));
        } catch (const std::exception &error) {
            host_.reportInputError(error);
        }
    }
    mouseRouting_.reset();
}

} // namespace vesk
