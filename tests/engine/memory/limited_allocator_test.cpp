/*
 * Checks an allocator that refuses any single request above a limit and remembers that it did so.
 * A FailingAllocator serves as its parent, and the parent's call count shows whether a request was
 * passed on or stopped. The flag has to separate a refusal by the limit from a parent that ran out
 * of memory.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "datastruct/limited_allocator.h"
#include "support/failing_allocator.h"

using quorvel::datastruct::LimitedAllocator;
using vesk::test::FailingAllocator;

TEST(LimitedAllocator, LimitsEachRequestAtItsEdge) {
    struct Case {
        std::uint64_t limit;
        std::size_t len;
        bool passes;
    };
    // The limit itself is still allowed: 1000 passes at 1000 and 1001 does not. A limit of 0 still
    // lets an empty request through, and it must give a non-null pointer.
    const Case cases[] = {
        {1000, 1000, true},  {1000, 1001, false}, {0, 0, true}, {0, 1, false},
        {UINT64_MAX, 1 << 20, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " len " << c.len);
        FailingAllocator parent;
        LimitedAllocator limited(parent.allocator(), c.limit);
        // Through the engine allocator interface, as its users hold it.
        const quorvel::lib::Allocator a = limited.allocator();
        void *p = a.alloc(c.len, 16);
        EXPECT_EQ(p != nullptr, c.passes);
        EXPECT_EQ(limited.exceeded(), !c.passes);
        EXPECT_EQ(parent.calls(), c.passes ? 1u : 0u) << "a refused request never reaches the parent";
        // In the refused rows p is null, so this also checks that freeing null does not count as a
        // mismatch.
        a.free(p, c.len, 16);
        EXPECT_EQ(parent.liveBlocks(), 0u);
        EXPECT_EQ(parent.mismatchedFrees(), 0u);
    }
}

TEST(LimitedAllocator, ResizeAndRemapAboveTheLimitAreRefused) {
    FailingAllocator parent;
    LimitedAllocator limited(parent.allocator(), 1000);
    void *p = limited.alloc(800, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(limited.exceeded());

    EXPECT_TRUE(limited.resize(p, 800, 8, 400)); // shrinking passes to the parent
    // Taken after the shrink has reached the parent, so an equal count below proves that the two
    // refused requests did not.
    const std::size_t calls = parent.calls();
    EXPECT_FALSE(limited.resize(p, 400, 8, 1001));
    EXPECT_TRUE(limited.exceeded());
    EXPECT_EQ(limited.remap(p, 400, 8, 5000), nullptr);
    EXPECT_EQ(parent.calls(), calls);

    // A parent that is out of memory fails without marking the limit.
    LimitedAllocator fresh(parent.allocator(), 1000);
    // Index 0 means the next call from here, even though the parent has already served several.
    parent.failAt(0);
    EXPECT_EQ(fresh.alloc(10, 8), nullptr);
    EXPECT_FALSE(fresh.exceeded());

    // The block has been 400 bytes since the shrink, and the refused requests did not change that,
    // so 400 is the size to free.
    limited.free(p, 400, 8);
    EXPECT_EQ(parent.liveBlocks(), 0u);
    EXPECT_EQ(parent.mismatchedFrees(), 0u);
}
