// The set that holds a page list's tracked pins.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "datastruct/pointer_set.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

using Set = quorvel::datastruct::PointerSet<int>;

// Random inserts and removals against a reference set: removal's backward shift must keep
// every remaining member reachable.
TEST(PointerSet, MatchesAReferenceSet) {
    FailingAllocator alloc;
    std::vector<int> objects(300);
    {
        // The set starts at a small requested capacity, while inserts outnumber removals two to
        // one. The member count therefore settles near 200 of the 300 objects, and the table has
        // to grow along the way.
        auto made = Set::init(alloc.allocator(), 2);
        ASSERT_TRUE(made.has_value());
        Set set = std::move(*made);
        std::set<int *> ref;
        std::mt19937 rng(7);
        std::uniform_int_distribution<std::size_t> pick(0, objects.size() - 1);
        for (int i = 0; i < 20'000; ++i) {
            int *p = &objects[pick(rng)];
            // Removal often hits a pointer that is absent, so its return value is compared too:
            // true just when the reference set also lost a member.
            if (rng() % 3 == 0) {
                EXPECT_EQ(set.remove(p), ref.erase(p) == 1);
            } else {
                // Inserting a pointer that is already a member must succeed without adding to the
                // count, which the next assertion checks.
                ASSERT_TRUE(set.insert(p).has_value());
                ref.insert(p);
            }
            ASSERT_EQ(set.count(), ref.size());
            if (i % 97 == 0) {
                for (int &o : objects) ASSERT_EQ(set.contains(&o), ref.count(&o) == 1);
                std::set<int *> seen;
                // A member visited twice fails here, because the second insert into seen reports
                // false.
                set.forEach([&](int *p) { EXPECT_TRUE(seen.insert(p).second); });
                EXPECT_EQ(seen, ref);
            }
        }
        // The load stays at or below three quarters: a capacity of 8 would allow 6 members.
        EXPECT_LE(set.count() * 4, set.capacity() * 3);
        set.deinit();
    }
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(PointerSet, FailedGrowthLeavesTheSetAsItWas) {
    FailingAllocator alloc;
    std::vector<int> objects(10);
    auto made = Set::init(alloc.allocator(), 2);
    ASSERT_TRUE(made.has_value());
    Set set = std::move(*made);
    // i is both the number of members so far and the index of the next object to insert.
    std::size_t i = 0;
    const std::size_t capacity = set.capacity();
    while ((set.count() + 1) * 4 <= capacity * 3) ASSERT_TRUE(set.insert(&objects[i++]).has_value());
    // The loop stopped where one more member would pass three quarters full, so the next insert
    // has to allocate. With a capacity of 8 it stops at 6, since 7 * 4 = 28 exceeds 24.
    alloc.failAt(0);
    auto full = set.insert(&objects[i]);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), quorvel::Error::OutOfMemory);
    EXPECT_EQ(set.count(), i);
    EXPECT_FALSE(set.contains(&objects[i]));
    for (std::size_t k = 0; k < i; ++k) EXPECT_TRUE(set.contains(&objects[k]));
    EXPECT_TRUE(set.insert(&objects[i]).has_value()) << "the next allocation succeeds";
    set.deinit();
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

} // namespace
} // namespace vesk::test
