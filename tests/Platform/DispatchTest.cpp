// Serial queues, delayed work, sources on epoll and pidfds, groups.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Dispatch.h"
#include "support/child_processes.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Waits for a condition set by another thread, with a generous limit.
template <class Predicate>
bool eventually(Predicate done, std::chrono::seconds limit = 30s) {
    // The steady clock keeps wall-clock changes from shortening or stretching the limit. The
    // predicate is checked before the deadline, so a condition that already holds returns without
    // a sleep. It runs on the waiting thread, so whatever it reads must be atomic or locked.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(DispatchQueue, RunsTasksInOrderAndDelayedTasksByDueTime) {
    DispatchQueue queue("org.vesk.test");
    std::mutex mutex;
    std::vector<int> order;
    auto record = [&](int n) {
        std::lock_guard lock(mutex);
        order.push_back(n);
    };
    // Queued work stays ahead of delayed work that falls due after it was queued.
    for (int i = 1; i <= 4; ++i) queue.async([&, i] { record(i); });
    // The 60 ms task is submitted before the 20 ms one, so 5 can come before 6 only if delayed
    // work is sorted by due time rather than by submission.
    queue.asyncAfter(60ms, [&] { record(6); });
    queue.asyncAfter(20ms, [&] { record(5); });
    bool onQueue = false;
    // A plain bool is enough here because sync returns only after the task has written it.
    queue.sync([&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 6;
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(DispatchQueue, CanBeDestroyedByItsOwnTask) {
    // The task shares ownership of the holder, so the unique_ptr it resets stays alive while it
    // runs. Setting the flag after the reset shows that a task goes on to its end once its queue
    // object is gone, which means the destructor must not wait for the task that called it.
    auto queue = std::make_shared<std::unique_ptr<DispatchQueue>>(std::make_unique<DispatchQueue>("org.vesk.test"));
    std::atomic<bool> ran{false};
    (*queue)->async([queue, &ran] {
        queue->reset();
        ran = true;
    });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(ConcurrentDispatchQueue, RunsUpToItsWidthAtOnceAndFinishesQueuedWork) {
    std::atomic<int> running{0}, most{0}, done{0};
    std::atomic<bool> release{false};
    {
        ConcurrentDispatchQueue queue("org.vesk.test.workers", 3);
        for (int i = 0; i < 5; ++i) {
            queue.async([&] {
                const int now = ++running;
                // Raises the recorded peak without a lock. A failed exchange reloads seen, so the
                // loop ends as soon as another thread has stored an equal or higher value: with
                // now at 2 and a peak of 3 it stops at the first check.
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
                while (!release) std::this_thread::sleep_for(1ms);
                --running;
                ++done;
            });
        }
        // Three of the five tasks now block on release and the other two stay queued. The sleep
        // that follows gives a fourth task time to start, should the width not hold.
        EXPECT_TRUE(eventually([&] { return most.load() == 3; }));
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(most.load(), 3); // the width holds while three tasks block
        // This has to come before the end of the block, since the destructor waits for tasks that
        // would otherwise loop for ever. The atomics are declared outside the block so that they
        // outlive those tasks.
        release = true;
    } // destruction runs what is still queued
    // Read without waiting: the destructor must have returned only after all five tasks were done,
    // including the two that were queued.
    EXPECT_EQ(done.load(), 5);
}

TEST(ConcurrentDispatchQueue, CanBeDestroyedByItsOwnTask) {
    auto queue = std::make_shared<std::unique_ptr<ConcurrentDispatchQueue>>(
        std::make_unique<ConcurrentDispatchQueue>("org.vesk.test.workers", 2));
    std::atomic<bool> ran{false};
    (*queue)->async([queue, &ran] {
        // The reset runs on one of the queue's own workers, so a destructor that joined every
        // worker would wait for itself.
        queue->reset();
        ran = true;
    });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

// Owns both ends of a pipe. They are non-blocking, so a loop that drains the read end stops when
// the pipe is empty instead of hanging. A test declares its source after the pipe, so the source
// is destroyed while the descriptors are still open.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        // The field becomes -1 before the close, so a later call or the destructor does nothing.
        // Closing the old number twice could hit an unrelated descriptor that has since been given
        // the same number.
        if (fds[0] >= 0) ::close(std::exchange(fds[0], -1));
    }
    void closeWrite() {
        if (fds[1] >= 0) ::close(std::exchange(fds[1], -1));
    }
    int fds[2] = {-1, -1};
};

TEST(DispatchSource, ReadSourceFiresOnlyWhileResumed) {
    DispatchQueue queue("org.vesk.test");
    Pipe pipe;
    std::atomic<int> reads{0};
    auto source = DispatchSource::makeRead(pipe.fds[0], queue);
    source->setEventHandler([&] {
        char buffer[64];
        // Empties the pipe so that one write counts as one event; a byte left behind would keep
        // the descriptor readable.
        while (::read(pipe.fds[0], buffer, sizeof buffer) > 0) {
        }
        ++reads;
    });
    ASSERT_EQ(::write(pipe.fds[1], "x", 1), 1);
    // An empty sync works as a barrier on a serial queue: handlers queued before it have finished
    // when it returns.
    queue.sync([] {});
    EXPECT_EQ(reads.load(), 0) << "a new source starts suspended";
    source->resume();
    ASSERT_TRUE(eventually([&] { return reads.load() == 1; }));

    // Suspending on the queue itself cannot overlap a running handler, so none is in progress once
    // sync returns.
    queue.sync([&] { source->suspend(); });
    ASSERT_EQ(::write(pipe.fds[1], "y", 1), 1);
    std::this_thread::sleep_for(50ms);
    queue.sync([] {});
    EXPECT_EQ(reads.load(), 1);
    // The byte written during the suspension is still in the pipe, so resuming must report it
    // without another write.
    source->resume();
    EXPECT_TRUE(eventually([&] { return reads.load() == 2; }));
}

TEST(DispatchSource, SuspendedSourceOnHungUpDescriptorDoesNotSpin) {
    DispatchQueue queue("org.vesk.test");
    Pipe pipe;
    std::atomic<int> events{0};
    auto source = DispatchSource::makeRead(pipe.fds[0], queue);
    source->setEventHandler([&] {
        ++events;
        source->suspend(); // as a reader does at end of file
    });
    pipe.closeWrite(); // the read end now reports hang-up for ever
    source->resume();
    ASSERT_TRUE(eventually([&] { return events.load() == 1; }));
    // A thread spinning on the hang-up would use about 0.3 s of processor time during the sleep,
    // twice the limit below.
    const double before = test::processCpuSeconds();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events.load(), 1);
    EXPECT_LT(test::processCpuSeconds() - before, 0.15);
}

TEST(DispatchSource, ReadAndWriteSourcesShareADescriptor) {
    DispatchQueue queue("org.vesk.test");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    std::atomic<int> writable{0}, readable{0};
    auto reader = DispatchSource::makeRead(pair[0], queue);
    auto writer = DispatchSource::makeWrite(pair[0], queue);
    writer->setEventHandler([&] {
        ++writable;
        // An idle socket with room in its buffer stays writable, so without this the handler would
        // be called again and again and the count would not rest at 1.
        writer->suspend();
    });
    reader->setEventHandler([&] {
        char c;
        while (::read(pair[0], &c, 1) > 0) {
        }
        ++readable;
    });
    writer->resume();
    reader->resume();
    ASSERT_TRUE(eventually([&] { return writable.load() == 1; }));
    ASSERT_EQ(::write(pair[1], "z", 1), 1);
    ASSERT_TRUE(eventually([&] { return readable.load() >= 1; }));
    // The reader's event on the same descriptor must not wake the suspended writer.
    EXPECT_EQ(writable.load(), 1);
    // Releasing the sources on their queue means no handler is running at that moment, and it
    // happens before the descriptors are closed.
    queue.sync([&] {
        reader.reset();
        writer.reset();
    });
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(DispatchSource, ProcessExitFiresOnceAndCancelHandlerRuns) {
    DispatchQueue queue("org.vesk.test");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child only waits for a signal. It leaves through _exit, so it never returns into the
    // test runner or runs the parent's exit handlers.
    if (child == 0) {
        pause();
        _exit(0);
    }
    auto made = DispatchSource::makeProcessExit(child, queue);
    ASSERT_TRUE(made.has_value());
    auto source = std::move(*made);
    std::atomic<int> exits{0}, cancels{0};
    source->setEventHandler([&] { ++exits; });
    source->setCancelHandler([&] { ++cancels; });
    source->resume();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(exits.load(), 0);
    kill(child, SIGKILL);
    ASSERT_TRUE(eventually([&] { return exits.load() == 1; }));
    std::this_thread::sleep_for(50ms); // a zombie stays readable; the source must not refire
    EXPECT_EQ(exits.load(), 1);
    source->cancel();
    // The second cancel must not run the handler again; the barrier below lets a wrongly queued
    // second call show up before the count is checked.
    source->cancel();
    ASSERT_TRUE(eventually([&] { return cancels.load() == 1; }));
    queue.sync([] {});
    EXPECT_EQ(cancels.load(), 1);
    // The source reports the exit but leaves the child unreaped, so waitpid still returns its id.
    // After that the id names no process, hence ESRCH.
    EXPECT_EQ(waitpid(child, nullptr, 0), child);

    EXPECT_EQ(DispatchSource::makeProcessExit(child, queue).error(), ESRCH) << "reaped";
}

TEST(DispatchGroup, NotifiesOnceEveryEntryHasLeft) {
    DispatchQueue queue("org.vesk.test");
    DispatchGroup group;
    group.enter();
    group.enter();
    std::atomic<int> notified{0};
    // Registered while two entries are open. The first leave brings that to one, so there is no
    // notification yet and the short wait times out with false.
    group.notify(queue, [&] { ++notified; });
    group.leave();
    queue.sync([] {});
    EXPECT_EQ(notified.load(), 0);
    EXPECT_FALSE(group.wait(1ms));
    group.leave();
    EXPECT_TRUE(group.wait(30s));
    EXPECT_TRUE(eventually([&] { return notified.load() == 1; }));
    // Two slots allow two waits and refuse the third; one signal makes room for exactly one more.
    DispatchSemaphore slots(2);
    EXPECT_TRUE(slots.tryWait());
    EXPECT_TRUE(slots.tryWait());
    EXPECT_FALSE(slots.tryWait());
    slots.signal();
    EXPECT_TRUE(slots.wait(1s));
}

} // namespace
} // namespace vesk
