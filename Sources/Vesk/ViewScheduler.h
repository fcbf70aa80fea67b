#pragma once

// One-shot tasks on the main thread and the clock they are measured on, behind one interface
// so that tests step time by hand. The view's blink and renderer retry use it.

#include <chrono>
#include <functional>
#include <memory>

namespace vesk {

class ViewScheduler {
public:
    // A pending task; destroying it cancels it (also from inside its own work).
    class Task {
    public:
        virtual ~Task() = default;
    };

    virtual ~ViewScheduler() = default;
    // Runs `work` once on the main thread after the delay, unless the task was destroyed first.
    [[nodiscard]] virtual std::unique_ptr<Task> schedule(std::chrono::nanoseconds delay, std::function<void()> work) = 0;
    // Seconds since boot, counting time asleep.
    virtual double uptime() const = 0;

    // Precise single-shot Qt timers and CLOCK_BOOTTIME; shared by every view.
    static std::shared_ptr<ViewScheduler> standard();
};

} // namespace vesk
