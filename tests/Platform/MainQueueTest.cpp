/*
 * Runs work on the main thread's queue, along with the notifications and repeating timers that
 * depend on it. Each test first installs a new run loop, and queued work runs only while the test
 * drives that loop with runUntil, runOnce or runFor. Callbacks therefore run on the test's own
 * thread and can change plain ints and vectors without a lock.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Platform/Dispatch.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/RepeatingTimer.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(RunLoop, RunsPostedWorkInOrderOnItsThread) {
    auto loop = RunLoop::installNew();
    EXPECT_EQ(MainQueue::shared(), loop);
    std::vector<int> order;
    DispatchQueue background("org.vesk.test");
    background.async([&] {
        for (int i = 1; i <= 3; ++i)
            MainQueue::shared()->async([&, i] {
                EXPECT_TRUE(MainQueue::shared()->isCurrent());
                order.push_back(i);
            });
        MainQueue::shared()->asyncAfter(30ms, [&] { order.push_back(4); });
    });
    // The predicate reads the vector on the thread that appends to it, so it needs no lock
    // although the work is posted from the background queue.
    EXPECT_TRUE(loop->runUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(loop->runUntil([] { return false; }, 20ms));
}

TEST(NotificationCenter, DeliversByNameAndObjectOnTheMainThread) {
    auto loop = RunLoop::installNew();
    NotificationCenter center;
    int mine = 0, any = 0, other = 0;
    // Only the addresses matter. Both values are 0, so the observer of one object can tell the two
    // apart only by identity.
    const int a = 0, b = 0;
    auto o1 = center.addObserver("VeskPreferencesChanged", &a, [&](const Notification &n) {
        EXPECT_EQ(n.object, &a);
        ++mine;
    });
    auto o2 = center.addObserver("VeskPreferencesChanged", nullptr, [&](const Notification &) { ++any; });
    auto o3 = center.addObserver("VeskTerminalWillLoseFocus", nullptr, [&](const Notification &) { ++other; });

    center.post("VeskPreferencesChanged", &a); // on the main thread: delivered before returning
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(any, 1);
    center.post("VeskPreferencesChanged", &b);
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(any, 2);

    // Joining first makes sure the post has been made, so a count still at 1 means that delivery
    // is waiting for the loop.
    std::thread([&] { center.post("VeskPreferencesChanged", &a); }).join();
    EXPECT_EQ(mine, 1) << "a post from another thread waits for the main thread";
    loop->runOnce();
    EXPECT_EQ(mine, 2);

    o1.remove();
    {
        auto moved = std::move(o2);
    } // removed with the moved observation
    center.post("VeskPreferencesChanged", &a);
    EXPECT_EQ(mine, 2);
    EXPECT_EQ(any, 3);
    EXPECT_EQ(other, 0);
}

TEST(NotificationCenter, ObserverRemovedDuringAPostIsNotCalled) {
    RunLoop::installNew();
    NotificationCenter center;
    // Declared ahead of the first observer so that its handler can remove it. The test relies on
    // observers being called in the order they were added: in reverse order both would run and the
    // count would be 2.
    NotificationCenter::Observation second;
    int calls = 0;
    auto first = center.addObserver("N", nullptr, [&](const Notification &) {
        ++calls;
        second.remove();
    });
    second = center.addObserver("N", nullptr, [&](const Notification &) { ++calls; });
    center.post("N", nullptr);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(RepeatingTimer, TicksOnTheMainQueueUntilInvalidatedEvenFromItsOwnTick) {
    auto loop = RunLoop::installNew();
    int ticks = 0;
    std::unique_ptr<RepeatingTimer> timer;
    timer = RepeatingTimer::scheduled(5ms, 1ms, [&] {
        EXPECT_TRUE(loop->isCurrent());
        if (++ticks == 3) timer->invalidate();
    });
    EXPECT_TRUE(timer->isValid());
    EXPECT_TRUE(loop->runUntil([&] { return ticks == 3; }));
    EXPECT_FALSE(timer->isValid());
    // Six intervals of 5 ms, long enough for a tick after the invalidation to show.
    loop->runFor(30ms);
    EXPECT_EQ(ticks, 3);

    // Destroying the timer drops what its tick captured, though a tick is still queued.
    auto held = std::make_shared<int>(0);
    // The first tick is an hour away, so only the reset can release the captured copy and bring
    // the count back to one owner.
    timer = RepeatingTimer::scheduled(1h, 1s, [held] {});
    timer.reset();
    EXPECT_EQ(held.use_count(), 1);
}

} // namespace
} // namespace vesk
