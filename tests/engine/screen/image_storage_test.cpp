/*
 * Checks two parts of the image storage: the generation counter, drawn from several threads at
 * once, and the scroll margins list, which remembers tracked pins and puts them back when the
 * margins end.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "screen_fixture.h"
#include "terminal/kitty/graphics_storage.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using kitty::graphics_storage::ImageStorage;
using kitty::graphics_storage::nextGeneration;

TEST(ImageStorage, GenerationsAreUniqueAcrossThreadsAndNeverZero) {
    std::vector<std::vector<std::uint64_t>> drawn(4);
    std::vector<std::thread> threads;
    for (auto &d : drawn)
        threads.emplace_back([&d] {
            for (int i = 0; i < 1000; ++i) d.push_back(nextGeneration());
        });
    for (auto &t : threads) t.join();
    std::set<std::uint64_t> all;
    for (const auto &d : drawn) {
        // Draws must rise strictly within a thread. Between threads only uniqueness is asked for:
        // 4 × 1000 draws leave 4000 set entries, and one duplicate would leave fewer.
        for (std::size_t i = 1; i < d.size(); ++i) EXPECT_LT(d[i - 1], d[i]);
        all.insert(d.begin(), d.end());
    }
    EXPECT_EQ(all.size(), 4000u);
    EXPECT_EQ(all.count(0), 0u);

    // A change draws from the same counter, so its generation lies above all those drawn before,
    // while image_generation is the storage's own count and goes from 0 to 1.
    ImageStorage storage;
    storage.markChanged();
    EXPECT_EQ(storage.image_generation, 1u);
    EXPECT_GT(storage.generation, *all.rbegin());
}

TEST(ImageStorage, ScrollMarginsPutSavedPinsBackAndFreeTheList) {
    FailingAllocator fa;
    TestScreen t(10, 5);
    auto &s = t.screen;
    std::vector<screen::Pin *> pins;
    for (int i = 0; i < 3; ++i) pins.push_back(*s.page_list.trackPin(activePin(s, 0, 0)));

    ImageStorage::ScrollMargins margins;
    margins.screen = &s;
    margins.alloc = fa.allocator();
    margins.active = true;
    // The row comes before the column here: {pin, 3, 4} comes back as x 4, y 3.
    ASSERT_TRUE(margins.save({pins[0], 3, 4}).has_value());
    ASSERT_TRUE(margins.save({pins[1], 2, 10}).has_value()); // column off the screen: left alone
    ASSERT_TRUE(margins.save({pins[2], 5, 1}).has_value());  // no such active row: left alone
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(margins.save({pins[0], 3, 4}).has_value()); // grows the list
    margins.end();
    EXPECT_EQ(*pins[0], activePin(s, 4, 3));
    EXPECT_EQ(*pins[1], activePin(s, 0, 0));
    EXPECT_EQ(*pins[2], activePin(s, 0, 0));
    EXPECT_FALSE(margins.active);
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

} // namespace
} // namespace vesk::test
