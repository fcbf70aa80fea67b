#pragma once

// The pointer side of the terminal view: every button event is offered to the mouse routing,
// which reports it to a program that tracks the mouse or leaves it to local selection; the
// wheel reports wheel buttons or scrolls the viewport. Positions are in view points (y down,
// the grid 10 points in from the top-left corner).

#include <QPointF>
#include <cstdint>
#include <functional>

#include "TerminalCore/TerminalMouse.h"
#include "TerminalCore/TerminalMouseRouting.h"
#include "TerminalCore/TerminalPointer.h"

namespace vesk {

class TerminalInputHost;

// One mouse event in the view, as the pointer path reads it.
struct TerminalMouseEvent {
    QPointF position;            // view points
    std::uint16_t modifiers = 0; // shift 1, control 2, option 4, command 8 (no caps lock)
    double timestamp = 0;        // seconds
};

// One wheel event: deltas in lines, or in points when `precise` (a touchpad).
struct TerminalWheelEvent {
    QPointF position;
    std::uint16_t modifiers = 0;
    double deltaX = 0; // positive: toward the left
    double deltaY = 0; // positive: up, toward the history
    bool precise = false;
    double linesPerNotch = 1; // rows the viewport moves per unit of a delta that is not precise
};

class TerminalPointerInput {
public:
    static constexpr double inset = 10;
    static constexpr long maximumWheelSteps = 32; // reports per event, the rest carried over

    explicit TerminalPointerInput(TerminalInputHost &host) : host_(host) {}

    // The button events the view receives; the view makes itself first responder on presses
    // before calling these. Buttons beyond the middle one never get here.
    void press(TerminalMouse::Button button, const TerminalMouseEvent &event);
    void drag(TerminalMouse::Button button, const TerminalMouseEvent &event);
    void release(TerminalMouse::Button button, const TerminalMouseEvent &event);
    void move(const TerminalMouseEvent &event);
    void scrollWheel(const TerminalWheelEvent &event);
    // Losing focus: a release for every reported button at the last reported position, then
    // every gesture decides afresh.
    void releaseForwardedButtons();

    TerminalMouse makeMouse(TerminalMouse::Action action, TerminalMouse::Button button, std::uint16_t modifiers,
                            QPointF point) const;
    TerminalPointer makePointer(const TerminalMouseEvent &event, TerminalPointer::Phase phase) const;

    const TerminalMouseRouting &mouseRouting() const { return mouseRouting_; }
    QPointF lastMousePosition() const { return lastMousePosition_; }
    double scrollRemainder() const { return scrollRemainder_; }
    double horizontalScrollRemainder() const { return horizontalScrollRemainder_; }

    // The platform's double-click interval, seconds.
    std::function<double()> repeatInterval = [] { return 0.4; };
    // A local selection gesture of the left button ended (the view offers its text as the
    // primary selection); a middle press that went to no program (the view pastes it).
    std::function<void()> onLocalSelectionEnd;
    std::function<void()> onLocalMiddlePress;

private:
    bool reportMouse(const TerminalMouseEvent &event, TerminalMouse::Action action, TerminalMouse::Button button);
    void pointer(const TerminalMouseEvent &event, TerminalPointer::Phase phase);

    TerminalInputHost &host_;
    TerminalMouseRouting mouseRouting_;
    QPointF lastMousePosition_{0, 0};
    double scrollRemainder_ = 0;
    double horizontalScrollRemainder_ = 0;
};

} // namespace vesk
