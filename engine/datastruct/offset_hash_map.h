#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "datastruct/wyhash.h"
#include "lib/error.h"
#include "lib/panic.h"
#include "terminal/size.h"

namespace quorvel::datastruct {

// An open-addressing map from page offsets to V over a view of page memory: a u32 entry count,
// C metadata bytes (0 free; bit 7 plus a 7-bit fingerprint when used), C keys, C values.
// Linear probing; removal shifts later entries back, so there are no tombstones. The map never
// grows: at its maximum load an insertion of a new key fails with OutOfMemory.
template <typename V, unsigned max_load_percentage>
class HashMapUnmanaged {
    static_assert(std::is_trivially_copyable_v<V>);
    static_assert(max_load_percentage > 0 && max_load_percentage <= 100);

public:
    using Key = size::Offset;
    static constexpr std::uint8_t used_bit = 0x80;
    static constexpr unsigned max_load = max_load_percentage;

    HashMapUnmanaged(std::uint32_t *count, std::uint8_t *metadata, Key *keys, V *values, std::uint32_t capacity)
        : count_(count), metadata_(metadata), keys_(keys), values_(values), capacity_(capacity) {}

    static std::uint64_t hash(Key key) { return Wyhash::hash32(key); }
    static std::uint8_t fingerprint(std::uint64_t h) { return static_cast<std::uint8_t>(used_bit | (h >> 57)); }

    std::uint32_t count() const { return *count_; }
    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t maxLoad() const {
        return static_cast<std::uint32_t>(std::uint64_t{capacity_} * max_load_percentage / 100);
    }
    bool full() const { return *count_ >= maxLoad(); }

    V *getPtr(Key key) const {
        const std::size_t slot = find(key);
        return slot == npos ? nullptr : &values_[slot];
    }
    Key *getKeyPtr(Key key) const {
        const std::size_t slot = find(key);
        return slot == npos ? nullptr : &keys_[slot];
    }
    bool contains(Key key) const { return find(key) != npos; }

    struct Entry {
        Key *key_ptr;
        V *value_ptr;
    };
    std::optional<Entry> getEntry(Key key) const {
        const std::size_t slot = find(key);
        if (slot == npos) return std::nullopt;
        return Entry{&keys_[slot], &values_[slot]};
    }

    struct GetOrPutResult {
        Key *key_ptr;
        V *value_ptr; // undefined contents for a new entry until the caller writes it
        bool found_existing;
    };

    Result<GetOrPutResult> getOrPut(Key key) {
        if (capacity_ == 0) return fail(Error::OutOfMemory);
        const std::uint64_t h = hash(key);
        const std::uint8_t fp = fingerprint(h);
        const std::size_t mask = capacity_ - 1;
        std::size_t slot = h & mask;
        for (std::size_t probes = 0; probes < capacity_; ++probes) {
            const std::uint8_t m = metadata_[slot];
            if (m == 0) {
                if (full()) return fail(Error::OutOfMemory);
                metadata_[slot] = fp;
                keys_[slot] = key;
                ++*count_;
                return GetOrPutResult{&keys_[slot], &values_[slot], false};
            }
            if (m == fp && keys_[slot] == key) return GetOrPutResult{&keys_[slot], &values_[slot], true};
            slot = (slot + 1) & mask;
        }
        return fail(Error::OutOfMemory); // every slot used: only a map at 100 per cent load
    }

    Result<void> putNoClobber(Key key, const V &value) {
        auto r = getOrPut(key);
        if (!r) return fail(r.error());
        QUORVEL_ASSERT(!r->found_existing);
        *r->value_ptr = value;
        return {};
    }

    // Adds a key the caller knows is absent: it goes where getOrPut would put it, the first
    // free slot from its home, found without comparing keys. OutOfMemory at the maximum load.
    Result<void> putAbsent(Key key, const V &value) {
        if (full() || capacity_ == 0) return fail(Error::OutOfMemory);
        putAssumeCapacityNoClobber(key, value);
        return {};
    }

    // Adds an absent key without a load check; the caller has just made room.
    void putAssumeCapacityNoClobber(Key key, const V &value) {
        QUORVEL_ASSERT(*count_ < capacity_);
        const std::uint64_t h = hash(key);
        const std::size_t slot = firstFree(h & (capacity_ - 1));
        metadata_[slot] = fingerprint(h);
        keys_[slot] = key;
        values_[slot] = value;
        ++*count_;
    }

    // Removes the entry whose key slot this is (from getKeyPtr or getOrPut).
    void removeByPtr(Key *key_ptr) {
        std::size_t hole = static_cast<std::size_t>(key_ptr - keys_);
        QUORVEL_ASSERT(hole < capacity_ && (metadata_[hole] & used_bit));
        const std::size_t mask = capacity_ - 1;
        std::size_t j = hole;
        for (std::size_t step = 1; step < capacity_; ++step) {
            j = (j + 1) & mask;
            if (metadata_[j] == 0) break;
            const std::size_t home = hash(keys_[j]) & mask;
            // Slot j's entry may fill the hole when the hole lies on its probe path, i.e.
            // nearer to its home slot than j itself.
            if (((hole - home) & mask) < ((j - home) & mask)) {
                metadata_[hole] = metadata_[j];
                keys_[hole] = keys_[j];
                values_[hole] = values_[j];
                hole = j;
            }
        }
        metadata_[hole] = 0;
        --*count_;
    }

    bool remove(Key key) {
        Key *k = getKeyPtr(key);
        if (!k) return false;
        removeByPtr(k);
        return true;
    }

    // Empties the map: every metadata byte back to 0.
    void clear() {
        std::memset(metadata_, 0, capacity_);
        *count_ = 0;
    }

    // Removes every entry for which `pick(key, value)` holds, calling `removed(key, value)` for
    // each, in one pass over the slots: cheaper than removing the entries one at a time once
    // they are a fair share of the map, because each one-at-a-time removal walks the rest of
    // its cluster. Returns how many were removed.
    template <typename Pick, typename Removed>
    std::size_t removeIf(Pick &&pick, Removed &&removed) {
        if (*count_ == 0) return 0;
        if (*count_ == capacity_) return removeIfFull(pick, removed);
        const std::size_t mask = capacity_ - 1;
        // No entry's probe path crosses a slot that is free now, so the pass starts after one
        // and every entry's home lies between that slot and the entry.
        const std::size_t start = firstFree(0);
        std::size_t count = 0;
        bool hole = false; // a slot emptied since the last slot that was free before the pass
        for (std::size_t step = 1; step < capacity_; ++step) {
            const std::size_t j = (start + step) & mask;
            const std::uint8_t m = metadata_[j];
            if (m == 0) {
                hole = false;
                continue;
            }
            if (pick(keys_[j], values_[j])) {
                removed(keys_[j], values_[j]);
                metadata_[j] = 0;
                ++count;
                hole = true;
                continue;
            }
            if (!hole) continue;
            // An emptied slot may lie on this entry's path: it moves to the first free slot from
            // its home, all of which the pass has settled (its own slot when there is none).
            metadata_[j] = 0;
            const std::size_t to = firstFree(hash(keys_[j]) & mask);
            metadata_[to] = m;
            if (to != j) {
                keys_[to] = keys_[j];
                values_[to] = values_[j];
            }
        }
        *count_ -= static_cast<std::uint32_t>(count);
        return count;
    }

    // Slot-level access, for iteration and integrity checks.
    bool slotUsed(std::size_t slot) const { return metadata_[slot] & used_bit; }
    Key keyAt(std::size_t slot) const { return keys_[slot]; }
    V &valueAt(std::size_t slot) const { return values_[slot]; }
    std::uint8_t metadataAt(std::size_t slot) const { return metadata_[slot]; }

    template <typename F>
    void forEach(F &&f) const {
        if (capacity_ < 8) {
            for (std::size_t s = 0; s < capacity_; ++s)
                if (slotUsed(s)) f(keys_[s], values_[s]);
            return;
        }
        // Eight metadata bytes a step, visiting the used slots of each by their bits: a map
        // whose slots are used at random costs no branch per slot.
        for (std::size_t word = 0; word < capacity_; word += 8) {
            std::uint64_t bytes;
            std::memcpy(&bytes, metadata_ + word, 8);
            for (std::uint64_t used = bytes & 0x8080'8080'8080'8080ull; used != 0; used &= used - 1) {
                const std::size_t s = word + static_cast<std::size_t>(std::countr_zero(used)) / 8;
                f(keys_[s], values_[s]);
            }
        }
    }

    // Adds absent keys in their order, as that many putAssumeCapacityNoClobber calls would;
    // `key(i)` gives the i-th. The hashes of a group are worked out and their metadata fetched
    // before any is placed, so that the lookups overlap instead of waiting one after another.
    template <typename KeyAt>
    void putAllAssumeCapacity(std::size_t n, KeyAt &&key, const V &value) {
        QUORVEL_ASSERT(*count_ + n <= capacity_);
        const std::size_t mask = capacity_ - 1;
        constexpr std::size_t group = 16;
        std::uint64_t hashes[group];
        for (std::size_t at = 0; at < n; at += group) {
            const std::size_t m = n - at < group ? n - at : group;
            for (std::size_t i = 0; i < m; ++i) {
                hashes[i] = hash(key(at + i));
                __builtin_prefetch(metadata_ + (hashes[i] & mask), 1);
            }
            for (std::size_t i = 0; i < m; ++i) {
                const std::size_t slot = firstFree(hashes[i] & mask);
                metadata_[slot] = fingerprint(hashes[i]);
                keys_[slot] = key(at + i);
                values_[slot] = value;
            }
        }
        *count_ += static_cast<std::uint32_t>(n);
    }

private:
    static constexpr std::size_t npos = SIZE_MAX;

    // The first free slot from `slot` on, eight metadata bytes at a time (a used byte has bit
    // 7 set, a free one is 0). There must be one.
    std::size_t firstFree(std::size_t slot) const {
        const std::size_t mask = capacity_ - 1;
        if (capacity_ >= 8) {
            constexpr std::uint64_t high_bits = 0x8080'8080'8080'8080ull;
            std::uint64_t skip = ~std::uint64_t{0} << (8 * (slot & 7));
            for (std::size_t word = slot & ~std::size_t{7};; word = (word + 8) & mask) {
                std::uint64_t bytes;
                std::memcpy(&bytes, metadata_ + word, 8);
                const std::uint64_t free = ~bytes & high_bits & skip;
                if (free) return word + static_cast<std::size_t>(std::countr_zero(free)) / 8;
                skip = ~std::uint64_t{0};
            }
        }
        while (metadata_[slot] & used_bit) slot = (slot + 1) & mask;
        return slot;
    }

    // removeIf on a map without a free slot (only at 100 per cent load): one removal at a time,
    // looking at a slot again when a later entry has moved into it.
    template <typename Pick, typename Removed>
    std::size_t removeIfFull(Pick &pick, Removed &removed) {
        std::size_t count = 0;
        for (std::size_t s = 0; s < capacity_;) {
            if (slotUsed(s) && pick(keys_[s], values_[s])) {
                removed(keys_[s], values_[s]);
                removeByPtr(&keys_[s]);
                ++count;
                continue;
            }
            ++s;
        }
        return count;
    }

    std::size_t find(Key key) const {
        if (capacity_ == 0) return npos;
        const std::uint64_t h = hash(key);
        const std::uint8_t fp = fingerprint(h);
        const std::size_t mask = capacity_ - 1;
        std::size_t slot = h & mask;
        for (std::size_t probes = 0; probes < capacity_; ++probes) {
            const std::uint8_t m = metadata_[slot];
            if (m == 0) return npos;
            if (m == fp && keys_[slot] == key) return slot;
            slot = (slot + 1) & mask;
        }
        return npos;
    }

    std::uint32_t *count_;
    std::uint8_t *metadata_;
    Key *keys_;
    V *values_;
    std::uint32_t capacity_;
};

// The record of a map that lives in page memory: only offsets and the slot count, so it is
// copied with its page. `map(base)` gives the view for the page's current address.
template <typename V, unsigned max_load_percentage>
class OffsetHashMap {
public:
    using Map = HashMapUnmanaged<V, max_load_percentage>;

    struct Layout {
        std::size_t capacity = 0; // C, a power of two or 0
        std::size_t metadata_start = 0;
        std::size_t keys_start = 0;
        std::size_t values_start = 0;
        std::size_t total_size = 0;

        // A u32 count, C metadata bytes, C keys at a 4-byte boundary, C values at their own
        // alignment; the region is padded to its largest alignment.
        static constexpr Layout init(std::size_t requested_slots) {
            const std::size_t c = requested_slots == 0 ? 0 : std::bit_ceil(requested_slots);
            constexpr std::size_t region_align = alignof(V) > 4 ? alignof(V) : 4;
            Layout l;
            l.capacity = c;
            l.metadata_start = 4;
            l.keys_start = size::alignForward(4 + c, 4);
            l.values_start = size::alignForward(l.keys_start + 4 * c, alignof(V));
            l.total_size = size::alignForward(l.values_start + sizeof(V) * c, region_align);
            return l;
        }
    };

    OffsetHashMap() = default;
    OffsetHashMap(std::size_t region, const Layout &layout)
        : count_(static_cast<size::Offset>(region)),
          metadata_(static_cast<size::Offset>(region + layout.metadata_start)),
          keys_(static_cast<size::Offset>(region + layout.keys_start)),
          values_(static_cast<size::Offset>(region + layout.values_start)),
          capacity_(static_cast<std::uint32_t>(layout.capacity)) {}

    Map map(std::byte *base) const {
        return Map(size::at<std::uint32_t>(base, count_), size::at<std::uint8_t>(base, metadata_),
                   size::at<size::Offset>(base, keys_), size::at<V>(base, values_), capacity_);
    }
    // Read-only use on a const page; the view's mutating operations must not be called.
    Map map(const std::byte *base) const { return map(const_cast<std::byte *>(base)); }

    std::uint32_t capacity() const { return capacity_; }

private:
    size::Offset count_ = 0;
    size::Offset metadata_ = 0;
    size::Offset keys_ = 0;
    size::Offset values_ = 0;
    std::uint32_t capacity_ = 0;
};

} // namespace quorvel::datastruct
