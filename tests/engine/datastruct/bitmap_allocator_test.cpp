/*
 * Tests an allocator that hands out fixed-size chunks tracked in a bitmap, first through its
 * search function on bare words, then as a whole. The bitmap and the chunks lie in a buffer that
 * the caller owns and passes to each call, while the hint stays in the allocator object, so the
 * two must be kept together. Results are offsets into that buffer, not pointers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "datastruct/bitmap_allocator.h"

using quorvel::Error;
using quorvel::datastruct::BitmapAllocator;
using quorvel::datastruct::findFreeChunks;
using quorvel::datastruct::no_free_chunks;

namespace {

// A set bit is an allocated chunk, and bit 0 is the lowest chunk of its word, so bit 2 of word 1
// is chunk 66.
constexpr std::uint64_t all = ~std::uint64_t{0};
// A word whose top `n` bits are free and the rest allocated.
constexpr std::uint64_t topFree(unsigned n) { return n == 64 ? 0 : all >> n; }

struct FindCase {
    const char *name;
    std::vector<std::uint64_t> before;
    std::size_t n;
    std::optional<std::size_t> found;
    std::vector<std::uint64_t> after; // same as before when nothing is found
};

// Runs of up to 64 chunks must fit in one word; longer ones start at the free top bits of a word
// and go on through the next. From chunk 54, a run of 130 takes 10 + 64 + 56 chunks.
TEST(BitmapAllocator, FindFreeChunksAtWordBoundaries) {
    const FindCase cases[] = {
        {"single chunk skips a full word", {all, 0b1011}, 1, 66, {all, 0b1111}},
        {"short run never straddles words", {topFree(2), 0}, 3, 64, {topFree(2), 0b111}},
        {"short run inside a word", {0b1000'0011, 0}, 4, 2, {0b1011'1111, 0}},
        {"64 chunks need one whole free word", {1, 0}, 64, 64, {1, all}},
        {"70 chunks on one word do not fit", {0}, 70, std::nullopt, {0}},
        {"65 chunks would need a word past the end", {0}, 65, std::nullopt, {0}},
        {"long run from a word's top bits", {topFree(32), 0}, 70, 32, {all, (std::uint64_t{1} << 38) - 1}},
        {"long run over a whole middle word",
         {topFree(10), 0, std::uint64_t{1} << 60},
         130,
         54,
         {all, all, (std::uint64_t{1} << 60) | ((std::uint64_t{1} << 56) - 1)}},
        {"a busy middle word restarts the search there",
         {topFree(10), 1, 0},
         100,
         65,
         {topFree(10), all, (std::uint64_t{1} << 37) - 1}},
        {"too few free low bits in the last word",
         {topFree(10), 0, all << 3},
         79,
         std::nullopt,
         {topFree(10), 0, all << 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A successful search marks the run in the words themselves, so it works on a copy; a
        // failed one must leave them unchanged.
        auto words = c.before;
        EXPECT_EQ(findFreeChunks(words, c.n), c.found.value_or(no_free_chunks));
        EXPECT_EQ(words, c.after);
    }
}

// An allocator over a 512-chunk region held in a local buffer.
struct Region {
    using Alloc = BitmapAllocator<16>;
    static constexpr auto layout = Alloc::Layout::init(8192);
    // Zeroed because a clear bit means free, and aligned to 8 for the 64-bit bitmap words at the
    // start.
    alignas(8) std::byte memory[layout.total_size] = {};
    Alloc alloc{0, layout};
};

TEST(BitmapAllocator, LayoutMatchesItsChunkCount) {
    static_assert(Region::layout.bitmap_count == 8 && Region::layout.total_size == 8 * 8 + 512 * 16);
    static_assert(BitmapAllocator<32>::Layout::init(2048).total_size == 2056);
    static_assert(BitmapAllocator<16>::Layout::init(0).total_size == 0);
    // Capacity is rounded up to a whole bitmap word: one byte still gets 64 chunks of 16 bytes.
    static_assert(BitmapAllocator<16>::Layout::init(1).total_size == 8 + 1024);
}

TEST(BitmapAllocator, AllocatesFreesAndReusesChunks) {
    Region r;
    auto a = r.alloc.alloc<std::uint32_t>(r.memory, 5); // 20 bytes: two chunks
    auto b = r.alloc.alloc<std::uint32_t>(r.memory, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->offset, r.alloc.chunksOffset());
    EXPECT_EQ(a->len, 5u);
    EXPECT_EQ(b->offset, r.alloc.chunksOffset() + 32);
    EXPECT_EQ(r.alloc.usedChunks(r.memory), 3u);

    r.alloc.free(r.memory, *a);
    auto c = r.alloc.alloc<std::uint32_t>(r.memory, 8);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->offset, a->offset); // the freed pair of chunks is the first fit again

    // A long run across bitmap words, then the rest of the region until it is full.
    auto big = r.alloc.alloc<std::uint32_t>(r.memory, 4 * 100);
    ASSERT_TRUE(big);
    EXPECT_EQ(r.alloc.chunkIndexOf(big->offset), 3u); // the top 61 chunks of word 0, then 39 of word 1
    std::size_t used = r.alloc.usedChunks(r.memory);
    while (r.alloc.alloc<std::uint32_t>(r.memory, 4)) ++used;
    EXPECT_EQ(used, 512u);
    EXPECT_EQ(r.alloc.alloc<std::uint32_t>(r.memory, 1).error(), Error::OutOfMemory);
    // The hint counts bitmap words: 8 is one past the last, so nothing is free. Freeing the run
    // that starts in word 0 must bring it back to 0.
    EXPECT_EQ(r.alloc.hint(), 8u);

    r.alloc.free(r.memory, *big);
    EXPECT_EQ(r.alloc.hint(), 0u);
    auto again = r.alloc.alloc<std::uint32_t>(r.memory, 4 * 100);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->offset, big->offset);
}

TEST(BitmapAllocator, ElementCountsThatOverflowTheByteCountAreOutOfMemory) {
    Region r;
    EXPECT_EQ(r.alloc.alloc<std::uint32_t>(r.memory, SIZE_MAX / 2).error(), Error::OutOfMemory);
    // One byte more than the 512 chunks of 16 bytes hold. Neither refused request may leave a
    // chunk marked.
    EXPECT_EQ(r.alloc.alloc<std::uint8_t>(r.memory, 8193).error(), Error::OutOfMemory);
    EXPECT_EQ(r.alloc.usedChunks(r.memory), 0u);
}

} // namespace
