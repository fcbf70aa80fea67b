#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "terminal/style.h"

using quorvel::Error;
using quorvel::style::Color;
using quorvel::style::Style;
using quorvel::style::StyleSet;

namespace {

// A style set region in its own zeroed buffer (the standard page's: 128 slots, 104 items).
struct Region {
    StyleSet::Layout layout;
    std::vector<std::uint64_t> words;
    StyleSet set;

    explicit Region(std::size_t styles = 128)
        : layout(StyleSet::Layout::init(styles)), words(layout.total_size / 8 + 1), set(0, layout) {}
    std::byte *base() { return reinterpret_cast<std::byte *>(words.data()); }
};

// A distinct style for every n.
Style styleNo(unsigned n) {
    Style s;
    s.fg_color = Color::fromPalette(static_cast<std::uint8_t>(n));
    s.flags = static_cast<std::uint16_t>(n >> 8);
    return s;
}

TEST(RefCountedSet, LayoutOfTheStandardStyleSet) {
    constexpr auto l = StyleSet::Layout::init(128);
    static_assert(l.cap == 128 && l.item_count == 104 && l.items_start == 256 && l.total_size == 4000);
    static_assert(StyleSet::Layout::init(0).total_size == 0);
    // One slot and no item: such a set can hold no style.
    static_assert(StyleSet::Layout::init(1).cap == 1 && StyleSet::Layout::init(1).item_count == 0);
    Region tiny(1);
    EXPECT_EQ(tiny.set.add(tiny.base(), styleNo(1)).error(), Error::OutOfMemory);
    Region none(0);
    EXPECT_EQ(none.set.add(none.base(), styleNo(1)).error(), Error::OutOfMemory);
    EXPECT_EQ(none.set.lookup(none.base(), styleNo(1)), std::nullopt);
}

TEST(RefCountedSet, EqualValuesShareAnIdAndTheTopDeadIdIsReclaimedFirst) {
    Region r;
    const auto a = r.set.add(r.base(), styleNo(1));
    const auto again = r.set.add(r.base(), styleNo(1));
    ASSERT_TRUE(a && again);
    EXPECT_EQ(*a, 1);
    EXPECT_EQ(*again, 1);
    EXPECT_EQ(r.set.refCount(r.base(), 1), 2);
    EXPECT_EQ(r.set.count(), 1u);

    r.set.release(r.base(), 1);
    r.set.release(r.base(), 1);
    EXPECT_EQ(r.set.count(), 0u);
    EXPECT_EQ(r.set.lookup(r.base(), styleNo(1)), std::nullopt);

    // The dead id is the highest handed out, so the next value takes it back.
    EXPECT_EQ(*r.set.add(r.base(), styleNo(2)), 1);
    EXPECT_EQ(r.set.nextId(), 2);
    EXPECT_EQ(r.set.lookup(r.base(), styleNo(2)), 1);
}

TEST(RefCountedSet, ExhaustedIdsNeedARehashUnlessNinetyPercentAreLiving) {
    struct Case {
        unsigned released;
        Error expected;
    };
    // 104 items give ids 1-103; the integer part of 0.9 × 104 is 93.
    for (const Case c : {Case{11, Error::NeedsRehash}, Case{10, Error::OutOfMemory}}) {
        SCOPED_TRACE(c.released);
        Region r;
        for (unsigned n = 1; n <= 103; ++n) ASSERT_EQ(*r.set.add(r.base(), styleNo(n)), n);
        // Release low ids, so none is reclaimed from the top.
        for (unsigned id = 1; id <= c.released; ++id) r.set.release(r.base(), static_cast<StyleSet::Id>(id));
        EXPECT_EQ(r.set.count(), 103 - c.released);
        EXPECT_EQ(r.set.add(r.base(), styleNo(500)).error(), c.expected);
        // A living value is still found and counted.
        EXPECT_EQ(*r.set.add(r.base(), styleNo(50)), 50);
    }
}

TEST(RefCountedSet, AddWithIdKeepsIdsWherePossible) {
    Region r;
    std::byte *b = r.base();
    ASSERT_EQ(*r.set.add(b, styleNo(1)), 1);
    ASSERT_EQ(*r.set.add(b, styleNo(2)), 2);
    ASSERT_EQ(*r.set.add(b, styleNo(3)), 3);

    // The equal living value under the id: nothing returned, one more reference.
    EXPECT_EQ(*r.set.addWithId(b, styleNo(2), 2), std::nullopt);
    EXPECT_EQ(r.set.refCount(b, 2), 2);
    // A different living value under the id: the value gets an id of its own.
    EXPECT_EQ(*r.set.addWithId(b, styleNo(4), 2), std::optional<StyleSet::Id>(4));
    // A dead id is taken over by the new value.
    r.set.release(b, 1);
    EXPECT_EQ(*r.set.addWithId(b, styleNo(5), 1), std::nullopt);
    EXPECT_EQ(r.set.get(b, 1), styleNo(5));
    EXPECT_EQ(r.set.lookup(b, styleNo(5)), 1);
    // ...unless an equal value is living elsewhere.
    r.set.release(b, 1);
    EXPECT_EQ(*r.set.addWithId(b, styleNo(3), 1), std::optional<StyleSet::Id>(3));
    EXPECT_EQ(r.set.refCount(b, 3), 2);

    // An id not handed out yet is an ordinary add, so ids stay dense in a fresh set.
    Region fresh;
    EXPECT_EQ(*fresh.set.addWithId(fresh.base(), styleNo(9), 40), std::optional<StyleSet::Id>(1));
}

// Random adds and releases on a small, crowded set, checked against a model after every step:
// each living value is found by a lookup under its id with its count. Dead items pile up in
// the table, so insertions constantly meet them. A NeedsRehash rebuilds the set the way a page
// rebuild does (every living value re-added with addWithId).
TEST(RefCountedSet, LookupsStayExactUnderRandomChurn) {
    struct Entry {
        StyleSet::Id id;
        std::uint16_t refs;
    };
    for (std::uint32_t seed : {7u, 8u, 9u}) {
        SCOPED_TRACE(seed);
        auto r = std::make_unique<Region>(32); // 32 slots, ids 1-25
        std::map<unsigned, Entry> model;       // style number → id and count
        std::mt19937 rng(seed);
        for (int step = 0; step < 20000; ++step) {
            const bool release = !model.empty() && rng() % 2;
            if (release) {
                auto it = std::next(model.begin(), rng() % model.size());
                r->set.release(r->base(), it->second.id);
                if (--it->second.refs == 0) model.erase(it);
            } else {
                const unsigned n = rng() % 60;
                auto added = r->set.add(r->base(), styleNo(n));
                if (!added && added.error() == Error::NeedsRehash) {
                    auto fresh = std::make_unique<Region>(32);
                    for (auto &[value, e] : model) {
                        auto moved = fresh->set.addWithId(fresh->base(), styleNo(value), e.id);
                        ASSERT_TRUE(moved);
                        e.id = moved->value_or(e.id);
                        if (e.refs > 1) fresh->set.useMultiple(fresh->base(), e.id, e.refs - 1);
                    }
                    r = std::move(fresh);
                    added = r->set.add(r->base(), styleNo(n));
                }
                if (added) {
                    auto it = model.find(n);
                    if (it != model.end()) {
                        ASSERT_EQ(*added, it->second.id) << "step " << step;
                        ++it->second.refs;
                    } else {
                        for (auto &[value, e] : model) ASSERT_NE(e.id, *added) << "step " << step;
                        model[n] = Entry{*added, 1};
                    }
                } else {
                    ASSERT_EQ(added.error(), Error::OutOfMemory);
                    ASSERT_FALSE(model.count(n)) << "a living value must always be found";
                }
            }
            ASSERT_EQ(r->set.count(), model.size()) << "step " << step;
            for (const auto &[value, e] : model) {
                ASSERT_EQ(r->set.lookup(r->base(), styleNo(value)), e.id) << "step " << step << " style " << value;
                ASSERT_EQ(r->set.refCount(r->base(), e.id), e.refs);
            }
        }
    }
}

} // namespace

namespace {

// Equal sets: the same counters and the same bytes in their regions.
void expectSameSet(Region &a, Region &b) {
    ASSERT_EQ(a.set.count(), b.set.count());
    ASSERT_EQ(a.set.nextId(), b.set.nextId());
    ASSERT_EQ(a.set.maxPsl(), b.set.maxPsl());
    ASSERT_EQ(a.set.pslStats(), b.set.pslStats());
    ASSERT_EQ(0, std::memcmp(a.base(), b.base(), a.layout.total_size));
}

// The single-probe add against the lookup-then-insert reference, on a small table where chains
// are long and dead items sit in them.
TEST(RefCountedSet, SingleProbeAddMatchesLookupThenInsert) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        Region fast(32), slow(32);
        std::vector<StyleSet::Id> living; // one entry per reference
        std::mt19937 rng(seed);
        for (int step = 0; step < 20000; ++step) {
            const unsigned op = rng() % 7;
            if (op < 3 && !living.empty()) {
                const std::size_t k = rng() % living.size();
                fast.set.release(fast.base(), living[k]);
                slow.set.release(slow.base(), living[k]);
                living[k] = living.back();
                living.pop_back();
            } else {
                // 48 styles for 25 ids: the set keeps running out of ids and probe room.
                const Style value = styleNo(rng() % 48);
                auto a = fast.set.add(fast.base(), value);
                auto b = slow.set.addByLookup(slow.base(), value);
                ASSERT_EQ(a.has_value(), b.has_value()) << "step " << step;
                if (a) {
                    ASSERT_EQ(*a, *b) << "step " << step;
                    living.push_back(*a);
                } else {
                    ASSERT_EQ(a.error(), b.error()) << "step " << step;
                    if (a.error() == Error::NeedsRehash || rng() % 4 == 0) {
                        // Start over so that the sets keep cycling through full and empty.
                        for (StyleSet::Id id : living) {
                            fast.set.release(fast.base(), id);
                            slow.set.release(slow.base(), id);
                        }
                        living.clear();
                    }
                }
            }
            expectSameSet(fast, slow);
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
