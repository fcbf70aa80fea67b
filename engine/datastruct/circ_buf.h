#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>

#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/panic.h"

namespace quorvel::datastruct {

// A ring buffer of plain values with an explicit capacity. Logical index 0 is the oldest
// element. Deleted slots are reset to a value-initialised T, so freed text never lingers in memory.
template <typename T>
class CircBuf {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

public:
    // One logical range in storage: at most two contiguous pieces.
    struct Slices {
        std::span<T> first;
        std::span<T> second;
    };

    CircBuf() = default;
    CircBuf(const CircBuf &) = delete;
    CircBuf &operator=(const CircBuf &) = delete;
    CircBuf(CircBuf &&other) noexcept { *this = static_cast<CircBuf &&>(other); }
    // The ring holds no allocator: the target must already be released (deinit).
    CircBuf &operator=(CircBuf &&other) noexcept {
        QUORVEL_ASSERT(this == &other || storage_.empty());
        if (this == &other) return *this;
        storage_ = other.storage_;
        head_ = other.head_;
        tail_ = other.tail_;
        full_ = other.full_;
        other.storage_ = {};
        other.head_ = other.tail_ = 0;
        other.full_ = false;
        return *this;
    }

    void deinit(lib::Allocator alloc) {
        alloc.freeArray(storage_);
        storage_ = {};
        head_ = tail_ = 0;
        full_ = false;
    }

    std::size_t capacity() const { return storage_.size(); }
    std::size_t len() const {
        if (full_) return storage_.size();
        if (head_ >= tail_) return head_ - tail_;
        return storage_.size() - tail_ + head_;
    }
    bool empty() const { return !full_ && head_ == tail_; }
    bool isFull() const { return full_; }
    std::size_t storageIndex(std::size_t i) const {
        const std::size_t at = tail_ + i;
        return at >= storage_.size() ? at - storage_.size() : at;
    }
    T &at(std::size_t i) {
        QUORVEL_ASSERT(i < len());
        return storage_[storageIndex(i)];
    }
    const T &at(std::size_t i) const {
        QUORVEL_ASSERT(i < len());
        return storage_[storageIndex(i)];
    }
    T &newest() { return at(len() - 1); }

    // The storage pieces of [offset, offset + count). A range that reaches past the length
    // extends it: the head advances over the slots, which the caller then fills.
    Slices getPtrSlice(std::size_t offset, std::size_t count) {
        QUORVEL_ASSERT(offset + count <= storage_.size());
        if (count == 0) return {};
        const std::size_t end = offset + count;
        if (end > len()) {
            head_ = storageIndex(end) % storage_.size();
            full_ = head_ == tail_;
        }
        const std::size_t start = storageIndex(offset);
        const std::size_t first_len = std::min(count, storage_.size() - start);
        return {storage_.subspan(start, first_len), storage_.subspan(0, count - first_len)};
    }

    Result<void> append(const T &value) {
        if (full_) return fail(Error::OutOfSpace);
        storage_[head_] = value;
        head_ = head_ + 1 == storage_.size() ? 0 : head_ + 1;
        full_ = head_ == tail_;
        return {};
    }

    void deleteOldest(std::size_t n) {
        QUORVEL_ASSERT(n <= storage_.size());
        n = std::min(n, len());
        if (n == 0) return;
        const std::size_t first = std::min(n, storage_.size() - tail_);
        std::fill_n(storage_.begin() + tail_, first, T{});
        std::fill_n(storage_.begin(), n - first, T{});
        tail_ = storageIndex(n) % storage_.size();
        full_ = false;
    }

    // Empties the ring and keeps its storage.
    void clear() {
        deleteOldest(len());
        head_ = tail_ = 0;
    }

    // Exactly `cap` slots. The contents are rotated first so that the oldest element sits at
    // index 0, which lets the storage grow in place at its end.
    Result<void> resize(lib::Allocator alloc, std::size_t cap) {
        const std::size_t n = len();
        QUORVEL_ASSERT(cap >= n);
        if (cap == storage_.size()) return {};
        std::span<T> grown = alloc.allocArray<T>(cap);
        if (grown.empty()) return fail(Error::OutOfMemory);
        std::fill(grown.begin(), grown.end(), T{});
        for (std::size_t i = 0; i < n; ++i) grown[i] = storage_[storageIndex(i)];
        alloc.freeArray(storage_);
        storage_ = grown;
        tail_ = 0;
        head_ = n == cap ? 0 : n;
        full_ = n == cap;
        return {};
    }

private:
    std::span<T> storage_;
    std::size_t head_ = 0; // the slot the next element goes to
    std::size_t tail_ = 0; // the oldest element
    bool full_ = false;
};

} // namespace quorvel::datastruct
