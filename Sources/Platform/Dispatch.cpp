/*
 * Runs queued work on threads: one thread per serial queue, up to a set width for a concurrent
 * one. A serial queue's QueueCore loop alternates between a batch of tasks and an epoll poll,
 * whose events lead to the handlers of the attached sources. Other threads hand over work under
 * the core's mutex and write to an eventfd when the loop may be asleep. Sources share that mutex
 * for their state and change the epoll set through updateInterest. Tasks and event handlers run
 * without the mutex, so they may call back into the queue or the source.
 */
#include "Dispatch.h"

#include "DelayedWork.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <unordered_map>
#include <vector>

namespace vesk {
namespace dispatch_detail {

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "dispatch: %s failed (errno %d)\n", what, errno);
    std::abort();
}

// Set by QueueCore::run for its own thread, and null on others; isCurrent compares it with a
// queue's core.
thread_local const QueueCore *currentCore = nullptr;

} // namespace

struct QueueCore {
    using Clock = DispatchQueue::Clock;

    // The sources interested in one descriptor and what is registered for it in epoll.
    struct Watch {
        // Also holds a process-exit source, since a pidfd becomes readable when the process exits.
        DispatchSource *reader = nullptr;
        DispatchSource *writer = nullptr;
        // Zero means the descriptor is not in the epoll set, which decides between ADD and MOD
        // later.
        std::uint32_t events = 0;
    };

    explicit QueueCore(std::string queueLabel) : label(std::move(queueLabel)) {
        epoll = epoll_create1(EPOLL_CLOEXEC);
        if (epoll < 0) fail("epoll_create1");
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) fail("eventfd");
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake;
        if (epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &ev) != 0) fail("epoll_ctl");
    }

    ~QueueCore() {
        ::close(wake);
        ::close(epoll);
    }

    void post(std::function<void()> work) {
        bool wakeUp;
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(work));
            // The loop sets `sleeping` under this same mutex after finding no tasks. So either it
            // sees the new task, or this call sees the flag and wakes it; no task is left waiting
            // for an unrelated event.
            wakeUp = sleeping;
        }
        if (wakeUp) signalWake();
    }

    void postAfter(Clock::duration delay, std::function<void()> work) {
        bool wakeUp;
        {
            std::lock_guard lock(mutex);
            timers.add(Clock::now() + delay, std::move(work));
            // A sleeping loop computed its timeout without this entry, so it must wake to take an
            // earlier due time into account.
            wakeUp = sleeping;
        }
        if (wakeUp) signalWake();
    }

    void signalWake() const {
        const std::uint64_t one = 1;
        // A full counter already means a pending wake-up; nothing else can fail here.
        [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
    }

    void requestStop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        // Sent whether or not the loop sleeps: the eventfd stays readable until it is read, so the
        // signal is not lost.
        signalWake();
    }

    // Brings the epoll registration of `fd` in line with its sources. Called under `mutex`.
    void updateInterest(int fd) {
        auto it = watches.find(fd);
        if (it == watches.end()) return;
        Watch &watch = it->second;
        // Works from the sources' present state rather than from a change. With a reader
        // registered, resuming a writer turns EPOLLIN into EPOLLIN | EPOLLOUT by MOD; suspending
        // both gives 0 and a DEL.
        std::uint32_t desired = 0;
        if (watch.reader && watch.reader->active()) desired |= EPOLLIN;
        if (watch.writer && watch.writer->active()) desired |= EPOLLOUT;
        if (desired != watch.events) {
            epoll_event ev{};
            ev.events = desired;
            ev.data.fd = fd;
            // A descriptor closed behind the source's back has already left the set; the
            // failing DEL or MOD then changes nothing.
            if (desired == 0) {
                epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
            } else if (watch.events == 0) {
                // A refused ADD is recorded as not registered, so the next call tries ADD again
                // instead of MOD.
                if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0) desired = 0;
            } else {
                epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &ev);
            }
            watch.events = desired;
        }
        // Merely suspended sources keep their entry, because their slots are still filled.
        if (!watch.reader && !watch.writer) watches.erase(it);
    }

    void attach(DispatchSource *source) {
        std::lock_guard lock(mutex);
        Watch &watch = watches[source->fd_];
        (source->kind_ == DispatchSource::Kind::write ? watch.writer : watch.reader) = source;
    }

    // Called under `mutex`, by the source's destructor.
    void detach(DispatchSource *source) {
        auto it = watches.find(source->fd_);
        if (it == watches.end()) return;
        DispatchSource *&slot =
            source->kind_ == DispatchSource::Kind::write ? it->second.writer : it->second.reader;
        // The slot may already belong to a later source for the same descriptor, which must stay
        // attached.
        if (slot == source) slot = nullptr;
        updateInterest(source->fd_);
    }

    // Runs the handlers that an epoll event for `fd` wakes, each checked right before it
    // runs: an earlier handler of the same batch may have suspended or cancelled it.
    void dispatch(int fd, std::uint32_t events) {
        // epoll reports hang-ups and errors without being asked. They count for both directions,
        // so that whichever handler is active gets to meet the condition in its own read or write.
        const bool readable = events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP);
        const bool writable = events & (EPOLLOUT | EPOLLHUP | EPOLLERR);
        for (bool forWriter : {false, true}) {
            if (forWriter ? !writable : !readable) continue;
            std::shared_ptr<const std::function<void()>> handler;
            {
                std::lock_guard lock(mutex);
                auto it = watches.find(fd);
                // The reader's handler may have destroyed the sources of this descriptor, which
                // removes the entry before the writer's turn.
                if (it == watches.end()) return;
                DispatchSource *source = forWriter ? it->second.writer : it->second.reader;
                if (!source || !source->active()) continue;
                // The shared copy keeps the function alive while it runs, even if it cancels its
                // source or sets another handler.
                handler = source->handler_;
                if (source->kind_ == DispatchSource::Kind::processExit) {
                    // An exited process leaves its pidfd readable for good. Marking the source
                    // before the handler runs makes it inactive, and updateInterest then takes it
                    // out of epoll, so the handler runs once.
                    source->fired_ = true;
                    updateInterest(fd);
                }
            }
            if (handler && *handler) (*handler)();
        }
    }

    void run() {
        currentCore = this;
        std::vector<std::function<void()>> batch;
        epoll_event events[64];
        for (;;) {
            timespec timeout{};
            timespec *wait = &timeout;
            {
                std::unique_lock lock(mutex);
                const auto now = Clock::now();
                // Due timers join the back of the task list, behind work already queued. Once
                // stopping, no more are taken.
                if (!stopping) timers.takeDue(now, tasks);
                if (!tasks.empty()) {
                    batch.assign(std::make_move_iterator(tasks.begin()), std::make_move_iterator(tasks.end()));
                    tasks.clear();
                } else if (stopping) {
                    // Reached only with no tasks left, so work queued before the stop, and work
                    // those tasks add in turn, has run.
                    timers.clear();
                    break;
                } else {
                    if (auto due = timers.nextDue(); !due) {
                        // With neither tasks nor timers, a null timeout lets the poll block until
                        // an event arrives.
                        wait = nullptr;
                    } else {
                        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*due - now);
                        // Splits the nanoseconds for timespec: 1,500,000,000 left gives 1 second
                        // and 500,000,000 nanoseconds. The difference is positive, as takeDue has
                        // just removed what was due by `now`.
                        timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
                        timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
                    }
                    sleeping = true;
                }
            }
            for (auto &work : batch) {
                work();
                work = nullptr; // release captures before the next task runs
            }
            const bool ranTasks = !batch.empty();
            batch.clear();
            // After tasks the poll does not block, so sources get their turn between batches.
            int n = epoll_pwait2(epoll, events, 64, ranTasks ? &timeout : wait, nullptr);
            {
                std::lock_guard lock(mutex);
                sleeping = false;
            }
            if (n < 0) {
                // Starting the round again works out the timeout afresh from the current time.
                if (errno == EINTR) continue;
                fail("epoll_pwait2");
            }
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == wake) {
                    std::uint64_t count;
                    // Reading resets the counter; otherwise the level-triggered eventfd would end
                    // each later poll at once.
                    [[maybe_unused]] ssize_t r = ::read(wake, &count, sizeof count);
                } else {
                    dispatch(events[i].data.fd, events[i].events);
                }
            }
        }
        currentCore = nullptr;
    }

    const std::string label;
    int epoll = -1;
    int wake = -1;
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    DelayedWork timers;
    std::unordered_map<int, Watch> watches;
    bool sleeping = false;
    bool stopping = false;
};

} // namespace dispatch_detail

using dispatch_detail::QueueCore;

DispatchQueue::DispatchQueue(std::string label) : core_(std::make_shared<QueueCore>(std::move(label))) {
    // The thread holds its own reference to the core, which therefore survives the queue when the
    // destructor detaches the thread.
    thread_ = std::thread([core = core_] { core->run(); });
}

DispatchQueue::~DispatchQueue() {
    core_->requestStop();
    // A thread cannot join itself. Detached, it returns to the loop after the current task and
    // ends there.
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void DispatchQueue::async(std::function<void()> work) { core_->post(std::move(work)); }

void DispatchQueue::asyncAfter(Clock::duration delay, std::function<void()> work) {
    core_->postAfter(delay, std::move(work));
}

void DispatchQueue::sync(const std::function<void()> &work) {
    // Posting from the queue's own thread would wait for a task that cannot start until this one
    // returns.
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    core_->post([&] {
        work();
        std::lock_guard lock(mutex);
        finished = true;
        // Notified while the lock is held, because the mutex and condition live on the waiter's
        // stack: it cannot return and destroy them before notify_one is done.
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

bool DispatchQueue::isCurrent() const { return dispatch_detail::currentCore == core_.get(); }

const std::string &DispatchQueue::label() const { return core_->label; }

struct ConcurrentDispatchQueue::Core {
    Core(std::string queueLabel, std::size_t queueWidth) : label(std::move(queueLabel)), width(queueWidth) {}

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            // Tasks are looked for before `stopping`, so a stopped queue still empties its list.
            if (!tasks.empty()) {
                auto work = std::move(tasks.front());
                tasks.pop_front();
                lock.unlock();
                work();
                work = nullptr; // captures go before the lock is taken again: they may own anything
                lock.lock();
                continue;
            }
            if (stopping) return;
            // Counts threads inside the wait; async compares it with the number of queued tasks to
            // decide whether to start another.
            ++idle;
            posted.wait(lock);
            --idle;
        }
    }

    const std::string label;
    const std::size_t width;
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;
};

ConcurrentDispatchQueue::ConcurrentDispatchQueue(std::string label, std::size_t width)
    : core_(std::make_shared<Core>(std::move(label), std::max<std::size_t>(width, 1))) {}

ConcurrentDispatchQueue::~ConcurrentDispatchQueue() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = true;
        // The threads are taken out so that they can be joined without the mutex, which they need
        // in order to finish.
        threads.swap(core_->threads);
    }
    core_->posted.notify_all();
    for (auto &thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void ConcurrentDispatchQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(core_->mutex);
        core_->tasks.push_back(std::move(work));
        // Every idle thread takes one task; more queued tasks than that need another thread.
        if (core_->tasks.size() > core_->idle && core_->threads.size() < core_->width) {
            core_->threads.emplace_back([core = core_] { core->run(); });
        }
    }
    core_->posted.notify_one();
}

const std::string &ConcurrentDispatchQueue::label() const { return core_->label; }

DispatchSource::DispatchSource(Kind kind, int fd, bool ownsFd, std::shared_ptr<QueueCore> core)
    : kind_(kind), fd_(fd), ownsFd_(ownsFd), core_(std::move(core)) {
    // Only fills the slot. suspendCount_ starts at 1, so the descriptor enters epoll with the
    // first resume.
    core_->attach(this);
}

std::unique_ptr<DispatchSource> DispatchSource::makeRead(int fd, DispatchQueue &queue) {
    // The caller keeps ownership of `fd`: the source does not close it.
    return std::unique_ptr<DispatchSource>(new DispatchSource(Kind::read, fd, false, queue.core_));
}

std::unique_ptr<DispatchSource> DispatchSource::makeWrite(int fd, DispatchQueue &queue) {
    return std::unique_ptr<DispatchSource>(new DispatchSource(Kind::write, fd, false, queue.core_));
}

std::expected<std::unique_ptr<DispatchSource>, int> DispatchSource::makeProcessExit(pid_t pid,
                                                                                    DispatchQueue &queue) {
    // Through syscall(2): the C library header of this glibc declares it without C linkage.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0u));
    if (fd < 0) return std::unexpected(errno);
    // pidfd_open gives close-on-exec descriptors already.
    return std::unique_ptr<DispatchSource>(new DispatchSource(Kind::processExit, fd, true, queue.core_));
}

DispatchSource::~DispatchSource() {
    {
        std::lock_guard lock(core_->mutex);
        cancelled_ = true;
        // Detaching does not wait for a handler that dispatch has already picked; on another
        // thread, it may still be running after the destructor returns.
        core_->detach(this);
    }
    // Closed after leaving epoll, so that the number cannot be reused while still registered here.
    if (ownsFd_) ::close(fd_);
}

void DispatchSource::setEventHandler(std::function<void()> handler) {
    auto shared = std::make_shared<const std::function<void()>>(std::move(handler));
    std::lock_guard lock(core_->mutex);
    if (!cancelled_) handler_ = std::move(shared);
}

void DispatchSource::setCancelHandler(std::function<void()> handler) {
    std::lock_guard lock(core_->mutex);
    if (!cancelled_) cancelHandler_ = std::move(handler);
}

void DispatchSource::resume() {
    std::lock_guard lock(core_->mutex);
    // An extra resume at zero is ignored. After two suspends on a running source the count is 2,
    // and two resumes are needed.
    if (suspendCount_ > 0) --suspendCount_;
    core_->updateInterest(fd_);
}

void DispatchSource::suspend() {
    std::lock_guard lock(core_->mutex);
    ++suspendCount_;
    core_->updateInterest(fd_);
}

void DispatchSource::cancel() {
    std::function<void()> onCancel;
    std::shared_ptr<const std::function<void()>> handler;
    {
        std::lock_guard lock(core_->mutex);
        if (cancelled_) return;
        // Set before updateInterest, which then finds the source inactive and drops its events.
        cancelled_ = true;
        core_->updateInterest(fd_);
        onCancel = std::move(cancelHandler_);
        handler = std::move(handler_); // dropped outside the lock: it may own anything
    }
    // Posted rather than called, so an event handler in progress on the queue finishes before the
    // cancel handler runs.
    if (onCancel) core_->post(std::move(onCancel));
}

bool DispatchSource::isCancelled() const {
    std::lock_guard lock(core_->mutex);
    return cancelled_;
}

void DispatchGroup::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void DispatchGroup::leave() {
    std::vector<Waiter> ready;
    {
        std::lock_guard lock(mutex_);
        if (count_ <= 0) {
            std::fprintf(stderr, "dispatch: group left more often than entered\n");
            std::abort();
        }
        if (--count_ == 0) {
            // Taking the waiters out makes each run once, even if the group is entered again
            // before they are posted.
            ready.swap(waiters_);
            zero_.notify_all();
        }
    }
    for (auto &waiter : ready) waiter.queue->async(std::move(waiter.work));
}

void DispatchGroup::notify(DispatchQueue &queue, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            // Only a pointer to the queue is kept, so the queue must still exist when the count
            // reaches zero.
            waiters_.push_back(Waiter{&queue, std::move(work)});
            return;
        }
    }
    // With nothing outstanding the work is posted at once, still through the queue and not inline.
    queue.async(std::move(work));
}

bool DispatchGroup::wait(DispatchQueue::Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so a group that was never entered gives true
    // immediately.
    return zero_.wait_for(lock, timeout, [&] { return count_ == 0; });
}

} // namespace vesk
