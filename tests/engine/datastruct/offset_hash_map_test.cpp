#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "datastruct/offset_hash_map.h"

using quorvel::Error;
using quorvel::datastruct::OffsetHashMap;
using Key = quorvel::size::Offset;

namespace {

// A map region in its own zeroed buffer.
template <typename V, unsigned load>
struct Region {
    using Map = OffsetHashMap<V, load>;
    typename Map::Layout layout;
    std::vector<std::uint64_t> words;
    Map record;

    explicit Region(std::size_t slots)
        : layout(Map::Layout::init(slots)), words(layout.total_size / 8 + 1), record(0, layout) {}
    typename Map::Map view() { return record.map(reinterpret_cast<std::byte *>(words.data())); }
};

// Cell offsets (multiples of 8) whose home slot in a map of `capacity` slots is `home`.
std::vector<Key> keysWithHome(std::size_t capacity, std::size_t home, std::size_t count) {
    std::vector<Key> keys;
    for (Key k = 8; keys.size() < count; k += 8)
        if ((quorvel::datastruct::HashMapUnmanaged<std::uint16_t, 80>::hash(k) & (capacity - 1)) == home)
            keys.push_back(k);
    return keys;
}

TEST(OffsetHashMap, LayoutOfThePageMaps) {
    using Graphemes = OffsetHashMap<quorvel::size::Slice<std::uint32_t>, 100>;
    using Links = OffsetHashMap<std::uint16_t, 80>;
    static_assert(Graphemes::Layout::init(512).total_size == 10760);
    static_assert(Graphemes::Layout::init(0).total_size == 8);
    static_assert(Links::Layout::init(80).capacity == 128 && Links::Layout::init(80).total_size == 900);
    static_assert(Links::Layout::init(0).total_size == 4);
}

TEST(OffsetHashMap, FullAtItsMaximumLoad) {
    // Full at 100 per cent: every slot is used, then the next new key is refused.
    Region<std::uint32_t, 100> graphemes(512);
    auto g = graphemes.view();
    for (Key k = 1; k <= 512; ++k) ASSERT_TRUE(g.putNoClobber(k * 8, k)) << k;
    EXPECT_EQ(g.count(), 512u);
    EXPECT_EQ(g.getOrPut(513 * 8).error(), Error::OutOfMemory);
    for (Key k = 1; k <= 512; ++k) ASSERT_EQ(*g.getPtr(k * 8), k);

    // Full at 80 per cent: 128 slots take 102 keys; the 103rd is refused, a present key is
    // still found by getOrPut.
    Region<std::uint16_t, 80> links(128);
    auto l = links.view();
    for (Key k = 1; k <= 102; ++k) ASSERT_TRUE(l.putNoClobber(k * 8, 1));
    EXPECT_TRUE(l.full());
    EXPECT_EQ(l.putNoClobber(103 * 8, 1).error(), Error::OutOfMemory);
    auto present = l.getOrPut(5 * 8);
    ASSERT_TRUE(present);
    EXPECT_TRUE(present->found_existing);
    EXPECT_EQ(l.count(), 102u);

    // A map without slots takes nothing.
    Region<std::uint16_t, 80> none(0);
    EXPECT_EQ(none.view().getOrPut(8).error(), Error::OutOfMemory);
    EXPECT_EQ(none.view().getPtr(8), nullptr);
}

TEST(OffsetHashMap, RemovingFromTheMiddleOfAChainKeepsEveryKeyReachable) {
    // Four keys share the last slot as home: their chain wraps around to slots 0-2, where a
    // key whose home is slot 1 sits behind them.
    Region<std::uint16_t, 100> r(16);
    auto m = r.view();
    const auto chain = keysWithHome(16, 15, 4);
    const auto other = keysWithHome(16, 1, 1)[0];
    for (std::size_t i = 0; i < chain.size(); ++i) ASSERT_TRUE(m.putNoClobber(chain[i], std::uint16_t(i)));
    ASSERT_TRUE(m.putNoClobber(other, 99));
    EXPECT_EQ(m.keyAt(15), chain[0]);
    EXPECT_EQ(m.keyAt(2), chain[3]);
    EXPECT_EQ(m.keyAt(3), other);

    ASSERT_TRUE(m.remove(chain[1]));
    EXPECT_EQ(m.getPtr(chain[1]), nullptr);
    for (std::size_t i : {0, 2, 3}) ASSERT_NE(m.getPtr(chain[i]), nullptr) << i;
    EXPECT_EQ(*m.getPtr(chain[3]), 3);
    EXPECT_EQ(*m.getPtr(other), 99);
    // The chain closed up over the removed key, and the other key moved up after it.
    EXPECT_EQ(m.keyAt(0), chain[2]);
    EXPECT_EQ(m.keyAt(1), chain[3]);
    EXPECT_EQ(m.keyAt(2), other);
    EXPECT_FALSE(m.slotUsed(3));
    EXPECT_EQ(m.count(), 4u);
}

template <unsigned load>
void randomAgainstReference(std::uint32_t seed) {
    Region<std::uint32_t, load> r(64);
    auto m = r.view();
    std::unordered_map<Key, std::uint32_t> ref;
    std::mt19937 rng(seed);
    // Few distinct keys over few slots: long probe chains, frequent wrap-around, frequent full.
    std::uniform_int_distribution<Key> keyDist(1, 90);
    for (int step = 0; step < 20000; ++step) {
        const Key key = keyDist(rng) * 8;
        const auto it = ref.find(key);
        switch (rng() % 3) {
        case 0: { // insert or overwrite
            auto gop = m.getOrPut(key);
            if (it == ref.end() && ref.size() >= m.maxLoad()) {
                ASSERT_FALSE(gop) << "step " << step;
                break;
            }
            ASSERT_TRUE(gop) << "step " << step;
            ASSERT_EQ(gop->found_existing, it != ref.end());
            *gop->value_ptr = static_cast<std::uint32_t>(step);
            ref[key] = static_cast<std::uint32_t>(step);
            break;
        }
        case 1: // remove
            ASSERT_EQ(m.remove(key), it != ref.end()) << "step " << step;
            if (it != ref.end()) ref.erase(it);
            break;
        default: { // get
            auto *v = m.getPtr(key);
            ASSERT_EQ(v != nullptr, it != ref.end()) << "step " << step;
            if (v) {
                ASSERT_EQ(*v, it->second);
            }
        }
        }
        ASSERT_EQ(m.count(), ref.size());
        if (step % 50 != 0) continue;
        for (auto [k, v] : ref) {
            ASSERT_TRUE(m.getPtr(k) && *m.getPtr(k) == v) << "step " << step << " key " << k;
        }
    }
}

TEST(OffsetHashMap, BackshiftDeleteAgreesWithUnorderedMapOnRandomOperations) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        randomAgainstReference<100>(seed);
        randomAgainstReference<80>(seed);
    }
}

// Every used slot's key is found where it is, every free slot's metadata is 0, and the map
// holds exactly `want`.
template <typename Map>
void expectHolds(const Map &m, const std::unordered_map<Key, std::uint32_t> &want) {
    std::size_t used = 0;
    for (std::size_t s = 0; s < m.capacity(); ++s) {
        if (!m.slotUsed(s)) {
            ASSERT_EQ(m.metadataAt(s), 0) << "slot " << s;
            continue;
        }
        ++used;
        ASSERT_EQ(m.metadataAt(s), Map::fingerprint(Map::hash(m.keyAt(s)))) << "slot " << s;
        ASSERT_EQ(m.getPtr(m.keyAt(s)), &m.valueAt(s)) << "slot " << s;
    }
    ASSERT_EQ(used, want.size());
    ASSERT_EQ(m.count(), want.size());
    for (auto [k, v] : want) {
        ASSERT_TRUE(m.getPtr(k)) << "key " << k;
        ASSERT_EQ(*m.getPtr(k), v) << "key " << k;
    }
}

template <unsigned load>
void batchRemovalAgainstOneByOne(std::uint32_t seed, std::size_t slots, unsigned keep_percent) {
    std::mt19937 rng(seed);
    Region<std::uint32_t, load> batch(slots), single(slots);
    auto b = batch.view();
    auto one = single.view();
    std::unordered_map<Key, std::uint32_t> kept;
    // Keys bunched around the last slots as well as spread, so that clusters wrap around.
    std::vector<Key> keys = keysWithHome(slots, slots - 1, std::min<std::size_t>(slots / 8, 32));
    const std::unordered_set<Key> bunched(keys.begin(), keys.end());
    for (Key k = 8; keys.size() < b.maxLoad(); k += 8)
        if (!bunched.contains(k)) keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<Key> dropped;
    for (Key k : keys) {
        ASSERT_TRUE(b.putAbsent(k, k / 8));
        ASSERT_TRUE(one.putAbsent(k, k / 8));
        if (rng() % 100 < keep_percent)
            kept[k] = k / 8;
        else
            dropped.push_back(k);
    }
    std::size_t reported = 0;
    const std::size_t n = b.removeIf([&](Key k, std::uint32_t) { return !kept.contains(k); },
                                     [&](Key k, std::uint32_t v) {
                                         ++reported;
                                         EXPECT_EQ(v, k / 8);
                                     });
    EXPECT_EQ(n, dropped.size());
    EXPECT_EQ(reported, dropped.size());
    for (Key k : dropped) ASSERT_TRUE(one.remove(k));
    expectHolds(b, kept);
    expectHolds(one, kept);
}

TEST(OffsetHashMap, RemovingInOnePassLeavesWhatRemovingOneByOneLeaves) {
    struct Case {
        std::size_t slots;
        unsigned keep_percent;
    };
    // Nothing, everything, a few, most; small maps whose clusters wrap and a page-sized one.
    const Case cases[] = {{16, 100}, {16, 0}, {64, 50}, {64, 90}, {128, 10}, {32768, 30}, {32768, 97}};
    for (const Case &c : cases) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << c.slots << " slots, keep " << c.keep_percent << "%, seed " << seed);
            batchRemovalAgainstOneByOne<80>(seed, c.slots, c.keep_percent);
            // At 100 per cent no slot is free to start the pass from.
            if (c.slots <= 128) batchRemovalAgainstOneByOne<100>(seed, c.slots, c.keep_percent);
        }
    }
}

TEST(OffsetHashMap, AnAbsentKeyGoesWhereGetOrPutPutsIt) {
    // The same keys in the same order, one map through getOrPut and one through putAbsent:
    // the same bytes, wrap-around clusters included, and a full map refuses the next key.
    Region<std::uint16_t, 80> searched(128), direct(128);
    auto s = searched.view();
    auto d = direct.view();
    std::vector<Key> keys = keysWithHome(128, 127, 12);
    for (Key k = 8; keys.size() < s.maxLoad(); k += 8)
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    for (Key k : keys) {
        auto gop = s.getOrPut(k);
        ASSERT_TRUE(gop && !gop->found_existing);
        *gop->value_ptr = static_cast<std::uint16_t>(k);
        ASSERT_TRUE(d.putAbsent(k, static_cast<std::uint16_t>(k)));
    }
    EXPECT_EQ(searched.words, direct.words);
    EXPECT_EQ(d.putAbsent(8 * 1000, 1).error(), Error::OutOfMemory);
    d.clear();
    expectHolds(d, {});
}

} // namespace
