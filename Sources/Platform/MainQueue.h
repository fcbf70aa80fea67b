#pragma once

// The main thread's queue. Everything that touches sessions, engines, views and preferences
// runs on it; background queues hand their results over with `MainQueue::shared()->async`.
// The application binds it to Qt's event loop; tests install a `RunLoop` and drive it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DelayedWork.h"

namespace vesk {

class MainQueue {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~MainQueue() = default;
    // Both may be called from any thread; work runs on the main thread in posting order
    // (delayed work in order of its due time).
    virtual void async(std::function<void()> work) = 0;
    virtual void asyncAfter(Clock::duration delay, std::function<void()> work) = 0;
    virtual bool isCurrent() const = 0;

    // The installed main queue; when none was installed, a `RunLoop` bound to the first
    // caller's thread.
    static std::shared_ptr<MainQueue> shared();
    static void install(std::shared_ptr<MainQueue> queue);
};

// A main queue that its thread drives explicitly: the test run loop.
class RunLoop final : public MainQueue {
public:
    RunLoop(); // bound to the constructing thread
    // Makes a new loop on the calling thread and installs it as the main queue.
    static std::shared_ptr<RunLoop> installNew();

    void async(std::function<void()> work) override;
    void asyncAfter(Clock::duration delay, std::function<void()> work) override;
    bool isCurrent() const override;

    // Runs what is due now, waiting up to `wait` for something to become due when nothing
    // is; returns how many tasks ran.
    std::size_t runOnce(Clock::duration wait = Clock::duration::zero());
    // Runs tasks until `done` holds or the timeout passed; returns `done()`.
    bool runUntil(const std::function<bool()> &done, Clock::duration timeout = std::chrono::seconds(60));
    void runFor(Clock::duration duration);

private:
    std::thread::id thread_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
    DelayedWork delayed_;
};

} // namespace vesk
