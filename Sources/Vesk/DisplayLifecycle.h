#pragma once

// Whether the machine or its displays are asleep, from the workspace's sleep and wake
// notifications, with one callback for changes. The application delegate owns one, and every
// terminal view owns its own. Toolkit-free: the notifications come from whoever feeds the
// workspace centre (the session's logind and screensaver watcher in the application, the tests
// themselves otherwise). Main thread only.

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "Platform/NotificationCenter.h"

namespace vesk {

// The workspace centre's four notifications, posted with any object.
namespace WorkspaceNotification {
inline constexpr std::string_view willSleep = "VeskWorkspaceWillSleep";
inline constexpr std::string_view didWake = "VeskWorkspaceDidWake";
inline constexpr std::string_view screensDidSleep = "VeskWorkspaceScreensDidSleep";
inline constexpr std::string_view screensDidWake = "VeskWorkspaceScreensDidWake";
} // namespace WorkspaceNotification

class DisplayLifecycle {
public:
    explicit DisplayLifecycle(NotificationCenter &center);
    ~DisplayLifecycle(); // removes the observers
    DisplayLifecycle(const DisplayLifecycle &) = delete;
    DisplayLifecycle &operator=(const DisplayLifecycle &) = delete;

    // The system or the displays sleep.
    bool isSuspended() const { return isSuspended_; }
    // Called with the new state when it changes, and on the very first notification seen.
    std::function<void(bool)> onChange;

private:
    void receive(std::string_view name);

    NotificationCenter &center_;
    std::array<NotificationCenter::Observation, 4> observers_;
    // Observers hold this token weakly, so a notification that was already queued when the
    // tracker went away finds nothing.
    std::shared_ptr<DisplayLifecycle *> self_;
    bool systemSleeping_ = false;
    bool screensSleeping_ = false;
    bool observedEvent_ = false;
    bool isSuspended_ = false;
};

} // namespace vesk
