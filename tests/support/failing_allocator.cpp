/*
 * Backs the host allocator callbacks with the C heap and maps each live block's address to the
 * length and alignment it was requested with. Allocations and growing resizes draw the next call
 * index, which decides whether the call fails, while resizes and frees are checked against the
 * map. The object's own address is the callback context, so it must stay in place while in use.
 */
#include "support/failing_allocator.h"

#include <cstdlib>
#include <cstring>

namespace vesk::test {

FailingAllocator::FailingAllocator(std::size_t fail_at)
    : vtable_{&allocOp, &resizeOp, &remapOp, &freeOp}, host_{this, &vtable_}, fail_at_(fail_at) {}

FailingAllocator::~FailingAllocator() {
    // Release leaked blocks so one leaking case does not pollute the process; tests check
    // liveBlocks() before this runs.
    for (auto &[p, b] : live_) std::free(p);
}

void FailingAllocator::failAt(std::size_t n, bool sticky) {
    // Calls already made are added in, so after 5 calls failAt(2) targets index 7, the third call
    // from now.
    fail_at_ = calls_ + n;
    sticky_ = sticky;
}

std::size_t FailingAllocator::liveBytes() const {
    std::size_t sum = 0;
    for (auto &[p, b] : live_) sum += b.len;
    return sum;
}

bool FailingAllocator::shouldFail() {
    const std::size_t index = calls_++;
    const bool fail = index == fail_at_ || (sticky_ && index > fail_at_);
    if (fail) failed_ = true;
    return fail;
}

void *FailingAllocator::allocOp(void *ctx, size_t len, uint8_t alignment, uintptr_t) {
    auto *self = static_cast<FailingAllocator *>(ctx);
    if (self->shouldFail()) return nullptr;
    // The alignment arrives as a power-of-two exponent. The size is rounded up to a multiple of a,
    // and zero length counts as one byte: with a = 16, len 20 gives (20 + 15) & ~15 = 32.
    const std::size_t align = std::size_t{1} << alignment;
    const std::size_t a = align < alignof(std::max_align_t) ? alignof(std::max_align_t) : align;
    const std::size_t rounded = ((len ? len : 1) + a - 1) & ~(a - 1);
    void *p = std::aligned_alloc(a, rounded);
    if (!p) return nullptr;
    self->live_[p] = Block{len, alignment};
    return p;
}

bool FailingAllocator::resizeOp(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len, uintptr_t) {
    auto *self = static_cast<FailingAllocator *>(ctx);
    auto it = self->live_.find(memory);
    if (it == self->live_.end() || it->second.len != len || it->second.alignment != alignment) {
        ++self->mismatched_frees_;
        return false;
    }
    // Only shrinking succeeds in place; growth is an allocating call that may be failed.
    if (new_len > len) {
        // Growth is refused either way; this call uses up an index and sets failed_ when that
        // index is due.
        self->shouldFail();
        return false;
    }
    it->second.len = new_len;
    return true;
}

void *FailingAllocator::remapOp(void *, void *, size_t, uint8_t, size_t, uintptr_t) { return nullptr; }

void FailingAllocator::freeOp(void *ctx, void *memory, size_t len, uint8_t alignment, uintptr_t) {
    auto *self = static_cast<FailingAllocator *>(ctx);
    auto it = self->live_.find(memory);
    if (it == self->live_.end()) {
        ++self->mismatched_frees_;
        return;
    }
    if (it->second.len != len || it->second.alignment != alignment) ++self->mismatched_frees_;
    // A mismatched block is still released, so it is not reported as a leak too.
    self->live_.erase(it);
    std::free(memory);
}

} // namespace vesk::test
