#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/allocator.h"
#include "quorvel.h"

namespace quorvel::datastruct {

// Wraps an allocator with a limit on the size of each single request (not a running total).
// A request above the limit fails without reaching the parent and sets `exceeded`, so the
// caller can tell "too large" from the parent running out of memory.
//
// The host record points at this object: it must not move while allocator() is in use.
class LimitedAllocator {
public:
    LimitedAllocator(lib::Allocator parent, std::uint64_t limit);
    LimitedAllocator(const LimitedAllocator &) = delete;
    LimitedAllocator &operator=(const LimitedAllocator &) = delete;

    lib::Allocator allocator() const { return lib::Allocator(&host_); }
    lib::Allocator parent() const { return parent_; }
    std::uint64_t limit() const { return limit_; }
    bool exceeded() const { return exceeded_; }

    void *alloc(std::size_t len, std::size_t align);
    bool resize(void *memory, std::size_t len, std::size_t align, std::size_t new_len);
    void *remap(void *memory, std::size_t len, std::size_t align, std::size_t new_len);
    void free(void *memory, std::size_t len, std::size_t align);

private:
    bool refuse(std::size_t len);

    lib::Allocator parent_;
    std::uint64_t limit_;
    bool exceeded_ = false;
    QuorvelAllocator host_;
};

} // namespace quorvel::datastruct
