#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "lib/error.h"
#include "lib/panic.h"
#include "terminal/size.h"

namespace quorvel::datastruct {

// A set of values with 16-bit ids and reference counts, living in page memory: a table of T
// u16 slots (0 empty, else an id) and I items, item k holding the value of id k. Robin Hood
// hashing keeps lookups short; a value whose count drops to 0 stays in the table, dead, until
// an insertion reuses its slot or `add` reclaims it from the top of the id range. The set never
// grows: when it is full the caller rebuilds the page larger (OutOfMemory) or at the same size
// (NeedsRehash, when many ids are dead).
//
// The Context supplies `Value`, `hash(probe)` and `eql(probe, stored)`, and optionally
// `deleted(value)`, called with a value that leaves the set (the hyperlink set frees strings).
template <typename Context>
class RefCountedSet {
public:
    using T = typename Context::Value;
    using Id = std::uint16_t;
    static_assert(std::is_trivially_copyable_v<T>);

    static constexpr std::uint16_t no_bucket = 0xFFFF;
    static constexpr std::size_t max_psl = 31; // `add` refuses once an item has this probe length

    struct Item {
        T value;
        std::uint16_t bucket; // table slot holding this item's id
        std::uint16_t psl;    // distance from its home slot
        std::uint16_t ref;    // 0: dead
        std::uint16_t unused = 0;
    };
    // The four metadata half-words follow each other, so that they can be written as one word.
    static_assert(offsetof(Item, psl) == offsetof(Item, bucket) + 2 && offsetof(Item, ref) == offsetof(Item, bucket) + 4 &&
                  offsetof(Item, unused) == offsetof(Item, bucket) + 6);

    struct Layout {
        std::size_t cap = 0;        // T: table slots, a power of two or 0
        std::size_t item_count = 0; // I: items, ids 1 .. I - 1
        std::size_t table_start = 0;
        std::size_t items_start = 0;
        std::size_t total_size = 0;

        static constexpr Layout init(std::size_t requested) {
            Layout l;
            l.cap = requested == 0 ? 0 : std::bit_ceil(requested);
            l.item_count = l.cap * 13 / 16; // a load of 0.8125 at most
            l.table_start = 0;
            l.items_start = size::alignForward(2 * l.cap, alignof(Item));
            l.total_size = l.items_start + sizeof(Item) * l.item_count;
            return l;
        }
    };

    RefCountedSet() = default;
    RefCountedSet(std::size_t region, const Layout &layout)
        : table_(static_cast<size::Offset>(region + layout.table_start)),
          items_(static_cast<size::Offset>(region + layout.items_start)),
          cap_(static_cast<std::uint32_t>(layout.cap)), item_count_(static_cast<std::uint32_t>(layout.item_count)) {}

    // The id of an equal living value with one more reference, or the value stored under a new
    // id with one reference.
    Result<Id> add(std::byte *base, const T &value, const Context &ctx = Context{}) {
        return addHashed(base, value, ctx.hash(value), ctx);
    }
    // The same with the value's hash worked out by the caller (which may stand for it by its home slot).
    Result<Id> addHashed(std::byte *base, const T &value, std::uint64_t h, const Context &ctx = Context{}) {
        Item *items = itemsPtr(base);
        if (next_id_ >= 2 && items[next_id_ - 1].ref == 0) [[unlikely]]
            reclaimTop(base, ctx);
        const std::size_t home = h & (cap_ - 1);
        Id *table = tablePtr(base);
        // A free id first: it also says the table has slots (a set of fewer than four slots
        // has no id beyond 0 to give), so the home slot is only read in a table.
        if (next_id_ < item_count_ && table[home] == 0 && psl_stats_[max_psl] == 0) {
            // An empty home slot: the probe would stop there at once and the insertion place
            // the value in it. Most new values of a set below its full load go this way, so
            // this part stays small and the probe is a call.
            const Id id = next_id_++;
            Item &item = items[id];
            std::memcpy(static_cast<void *>(&item.value), &value, sizeof(T));
            // bucket, psl 0, ref and the spare half-word in one store.
            const std::uint64_t meta = home | std::uint64_t{1} << 32;
            std::memcpy(&item.bucket, &meta, sizeof meta);
            table[home] = id;
            ++psl_stats_[0];
            ++living_;
            return id;
        }
        return addProbing(base, value, ctx, h);
    }

private:
    // The rest of add, for a value whose home slot is taken (or whose set is full).
    [[gnu::noinline]] Result<Id> addProbing(std::byte *base, const T &value, const Context &ctx, std::uint64_t h) {
        if (cap_ == 0) return fail(Error::OutOfMemory); // no ids at all
        Item *items = itemsPtr(base);
        // One probe serves the lookup and the insertion: the slots a lookup walks past are
        // slots the insertion would walk past too, except a dead item at exactly the carried
        // probe length, which the insertion would take over.
        const Id *table = tablePtr(base);
        const std::size_t mask = cap_ - 1;
        std::size_t insert_at = std::size_t{max_psl_} + 1;
        bool dead_seen = false;
        Id dead_id = 0;          // the first dead item at the carried probe length, once seen
        bool empty_slot = false; // the insertion stops at once, in an empty slot
        for (std::size_t i = 0; i <= max_psl_; ++i) {
            const Id id = table[(h + i) & mask];
            if (id == 0) {
                if (!dead_seen) {
                    insert_at = i;
                    empty_slot = true;
                }
                break;
            }
            Item &item = items[id];
            if (item.psl < i) {
                if (!dead_seen) insert_at = i;
                break;
            }
            if (item.psl != i) continue;
            if (item.ref == 0) {
                if (!dead_seen) {
                    insert_at = i;
                    dead_id = id;
                }
                dead_seen = true;
            } else if (ctx.eql(value, item.value)) {
                addRef(item, 1);
                if constexpr (has_deleted) ctx.deleted(value);
                return id;
            }
        }
        if (psl_stats_[max_psl] != 0) return fail(Error::OutOfMemory);
        if (next_id_ < item_count_) {
            if (empty_slot && insert_at + 1 < cap_) {
                // What insert does when its first slot is empty, without staging the item: most
                // insertions into a set below its full load end this way.
                const Id id = next_id_++;
                const std::size_t slot = (h + insert_at) & mask;
                Item &item = items[id];
                std::memcpy(static_cast<void *>(&item.value), &value, sizeof(T));
                item.bucket = static_cast<std::uint16_t>(slot);
                item.psl = static_cast<std::uint16_t>(insert_at);
                item.ref = 1;
                item.unused = 0;
                tablePtr(base)[slot] = id;
                ++psl_stats_[insert_at];
                max_psl_ = std::max(max_psl_, static_cast<std::uint16_t>(insert_at));
                ++living_;
                return id;
            }
            if (dead_seen && insert_at + 1 < cap_) {
                // What insert does when its first slot holds a dead item at the carried probe
                // length: the value takes over that item's id and slot, whose bucket and probe
                // length stay (so do the probe length counts). A page of styles that keep dying
                // and coming back inserts this way about as often as into an empty slot.
                Item &item = items[dead_id];
                if constexpr (has_deleted) ctx.deleted(item.value);
                std::memcpy(static_cast<void *>(&item.value), &value, sizeof(T));
                item.ref = 1;
                item.unused = 0;
                ++living_;
                return dead_id;
            }
            const Id id = insert(base, value, next_id_, ctx, h, insert_at);
            items[id].ref = 1;
            ++living_;
            if (id == next_id_) ++next_id_;
            return id;
        }
        // No id left: a rebuild at the same size helps when enough of them are dead.
        if (living_ < std::uint64_t{item_count_} * 9 / 10) return fail(Error::NeedsRehash);
        return fail(Error::OutOfMemory);
    }

public:

    // `add` as a lookup followed by a separate insertion from the home slot: the reference that
    // the single probe of `add` must match id for id and byte for byte.
    Result<Id> addByLookup(std::byte *base, const T &value, const Context &ctx = Context{}) {
        Item *items = itemsPtr(base);
        while (next_id_ >= 2 && items[next_id_ - 1].ref == 0) {
            --next_id_;
            deleteItem(base, next_id_, ctx);
        }
        if (const auto found = lookup(base, value, ctx)) {
            addRef(items[*found], 1);
            if constexpr (has_deleted) ctx.deleted(value);
            return *found;
        }
        if (psl_stats_[max_psl] != 0) return fail(Error::OutOfMemory);
        if (next_id_ < item_count_) {
            const Id id = insert(base, value, next_id_, ctx);
            items[id].ref = 1;
            ++living_;
            if (id == next_id_) ++next_id_;
            return id;
        }
        if (living_ < std::uint64_t{item_count_} * 9 / 10) return fail(Error::NeedsRehash);
        return fail(Error::OutOfMemory);
    }

    // Stores the value under `id` where possible, so ids survive a copy between pages. Nothing
    // when the value now has exactly that id, else the id it got.
    Result<std::optional<Id>> addWithId(std::byte *base, const T &value, Id id, const Context &ctx = Context{}) {
        auto viaAdd = [&]() -> Result<std::optional<Id>> {
            auto r = add(base, value, ctx);
            if (!r) return fail(r.error());
            return *r == id ? std::nullopt : std::optional<Id>(*r);
        };
        if (id == 0 || id >= next_id_) return viaAdd();
        Item *items = itemsPtr(base);
        Item &item = items[id];
        if (item.ref == 0) {
            if (const auto found = lookup(base, value, ctx)) {
                addRef(items[*found], 1);
                if constexpr (has_deleted) ctx.deleted(value);
                return std::optional<Id>(*found);
            }
            if (psl_stats_[max_psl] != 0) return fail(Error::OutOfMemory);
            deleteItem(base, id, ctx);
            const Id final_id = insert(base, value, id, ctx);
            items[final_id].ref = 1;
            ++living_;
            return final_id == id ? std::nullopt : std::optional<Id>(final_id);
        }
        if (ctx.eql(value, item.value)) {
            addRef(item, 1);
            if constexpr (has_deleted) ctx.deleted(value);
            return std::nullopt;
        }
        return viaAdd();
    }

    // Puts a living value of another set under the same id with the same count, so that a
    // larger set takes over a smaller one's ids and the cells referring to them stay as they
    // are. The set must have that id free and hold only values placed this way (no dead ones).
    // False, with nothing changed, when the probe length limit has been reached.
    bool placeWithId(std::byte *base, const T &value, Id id, std::uint16_t ref, const Context &ctx = Context{}) {
        QUORVEL_ASSERT(id >= 1 && id < item_count_ && ref != 0 && itemsPtr(base)[id].ref == 0);
        if (psl_stats_[max_psl] != 0) return false;
        const Id placed = insert(base, value, id, ctx);
        QUORVEL_ASSERT(placed == id);
        itemsPtr(base)[id].ref = ref;
        ++living_;
        next_id_ = std::max<Id>(next_id_, static_cast<Id>(id + 1));
        return true;
    }

    std::optional<Id> lookup(const std::byte *base, const T &value, const Context &ctx = Context{}) const {
        if (cap_ == 0) return std::nullopt;
        const Id *table = tablePtr(base);
        const Item *items = itemsPtr(base);
        const std::uint64_t h = ctx.hash(value);
        const std::size_t mask = cap_ - 1;
        for (std::size_t i = 0; i <= max_psl_; ++i) {
            const Id id = table[(h + i) & mask];
            if (id == 0) return std::nullopt;
            const Item &item = items[id];
            if (item.psl < i) return std::nullopt;
            if (item.psl == i && item.ref != 0 && ctx.eql(value, item.value)) return id;
        }
        return std::nullopt;
    }

    const T &get(const std::byte *base, Id id) const { return checkedItem(base, id).value; }
    // The home slot of a living id's value, from where the value sits: a set with as many slots
    // uses only these bits of a hash, so they stand for the value's hash in `addHashed` there.
    std::uint64_t homeSlot(const std::byte *base, Id id) const {
        const Item &item = checkedItem(base, id);
        return (std::size_t{item.bucket} - item.psl) & (cap_ - 1);
    }
    void use(std::byte *base, Id id) { addRef(checkedItem(base, id), 1); }
    void useMultiple(std::byte *base, Id id, std::uint16_t n) { addRef(checkedItem(base, id), n); }
    void release(std::byte *base, Id id) {
        Item &item = checkedItem(base, id);
        if (--item.ref == 0) --living_;
    }
    // Several references at once (a row of cells with one style going away, for instance).
    void releaseMultiple(std::byte *base, Id id, std::uint16_t n) {
        Item &item = checkedItem(base, id);
        QUORVEL_ASSERT(item.ref >= n);
        item.ref = static_cast<std::uint16_t>(item.ref - n);
        if (item.ref == 0) --living_;
    }

    std::uint16_t refCount(const std::byte *base, Id id) const {
        QUORVEL_ASSERT(id >= 1 && id < item_count_);
        return itemsPtr(base)[id].ref;
    }

    // Number of ids whose count is not 0.
    std::uint64_t count() const { return living_; }
    Id nextId() const { return next_id_; }
    std::size_t capacity() const { return cap_; }
    std::size_t itemCount() const { return item_count_; }
    std::uint16_t maxPsl() const { return max_psl_; }
    const std::array<std::uint16_t, max_psl + 1> &pslStats() const { return psl_stats_; }
    // Raw access for integrity checks.
    Id tableAt(const std::byte *base, std::size_t slot) const { return tablePtr(base)[slot]; }
    const Item &itemAt(const std::byte *base, Id id) const { return itemsPtr(base)[id]; }

private:
    static constexpr bool has_deleted = requires(const Context &c, const T &v) { c.deleted(v); };

    Id *tablePtr(std::byte *base) const { return size::at<Id>(base, table_); }
    const Id *tablePtr(const std::byte *base) const { return size::at<Id>(base, table_); }
    Item *itemsPtr(std::byte *base) const { return size::at<Item>(base, items_); }
    const Item *itemsPtr(const std::byte *base) const { return size::at<Item>(base, items_); }

    Item &checkedItem(std::byte *base, Id id) const {
        QUORVEL_ASSERT(id >= 1 && id < item_count_);
        Item &item = itemsPtr(base)[id];
        QUORVEL_ASSERT(item.ref != 0);
        return item;
    }
    const Item &checkedItem(const std::byte *base, Id id) const {
        return checkedItem(const_cast<std::byte *>(base), id);
    }
    static void addRef(Item &item, std::uint16_t n) {
        QUORVEL_ASSERT(std::uint32_t{item.ref} + n <= 0xFFFF);
        item.ref = static_cast<std::uint16_t>(item.ref + n);
    }

    void place(Id *table, Id id, Item &item, std::size_t slot) {
        QUORVEL_ASSERT(item.psl <= max_psl);
        table[slot] = id;
        item.bucket = static_cast<std::uint16_t>(slot);
        ++psl_stats_[item.psl];
        max_psl_ = std::max(max_psl_, item.psl);
    }

    // Gives back the dead ids at the top of the range, the highest first.
    [[gnu::noinline]] void reclaimTop(std::byte *base, const Context &ctx) {
        const Item *items = itemsPtr(base);
        while (next_id_ >= 2 && items[next_id_ - 1].ref == 0) {
            --next_id_;
            deleteItem(base, next_id_, ctx);
        }
    }

    void clearItem(Item &item, const Context &ctx) {
        if constexpr (has_deleted) ctx.deleted(item.value);
        item = Item{};
        item.bucket = no_bucket;
    }

    // Puts the value into the table under `new_id` and returns its final id, which is lower when
    // the value took over the slot of a dead item with a lower id. Its count is left 0.
    Id insert(std::byte *base, const T &value, Id new_id, const Context &ctx) {
        return insert(base, value, new_id, ctx, ctx.hash(value), 0);
    }

    // The same, starting at probe position `first`, which the caller has found to be the first
    // slot an insertion from the home slot would stop at (or move past without change).
    Id insert(std::byte *base, const T &value, Id new_id, const Context &ctx, std::uint64_t h, std::size_t first) {
        Id *table = tablePtr(base);
        Item *items = itemsPtr(base);
        const std::size_t mask = cap_ - 1;

        // The new value is staged here: its final id is only known at the end.
        Item staged{value, no_bucket, static_cast<std::uint16_t>(first), 0};
        Id held_id = new_id;
        Item *held = &staged;
        Id final_id = new_id;
        bool placed = false;
        for (std::size_t i = first; i + 1 < cap_; ++i) {
            const std::size_t slot = (h + i) & mask;
            const Id id = table[slot];
            if (id == 0) {
                place(table, held_id, *held, slot);
                placed = true;
                break;
            }
            Item &item = items[id];
            // A dead item's slot is taken over only when that keeps probe lengths from dropping
            // along the chain; otherwise a lookup passing this slot would stop too early and
            // miss a living value stored beyond it.
            if (item.ref == 0 && item.psl <= held->psl) {
                --psl_stats_[item.psl];
                clearItem(item, ctx);
                place(table, held_id, *held, slot);
                final_id = std::min(final_id, id);
                placed = true;
                break;
            }
            if (item.psl < held->psl || (item.psl == held->psl && item.ref < held->ref)) {
                --psl_stats_[item.psl];
                place(table, held_id, *held, slot);
                held_id = id;
                held = &item;
            }
            ++held->psl;
        }
        QUORVEL_ASSERT(placed);
        items[final_id] = staged;
        table[staged.bucket] = final_id;
        return final_id;
    }

    // Removes an item from the table, shifting the rest of its chain back by one slot.
    void deleteItem(std::byte *base, Id id, const Context &ctx) {
        Id *table = tablePtr(base);
        Item *items = itemsPtr(base);
        Item &item = items[id];
        if (item.bucket >= cap_ || table[item.bucket] != id) return;
        --psl_stats_[item.psl];
        std::size_t hole = item.bucket;
        table[hole] = 0;
        clearItem(item, ctx);
        const std::size_t mask = cap_ - 1;
        for (std::size_t step = 1; step < cap_; ++step) {
            const std::size_t next = (hole + 1) & mask;
            const Id nid = table[next];
            if (nid == 0) break;
            Item &moved = items[nid];
            if (moved.psl == 0) break;
            --psl_stats_[moved.psl];
            --moved.psl;
            ++psl_stats_[moved.psl];
            table[hole] = nid;
            moved.bucket = static_cast<std::uint16_t>(hole);
            table[next] = 0;
            hole = next;
        }
        while (max_psl_ > 0 && psl_stats_[max_psl_] == 0) --max_psl_;
    }

    std::uint64_t living_ = 0;
    size::Offset table_ = 0;
    size::Offset items_ = 0;
    std::uint32_t cap_ = 0;
    std::uint32_t item_count_ = 0;
    std::array<std::uint16_t, max_psl + 1> psl_stats_{};
    std::uint16_t max_psl_ = 0;
    Id next_id_ = 1;
};

} // namespace quorvel::datastruct
