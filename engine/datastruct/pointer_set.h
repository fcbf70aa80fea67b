#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/allocator.h"
#include "lib/error.h"

namespace quorvel::datastruct {

// A set of object addresses: open addressing with linear probing and backward-shift removal
// (no tombstones), so insertion, removal and lookup stay O(1) and iteration walks one array.
// Memory comes from the allocator given at init; only insertion can fail.
template <typename T>
class PointerSet {
public:
    PointerSet() = default;
    PointerSet(const PointerSet &) = delete;
    PointerSet &operator=(const PointerSet &) = delete;
    PointerSet(PointerSet &&other) noexcept { *this = static_cast<PointerSet &&>(other); }
    PointerSet &operator=(PointerSet &&other) noexcept {
        if (this != &other) {
            alloc_ = other.alloc_;
            slots_ = other.slots_;
            count_ = other.count_;
            other.slots_ = {};
            other.count_ = 0;
        }
        return *this;
    }

    // Room for at least `entries` members without growing.
    static Result<PointerSet> init(lib::Allocator alloc, std::size_t entries) {
        PointerSet set;
        set.alloc_ = alloc;
        if (entries > 0) {
            auto slots = allocSlots(alloc, capacityFor(entries));
            if (slots.empty()) return fail(Error::OutOfMemory);
            set.slots_ = slots;
        }
        return set;
    }

    void deinit() {
        alloc_.freeArray(slots_);
        slots_ = {};
        count_ = 0;
    }

    std::size_t count() const { return count_; }
    std::size_t capacity() const { return slots_.size(); }

    // Adds the address; a member already present is left as it is.
    Result<void> insert(T *item) {
        if (contains(item)) return {};
        if ((count_ + 1) * 4 > slots_.size() * 3) {
            auto grown = allocSlots(alloc_, capacityFor(count_ + 1));
            if (grown.empty()) return fail(Error::OutOfMemory);
            const auto old = slots_;
            slots_ = grown;
            for (T *p : old)
                if (p) place(p);
            alloc_.freeArray(old);
        }
        place(item);
        ++count_;
        return {};
    }

    // Removes the address; returns whether it was a member.
    bool remove(T *item) {
        if (slots_.empty()) return false;
        std::size_t i = find(item);
        if (slots_[i] != item) return false;
        const std::size_t mask = slots_.size() - 1;
        // Backward shift: pull each later member of the probe run into the hole when the hole
        // lies between its home slot and where it sits now.
        std::size_t hole = i;
        for (std::size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
            const std::size_t home = homeSlot(slots_[j]);
            if (((hole - home) & mask) < ((j - home) & mask)) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole] = nullptr;
        --count_;
        return true;
    }

    bool contains(const T *item) const {
        if (slots_.empty() || !item) return false;
        return slots_[find(item)] == item;
    }

    // Calls f(T *) for every member. Members must not be added or removed meanwhile.
    template <typename F>
    void forEach(F &&f) const {
        for (T *p : slots_)
            if (p) f(p);
    }

private:
    static std::size_t capacityFor(std::size_t entries) {
        // Load stays at most 3/4.
        return std::bit_ceil(std::max<std::size_t>(4, (entries * 4 + 2) / 3));
    }
    static std::span<T *> allocSlots(lib::Allocator alloc, std::size_t n) {
        auto slots = alloc.allocArray<T *>(n);
        for (T *&p : slots) p = nullptr;
        return slots;
    }
    std::size_t homeSlot(const T *item) const {
        // Fibonacci hashing of the address; the low bits of an address are mostly alignment.
        const auto bits = static_cast<unsigned>(std::countr_zero(slots_.size()));
        const std::uint64_t h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(item)) *
                                0x9E3779B97F4A7C15ull;
        return bits == 0 ? 0 : static_cast<std::size_t>(h >> (64 - bits));
    }
    // The slot holding `item`, or the empty slot where its probe run ends.
    std::size_t find(const T *item) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = homeSlot(item);
        while (slots_[i] && slots_[i] != item) i = (i + 1) & mask;
        return i;
    }
    void place(T *item) { slots_[find(item)] = item; }

    lib::Allocator alloc_;
    std::span<T *> slots_;
    std::size_t count_ = 0;
};

} // namespace quorvel::datastruct
