#pragma once

// Making and releasing the input handles (each is one record, allocated with the allocator it
// keeps, which releases it again), and reading their option values.

#include <cstdint>

#include "lib/allocator.h"
#include "lib/panic.h"
#include "quorvel.h"

namespace quorvel::input::c {

// Handle is a record with an `allocator` member.
template <typename Handle>
QuorvelResult create(const QuorvelAllocator *host, Handle **out) {
    if (!out) return QUORVEL_INVALID_VALUE;
    const lib::Allocator alloc(host);
    Handle *h = alloc.create<Handle>();
    if (!h) {
        *out = nullptr;
        return QUORVEL_OUT_OF_MEMORY;
    }
    h->allocator = alloc;
    *out = h;
    return QUORVEL_SUCCESS;
}

template <typename Handle>
void destroy(Handle *h) {
    if (!h) return;
    const lib::Allocator alloc = h->allocator;
    alloc.destroy(h);
}

// An option's value, which the host must align for its type.
template <typename T>
const T &valueAs(const void *value) {
    QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(value) % alignof(T) == 0);
    return *static_cast<const T *>(value);
}

} // namespace quorvel::input::c
