/*
 * Holds the process-wide main queue and a loop that its thread drives by hand. Posting puts work
 * in one of two stores under mutex_ and wakes the loop; runOnce gathers what is due and runs it,
 * and runUntil and runFor repeat runOnce up to a deadline.
 */
#include "MainQueue.h"

#include <algorithm>

namespace vesk {

namespace {

std::mutex installedMutex;
std::shared_ptr<MainQueue> installed;

} // namespace

std::shared_ptr<MainQueue> MainQueue::shared() {
    std::lock_guard lock(installedMutex);
    if (!installed) installed = std::make_shared<RunLoop>();
    return installed;
}

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(installedMutex);
    installed = std::move(queue);
}

RunLoop::RunLoop() : thread_(std::this_thread::get_id()) {}

std::shared_ptr<RunLoop> RunLoop::installNew() {
    auto loop = std::make_shared<RunLoop>();
    install(loop);
    return loop;
}

void RunLoop::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(work));
    }
    posted_.notify_all();
}

void RunLoop::asyncAfter(Clock::duration delay, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        delayed_.add(Clock::now() + delay, std::move(work));
    }
    posted_.notify_all();
}

bool RunLoop::isCurrent() const { return std::this_thread::get_id() == thread_; }

std::size_t RunLoop::runOnce(Clock::duration wait) {
    std::deque<std::function<void()>> batch;
    {
        std::unique_lock lock(mutex_);
        const auto deadline = Clock::now() + wait;
        for (;;) {
            const auto now = Clock::now();
            delayed_.takeDue(now, tasks_);
            if (!tasks_.empty() || now >= deadline) break;
            auto until = deadline;
            if (auto due = delayed_.nextDue()) until = std::min(until, *due);
            // Waiting releases mutex_, so posts get in; after each wake, spurious or not, the loop
            // looks again.
            posted_.wait_until(lock, until);
        }
        // Tasks run unlocked because they may post; such work lands in tasks_ for the next call,
        // so a task that reposts itself cannot hold this one forever.
        batch.swap(tasks_);
    }
    for (auto &work : batch) {
        work();
        // Frees the task's captures now rather than at the end of the batch.
        work = nullptr;
    }
    return batch.size();
}

bool RunLoop::runUntil(const std::function<bool()> &done, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) return done();
        // The 50 ms cap makes done() be asked again even when nothing is posted.
        runOnce(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50)));
    }
    return true;
}

void RunLoop::runFor(Clock::duration duration) {
    const auto deadline = Clock::now() + duration;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) runOnce(deadline - now);
}

} // namespace vesk
