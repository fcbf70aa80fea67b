#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/panic.h"

namespace quorvel::datastruct {

// A growable array of plain values whose memory comes from the engine allocator given at
// construction. Only growth can fail; a failed growth leaves the list as it was.
template <typename T>
class ArrayList {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

public:
    ArrayList() = default;
    explicit ArrayList(lib::Allocator alloc) : alloc_(alloc) {}
    ArrayList(const ArrayList &) = delete;
    ArrayList &operator=(const ArrayList &) = delete;
    ArrayList(ArrayList &&other) noexcept { *this = static_cast<ArrayList &&>(other); }
    ArrayList &operator=(ArrayList &&other) noexcept {
        if (this != &other) {
            deinit();
            alloc_ = other.alloc_;
            buf_ = other.buf_;
            len_ = other.len_;
            other.buf_ = {};
            other.len_ = 0;
        }
        return *this;
    }
    ~ArrayList() { deinit(); }

    void deinit() {
        alloc_.freeArray(buf_);
        buf_ = {};
        len_ = 0;
    }

    lib::Allocator allocator() const { return alloc_; }
    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    std::size_t capacity() const { return buf_.size(); }
    T *data() { return buf_.data(); }
    const T *data() const { return buf_.data(); }
    std::span<T> items() { return buf_.first(len_); }
    std::span<const T> items() const { return std::span<const T>(buf_.data(), len_); }
    T &operator[](std::size_t i) {
        QUORVEL_ASSERT(i < len_);
        return buf_[i];
    }
    const T &operator[](std::size_t i) const {
        QUORVEL_ASSERT(i < len_);
        return buf_[i];
    }
    T &back() { return (*this)[len_ - 1]; }

    // Exactly `cap` slots (never fewer than the length).
    Result<void> setCapacity(std::size_t cap) {
        cap = std::max(cap, len_);
        if (cap == buf_.size()) return {};
        std::span<T> grown = alloc_.allocArray<T>(cap);
        if (cap > 0 && grown.empty()) return fail(Error::OutOfMemory);
        if (len_ > 0) std::memcpy(static_cast<void *>(grown.data()), buf_.data(), len_ * sizeof(T));
        alloc_.freeArray(buf_);
        buf_ = grown;
        return {};
    }
    // At least `cap` slots; grows by half again plus 8 so appends stay amortised.
    Result<void> ensureCapacity(std::size_t cap) {
        if (cap <= buf_.size()) return {};
        return setCapacity(std::max(cap, buf_.size() + buf_.size() / 2 + 8));
    }
    Result<void> ensureExactCapacity(std::size_t cap) {
        if (cap <= buf_.size()) return {};
        return setCapacity(cap);
    }

    Result<void> append(const T &value) {
        if (auto r = ensureCapacity(len_ + 1); !r) return r;
        buf_[len_++] = value;
        return {};
    }
    Result<void> appendSlice(std::span<const T> values) {
        if (auto r = ensureCapacity(len_ + values.size()); !r) return r;
        if (!values.empty()) std::memcpy(static_cast<void *>(buf_.data() + len_), values.data(), values.size_bytes());
        len_ += values.size();
        return {};
    }
    Result<void> insertSlice(std::size_t at, std::span<const T> values) {
        QUORVEL_ASSERT(at <= len_);
        if (auto r = ensureCapacity(len_ + values.size()); !r) return r;
        std::memmove(static_cast<void *>(buf_.data() + at + values.size()), buf_.data() + at, (len_ - at) * sizeof(T));
        if (!values.empty()) std::memcpy(static_cast<void *>(buf_.data() + at), values.data(), values.size_bytes());
        len_ += values.size();
        return {};
    }
    void orderedRemove(std::size_t at) {
        QUORVEL_ASSERT(at < len_);
        std::memmove(static_cast<void *>(buf_.data() + at), buf_.data() + at + 1, (len_ - at - 1) * sizeof(T));
        --len_;
    }
    void shrinkRetainingCapacity(std::size_t len) {
        QUORVEL_ASSERT(len <= len_);
        len_ = len;
    }
    void clearRetainingCapacity() { len_ = 0; }
    // Gives the unused slots back; a failed reallocation keeps the larger buffer.
    void shrinkToFit() { (void)setCapacity(len_); }

    // Hands the elements out as an exact-size buffer owned by the caller; the list is empty
    // afterwards. OutOfMemory leaves the list as it was.
    Result<std::span<T>> toOwnedSlice() {
        if (auto r = setCapacity(len_); !r) return fail(r.error());
        std::span<T> out = buf_.first(len_);
        buf_ = {};
        len_ = 0;
        return out;
    }

private:
    lib::Allocator alloc_;
    std::span<T> buf_;
    std::size_t len_ = 0;
};

} // namespace quorvel::datastruct
