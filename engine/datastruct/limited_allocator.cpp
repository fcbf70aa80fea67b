/*
 * Requests made through the host record enter by the function table, which recovers the object
 * from its context pointer, converts the alignment and calls the matching method, where the size
 * check runs before the parent is asked.
 */
#include "datastruct/limited_allocator.h"

namespace quorvel::datastruct {
namespace {

// The cast holds because the constructor stores `this` as the context in host_.
LimitedAllocator &self(void *ctx) { return *static_cast<LimitedAllocator *>(ctx); }
// Alignment arrives as a power-of-two exponent: 4 gives 16 bytes.
constexpr std::size_t bytes(std::uint8_t alignment) { return std::size_t{1} << alignment; }

void *allocOp(void *ctx, size_t len, uint8_t alignment, uintptr_t) {
    return self(ctx).alloc(len, bytes(alignment));
}
bool resizeOp(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len, uintptr_t) {
    return self(ctx).resize(memory, len, bytes(alignment), new_len);
}
void *remapOp(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len, uintptr_t) {
    return self(ctx).remap(memory, len, bytes(alignment), new_len);
}
void freeOp(void *ctx, void *memory, size_t len, uint8_t alignment, uintptr_t) {
    self(ctx).free(memory, len, bytes(alignment));
}

constexpr QuorvelAllocatorVtable vtable = {&allocOp, &resizeOp, &remapOp, &freeOp};

} // namespace

LimitedAllocator::LimitedAllocator(lib::Allocator parent, std::uint64_t limit)
    : parent_(parent), limit_(limit), host_{this, &vtable} {}

bool LimitedAllocator::refuse(std::size_t len) {
    // The limit itself is allowed: with a limit of 100, 100 passes and 101 is refused.
    if (static_cast<std::uint64_t>(len) <= limit_) return false;
    // Stays set even when later requests succeed.
    exceeded_ = true;
    return true;
}

void *LimitedAllocator::alloc(std::size_t len, std::size_t align) {
    if (refuse(len)) return nullptr;
    return parent_.alloc(len, align);
}

bool LimitedAllocator::resize(void *memory, std::size_t len, std::size_t align, std::size_t new_len) {
    // Only the new size counts, not the growth.
    if (refuse(new_len)) return false;
    return parent_.resize(memory, len, align, new_len);
}

void *LimitedAllocator::remap(void *memory, std::size_t len, std::size_t align, std::size_t new_len) {
    if (refuse(new_len)) return nullptr;
    return parent_.remap(memory, len, align, new_len);
}

void LimitedAllocator::free(void *memory, std::size_t len, std::size_t align) { parent_.free(memory, len, align); }

} // namespace quorvel::datastruct
