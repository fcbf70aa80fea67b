/*
 * Exercises the page allocator and the decommit and recommit helpers against real memory mappings.
 * Most tests take a snapshot of the allocator's static counters, allocate, and check how far the
 * mapped byte count moved, then free and expect the difference to be back at zero. The counters
 * are shared by all callers, so a block left allocated inside such a test shows up as a wrong
 * difference. Failures are expected as null or false, except for the two memory helpers, which
 * panic on ranges that are not whole pages.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os/mem.h"
#include "os/tagged_page_allocator.h"

using quorvel::os::TaggedPageAllocator;

namespace {

// The expected sizes in the tables below are multiples of 4096 written out by hand, so they hold
// only where the system page has this size.
constexpr std::size_t page = 4096;

// Gives the address as an integer so that it can be masked, compared and tested for alignment.
std::uintptr_t addr(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// The subtraction is unsigned and may wrap; the cast turns that into a negative number. Going from
// 8192 to 4096 mapped bytes gives -4096 instead of a huge value.
std::int64_t mappedDelta(const TaggedPageAllocator::Stats &before) {
    return static_cast<std::int64_t>(TaggedPageAllocator::stats().mapped_bytes - before.mapped_bytes);
}

// Whether the page at `p` is mapped at all (mincore refuses unmapped ranges with ENOMEM).
bool isMapped(const void *p) {
    // mincore needs somewhere to write one byte per page, but whether the page is resident does
    // not matter here, so the byte is not read.
    unsigned char vec;
    // The address is rounded down because mincore rejects one that is not page aligned. An error
    // other than ENOMEM counts as mapped, so only a real hole gives false.
    return ::mincore(reinterpret_cast<void *>(addr(p) & ~(page - 1)), page, &vec) == 0 || errno != ENOMEM;
}

} // namespace

TEST(TaggedPageAllocator, MapsPageRoundedAlignedZeroedBlocks) {
    struct Case {
        std::size_t len, align, mapped;
    };
    // The mapped size is the length rounded up to whole pages, whatever the alignment: 4097 bytes
    // take two pages, 8192, and a 2 MiB alignment still leaves one page of 4096 counted.
    const Case cases[] = {
        {1, 1, 4096},
        {0, 8, 4096}, // treated as one byte, and freed as one page
        {4096, 4096, 4096},
        {4097, 16, 8192},
        {8192, 65536, 8192},     // over-mapped for alignment, then trimmed to the block
        {4096, 1u << 21, 4096},  // 2 MiB alignment, one page kept
        {401408, 4096, 401408},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "len " << c.len << " align " << c.align);
        const auto before = TaggedPageAllocator::stats();
        auto *p = static_cast<unsigned char *>(TaggedPageAllocator::alloc(240, c.len, c.align));
        ASSERT_NE(p, nullptr);
        const auto made = TaggedPageAllocator::stats();
        // Over-aligned blocks must also manage with a single mmap call, so the trimming cannot be
        // done by mapping a second time.
        EXPECT_EQ(made.mmap_calls - before.mmap_calls, 1u);
        // An alignment below a page still yields a page boundary, hence the larger of the two.
        EXPECT_EQ(addr(p) % std::max(c.align, page), 0u);
        EXPECT_EQ(mappedDelta(before), static_cast<std::int64_t>(c.mapped));
        // The hint points just past the newest block, so it is read before anything else is
        // allocated.
        EXPECT_EQ(TaggedPageAllocator::placementHint(), addr(p) + c.mapped);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[c.mapped - 1], 0);
        // Writes the whole rounded range, not just the requested length: for a length of 1 all
        // 4096 bytes must be writable.
        std::memset(p, 0xff, c.mapped);

        // Free gets the length that was requested, not the rounded one, and has to arrive at the
        // same page count by itself.
        TaggedPageAllocator::free(p, c.len);
        EXPECT_EQ(mappedDelta(before), 0);
        EXPECT_FALSE(isMapped(p));
    }
}

TEST(TaggedPageAllocator, RefusesImpossibleLengthsWithoutMapping) {
    const auto before = TaggedPageAllocator::stats();
    EXPECT_EQ(TaggedPageAllocator::alloc(240, SIZE_MAX, 1), nullptr);
    // This length is 2^64 - 4096, already a multiple of the page, so rounding up does not wrap and
    // the refusal cannot depend on that alone.
    EXPECT_EQ(TaggedPageAllocator::alloc(240, SIZE_MAX - 4095, 4096), nullptr);
    // The length itself can be rounded, but adding 2^40 bytes of room for the alignment wraps past
    // 2^64.
    EXPECT_EQ(TaggedPageAllocator::alloc(240, SIZE_MAX - (1u << 20), std::size_t{1} << 40), nullptr);
    // Compared before the next request, which is allowed to reach the kernel and fail there.
    EXPECT_EQ(TaggedPageAllocator::stats().mmap_calls, before.mmap_calls);
    // A request the kernel cannot satisfy is a plain failure.
    EXPECT_EQ(TaggedPageAllocator::alloc(240, std::size_t{1} << 62, 4096), nullptr);
    EXPECT_EQ(mappedDelta(before), 0);
}

TEST(TaggedPageAllocator, ResizeOnlyShrinksByWholePages) {
    struct Case {
        std::size_t new_len;
        bool ok;
        std::size_t mapped; // what stays mapped afterwards
    };
    // The block has 98 pages. 401409 bytes would need a 99th and is refused, 401000 still needs
    // all 98, and 0 keeps one page just as an allocation of 0 does.
    const Case cases[] = {
        {4097, true, 8192},
        {401408, true, 401408},
        {401000, true, 401408}, // same page count
        {401409, false, 401408},
        {SIZE_MAX, false, 401408},
        {0, true, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "to " << c.new_len);
        // Both calls must decide alike, and remap must return the same pointer because it never
        // moves a block here. Each round needs a fresh block since the previous one was shrunk and
        // freed.
        for (bool use_remap : {false, true}) {
            const auto before = TaggedPageAllocator::stats();
            void *p = TaggedPageAllocator::alloc(240, 401408, 4096);
            ASSERT_NE(p, nullptr);
            if (use_remap)
                EXPECT_EQ(TaggedPageAllocator::remap(p, 401408, c.new_len), c.ok ? p : nullptr);
            else
                EXPECT_EQ(TaggedPageAllocator::resize(p, 401408, c.new_len), c.ok);
            EXPECT_EQ(mappedDelta(before), static_cast<std::int64_t>(c.mapped));
            // After a refusal the block keeps its old length, so that is the length to free; after
            // a success it is the new one.
            TaggedPageAllocator::free(p, c.ok ? c.new_len : 401408);
            EXPECT_EQ(mappedDelta(before), 0);
        }
    }
}

TEST(TaggedPageAllocator, WorksAsAnEngineAllocator) {
    const TaggedPageAllocator tagged;
    EXPECT_EQ(tagged.tag(), 240u);
    // The tag travels as the value of the context pointer itself, so that pointer must not be
    // dereferenced.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tagged.host()->ctx), 240u);
    const quorvel::lib::Allocator a = tagged.allocator();
    const auto before = TaggedPageAllocator::stats();
    void *p = a.alloc(8192, 65536);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(addr(p) % 65536, 0u);
    EXPECT_EQ(mappedDelta(before), 8192);
    // One byte more than two pages needs a third, so the resize is refused and the block stays as
    // it was.
    EXPECT_FALSE(a.resize(p, 8192, 65536, 8193));
    EXPECT_EQ(a.remap(p, 8192, 65536, 100), p);
    EXPECT_EQ(mappedDelta(before), 4096);
    // The length is now the 100 passed to remap; the alignment is still the one given at
    // allocation.
    a.free(p, 100, 65536);
    EXPECT_EQ(mappedDelta(before), 0);
}

TEST(TaggedPageAllocator, NamesMappingsAfterTheirTag) {
    void *p = TaggedPageAllocator::alloc(77, 3 * page, page);
    ASSERT_NE(p, nullptr);
    std::ifstream maps("/proc/self/maps");
    std::string line, found;
    while (std::getline(maps, line)) {
        // Each line starts with "start-end" in hexadecimal. stoull stops at the space after the
        // end address, and the end is exclusive, so only the mapping that contains the block
        // matches.
        if (std::stoull(line.substr(0, line.find('-')), nullptr, 16) <= addr(p) &&
            addr(p) < std::stoull(line.substr(line.find('-') + 1), nullptr, 16))
            found = line;
    }
    // Freed before the checks, because a failed assertion or the skip leaves the test at once and
    // would keep the block mapped.
    TaggedPageAllocator::free(p, 3 * page);
    ASSERT_FALSE(found.empty());
    if (found.find("[anon:") == std::string::npos) GTEST_SKIP() << "this kernel does not name anonymous mappings";
    EXPECT_NE(found.find("[anon:quorvel_tag_77]"), std::string::npos) << found;
}

TEST(TaggedPageAllocator, ConcurrentUseKeepsBlocksApart) {
    const auto before = TaggedPageAllocator::stats();
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the vector never grows, so no lock is needed; the
    // slots are read after the joins.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &bad] {
            std::vector<unsigned char *> blocks;
            for (int i = 0; i < 64; ++i) {
                // Even rounds ask for an alignment larger than the block, odd ones for plain page
                // alignment, so both ways of placing a block run at once.
                auto *p = static_cast<unsigned char *>(TaggedPageAllocator::alloc(240, 2 * page, (i % 2) ? page : 4 * page));
                if (!p) {
                    ++bad[t];
                    continue;
                }
                // The fill values are 1 to 4, never 0, so a page replaced by a fresh zero page is
                // noticed as well as one overwritten by another thread.
                std::memset(p, t + 1, 2 * page);
                blocks.push_back(p);
            }
            // Checking starts only after the thread holds all its blocks, so an overlap with a
            // later block has had time to destroy the pattern.
            for (unsigned char *p : blocks) {
                for (std::size_t k = 0; k < 2 * page; k += 1024) bad[t] += p[k] != t + 1;
                TaggedPageAllocator::free(p, 2 * page);
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0);
    EXPECT_EQ(mappedDelta(before), 0);
}

TEST(Mem, DecommittedPagesStayMappedAndUsable) {
    auto *p = static_cast<unsigned char *>(TaggedPageAllocator::alloc(240, 4 * page, page));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5a, 4 * page);
    quorvel::mem::decommit(p, 4 * page);
    // The range is recommitted before it is touched again; the reads and writes below rely on that
    // order.
    quorvel::mem::recommit(p, 4 * page);
    // Each page either kept its content or came back as zero pages.
    for (std::size_t k = 0; k < 4 * page; k += page) EXPECT_TRUE(p[k] == 0x5a || p[k] == 0) << k;
    std::memset(p, 0x11, 4 * page);
    EXPECT_EQ(p[4 * page - 1], 0x11);
    TaggedPageAllocator::free(p, 4 * page);
}

TEST(MemDeathTest, RangesMustBeWholePages) {
    auto *p = static_cast<unsigned char *>(TaggedPageAllocator::alloc(240, 2 * page, page));
    ASSERT_NE(p, nullptr);
    // EXPECT_DEATH runs the call in a child process, so the block survives in this one and can be
    // freed at the end. An empty range, a partial page and a start 16 bytes into a page must each
    // panic.
    EXPECT_DEATH(quorvel::mem::recommit(p, 0), "panic: assertion failed");
    EXPECT_DEATH(quorvel::mem::recommit(p, page + 1), "panic: assertion failed");
    EXPECT_DEATH(quorvel::mem::decommit(p + 16, page), "panic: assertion failed");
    TaggedPageAllocator::free(p, 2 * page);
}
