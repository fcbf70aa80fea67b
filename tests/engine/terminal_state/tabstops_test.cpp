/*
 * Exercises the tab stop set, which keeps the first 512 columns inline and takes the rest from an
 * allocator. Small helpers turn a set into a list of columns and build the expected list, so the
 * tests compare whole layouts. A counting allocator runs alongside and shows when a heap part
 * exists, that it is released, and that a failed allocation leaves an error and no set.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/failing_allocator.h"
#include "terminal/tabstops.h"

using quorvel::Tabstops;
using vesk::test::FailingAllocator;

namespace {

std::vector<std::uint64_t> stops(const Tabstops &t) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t c = 0; c < t.cols(); ++c)
        if (t.get(c)) out.push_back(c);
    return out;
}

// Both ends are inclusive, and step must not be 0 or the loop would not end.
std::vector<std::uint64_t> every(std::uint64_t from, std::uint64_t to, std::uint64_t step) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t c = from; c <= to; c += step) out.push_back(c);
    return out;
}

// For allocators that will succeed, since the value is taken straight out of the result; the
// out-of-memory test calls init itself.
Tabstops make(quorvel::lib::Allocator a, std::uint64_t cols, std::uint64_t interval = Tabstops::default_interval) {
    auto t = Tabstops::init(a, cols, interval);
    EXPECT_TRUE(t.has_value());
    return std::move(*t);
}

} // namespace

// Stops lie at multiples of the interval above 0 and below cols - 1. The heap part needs one byte
// per eight columns past 512, rounded up: 1000 columns give 488 / 8 = 61 bytes.
TEST(Tabstops, InitPutsAStopEveryIntervalButNotOnTheEdges) {
    FailingAllocator fa;
    struct Case {
        std::uint64_t cols;
        std::uint64_t interval;
        std::vector<std::uint64_t> stops;
        std::size_t heap_bytes;
    } cases[] = {
        {80, 8, every(8, 72, 8), 0},
        {81, 8, every(8, 72, 8), 0}, // 80 is the last column: no stop there
        {82, 8, every(8, 80, 8), 0},
        {1, 8, {}, 0},
        {2, 1, {}, 0},
        {3, 1, {1}, 0},
        {80, 0, {}, 0},
        {512, 8, every(8, 504, 8), 0},
        {513, 8, every(8, 504, 8), 1},
        {1000, 8, every(8, 992, 8), 61},
        {30, 1000, {}, 0},
    };
    for (const Case &c : cases) {
        Tabstops t = make(fa.allocator(), c.cols, c.interval);
        EXPECT_EQ(t.cols(), c.cols);
        EXPECT_EQ(stops(t), c.stops) << c.cols << "/" << c.interval;
        EXPECT_EQ(t.heapPart().size(), c.heap_bytes) << c.cols;
    }
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.mismatchedFrees(), 0u);
}

TEST(Tabstops, SetClearAndResetAcrossInlineAndHeapColumns) {
    FailingAllocator fa;
    // Declared after the allocator so that it is destroyed first and can still give its block
    // back.
    Tabstops t = make(fa.allocator(), 1000);

    t.clearAll();
    EXPECT_TRUE(stops(t).empty());
    // Column 600 is bit 0 of heap byte (600 - 512) / 8 = 11.
    t.set(600);
    EXPECT_EQ(t.heapPart()[11], 0x01);
    // 511 is the last inline column and 512 the first heap column; 0 and 999 are the edges, where
    // init puts no stop but set may.
    t.set(0);
    t.set(511);
    t.set(512);
    t.set(999);
    EXPECT_EQ(stops(t), (std::vector<std::uint64_t>{0, 511, 512, 600, 999}));
    t.clear(511);
    t.clear(600);
    t.clear(601); // clearing a column without a stop changes nothing
    EXPECT_EQ(stops(t), (std::vector<std::uint64_t>{0, 512, 999}));

    t.reset();
    EXPECT_EQ(stops(t), every(8, 992, 8));
    t.clearAll();
    EXPECT_TRUE(stops(t).empty());
}

TEST(Tabstops, ResizeRebuildsForTheNewWidth) {
    FailingAllocator fa;
    Tabstops t = make(fa.allocator(), 80);
    t.set(3);
    // The terminal builds a new set for a new width and drops the old one, heap part and all.
    t = make(fa.allocator(), 100);
    EXPECT_EQ(stops(t), every(8, 96, 8));
    t = make(fa.allocator(), 2000);
    // One block, not two: the assignment released what the old set held and kept the new heap
    // part.
    EXPECT_EQ(fa.liveBlocks(), 1u);
    t = make(fa.allocator(), 700);
    EXPECT_EQ(fa.liveBlocks(), 1u);
    EXPECT_EQ(stops(t), every(8, 696, 8));
    t = make(fa.allocator(), 80);
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(stops(t), every(8, 72, 8));

    // A moved-from set is empty and owns nothing.
    Tabstops wide = make(fa.allocator(), 600);
    Tabstops moved = std::move(wide);
    EXPECT_EQ(wide.cols(), 0u);
    EXPECT_TRUE(wide.heapPart().empty());
    // 592 is the last stop for 600 columns and lies in the heap part, so finding it shows that the
    // block moved along.
    EXPECT_TRUE(moved.get(592));
    EXPECT_EQ(fa.liveBlocks(), 1u);
}

TEST(Tabstops, OutOfMemoryForTheHeapPartLeavesNothingBehind) {
    vesk::test::sweepAllocationFailures([](FailingAllocator &fa) {
        // 1000 columns force a heap part; a width up to 512 would allocate nothing and could not
        // fail.
        auto t = Tabstops::init(fa.allocator(), 1000, 8);
        if (fa.failed()) {
            ASSERT_FALSE(t.has_value());
            EXPECT_EQ(t.error(), quorvel::Error::OutOfMemory);
        } else {
            ASSERT_TRUE(t.has_value());
            EXPECT_TRUE(t->get(992));
        }
    });
}

TEST(TabstopsDeathTest, AColumnPastTheWidthIsABrokenInvariant) {
    Tabstops t = make(quorvel::lib::Allocator::heap(), 80);
    // Valid columns are 0 to 79. Column 80 still lies within the inline storage, so only the width
    // check can stop it. The call dies in a child process and leaves this one running.
    EXPECT_DEATH(t.set(80), "col < self.cols_");
}
