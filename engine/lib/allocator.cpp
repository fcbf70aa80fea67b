/*
 * Sends each raw memory request either to the host's vtable or, when no host is set, to the C
 * heap. Host calls carry the alignment as a power-of-two exponent and a return address. A block
 * must go back through an equal Allocator, since the two routes don't mix.
 */
#include "lib/allocator.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "lib/panic.h"

namespace quorvel::lib {
namespace {

std::uint8_t log2Align(std::size_t align) {
    QUORVEL_ASSERT(std::has_single_bit(align));
    // An alignment of 16 gives 4.
    return static_cast<std::uint8_t>(std::countr_zero(align));
}

uintptr_t caller() { return reinterpret_cast<uintptr_t>(__builtin_return_address(0)); }

constexpr std::size_t malloc_align = alignof(std::max_align_t);

void *heapAlloc(std::size_t len, std::size_t align) {
    if (align <= malloc_align) return std::malloc(len);
    // aligned_alloc wants a length that is a multiple of the alignment.
    const std::size_t rounded = (len + align - 1) & ~(align - 1);
    // The sum wraps for a huge length: SIZE_MAX at align 64 rounds to 0, which must fail rather
    // than yield a tiny block.
    if (rounded < len) return nullptr;
    return std::aligned_alloc(align, rounded);
}

} // namespace

void *Allocator::alloc(std::size_t len, std::size_t align) const {
    if (host_) return host_->vtable->alloc(host_->ctx, len, log2Align(align), caller());
    // malloc(0) may return null, which callers would take for out of memory.
    return heapAlloc(len == 0 ? 1 : len, align);
}

bool Allocator::resize(void *memory, std::size_t len, std::size_t align, std::size_t new_len) const {
    if (host_)
        return host_->vtable->resize(host_->ctx, memory, len, log2Align(align), new_len, caller());
    // The C heap cannot promise growth in place; shrinking is only a promise of the caller.
    return new_len <= len;
}

void *Allocator::remap(void *memory, std::size_t len, std::size_t align, std::size_t new_len) const {
    if (host_)
        return host_->vtable->remap(host_->ctx, memory, len, log2Align(align), new_len, caller());
    // realloc keeps only malloc's alignment; on nullptr the old block stays valid.
    if (align > malloc_align) return nullptr;
    return std::realloc(memory, new_len == 0 ? 1 : new_len);
}

void Allocator::free(void *memory, std::size_t len, std::size_t align) const {
    if (!memory) return;
    if (host_) {
        host_->vtable->free(host_->ctx, memory, len, log2Align(align), caller());
        return;
    }
    std::free(memory);
}

} // namespace quorvel::lib
