/*
 * Stores payload bytes either in a borrowed inline buffer or in an owned allocation, told apart by
 * whether allocator_ is set. push and writeSlice check the limit first and then ask growTo for
 * room, doubling the capacity up to that limit. Moving a Capture hands over the storage, and
 * release frees only what came from the allocator.
 */
#include "terminal/osc/capture.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorvel::osc {

// ---------------------------------------------------------------------------------------------
// Capture

Capture Capture::inlineIn(InlineBuffer &storage, std::size_t limit) {
    return Capture(storage.data(), storage.size(), std::min(limit, storage.size()), std::nullopt);
}

std::optional<Capture> Capture::allocated(lib::Allocator allocator, std::uint64_t limit) {
    // Clamped before the cast so that a 64-bit limit cannot wrap where size_t is narrower.
    const std::size_t bounded = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
    const std::size_t initial = std::min(bounded, inline_capacity);
    std::uint8_t *data = nullptr;
    if (initial > 0) {
        data = static_cast<std::uint8_t *>(allocator.alloc(initial, 1));
        if (!data) return std::nullopt;
    }
    return Capture(data, initial, bounded, allocator);
}

// The source ends with no data and a limit of 0, so its destructor frees nothing and it refuses
// further bytes.
Capture::Capture(Capture &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)),
      limit_(std::exchange(other.limit_, 0)), end_(std::exchange(other.end_, 0)),
      allocator_(std::exchange(other.allocator_, std::nullopt)) {}

Capture &Capture::operator=(Capture &&other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        limit_ = std::exchange(other.limit_, 0);
        end_ = std::exchange(other.end_, 0);
        allocator_ = std::exchange(other.allocator_, std::nullopt);
    }
    return *this;
}

Capture::~Capture() { release(); }

void Capture::release() {
    if (allocator_ && data_) allocator_->free(data_, capacity_, 1);
    data_ = nullptr;
    capacity_ = 0;
}

bool Capture::growTo(std::size_t new_capacity) {
    if (!allocator_ || new_capacity <= capacity_) return false;
    auto *grown = static_cast<std::uint8_t *>(allocator_->alloc(new_capacity, 1));
    if (!grown) return false;
    // The old block is given up only after the new one exists, so a failed growth loses no bytes.
    if (end_ > 0) std::memcpy(grown, data_, end_);
    if (data_) allocator_->free(data_, capacity_, 1);
    data_ = grown;
    capacity_ = new_capacity;
    return true;
}

bool Capture::push(std::uint8_t byte) {
    if (end_ >= limit_) return false;
    if (end_ == capacity_) {
        // From 2,048 bytes with a limit of 5,000 the capacity goes to 4,096 and then to 5,000. The
        // SIZE_MAX / 2 test keeps the doubling from overflowing.
        const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : std::max<std::size_t>(1, 2 * capacity_);
        if (!growTo(std::min(limit_, doubled))) return false;
    }
    data_[end_++] = byte;
    return true;
}

Result<void> Capture::writeSlice(std::span<const std::uint8_t> bytes) {
    // Cannot underflow, since end_ never passes limit_.
    const std::size_t room = limit_ - end_;
    const std::size_t take = std::min(bytes.size(), room);
    const std::size_t needed = end_ + take;
    bool grew = true;
    if (needed > capacity_) {
        const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity_;
        grew = growTo(std::min(std::max(needed, doubled), limit_));
    }
    // After a failed growth only the spare capacity is filled.
    const std::size_t fits = grew ? take : std::min(take, capacity_ - end_);
    if (fits > 0) std::memcpy(data_ + end_, bytes.data(), fits);
    end_ += fits;
    if (!grew) return fail(Error::OutOfMemory);
    if (take < bytes.size()) return fail(Error::OutOfSpace);
    return {};
}

bool Capture::terminate() {
    // Growth here ignores limit_, and end_ stays put, so bytes() does not include the zero.
    if (end_ == capacity_ && !growTo(capacity_ + 1)) return false;
    data_[end_] = 0;
    return true;
}

} // namespace quorvel::osc
