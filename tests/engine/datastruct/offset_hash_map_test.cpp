#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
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

} // namespace
