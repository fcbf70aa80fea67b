#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

#include "quorvel.h"

namespace quorvel::lib {

// The engine's view of a host allocator. Every engine object keeps one and makes all of its
// allocations through it, so a failing allocator in a test reaches every out-of-memory path.
// An empty Allocator stands for the process heap.
class Allocator {
public:
    constexpr Allocator() = default;
    constexpr explicit Allocator(const QuorvelAllocator *host) : host_(host) {}

    static constexpr Allocator heap() { return Allocator(); }
    const QuorvelAllocator *host() const { return host_; }

    // Raw operations; `align` is in bytes (a power of two). alloc returns nullptr when out of memory.
    void *alloc(std::size_t len, std::size_t align) const;
    bool resize(void *memory, std::size_t len, std::size_t align, std::size_t new_len) const;
    void *remap(void *memory, std::size_t len, std::size_t align, std::size_t new_len) const;
    void free(void *memory, std::size_t len, std::size_t align) const;

    // One object, constructed in place; nullptr when out of memory.
    template <typename T, typename... Args>
    T *create(Args &&...args) const {
        void *p = alloc(sizeof(T), alignof(T));
        return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
    }
    template <typename T>
    void destroy(T *object) const {
        if (!object) return;
        object->~T();
        free(object, sizeof(T), alignof(T));
    }

    // Arrays of trivially copyable elements, left uninitialised; empty span when out of memory
    // (a request for 0 elements succeeds with an empty span and allocates nothing).
    template <typename T>
    std::span<T> allocArray(std::size_t count) const {
        if (count == 0) return {};
        if (count > SIZE_MAX / sizeof(T)) return {};
        void *p = alloc(count * sizeof(T), alignof(T));
        return p ? std::span<T>(static_cast<T *>(p), count) : std::span<T>();
    }
    template <typename T>
    void freeArray(std::span<T> array) const {
        if (array.empty()) return;
        free(array.data(), array.size_bytes(), alignof(T));
    }

    friend bool operator==(const Allocator &, const Allocator &) = default;

private:
    const QuorvelAllocator *host_ = nullptr;
};

} // namespace quorvel::lib
