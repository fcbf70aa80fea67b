/*
 * Checks the page list's memory pool, which hands out page buffers, nodes and pins from three
 * sub-pools that are filled in advance. Counting allocators show that preheated items cost
 * nothing, that growth works, and that a failed allocation comes back as an error without a leak.
 * The last test puts the real page allocator behind the buffers and follows its system call
 * counters instead. In each test, items are created, returned to their own sub-pool and only then
 * is the pool shut down.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "os/tagged_page_allocator.h"
#include "terminal/page_list_pool.h"
#include "support/failing_allocator.h"

using quorvel::Error;
using quorvel::os::TaggedPageAllocator;
using quorvel::page_list::PageBuffer;
using quorvel::page_list::std_page_size;
using vesk::test::FailingAllocator;

namespace {

// Stand-ins with the shape of the page list's records.
struct Node {
    Node *prev, *next;
    void *memory;
    std::uint64_t serial;
};
struct Pin {
    Node *node;
    std::uint16_t y, x;
    bool garbage;
};
using Pool = quorvel::page_list::MemoryPool<Node, Pin>;

bool pageAligned(const void *p) { return reinterpret_cast<std::uintptr_t>(p) % 4096 == 0; }

// A representative use: take more pages, nodes and pins than were preheated, give them all
// back in another order, take some again. Stops at the first failure, returning it.
quorvel::Result<void> exercise(Pool &pool) {
    std::vector<PageBuffer *> pages;
    std::vector<Node *> nodes;
    std::vector<Pin *> pins;
    // A default result means success, and it doubles as the loop condition, so the first error
    // ends the loop after its round.
    quorvel::Result<void> result;
    // Six rounds go past all the preheated stock of four pages, one node and two pins, so each
    // sub-pool has to grow.
    for (int i = 0; i < 6 && result; ++i) {
        auto page = pool.pages.create();
        auto node = pool.nodes.create();
        auto pin = pool.pins.create();
        // Whatever succeeded is recorded before any error is looked at. If the page arrives but
        // the node fails, the page is still in the list and goes back below; otherwise it would be
        // missing at deinit.
        if (page) pages.push_back(*page);
        if (node) nodes.push_back(*node);
        if (pin) pins.push_back(*pin);
        if (!page) result = quorvel::fail(page.error());
        else if (!node) result = quorvel::fail(node.error());
        else if (!pin) result = quorvel::fail(pin.error());
    }
    // Items go back oldest first, and this runs on the error path too, so the caller can call
    // deinit whatever the result.
    for (PageBuffer *p : pages) pool.pages.destroy(p);
    for (Node *n : nodes) pool.nodes.destroy(n);
    for (Pin *p : pins) pool.pins.destroy(p);
    return result;
}

} // namespace

TEST(MemoryPool, StartsPreheatedAndGrowsOnTheFifthPage) {
    FailingAllocator fa;
    auto pool = Pool::init(fa.allocator(), fa.allocator());
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->nodes.available(), 1u);
    EXPECT_EQ(pool->pages.available(), 4u);
    EXPECT_EQ(pool->pins.carved(), 2u);
    EXPECT_EQ(pool->pins.outstanding(), 0u);

    // Taken after init, so the comparison below covers only the creates and not the preheating.
    const std::size_t calls = fa.calls();
    std::vector<PageBuffer *> pages;
    for (int i = 0; i < 4; ++i) pages.push_back(*pool->pages.create());
    Node *node = *pool->nodes.create();
    Pin *pins[2] = {*pool->pins.create(), *pool->pins.create()};
    EXPECT_EQ(fa.calls(), calls) << "preheated items must cost no allocation";
    for (PageBuffer *p : pages) EXPECT_TRUE(pageAligned(p));

    // The four preheated pages are all out, so this one must be newly allocated, and the free list
    // must have room for five when they return.
    pages.push_back(*pool->pages.create());
    EXPECT_EQ(pool->pages.created(), 5u);
    EXPECT_GE(pool->pages.listCapacity(), 5u);

    // A returned buffer is the next one handed out.
    pool->pages.destroy(pages.back());
    // The same pointer comes back, so the vector still names each outstanding page once and the
    // loop below returns none twice.
    EXPECT_EQ(*pool->pages.create(), pages.back());

    for (PageBuffer *p : pages) pool->pages.destroy(p);
    pool->nodes.destroy(node);
    for (Pin *p : pins) pool->pins.destroy(p);
    pool->deinit();
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.mismatchedFrees(), 0u);
}

TEST(MemoryPool, FailureAtEveryAllocationIsOutOfMemoryAndLeaksNothing) {
    vesk::test::sweepAllocationFailures([](FailingAllocator &fa) {
        // One failing allocator behind both roles, so the sweep reaches page and general calls.
        auto pool = Pool::init(fa.allocator(), fa.allocator());
        if (!pool) {
            EXPECT_EQ(pool.error(), Error::OutOfMemory);
        } else {
            auto used = exercise(*pool);
            if (!used) {
                EXPECT_EQ(used.error(), Error::OutOfMemory);
            }
            // Ties the two outcomes together: a run in which no allocation failed must succeed,
            // and a failure that did occur must not be swallowed.
            EXPECT_EQ(used.has_value(), !fa.failed());
            pool->deinit();
        }
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.mismatchedFrees(), 0u);
    });
}

TEST(MemoryPool, StandardBuffersComeFromTaggedMappings) {
    const TaggedPageAllocator pages;
    // The counters are read without an object and may already be above zero from earlier tests, so
    // only differences from this snapshot are compared.
    const auto before = TaggedPageAllocator::stats();
    {
        // The general allocator is the plain heap, so nodes, pins and lists do not add to the
        // mapping counters.
        auto pool = Pool::init(quorvel::lib::Allocator::heap(), pages.allocator());
        ASSERT_TRUE(pool);
        const auto preheated = TaggedPageAllocator::stats();
        // Each of the four preheated buffers is its own mapping of exactly one standard page size,
        // with no padding around it.
        EXPECT_EQ(preheated.mmap_calls - before.mmap_calls, 4u);
        EXPECT_EQ(preheated.mapped_bytes - before.mapped_bytes, 4 * std_page_size);

        PageBuffer *buffer = *pool->pages.create();
        EXPECT_TRUE(pageAligned(buffer));
        // A fresh anonymous mapping reads as zero; the first and last bytes check both ends of the
        // buffer.
        EXPECT_EQ(buffer->bytes[0], std::byte{0});
        EXPECT_EQ(buffer->bytes[std_page_size - 1], std::byte{0});
        // Writing the full length would fault if any part of the buffer were not mapped writable.
        std::memset(buffer->bytes, 0x5a, std_page_size);

        // Steady reuse: take and return over and over without a system call.
        pool->pages.destroy(buffer);
        for (int i = 0; i < 100; ++i) pool->pages.destroy(*pool->pages.create());
        const auto steady = TaggedPageAllocator::stats();
        EXPECT_EQ(steady.mmap_calls, preheated.mmap_calls);
        EXPECT_EQ(steady.munmap_calls, preheated.munmap_calls);
        pool->deinit();
    }
    const auto after = TaggedPageAllocator::stats();
    EXPECT_EQ(after.mapped_bytes, before.mapped_bytes);
    // One unmap for each of the four mappings, all of them at deinit, since the loop above added
    // none.
    EXPECT_EQ(after.munmap_calls - before.munmap_calls, 4u);
}
