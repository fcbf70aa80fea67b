#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/allocator.h"
#include "quorvel.h"

namespace quorvel::os {

// An allocator that maps anonymous memory straight from the kernel, one mapping per block,
// and names each mapping after its tag so it shows up under its own name in the process's
// memory map. Blocks are page-granular: a block of n bytes occupies n rounded up to 4096.
//
// The host record's context is the tag number itself. allocator() points at that record, so
// this object must stay where it was constructed while any allocator it handed out is in use.
class TaggedPageAllocator {
public:
    // The first of the application-specific tag numbers; the screens' page memory uses it.
    static constexpr std::uint32_t application_specific_tag = 240;
    static constexpr std::size_t page_size = 4096;

    explicit TaggedPageAllocator(std::uint32_t tag = application_specific_tag);
    TaggedPageAllocator(const TaggedPageAllocator &) = delete;
    TaggedPageAllocator &operator=(const TaggedPageAllocator &) = delete;

    std::uint32_t tag() const { return tag_; }
    const QuorvelAllocator *host() const { return &host_; }
    lib::Allocator allocator() const { return lib::Allocator(&host_); }

    // The operations, with `alignment` in bytes (a power of two). A length of 0 is treated as 1
    // everywhere so that alloc and free agree on the page count.
    static void *alloc(std::uint32_t tag, std::size_t len, std::size_t alignment);
    // The memory must be page-aligned. Only shrinking (or keeping the page count) succeeds.
    static bool resize(void *memory, std::size_t len, std::size_t new_len);
    static void *remap(void *memory, std::size_t len, std::size_t new_len);
    static void free(void *memory, std::size_t len);

    // Process-wide counts of the system calls made by every tagged allocator, and the bytes
    // they currently hold mapped, for benchmarks that check steady-state behaviour.
    struct Stats {
        std::uint64_t mmap_calls;
        std::uint64_t munmap_calls;
        std::uint64_t mapped_bytes;
    };
    static Stats stats();

    // The address just past the last mapping made, used as the next mapping's address hint.
    static std::uintptr_t placementHint();

    static const QuorvelAllocatorVtable vtable;

private:
    std::uint32_t tag_;
    QuorvelAllocator host_;
};

} // namespace quorvel::os
