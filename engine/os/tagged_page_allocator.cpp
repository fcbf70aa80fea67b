/*
 * Hands out page-granular memory straight from mmap, with no free lists or headers, so a block's
 * size is recomputed from the length the caller passes back. The host interface reaches the static
 * functions through a table of small adapters whose context pointer is the tag number itself.
 * Allocation maps, trims to the aligned range, names it with the tag and leaves its end as the
 * hint for the next mapping. Shrinking and freeing unmap whole pages. Threads share just relaxed
 * atomics: the hint, the counters and the naming flag.
 */
#include "os/tagged_page_allocator.h"

#include <sys/mman.h>
#include <sys/prctl.h>

#include <atomic>
#include <bit>
#include <cstdio>

#include "lib/panic.h"

#ifndef PR_SET_VMA
#define PR_SET_VMA 0x53564d41
#endif
#ifndef PR_SET_VMA_ANON_NAME
#define PR_SET_VMA_ANON_NAME 0
#endif

namespace quorvel::os {
namespace {

constexpr std::size_t page = TaggedPageAllocator::page_size;

// The only state shared between threads. A lost compare-and-swap only loses the hint.
std::atomic<std::uintptr_t> placement_hint{0};
std::atomic<std::uint64_t> mmap_calls{0};
std::atomic<std::uint64_t> munmap_calls{0};
// Counts whole mappings, alignment slack included, until the trimming in alloc gives that slack
// back.
std::atomic<std::uint64_t> mapped_bytes{0};
// Kernels built without anonymous mapping names refuse every request; stop asking after the
// first refusal instead of paying a failing system call per mapping.
std::atomic<bool> naming_refused{false};

// Lengths within a page of the top of the address space cannot be rounded up.
constexpr std::size_t max_len = SIZE_MAX - page;

constexpr std::size_t pageRound(std::size_t len) { return (len + page - 1) & ~(page - 1); }
// The page-rounded length of a block as alloc and free both see it.
constexpr std::size_t blockLength(std::size_t len) { return pageRound(len == 0 ? 1 : len); }

// The early return matters because munmap rejects a zero length, and callers pass zero whenever
// there is nothing to trim. Bytes are subtracted only on success, while the call counter also
// includes failures.
void unmap(void *start, std::size_t len) {
    if (len == 0) return;
    munmap_calls.fetch_add(1, std::memory_order_relaxed);
    if (::munmap(start, len) == 0) mapped_bytes.fetch_sub(len, std::memory_order_relaxed);
}

void nameMapping(void *start, std::size_t len, std::uint32_t tag) {
    if (naming_refused.load(std::memory_order_relaxed)) return;
    char name[32];
    std::snprintf(name, sizeof name, "quorvel_tag_%u", tag);
    if (::prctl(PR_SET_VMA, PR_SET_VMA_ANON_NAME, start, len, name) != 0)
        naming_refused.store(true, std::memory_order_relaxed);
}

// `alignment` is a base-2 logarithm, so 12 means 4096; a shift by 64 or more would be undefined,
// hence the check.
void *allocOp(void *ctx, size_t len, uint8_t alignment, uintptr_t) {
    if (alignment >= 64) return nullptr;
    return TaggedPageAllocator::alloc(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ctx)), len,
                                      std::size_t{1} << alignment);
}
bool resizeOp(void *, void *memory, size_t len, uint8_t, size_t new_len, uintptr_t) {
    return TaggedPageAllocator::resize(memory, len, new_len);
}
void *remapOp(void *, void *memory, size_t len, uint8_t, size_t new_len, uintptr_t) {
    return TaggedPageAllocator::remap(memory, len, new_len);
}
void freeOp(void *, void *memory, size_t len, uint8_t, uintptr_t) { TaggedPageAllocator::free(memory, len); }

} // namespace

const QuorvelAllocatorVtable TaggedPageAllocator::vtable = {&allocOp, &resizeOp, &remapOp, &freeOp};

// The host context carries the tag by value rather than a pointer to this object, so the adapters
// never dereference it.
TaggedPageAllocator::TaggedPageAllocator(std::uint32_t tag)
    : tag_(tag), host_{reinterpret_cast<void *>(std::uintptr_t{tag}), &vtable} {}

void *TaggedPageAllocator::alloc(std::uint32_t tag, std::size_t len, std::size_t alignment) {
    QUORVEL_ASSERT(std::has_single_bit(alignment));
    if (len > max_len) return nullptr;
    const std::size_t block = blockLength(len);

    // Over-map by enough to find an aligned start inside the mapping; the slack the rounding
    // already left past `len` counts towards it.
    std::size_t map_len = block;
    if (alignment > page && block - len < alignment - page) {
        if (block > max_len - (alignment - page)) return nullptr;
        // For len 5000 and alignment 16384, block is 8192 and map_len is 20480. If the mapping
        // lands at 0x1000, start becomes 0x4000 and end 0x6000, exactly the end of the mapping;
        // 12288 bytes are trimmed in front and none behind.
        map_len = pageRound(block + alignment - page);
    }

    const std::uintptr_t hint = placement_hint.load(std::memory_order_relaxed);
    mmap_calls.fetch_add(1, std::memory_order_relaxed);
    // Without MAP_FIXED the address is a mere suggestion, so a stale hint cannot overwrite an
    // existing mapping.
    void *mapped = ::mmap(reinterpret_cast<void *>(hint), map_len, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    mapped_bytes.fetch_add(map_len, std::memory_order_relaxed);

    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(mapped);
    std::uintptr_t start = base;
    if (alignment > page) {
        start = (base + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
        unmap(mapped, start - base);
    }
    const std::uintptr_t end = start + block;
    unmap(reinterpret_cast<void *>(end), base + map_len - end);

    nameMapping(reinterpret_cast<void *>(start), block, tag);

    std::uintptr_t expected = hint;
    placement_hint.compare_exchange_strong(expected, end, std::memory_order_relaxed);
    return reinterpret_cast<void *>(start);
}

// Never moves the block: growth succeeds only within the pages already held. From 5000 bytes, 8192
// fits but 8193 fails; shrinking 10000 to 5000 unmaps the third page. A new length of zero still
// keeps one page.
bool TaggedPageAllocator::resize(void *memory, std::size_t len, std::size_t new_len) {
    QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(memory) % page == 0);
    if (new_len > max_len) return false;
    const std::size_t old_block = blockLength(len);
    const std::size_t new_block = blockLength(new_len);
    if (new_block > old_block) return false;
    unmap(static_cast<std::byte *>(memory) + new_block, old_block - new_block);
    return true;
}

void *TaggedPageAllocator::remap(void *memory, std::size_t len, std::size_t new_len) {
    return resize(memory, len, new_len) ? memory : nullptr;
}

// `len` must round to the block's current page count. After a shrink, passing the old length would
// also unmap pages already given back, which another mapping may occupy by then.
void TaggedPageAllocator::free(void *memory, std::size_t len) {
    if (!memory) return;
    unmap(memory, blockLength(len));
}

// The three loads are separate, so values read while other threads allocate may not belong to the
// same moment.
TaggedPageAllocator::Stats TaggedPageAllocator::stats() {
    return Stats{
        mmap_calls.load(std::memory_order_relaxed),
        munmap_calls.load(std::memory_order_relaxed),
        mapped_bytes.load(std::memory_order_relaxed),
    };
}

std::uintptr_t TaggedPageAllocator::placementHint() { return placement_hint.load(std::memory_order_relaxed); }

} // namespace quorvel::os
