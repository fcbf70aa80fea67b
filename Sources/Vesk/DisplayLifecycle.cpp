/*
 * Folds four sleep and wake notifications into one suspended state: receive sets a system or a
 * screens flag and calls onChange when the two combined give a new value.
 */
#include "DisplayLifecycle.h"

#include <string>

namespace vesk {

DisplayLifecycle::DisplayLifecycle(NotificationCenter &center)
    : center_(center), self_(std::make_shared<DisplayLifecycle *>(this)) {
    const std::string_view names[] = {WorkspaceNotification::willSleep, WorkspaceNotification::didWake,
                                      WorkspaceNotification::screensDidSleep, WorkspaceNotification::screensDidWake};
    for (std::size_t i = 0; i < observers_.size(); ++i) {
        std::weak_ptr<DisplayLifecycle *> weak = self_;
        observers_[i] = center_.addObserver(std::string(names[i]), nullptr, [weak](const Notification &notification) {
            if (auto self = weak.lock()) (*self)->receive(notification.name);
        });
    }
}

DisplayLifecycle::~DisplayLifecycle() {
    // Dropping the token first makes each observer's weak lock fail before the observers are
    // removed.
    self_.reset();
    for (auto &observer : observers_) observer.remove();
}

void DisplayLifecycle::receive(std::string_view name) {
    const bool first = !observedEvent_;
    if (name == WorkspaceNotification::willSleep) {
        systemSleeping_ = true;
    } else if (name == WorkspaceNotification::didWake) {
        systemSleeping_ = false;
    } else if (name == WorkspaceNotification::screensDidSleep) {
        screensSleeping_ = true;
    } else if (name == WorkspaceNotification::screensDidWake) {
        screensSleeping_ = false;
    } else {
        // An unknown name leaves observedEvent_ alone, so the first real event is still reported.
        return;
    }
    observedEvent_ = true;
    // Both must be awake: after willSleep and screensDidSleep, didWake alone leaves this true and
    // onChange is not called.
    const bool suspended = systemSleeping_ || screensSleeping_;
    if (suspended == isSuspended_ && !first) return;
    isSuspended_ = suspended;
    if (onChange) onChange(suspended);
}

} // namespace vesk
