/*
 * Checks two pools that recycle fixed-size items. UntouchedPool allocates each item separately,
 * keeps returned ones in a list whose room is reserved in advance, and can say whether an item was
 * ever handed out. ArenaPool carves small records out of shared chunks and frees them all
 * together. A FailingAllocator sits behind both, so the tests can count calls, make a chosen one
 * fail and check that nothing stays allocated. UntouchedPool needs every item back before deinit,
 * while ArenaPool does not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "datastruct/arena_pool.h"
#include "datastruct/untouched_pool.h"
#include "support/failing_allocator.h"

using quorvel::Error;
using quorvel::datastruct::ArenaPool;
using quorvel::datastruct::UntouchedPool;
using vesk::test::FailingAllocator;

namespace {

// Ten words are 80 bytes, which the 64-byte alignment rounds up to 128. The alignment is above
// what ordinary allocation gives, so the checks below fail if the pool does not ask for it.
struct alignas(64) Item {
    std::uint64_t words[10];
};

struct Pin {
    void *node;
    std::uint16_t y, x;
    bool garbage;
};

} // namespace

TEST(UntouchedPool, PreheatFillsTheFreeListExactly) {
    FailingAllocator fa;
    // One allocator plays both roles, so its counts cover the items as well as the pool's list.
    auto pool = UntouchedPool<Item>::init(fa.allocator(), fa.allocator(), 4);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->created(), 4u);
    EXPECT_EQ(pool->available(), 4u);
    EXPECT_EQ(pool->listCapacity(), 4u);
    EXPECT_EQ(fa.liveBlocks(), 5u); // four items and the list

    // The four preheated items come out without a call to either allocator.
    const std::size_t calls = fa.calls();
    std::vector<Item *> out;
    for (int i = 0; i < 4; ++i) out.push_back(*pool->create());
    EXPECT_EQ(fa.calls(), calls);
    for (Item *p : out) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(Item), 0u);

    // The fifth is new and grows the list to (5) + 5/2 + 16.
    out.push_back(*pool->create());
    EXPECT_EQ(pool->created(), 5u);
    // The division is an integer one: 5 + 2 + 16 = 23.
    EXPECT_EQ(pool->listCapacity(), 23u);
    // A set drops duplicates, so a size of five means that no item was handed out twice.
    EXPECT_EQ(std::set<Item *>(out.begin(), out.end()).size(), 5u);

    for (Item *p : out) pool->destroy(p);
    pool->deinit();
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.mismatchedFrees(), 0u);
}

TEST(UntouchedPool, ReusesLastInFirstOutWithoutTouchingContent) {
    FailingAllocator fa;
    auto pool = UntouchedPool<Item>::init(fa.allocator(), fa.allocator());
    ASSERT_TRUE(pool);
    Item *a = *pool->create();
    Item *b = *pool->create();
    // The marks identify each item when it comes back and show that neither destroy nor create
    // wrote over that word.
    a->words[3] = 0xA;
    b->words[3] = 0xB;
    pool->destroy(a);
    pool->destroy(b);
    Item *first = *pool->create();
    Item *second = *pool->create();
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    EXPECT_EQ(first->words[3], 0xBu);
    EXPECT_EQ(second->words[3], 0xAu);
    pool->destroy(first);
    pool->destroy(second);
    pool->deinit();
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

// Only an item no one has had holds what its allocator gave: preheated or new ones, never one
// given back, and trimming drops the untouched ones first (they are the least recently
// returned).
TEST(UntouchedPool, SaysWhichItemsWereNeverHandedOut) {
    FailingAllocator fa;
    auto pool = UntouchedPool<Item>::init(fa.allocator(), fa.allocator(), 2);
    ASSERT_TRUE(pool);
    bool untouched = false;
    std::vector<Item *> out;
    for (int i = 0; i < 3; ++i) { // two preheated, then a new one
        out.push_back(*pool->create(&untouched));
        EXPECT_TRUE(untouched) << i;
    }
    pool->destroy(out[1]);
    // Getting the same pointer back keeps the vector correct: it still lists each of the three
    // items once for the returns below.
    EXPECT_EQ(*pool->create(&untouched), out[1]);
    EXPECT_FALSE(untouched);
    for (Item *p : out) pool->destroy(p);
    pool->deinit();

    // The old pool was emptied and shut down above, so the variable can take a new one with three
    // untouched items.
    pool = UntouchedPool<Item>::init(fa.allocator(), fa.allocator(), 3);
    ASSERT_TRUE(pool);
    Item *used = *pool->create(&untouched);
    pool->destroy(used);
    pool->trim(1); // the two untouched ones go; the used one stays
    EXPECT_EQ(*pool->create(&untouched), used);
    EXPECT_FALSE(untouched);
    pool->destroy(used);
    pool->deinit();
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

// Adopted items count as never handed out: they go after the returned ones, before the
// untouched ones already there, in their order, and are freed one by one like the pool's own.
// A list that cannot grow refuses them all.
TEST(UntouchedPool, AdoptedItemsComeOutUntouchedInTheirOrder) {
    FailingAllocator fa;
    auto pool = UntouchedPool<Item>::init(fa.allocator(), fa.allocator(), 2);
    ASSERT_TRUE(pool);
    bool untouched = false;
    // Taking and returning one of the two preheated items leaves one of each kind in the list, so
    // the order of adopted items can be checked against both.
    Item *returned = *pool->create();
    pool->destroy(returned);

    std::vector<Item *> adopted;
    // The pool will free these itself, so they must come from its item allocator with the size and
    // alignment of Item.
    for (int i = 0; i < 3; ++i) adopted.push_back(static_cast<Item *>(fa.allocator().alloc(sizeof(Item), alignof(Item))));
    // Two items fill the list exactly and three more need room for five, so the next allocation is
    // the list's growth.
    fa.failAt(0);
    EXPECT_FALSE(pool->adopt(adopted)) << "the list had to grow and could not";
    // Unchanged counts mean that the refusal took over none of the items. They still belong to the
    // caller, which is why the same vector can be offered again.
    EXPECT_EQ(pool->created(), 2u);
    EXPECT_EQ(pool->available(), 2u);

    ASSERT_TRUE(pool->adopt(adopted));
    EXPECT_EQ(pool->created(), 5u);
    std::vector<Item *> out;
    std::vector<bool> fresh;
    // Two original items and three adopted ones make five, so this empties the pool without
    // creating a new item.
    for (int i = 0; i < 5; ++i) {
        out.push_back(*pool->create(&untouched));
        fresh.push_back(untouched);
    }
    EXPECT_EQ(out[0], returned);
    EXPECT_EQ(std::vector<Item *>(out.begin() + 1, out.begin() + 4), adopted);
    EXPECT_NE(out[4], returned); // the other preheated item
    EXPECT_EQ(fresh, (std::vector<bool>{false, true, true, true, true}));

    for (Item *p : out) pool->destroy(p);
    pool->trim(2);
    // Trimming frees three of the five and lowers created() with them, so the count covers items
    // that exist now and not all that were ever made.
    EXPECT_EQ(pool->created(), 2u);
    pool->deinit();
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.mismatchedFrees(), 0u);
}

TEST(UntouchedPool, ReturningNeverAllocates) {
    FailingAllocator fa;
    auto pool = UntouchedPool<Item>::init(fa.allocator(), fa.allocator(), 1);
    ASSERT_TRUE(pool);
    // Sizes that cross each growth of the list (17, 41, ...).
    std::vector<Item *> out;
    for (int i = 0; i < 60; ++i) {
        out.push_back(*pool->create());
        // Room for every existing item is reserved when it is created. That is what lets destroy
        // put an item back without allocating, and so without a way to fail.
        EXPECT_GE(pool->listCapacity(), pool->created());
    }
    // From here every allocation would fail, so failed() staying false after the loop proves that
    // destroy did not even try one.
    fa.failAt(0, /*sticky=*/true);
    for (Item *p : out) pool->destroy(p);
    EXPECT_FALSE(fa.failed());
    EXPECT_EQ(pool->available(), 60u);
    // Once everything is back, a new item needs the item allocator, which now fails cleanly.
    out.clear();
    // All sixty come from the list, so this works although the allocator is still refusing every
    // call.
    for (int i = 0; i < 60; ++i) out.push_back(*pool->create());
    // The failed create must leave the counts alone: deinit below requires the list to hold
    // exactly as many items as were created.
    auto refused = pool->create();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::OutOfMemory);
    for (Item *p : out) pool->destroy(p);
    pool->deinit();
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

TEST(UntouchedPool, FailureAtEveryAllocationIsNamedAndLeaksNothing) {
    vesk::test::sweepAllocationFailures([](FailingAllocator &fa) {
        auto pool = UntouchedPool<Item>::init(fa.allocator(), fa.allocator(), 2);
        if (!pool) {
            EXPECT_EQ(pool.error(), Error::OutOfMemory);
            // A failed init returns no pool to shut down, so it must have freed its partial work
            // by itself.
            EXPECT_EQ(fa.liveBlocks(), 0u);
            return;
        }
        std::vector<Item *> out;
        // Two items are preheated and the rest are new, so the sweep can hit init, new items and
        // the growth of the list.
        for (int i = 0; i < 20; ++i) {
            auto item = pool->create();
            if (!item) {
                EXPECT_EQ(item.error(), Error::OutOfMemory);
                // Leaves the loop but not the test, so the items already taken go back before
                // deinit checks for them.
                break;
            }
            out.push_back(*item);
        }
        for (Item *p : out) pool->destroy(p);
        pool->deinit();
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.mismatchedFrees(), 0u);
    });
}

TEST(UntouchedPoolDeathTest, MisuseIsABrokenInvariant) {
    FailingAllocator fa;
    // The statement runs in a child process, so the pool it abandons does not affect fa here. One
    // item is still out, so the list holds 0 of 1 when deinit compares.
    EXPECT_DEATH(
        {
            auto pool = UntouchedPool<Item>::init(fa.allocator(), fa.allocator(), 1);
            (void)*pool->create();
            pool->deinit();
        },
        "panic: assertion failed: len_ == created_");
    // After the first destroy the list already holds 1 of 1, so the second finds no item that
    // could still be out.
    EXPECT_DEATH(
        {
            auto pool = UntouchedPool<Item>::init(fa.allocator(), fa.allocator(), 1);
            Item *item = *pool->create();
            pool->destroy(item);
            pool->destroy(item);
        },
        "panic: assertion failed: len_ < created_");
}

TEST(ArenaPool, PreheatsAndReusesLastInFirstOut) {
    FailingAllocator fa;
    auto pool = ArenaPool<Pin>::init(fa.allocator(), 2);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->carved(), 2u);
    const std::size_t calls = fa.calls();
    Pin *a = *pool->create();
    Pin *b = *pool->create();
    EXPECT_EQ(fa.calls(), calls);
    EXPECT_NE(a, b);
    pool->destroy(a);
    pool->destroy(b);
    EXPECT_EQ(*pool->create(), b);
    EXPECT_EQ(*pool->create(), a);
    EXPECT_EQ(pool->outstanding(), 2u);

    // Many records, all distinct and aligned, from a handful of chunks.
    std::set<Pin *> seen{a, b};
    for (int i = 0; i < 1000; ++i) {
        Pin *p = *pool->create();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(Pin), 0u);
        p->x = static_cast<std::uint16_t>(i);
        // insert reports false for a pointer already in the set, which would mean that one record
        // was handed out twice.
        EXPECT_TRUE(seen.insert(p).second);
    }
    // 1,002 records in at most nine blocks: chunks must hold many records each, and the bound
    // fails if records are allocated one by one.
    EXPECT_LE(fa.liveBlocks(), 9u);
    // All the records are still out here. The arena frees whole chunks, so unlike UntouchedPool it
    // does not need them back first.
    pool->deinit();
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.mismatchedFrees(), 0u);
}

TEST(ArenaPool, FailureAtEveryAllocationIsNamedAndLeaksNothing) {
    vesk::test::sweepAllocationFailures([](FailingAllocator &fa) {
        auto pool = ArenaPool<Pin>::init(fa.allocator(), 2);
        if (!pool) {
            EXPECT_EQ(pool.error(), Error::OutOfMemory);
            EXPECT_EQ(fa.liveBlocks(), 0u);
            return;
        }
        for (int i = 0; i < 40; ++i) {
            auto pin = pool->create();
            if (!pin) {
                EXPECT_EQ(pin.error(), Error::OutOfMemory);
                break;
            }
            // Returns every third record at once, so the next create reuses it while the others
            // force new ones. A full run returns 14 of 40 and leaves 26 out for deinit to release.
            if (i % 3 == 0) pool->destroy(*pin);
        }
        pool->deinit();
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.mismatchedFrees(), 0u);
    });
}
