#pragma once

// A view scheduler whose clock moves only when the test says so: `advance` runs the tasks that
// come due, in order of their due time, each at its own time.

#include <map>
#include <memory>
#include <optional>

#include "Vesk/ViewScheduler.h"

namespace vesk::test {

class ManualScheduler final : public ViewScheduler {
public:
    std::unique_ptr<Task> schedule(std::chrono::nanoseconds delay, std::function<void()> work) override;
    double uptime() const override { return now_; }

    void setUptime(double seconds) { now_ = seconds; }
    // Moves the clock on by `seconds`, running what comes due on the way.
    void advance(double seconds);
    // Delays (from now) of the tasks still pending, soonest first.
    std::vector<double> pendingDelays() const;
    std::size_t pendingCount() const;

private:
    struct Entry {
        std::function<void()> work;
        std::shared_ptr<bool> cancelled;
    };
    double now_ = 1000;
    std::multimap<double, Entry> pending_; // by due time, then order of scheduling
};

} // namespace vesk::test
