#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "lib/allocator.h"
#include "quorvel.h"

namespace vesk::test {

// A host allocator over the heap that fails its n-th allocating call (alloc, or a resize/remap
// that grows), counting from 0, and tracks every live block so tests can prove nothing leaked
// and every free matched its allocation's length and alignment.
class FailingAllocator {
public:
    static constexpr std::size_t never = SIZE_MAX;

    explicit FailingAllocator(std::size_t fail_at = never);
    ~FailingAllocator();
    FailingAllocator(const FailingAllocator &) = delete;
    FailingAllocator &operator=(const FailingAllocator &) = delete;

    quorvel::lib::Allocator allocator() const { return quorvel::lib::Allocator(&host_); }
    const QuorvelAllocator *host() const { return &host_; }

    // Fail the n-th allocating call from now on (and, when `sticky`, every one after it).
    void failAt(std::size_t n, bool sticky = false);
    std::size_t calls() const { return calls_; }
    bool failed() const { return failed_; }
    std::size_t liveBlocks() const { return live_.size(); }
    std::size_t liveBytes() const;
    // A free with a length or alignment other than the allocation's.
    std::size_t mismatchedFrees() const { return mismatched_frees_; }

private:
    bool shouldFail();
    static void *allocOp(void *ctx, size_t len, uint8_t alignment, uintptr_t);
    static bool resizeOp(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len, uintptr_t);
    static void *remapOp(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len, uintptr_t);
    static void freeOp(void *ctx, void *memory, size_t len, uint8_t alignment, uintptr_t);

    struct Block {
        std::size_t len;
        std::uint8_t alignment;
    };
    QuorvelAllocatorVtable vtable_;
    QuorvelAllocator host_;
    std::size_t fail_at_;
    bool sticky_ = false;
    std::size_t calls_ = 0;
    bool failed_ = false;
    std::size_t mismatched_frees_ = 0;
    std::map<void *, Block> live_;
};

// Runs `body` once per allocation index: the first run counts the calls with a never-failing
// allocator; then each index fails in turn. `body` gets the allocator and must leave no live
// block; the sweep asserts that with GoogleTest.
template <typename Body>
void sweepAllocationFailures(Body &&body) {
    std::size_t total;
    {
        FailingAllocator counting;
        body(counting);
        total = counting.calls();
    }
    for (std::size_t i = 0; i < total; ++i) {
        FailingAllocator failing(i);
        body(failing);
    }
}

} // namespace vesk::test
