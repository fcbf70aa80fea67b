/*
 * Drives a queue that hands closures to the Qt event loop, posting from a worker thread and from
 * the test's own thread, then pumping events by hand until they have run. The closures write to
 * locals by reference, so each test waits for the last one before comparing results.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Vesk/Platform/QtMainQueue.h"

namespace vesk {
namespace {

bool spinUntil(const std::function<bool()> &done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // Asks once more after the loop, so work that finished in the last pass still counts even when
    // the time ran out.
    return done();
}

TEST(QtMainQueue, RunsWorkFromAnyThreadOnTheEventLoopInOrder) {
    QtMainQueue queue;
    EXPECT_TRUE(queue.isCurrent());
    std::vector<int> order;
    std::atomic<bool> offThreadCurrent{true};
    std::thread worker([&] {
        offThreadCurrent = queue.isCurrent();
        for (int i = 0; i < 3; ++i) queue.async([&order, i] { order.push_back(i); });
    });
    worker.join();
    EXPECT_FALSE(offThreadCurrent);
    queue.async([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty()); // never inside the caller
    ASSERT_TRUE(spinUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(QtMainQueue, DelayedWorkRunsByItsDueTime) {
    QtMainQueue queue;
    std::vector<int> order;
    QElapsedTimer clock;
    clock.start();
    qint64 lateRanAt = 0;
    // The 60 ms entry is posted and the thread joined first, so the expected 0, 1, 2 is the
    // reverse of the posting order.
    std::thread([&] {
        queue.asyncAfter(std::chrono::milliseconds(60), [&] {
            order.push_back(2);
            lateRanAt = clock.elapsed();
        });
    }).join();
    queue.asyncAfter(std::chrono::milliseconds(10), [&] { order.push_back(1); });
    queue.async([&] { order.push_back(0); });
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_GE(lateRanAt, 60);
}

} // namespace
} // namespace vesk
