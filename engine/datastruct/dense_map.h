#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/panic.h"

namespace quorvel::datastruct {

// A growable hash map whose entries sit densely in one array, with an open-addressed index of
// entry positions beside it. Lookups cost one probe sequence; walks are plain loops over the
// entries, and removing the entry at position i moves the last entry there, so a walk that
// removes stays at i. Keys need `Hash{}(key)` and ==. The owner passes the allocator to every
// call that may allocate; a failed allocation leaves the map as it was.
template <typename K, typename V, typename Hash>
class DenseMap {
public:
    struct Entry {
        K key;
        V value;
    };

    DenseMap() = default;
    DenseMap(const DenseMap &) = delete;
    DenseMap &operator=(const DenseMap &) = delete;
    DenseMap(DenseMap &&other) noexcept { swap(other); }
    DenseMap &operator=(DenseMap &&other) noexcept {
        swap(other);
        return *this;
    }
    // deinit must have run: the map cannot free without its allocator.
    ~DenseMap() { QUORVEL_ASSERT(entries_ == nullptr); }

    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    std::span<Entry> entries() { return {entries_, len_}; }
    std::span<const Entry> entries() const { return {entries_, len_}; }
    Entry &at(std::size_t i) {
        QUORVEL_ASSERT(i < len_);
        return entries_[i];
    }

    std::optional<std::size_t> indexOf(const K &key) const {
        if (slots_.empty()) return std::nullopt;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = Hash{}(key) & mask;; s = (s + 1) & mask) {
            const std::uint32_t v = slots_[s];
            if (v == 0) return std::nullopt;
            if (entries_[v - 1].key == key) return v - 1;
        }
    }
    V *get(const K &key) {
        const auto i = indexOf(key);
        return i ? &entries_[*i].value : nullptr;
    }
    const V *get(const K &key) const {
        const auto i = indexOf(key);
        return i ? &entries_[*i].value : nullptr;
    }
    bool contains(const K &key) const { return indexOf(key).has_value(); }

    // Room for `more` entries beyond the current ones, so that as many inserts cannot fail.
    Result<void> ensureUnusedCapacity(lib::Allocator alloc, std::size_t more) {
        if (more <= capacity_ - len_) return {};
        if (more > max_entries - len_) return fail(Error::OutOfMemory);
        std::size_t grown = capacity_ + capacity_ / 2 + 8;
        if (grown < len_ + more) grown = len_ + more;
        if (grown > max_entries) grown = max_entries;
        std::size_t slot_count = 16;
        while (slot_count < 2 * grown) slot_count *= 2; // at most half full: probes stay short
        auto fresh_slots = alloc.allocArray<std::uint32_t>(slot_count);
        if (fresh_slots.empty()) return fail(Error::OutOfMemory);
        auto *fresh = static_cast<Entry *>(alloc.alloc(grown * sizeof(Entry), alignof(Entry)));
        if (!fresh) {
            alloc.freeArray(fresh_slots);
            return fail(Error::OutOfMemory);
        }
        for (std::size_t i = 0; i < len_; ++i) {
            new (&fresh[i]) Entry(std::move(entries_[i]));
            entries_[i].~Entry();
        }
        if (entries_) alloc.free(entries_, capacity_ * sizeof(Entry), alignof(Entry));
        alloc.freeArray(slots_);
        entries_ = fresh;
        capacity_ = grown;
        slots_ = fresh_slots;
        for (auto &s : slots_) s = 0;
        for (std::size_t i = 0; i < len_; ++i) slots_[freeSlotFor(entries_[i].key)] = static_cast<std::uint32_t>(i + 1);
        return {};
    }

    // The key must be absent and room reserved.
    Entry &putAssumeCapacity(const K &key, V value) {
        QUORVEL_ASSERT(len_ < capacity_ && !contains(key));
        new (&entries_[len_]) Entry{key, std::move(value)};
        slots_[freeSlotFor(key)] = static_cast<std::uint32_t>(len_ + 1);
        return entries_[len_++];
    }

    // Removes the entry at position i and returns its value; the last entry takes its place.
    V takeAt(std::size_t i) {
        QUORVEL_ASSERT(i < len_);
        unlinkSlot(slotOf(i));
        V value = std::move(entries_[i].value);
        const std::size_t last = len_ - 1;
        if (i != last) {
            const std::size_t moved_slot = slotOf(last);
            entries_[i].~Entry();
            new (&entries_[i]) Entry(std::move(entries_[last]));
            slots_[moved_slot] = static_cast<std::uint32_t>(i + 1);
        }
        entries_[last].~Entry();
        --len_;
        return value;
    }

    void deinit(lib::Allocator alloc) {
        for (std::size_t i = 0; i < len_; ++i) entries_[i].~Entry();
        if (entries_) alloc.free(entries_, capacity_ * sizeof(Entry), alignof(Entry));
        alloc.freeArray(slots_);
        entries_ = nullptr;
        slots_ = {};
        len_ = capacity_ = 0;
    }

private:
    static constexpr std::size_t max_entries = 0x7FFFFFFF;

    void swap(DenseMap &other) noexcept {
        std::swap(entries_, other.entries_);
        std::swap(len_, other.len_);
        std::swap(capacity_, other.capacity_);
        std::swap(slots_, other.slots_);
    }
    std::size_t freeSlotFor(const K &key) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t s = Hash{}(key) & mask;
        while (slots_[s] != 0) s = (s + 1) & mask;
        return s;
    }
    std::size_t slotOf(std::size_t i) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = Hash{}(entries_[i].key) & mask;; s = (s + 1) & mask)
            if (slots_[s] == i + 1) return s;
    }
    // Backward-shift deletion: later members of the probe run move up, so no tombstones.
    void unlinkSlot(std::size_t hole) {
        const std::size_t mask = slots_.size() - 1;
        slots_[hole] = 0;
        for (std::size_t s = (hole + 1) & mask; slots_[s] != 0; s = (s + 1) & mask) {
            const std::size_t home = Hash{}(entries_[slots_[s] - 1].key) & mask;
            // The entry at s may fill the hole when its home does not lie in (hole, s].
            const bool between = hole <= s ? (hole < home && home <= s) : (hole < home || home <= s);
            if (between) continue;
            slots_[hole] = slots_[s];
            slots_[s] = 0;
            hole = s;
        }
    }

    Entry *entries_ = nullptr;
    std::size_t len_ = 0;
    std::size_t capacity_ = 0;
    std::span<std::uint32_t> slots_;
};

} // namespace quorvel::datastruct
