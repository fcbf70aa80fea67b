/*
 * Checks that sleep signals given to a WorkspaceSleepFeed come out as notifications on its
 * NotificationCenter. One test calls the feed directly and watches both the recorded names and a
 * DisplayLifecycle on the same center; the other sends real D-Bus signals and lets the Qt event
 * loop deliver them. Both build the Recorder before the feed, so it is already registered when the
 * first notification is posted.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "Vesk/DisplayLifecycle.h"
#include "Vesk/Platform/WorkspaceSleepFeed.h"

namespace vesk {
namespace {

namespace n = WorkspaceNotification;

// Keeps the names of the four notifications in order of arrival, so a test can compare the whole
// sequence. The callbacks capture this, so a Recorder must stay at its address while its
// observations live.
struct Recorder {
    explicit Recorder(NotificationCenter &center) {
        for (std::string_view name : {n::willSleep, n::didWake, n::screensDidSleep, n::screensDidWake})
            observations.push_back(center.addObserver(std::string(name), nullptr,
                                                      [this](const Notification &note) { seen.push_back(note.name); }));
    }
    std::vector<NotificationCenter::Observation> observations;
    std::vector<std::string> seen;
};

TEST(WorkspaceSleepFeed, SignalsBecomeTheFourNotifications) {
    NotificationCenter center;
    Recorder recorder(center);
    DisplayLifecycle lifecycle(center);
    WorkspaceSleepFeed feed(center);
    feed.screenSaverActiveChanged(true);
    EXPECT_TRUE(lifecycle.isSuspended());
    feed.prepareForSleep(true);
    feed.prepareForSleep(false);
    EXPECT_TRUE(lifecycle.isSuspended()); // the screens still sleep
    feed.screenSaverActiveChanged(false);
    EXPECT_FALSE(lifecycle.isSuspended());
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{std::string(n::screensDidSleep), std::string(n::willSleep),
                                                        std::string(n::didWake), std::string(n::screensDidWake)}));
}

// Over a real session bus (the ctest entry runs this under a bus of its own).
TEST(WorkspaceSleepFeed, ScreenSaverSignalOnTheSessionBus) {
    if (!std::getenv("VESK_DBUS_TEST")) GTEST_SKIP() << "needs a session bus of its own";
    NotificationCenter center;
    Recorder recorder(center);
    WorkspaceSleepFeed feed(center);
    ASSERT_TRUE(feed.watchesScreens());
    for (bool active : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                         QStringLiteral("org.freedesktop.ScreenSaver"),
                                                         QStringLiteral("ActiveChanged"));
        signal << active;
        ASSERT_TRUE(QDBusConnection::sessionBus().send(signal));
    }
    // Delivery needs the event loop, so this spins it until both signals have arrived or five
    // seconds have passed.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.seen.size(), std::size_t(2), 5000);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{std::string(n::screensDidSleep), std::string(n::screensDidWake)}));
    // A signal of another interface is not ours.
    QDBusMessage other = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                    QStringLiteral("org.example.Other"), QStringLiteral("ActiveChanged"));
    other << true;
    QDBusConnection::sessionBus().send(other);
    // Nothing can be polled for here, so the loop runs for a fixed time in which a wrongly
    // accepted signal would become a third entry.
    QTest::qWait(200);
    EXPECT_EQ(recorder.seen.size(), 2u);
}

} // namespace
} // namespace vesk
