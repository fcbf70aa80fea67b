#pragma once

// Serial queues with descriptor and process sources, width-limited concurrent queues, timers,
// groups and semaphores.
//
// A queue is one thread with its own epoll instance: its tasks, delayed tasks and the event
// handlers of the sources that target it all run on that thread, one at a time, in order.
// Sources are level-triggered; a suspended or cancelled source has its descriptor out of the
// epoll set, so a hung-up descriptor that nobody reads cannot make the thread spin.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace vesk {

namespace dispatch_detail {
struct QueueCore;
}

class DispatchQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit DispatchQueue(std::string label);
    // Runs the tasks already queued, drops pending delayed tasks and stops the thread.
    // Destroying a queue from one of its own tasks is allowed: the thread then ends by itself.
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    void async(std::function<void()> work);
    void asyncAfter(Clock::duration delay, std::function<void()> work);
    // Runs `work` on the queue and waits for it; on the queue's own thread it runs inline.
    void sync(const std::function<void()> &work);
    bool isCurrent() const;
    const std::string &label() const;

private:
    friend class DispatchSource;
    std::shared_ptr<dispatch_detail::QueueCore> core_;
    std::thread thread_;
};

// Runs tasks on up to `width` threads at once, each task started in submission order. A thread
// is made when a task finds none idle; threads then stay until the queue is destroyed.
class ConcurrentDispatchQueue {
public:
    ConcurrentDispatchQueue(std::string label, std::size_t width);
    // Runs the tasks already queued and stops the threads. Destroying the queue from one of its
    // own tasks is allowed: that thread then ends by itself once the task returns.
    ~ConcurrentDispatchQueue();
    ConcurrentDispatchQueue(const ConcurrentDispatchQueue &) = delete;
    ConcurrentDispatchQueue &operator=(const ConcurrentDispatchQueue &) = delete;

    void async(std::function<void()> work);
    const std::string &label() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

// A read, write or process-exit source on a queue. It starts suspended (once); `resume`
// and `suspend` nest. The event handler runs on the queue while the source is resumed and
// its condition holds; the cancel handler runs once on the queue after `cancel`.
class DispatchSource {
public:
    enum class Kind { read, write, processExit };

    static std::unique_ptr<DispatchSource> makeRead(int fd, DispatchQueue &queue);
    static std::unique_ptr<DispatchSource> makeWrite(int fd, DispatchQueue &queue);
    // Watches a child through a pidfd; the handler runs once, when the process has exited.
    // Fails with the errno of pidfd_open.
    static std::expected<std::unique_ptr<DispatchSource>, int> makeProcessExit(pid_t pid,
                                                                               DispatchQueue &queue);

    ~DispatchSource(); // cancels without running the cancel handler
    DispatchSource(const DispatchSource &) = delete;
    DispatchSource &operator=(const DispatchSource &) = delete;

    void setEventHandler(std::function<void()> handler);
    void setCancelHandler(std::function<void()> handler);
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;
    Kind kind() const { return kind_; }

private:
    friend struct dispatch_detail::QueueCore;
    DispatchSource(Kind kind, int fd, bool ownsFd, std::shared_ptr<dispatch_detail::QueueCore> core);
    bool active() const { return !cancelled_ && suspendCount_ == 0 && !(kind_ == Kind::processExit && fired_); }

    const Kind kind_;
    const int fd_;
    const bool ownsFd_;
    std::shared_ptr<dispatch_detail::QueueCore> core_;
    // Guarded by the queue core's mutex.
    int suspendCount_ = 1;
    bool cancelled_ = false;
    bool fired_ = false;
    std::shared_ptr<const std::function<void()>> handler_;
    std::function<void()> cancelHandler_;
};

// Counts outstanding work; `notify` runs its block on a queue once the count is zero.
class DispatchGroup {
public:
    void enter();
    void leave();
    void notify(DispatchQueue &queue, std::function<void()> work);
    // Waits until the count is zero or the timeout passed; true when it is zero.
    bool wait(DispatchQueue::Clock::duration timeout);

private:
    struct Waiter {
        DispatchQueue *queue;
        std::function<void()> work;
    };
    std::mutex mutex_;
    std::condition_variable zero_;
    long count_ = 0;
    std::vector<Waiter> waiters_;
};

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(std::ptrdiff_t value) : semaphore_(value) {}
    void signal() { semaphore_.release(); }
    void wait() { semaphore_.acquire(); }
    bool tryWait() { return semaphore_.try_acquire(); }
    bool wait(DispatchQueue::Clock::duration timeout) { return semaphore_.try_acquire_for(timeout); }

private:
    std::counting_semaphore<> semaphore_;
};

} // namespace vesk
