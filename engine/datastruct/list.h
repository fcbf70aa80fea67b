#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

#include "lib/allocator.h"
#include "lib/error.h"

namespace quorvel::datastruct {

// A growable array of trivially copyable elements whose owner passes the allocator to every
// call that allocates or frees, so records holding lists stay trivially copyable themselves.
template <typename T>
struct List {
    static_assert(std::is_trivially_copyable_v<T>);

    T *items = nullptr;
    std::size_t len = 0;
    std::size_t capacity = 0;

    std::span<T> span() { return {items, len}; }
    std::span<const T> span() const { return {items, len}; }
    T &operator[](std::size_t i) { return items[i]; }
    const T &operator[](std::size_t i) const { return items[i]; }
    bool empty() const { return len == 0; }

    // Room for `n` elements in all; grows by half again so repeated appends stay amortised.
    Result<void> reserve(lib::Allocator alloc, std::size_t n) {
        if (n <= capacity) return {};
        const std::size_t grown = std::max(n, capacity + capacity / 2 + 8);
        const std::span<T> fresh = alloc.allocArray<T>(grown);
        if (fresh.empty()) return fail(Error::OutOfMemory);
        if (len > 0) std::memcpy(static_cast<void *>(fresh.data()), items, len * sizeof(T));
        alloc.freeArray(std::span<T>(items, capacity));
        items = fresh.data();
        capacity = fresh.size();
        return {};
    }
    Result<void> append(lib::Allocator alloc, const T &value) {
        if (len == capacity)
            if (auto r = reserve(alloc, len + 1); !r) return r;
        items[len++] = value;
        return {};
    }
    Result<void> appendSlice(lib::Allocator alloc, std::span<const T> values) {
        if (auto r = reserve(alloc, len + values.size()); !r) return r;
        if (!values.empty()) std::memcpy(static_cast<void *>(items + len), values.data(), values.size_bytes());
        len += values.size();
        return {};
    }
    // New elements are value-initialised.
    Result<void> resize(lib::Allocator alloc, std::size_t n) {
        if (auto r = reserve(alloc, n); !r) return r;
        for (std::size_t i = len; i < n; ++i) items[i] = T{};
        len = n;
        return {};
    }
    void clearRetainingCapacity() { len = 0; }
    void deinit(lib::Allocator alloc) {
        alloc.freeArray(std::span<T>(items, capacity));
        *this = List{};
    }
};

} // namespace quorvel::datastruct
