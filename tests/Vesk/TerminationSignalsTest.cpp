// Termination signals reach the main thread as calls instead of ending the process, one call
// per signal, and the previous dispositions come back with the object.

#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <vector>

#include "support/qt/ViewFixture.h"
#include "Vesk/Platform/TerminationSignals.h"

namespace vesk {
namespace {

TEST(TerminationSignals, EachSignalBecomesACallInsteadOfTheDefaultExit) {
    constexpr int handled[] = {SIGTERM, SIGINT, SIGHUP};
    std::vector<void (*)(int)> before;
    for (int number : handled) {
        struct sigaction old {};
        sigaction(number, nullptr, &old);
        before.push_back(old.sa_handler);
    }
    std::vector<int> received;
    {
        TerminationSignals signalsHere([&received](int number) { received.push_back(number); });
        ASSERT_TRUE(signalsHere.installed());
        TerminationSignals second([](int) {});
        EXPECT_FALSE(second.installed()) << "one pipe per process";

        for (int number : handled) {
            received.clear();
            ASSERT_EQ(raise(number), 0);
            ASSERT_TRUE(test::spinUntil([&] { return !received.empty(); }, 5000)) << number;
            EXPECT_EQ(received, std::vector{number});
        }
        // Two before the loop runs: two calls.
        received.clear();
        raise(SIGTERM);
        raise(SIGHUP);
        ASSERT_TRUE(test::spinUntil([&] { return received.size() == 2; }, 5000));
        EXPECT_EQ(received, (std::vector{SIGTERM, SIGHUP}));
    }
    for (std::size_t i = 0; i < std::size(handled); ++i) {
        struct sigaction now {};
        sigaction(handled[i], nullptr, &now);
        EXPECT_EQ(now.sa_handler, before[i]) << handled[i];
    }
}

} // namespace
} // namespace vesk
