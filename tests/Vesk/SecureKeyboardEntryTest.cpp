/*
 * Checks when an object that switches secure keyboard input on and off makes its enable and
 * disable calls and when it stays quiet. FakeSecureInput supplies the two calls: it logs them in
 * order and returns whatever status a test sets. The entry aims to be on while it is both
 * requested and eligible; a nonzero status means the call failed and the state did not change.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Vesk/SecureKeyboardEntry.h"

namespace vesk {
namespace {

// The closures capture this, so the fake must outlive the entry made from it, whose destructor may
// still call disable.
struct FakeSecureInput {
    std::vector<std::string> calls;
    std::int32_t enableStatus = 0;
    std::int32_t disableStatus = 0;
    SecureKeyboardEntry make() {
        return SecureKeyboardEntry(
            [this] {
                calls.push_back("enable");
                return enableStatus;
            },
            [this] {
                calls.push_back("disable");
                return disableStatus;
            });
    }
};

TEST(SecureKeyboardEntry, TransitionsOnlyWhenRequestedAndEligibleChange) {
    FakeSecureInput fake;
    SecureKeyboardEntry entry = fake.make();
    // Not requested: nothing to do whatever the eligibility.
    EXPECT_EQ(entry.updateEligibility(true), 0);
    EXPECT_TRUE(fake.calls.empty());
    entry.requested = true;
    EXPECT_EQ(entry.updateEligibility(false), 0); // paused
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(entry.updateEligibility(true), 0);
    EXPECT_EQ(entry.updateEligibility(true), 0); // balanced: enabled once
    EXPECT_TRUE(entry.isEnabled());
    EXPECT_EQ(entry.updateEligibility(false), 0);
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable", "disable"}));
}

TEST(SecureKeyboardEntry, FailuresAreKeptRetriedAndClearedByNoChange) {
    FakeSecureInput fake;
    SecureKeyboardEntry entry = fake.make();
    entry.requested = true;
    fake.enableStatus = -25;
    EXPECT_EQ(entry.updateEligibility(true), -25);
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_EQ(entry.lastError(), -25);
    EXPECT_EQ(entry.updateEligibility(true), -25); // the next update retries
    // Both calls are enable: since the first failed, the entry still counts as off and tries
    // again.
    EXPECT_EQ(fake.calls.size(), 2u);
    // Toggling off after a failed enable needs no call and clears the error.
    entry.requested = false;
    EXPECT_EQ(entry.updateEligibility(true), 0);
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_FALSE(entry.lastError());

    entry.requested = true;
    fake.enableStatus = 0;
    ASSERT_EQ(entry.updateEligibility(true), 0);
    fake.disableStatus = 7;
    EXPECT_EQ(entry.updateEligibility(false), 7);
    EXPECT_TRUE(entry.isEnabled()) << "a failed disable leaves it on";
}

TEST(SecureKeyboardEntry, ReleasingItWhileOnTurnsItOff) {
    FakeSecureInput fake;
    {
        SecureKeyboardEntry entry = fake.make();
        entry.requested = true;
        entry.updateEligibility(true);
    }
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable", "disable"}));
    fake.calls.clear();
    { SecureKeyboardEntry entry = fake.make(); }
    // An entry that was never turned on makes no closing call, so a disable without its enable
    // does not happen.
    EXPECT_TRUE(fake.calls.empty());
}

} // namespace
} // namespace vesk
