/*
 * Tests a hash map that stores no allocator: the caller passes one to reserve room and again to
 * release the memory. One test compares it with std::map over random operations, the other makes
 * growth fail; both end by checking that no block is left.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "datastruct/dense_map.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

using namespace quorvel;

// Few buckets' worth of hash values, so probe runs are long and wrap around the index.
struct CollidingHash {
    std::size_t operator()(std::uint32_t k) const { return k % 7; }
};

TEST(DenseMap, AgreesWithAReferenceMapUnderRandomInsertsAndRemovals) {
    FailingAllocator fa;
    datastruct::DenseMap<std::uint32_t, std::uint64_t, CollidingHash> map;
    std::map<std::uint32_t, std::uint64_t> ref;
    std::mt19937 rng(7);
    for (int step = 0; step < 20000; ++step) {
        const std::uint32_t key = rng() % 200;
        if (rng() % 3 != 0) {
            if (auto *v = map.get(key)) {
                *v += 1;
                ref[key] += 1;
            } else {
                // putAssumeCapacity takes no allocator and so cannot grow the map; room must be
                // reserved first.
                ASSERT_TRUE(map.ensureUnusedCapacity(fa.allocator(), 1));
                map.putAssumeCapacity(key, key * 10);
                ref[key] = key * 10;
            }
        } else if (const auto i = map.indexOf(key)) {
            EXPECT_EQ(map.takeAt(*i), ref[key]);
            ref.erase(key);
        }
        ASSERT_EQ(map.size(), ref.size());
    }
    for (const auto &[k, v] : ref) ASSERT_EQ(*map.get(k), v);
    // These keys were not inserted but share hash values with some that may be present, such as
    // 200 and 4, so the lookup must compare keys.
    for (std::uint32_t k = 200; k < 210; ++k) EXPECT_FALSE(map.contains(k));
    map.deinit(fa.allocator());
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

TEST(DenseMap, FailedGrowthKeepsTheMap) {
    FailingAllocator fa;
    datastruct::DenseMap<std::uint32_t, std::uint32_t, CollidingHash> map;
    ASSERT_TRUE(map.ensureUnusedCapacity(fa.allocator(), 1));
    map.putAssumeCapacity(1, 2);
    for (std::size_t n = 0; n < 2; ++n) {
        // Growth has to survive a failure at either position with the old entry readable and, by
        // the final check, no block leaked.
        fa.failAt(n);
        EXPECT_FALSE(map.ensureUnusedCapacity(fa.allocator(), 100));
        EXPECT_EQ(*map.get(1), 2u);
    }
    map.deinit(fa.allocator());
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

} // namespace
} // namespace vesk::test
