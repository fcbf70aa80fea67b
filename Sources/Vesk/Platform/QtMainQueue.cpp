/*
 * Runs posted closures on the thread that built the queue. Posting only stores the work under the
 * mutex and writes to the eventfd; the notifier or the timer then calls drain, which takes what is
 * due and runs it. Qt objects are touched only by the constructor, the destructor and drain, not
 * by the posting methods, which may run on other threads.
 */
#include "QtMainQueue.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace vesk {

QtMainQueue::QtMainQueue() : thread_(std::this_thread::get_id()) {
    eventFD_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Parent of the timer and the notifier and context of their connections, so deleting it ends
    // the callbacks that capture this.
    host_ = new QObject(QCoreApplication::instance());
    timer_ = new QTimer(host_);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, host_, [this] { drain(); });
    if (eventFD_ >= 0) {
        auto *notifier = new QSocketNotifier(eventFD_, QSocketNotifier::Read, host_);
        QObject::connect(notifier, &QSocketNotifier::activated, host_, [this] { drain(); });
    }
}

QtMainQueue::~QtMainQueue() {
    delete host_.data(); // nothing when the application already took it down
    if (eventFD_ >= 0) close(eventFD_);
}

std::shared_ptr<QtMainQueue> QtMainQueue::installNew() {
    auto queue = std::make_shared<QtMainQueue>();
    install(queue);
    return queue;
}

void QtMainQueue::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(work));
    }
    wake();
}

void QtMainQueue::asyncAfter(Clock::duration delay, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        delayed_.add(Clock::now() + delay, std::move(work));
    }
    // The timer is re-armed on the main thread, in drain.
    wake();
}

bool QtMainQueue::isCurrent() const { return std::this_thread::get_id() == thread_; }

void QtMainQueue::wake() {
    if (eventFD_ < 0) return;
    // Writes add up in the eventfd's counter: three wakes before a drain are served by one read
    // that returns 3.
    const std::uint64_t one = 1;
    while (write(eventFD_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void QtMainQueue::drain() {
    if (eventFD_ >= 0) {
        std::uint64_t count = 0;
        // The read resets the counter, or the notifier would keep firing. It comes before the
        // queue is taken, so work posted after it wakes the loop again. When only the timer fired,
        // the read fails with EAGAIN and the loop ends.
        while (read(eventFD_, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    std::deque<std::function<void()>> batch;
    std::optional<Clock::time_point> next;
    {
        std::lock_guard lock(mutex_);
        delayed_.takeDue(Clock::now(), tasks_);
        batch.swap(tasks_);
        next = delayed_.nextDue();
    }
    if (timer_) {
        if (next) {
            // Rounded up, since 2.4 ms cut to 2 would fire before the work is due; overdue work
            // gives a negative wait, raised to 0.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
            timer_->start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
        } else {
            timer_->stop();
        }
    }
    // Run without the lock, so work can post more, which waits for the next pass. Clearing each
    // closure releases its captures before the next one runs.
    for (auto &work : batch) {
        work();
        work = nullptr;
    }
}

} // namespace vesk
