// Mouse values and the per-button routing between the program and local selection.

#include <gtest/gtest.h>

#include <algorithm>

#include "TerminalCore/TerminalMouse.h"
#include "TerminalCore/TerminalMouseRouting.h"

namespace vesk {
namespace {

using Action = TerminalMouse::Action;
using Button = TerminalMouse::Button;

// The values 8 and 3 lie just past the last button and the last action; they must give nullopt
// rather than an enum value without a name.
TEST(TerminalMouse, RawValuesAreTheEnginesNumbers) {
    EXPECT_EQ(TerminalMouse::buttonFromRawValue(7), Button::wheelRight);
    EXPECT_EQ(TerminalMouse::buttonFromRawValue(8), std::nullopt);
    EXPECT_EQ(TerminalMouse::buttonFromRawValue(0), Button::none);
    EXPECT_EQ(TerminalMouse::actionFromRawValue(2), Action::motion);
    EXPECT_EQ(TerminalMouse::actionFromRawValue(3), std::nullopt);
}

TEST(TerminalMouseRouting, GesturesFollowTheirPress) {
    // Each step: action, button, tracking, shift, expected route, recorded buttons after.
    struct Step {
        Action action;
        Button button;
        bool tracking, shift, routed;
        // The whole record is compared, not just the step's own button, so a button left behind by
        // an earlier step shows up.
        std::vector<Button> forwarded;
    };
    // In the first case the press is reported to the program and recorded. Motion and release then
    // follow that record although tracking is off by now. The release clears it, so a second
    // release stays local even with tracking on again. The other cases vary the press: held back
    // by shift, missing, or made with a wheel, which leaves no record.
    const struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"tracking turned off before the release still reports it",
         {{Action::press, Button::left, true, false, true, {Button::left}},
          {Action::motion, Button::left, false, false, true, {Button::left}},
          {Action::release, Button::left, false, false, true, {}},
          {Action::release, Button::left, true, false, false, {}}}},
        {"a press with shift stays local even when shift is let go",
         {{Action::press, Button::left, true, true, false, {}},
          {Action::motion, Button::left, true, false, false, {}},
          {Action::release, Button::left, true, false, false, {}}}},
        {"a release without a press is local",
         {{Action::release, Button::right, true, false, false, {}}}},
        {"wheel steps follow tracking and are never recorded",
         {{Action::press, Button::wheelUp, true, false, true, {}},
          {Action::press, Button::wheelDown, true, true, false, {}},
          {Action::release, Button::wheelUp, true, false, false, {}}}},
        {"motion without a button follows tracking and shift",
         {{Action::motion, Button::none, true, false, true, {}},
          {Action::motion, Button::none, true, true, false, {}},
          {Action::motion, Button::none, false, false, false, {}}}},
        {"a middle drag after a forwarded press",
         {{Action::press, Button::middle, true, false, true, {Button::middle}},
          {Action::motion, Button::middle, false, true, true, {Button::middle}},
          {Action::motion, Button::right, true, false, false, {Button::middle}}}},
        {"a later press replaces the record",
         {{Action::press, Button::left, true, false, true, {Button::left}},
          {Action::press, Button::left, true, true, false, {}},
          {Action::release, Button::left, true, false, false, {}}}},
    };
    for (const auto &c : cases) {
        // Each case needs a fresh object, because the steps build on what earlier ones recorded.
        TerminalMouseRouting routing;
        int index = 0;
        for (const auto &step : c.steps) {
            // route() must come first: it both answers for this step and updates the record that
            // the next two checks read.
            EXPECT_EQ(routing.route(step.action, step.button, step.tracking, step.shift), step.routed)
                << c.name << ", step " << index;
            EXPECT_EQ(routing.forwardedButtons(), step.forwarded) << c.name << ", step " << index;
            EXPECT_EQ(routing.anyForwardedButton(), !step.forwarded.empty()) << c.name << ", step " << index;
            ++index;
        }
    }
}

TEST(TerminalMouseRouting, ResetForgetsEveryButton) {
    TerminalMouseRouting routing;
    routing.route(Action::press, Button::left, true, false);
    routing.route(Action::press, Button::right, true, false);
    // Shift keeps this press local, but it is still remembered as a gesture. That is why three
    // gestures are counted below while only left and right are forwarded.
    routing.route(Action::press, Button::middle, true, true);
    auto forwarded = routing.forwardedButtons();
    // Sorted so that the check doesn't depend on the order in which the buttons are returned.
    std::sort(forwarded.begin(), forwarded.end());
    EXPECT_EQ(forwarded, (std::vector{Button::left, Button::right}));
    EXPECT_EQ(routing.gestures().size(), 3u);
    routing.reset();
    EXPECT_FALSE(routing.anyForwardedButton());
    EXPECT_TRUE(routing.forwardedButtons().empty());
    // The forwarded press of this button is forgotten, so its release counts as one without a
    // press and stays local although tracking is on.
    EXPECT_FALSE(routing.route(Action::release, Button::left, true, false));
}

} // namespace
} // namespace vesk
