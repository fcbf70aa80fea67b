/*
 * Keeps trivially copyable items in one contiguous block described by a pointer, a length and a
 * capacity. Appending first makes room through ensureTotalCapacity and only then writes items and
 * raises the length, so a failed allocation leaves the list as it was. Copying the record copies
 * the pointer and not the items, and no destructor frees them, so the owner must call deinit
 * through one copy only.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/panic.h"

namespace quorvel::datastruct {

// A growable array of trivially copyable items whose owner passes the allocator to every call
// that may allocate, so one record can sit inside another without carrying its allocator.
template <typename T>
    requires std::is_trivially_copyable_v<T>
struct ArrayList {
    T *items = nullptr;
    std::size_t len = 0;
    // Also the element count handed back to freeArray, so it must match what was allocated.
    std::size_t capacity = 0;

    std::span<T> span() { return {items, len}; }
    std::span<const T> span() const { return {items, len}; }
    bool empty() const { return len == 0; }
    T &operator[](std::size_t i) {
        QUORVEL_ASSERT(i < len);
        return items[i];
    }
    const T &operator[](std::size_t i) const {
        QUORVEL_ASSERT(i < len);
        return items[i];
    }
    // On an empty list len - 1 wraps to SIZE_MAX, which fails the index assertion.
    const T &back() const { return (*this)[len - 1]; }

    // Room for at least `needed` items; grows by half again so appends stay amortised O(1).
    Result<void> ensureTotalCapacity(lib::Allocator alloc, std::size_t needed) {
        if (needed <= capacity) return {};
        // Growing one item at a time from empty gives capacities 8, 20, 38; the constant 8 gets
        // growth started from zero.
        std::size_t grown = capacity + capacity / 2 + 8;
        if (grown < needed) grown = needed;
        // Keeps the byte size, grown * sizeof(T), from overflowing.
        if (grown > SIZE_MAX / sizeof(T)) return fail(Error::OutOfMemory);
        auto fresh = alloc.allocArray<T>(grown);
        if (fresh.empty()) return fail(Error::OutOfMemory);
        if (len != 0) std::memcpy(fresh.data(), items, len * sizeof(T));
        // Released only after the items are copied out, and after the new block is known to exist.
        alloc.freeArray(std::span<T>(items, capacity));
        items = fresh.data();
        capacity = grown;
        return {};
    }
    Result<void> append(lib::Allocator alloc, const T &item) { return appendNTimes(alloc, item, 1); }
    Result<void> appendNTimes(lib::Allocator alloc, const T &item, std::size_t n) {
        // A wrapped len + n would look small enough to fit the current capacity.
        if (n > SIZE_MAX - len) return fail(Error::OutOfMemory);
        if (auto r = ensureTotalCapacity(alloc, len + n); !r) return r;
        for (std::size_t i = 0; i < n; ++i) items[len + i] = item;
        len += n;
        return {};
    }
    Result<void> appendSlice(lib::Allocator alloc, std::span<const T> more) {
        if (more.size() > SIZE_MAX - len) return fail(Error::OutOfMemory);
        if (auto r = ensureTotalCapacity(alloc, len + more.size()); !r) return r;
        if (!more.empty()) std::memcpy(items + len, more.data(), more.size_bytes());
        len += more.size();
        return {};
    }
    // Storage stays allocated, so later appends reuse it until capacity is exceeded.
    void clearRetainingCapacity() { len = 0; }
    void deinit(lib::Allocator alloc) {
        alloc.freeArray(std::span<T>(items, capacity));
        *this = ArrayList{};
    }
};

} // namespace quorvel::datastruct
