/*
 * Posts sleep and wake notifications to a private NotificationCenter and checks what
 * DisplayLifecycle makes of them. Screen and system events feed one suspended state, and onChange
 * is called when that state changes, or on the first event. A second test checks that a destroyed
 * DisplayLifecycle no longer reacts to posts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "Vesk/DisplayLifecycle.h"

namespace vesk {
namespace {

namespace n = WorkspaceNotification;

struct LifecycleCase {
    const char *name;
    std::vector<std::string_view> posts;
    std::vector<bool> changes; // what onChange was called with, in order
    bool suspended;
};

TEST(DisplayLifecycle, ReportsChangesAndTheFirstEvent) {
    const LifecycleCase cases[] = {
        {"first wake is reported", {n::didWake}, {false}, false},
        {"screens then system, system wakes first",
         {n::screensDidSleep, n::willSleep, n::didWake, n::screensDidWake},
         {true, false},
         false},
        {"repeated sleep once", {n::screensDidSleep, n::screensDidSleep}, {true}, true},
        {"system sleep", {n::willSleep}, {true}, true},
        {"other names change nothing", {"VeskSomethingElse", n::willSleep}, {true}, true},
    };
    for (const LifecycleCase &c : cases) {
        NotificationCenter center;
        DisplayLifecycle lifecycle(center);
        std::vector<bool> changes;
        lifecycle.onChange = [&](bool suspended) { changes.push_back(suspended); };
        // In the second case the four posts yield two reports: the first sleep gives true, the
        // second changes nothing, the first wake gives false, and the last changes nothing.
        for (std::string_view name : c.posts) center.post(name, nullptr);
        EXPECT_EQ(changes, c.changes) << c.name;
        EXPECT_EQ(lifecycle.isSuspended(), c.suspended) << c.name;
    }
}

TEST(DisplayLifecycle, ReleasingRemovesTheObservers) {
    NotificationCenter center;
    int calls = 0;
    {
        DisplayLifecycle lifecycle(center);
        lifecycle.onChange = [&](bool) { ++calls; };
        center.post(n::willSleep, nullptr);
    }
    // The wake would be a change if anything still observed it, so a count of 1 shows that the
    // observer is gone.
    center.post(n::didWake, nullptr);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace vesk
