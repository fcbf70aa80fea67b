#pragma once

// A repeating timer on the main queue, the stand-in for a run-loop timer. Ticks are due at
// whole multiples of the interval from the start, so a late tick does not push the later
// ones back. The main queue runs delayed work when it is due, which is within any tolerance;
// the tolerance is kept for a queue that may coalesce wake-ups.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "MainQueue.h"

namespace vesk {

class RepeatingTimer {
public:
    using Clock = MainQueue::Clock;

    // Schedules the first tick one interval from now. `tick` runs on `queue`'s thread until
    // the timer is invalidated or destroyed.
    static std::unique_ptr<RepeatingTimer> scheduled(Clock::duration interval, Clock::duration tolerance,
                                                     std::function<void()> tick,
                                                     std::shared_ptr<MainQueue> queue = MainQueue::shared());

    ~RepeatingTimer() { invalidate(); }
    RepeatingTimer(const RepeatingTimer &) = delete;
    RepeatingTimer &operator=(const RepeatingTimer &) = delete;

    // No tick runs after this returns; a tick already waiting in the queue finds the timer
    // invalid and does nothing. Called on the queue's thread, like the ticks.
    void invalidate();
    bool isValid() const;

    Clock::duration interval() const { return interval_; }
    Clock::duration tolerance() const { return tolerance_; }

private:
    struct State {
        std::atomic<bool> valid{true};
        std::function<void()> tick;
        // Weak: the queue holds the pending tick, which holds this state.
        std::weak_ptr<MainQueue> queue;
        Clock::duration interval;
    };
    RepeatingTimer(std::shared_ptr<State> state, Clock::duration tolerance)
        : state_(std::move(state)), interval_(state_->interval), tolerance_(tolerance) {}
    static void schedule(const std::shared_ptr<State> &state, Clock::time_point due);

    std::shared_ptr<State> state_;
    Clock::duration interval_;
    Clock::duration tolerance_;
};

} // namespace vesk
