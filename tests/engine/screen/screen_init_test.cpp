/*
 * Checks the state a new screen starts in, how its options reach the limits and the image storage,
 * and what its memory usage adds up to. It also refuses allocations during init() to see that the
 * error is reported and nothing leaks. The last test covers the set that holds the primary and
 * alternate screens, where a generation per key tells a replaced screen from its predecessor.
 */
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using screen::Screen;
using screen::ScreenSet;

TEST(ScreenInit, FreshScreenLimitsCursorAndState) {
    TestScreen t(80, 24);
    Screen &s = t.screen;
    EXPECT_TRUE(screenIsValid(s));
    // At least this much is kept whatever the byte limit; each of the two pages counts 401,408
    // bytes.
    EXPECT_EQ(s.page_list.limits.min_max_bytes, 802'816u); // two pages
    EXPECT_EQ(s.page_list.limits.max_bytes, page_list::PageList::Limits::unlimited);
    EXPECT_EQ(s.cursor.pin->node, s.page_list.first);
    EXPECT_EQ(s.cursor.pin->y, 0);
    EXPECT_EQ(s.cursor.pin->x, 0);
    EXPECT_EQ(s.cursor.x, 0);
    EXPECT_EQ(s.cursor.y, 0);
    EXPECT_EQ(s.cursor.visual_style, screen::CursorStyle::block);
    // Style id 0 and a null hyperlink mean that a fresh cursor holds no references in its page.
    EXPECT_EQ(s.cursor.style_id, 0);
    EXPECT_EQ(s.cursor.hyperlink, nullptr);
    EXPECT_FALSE(s.cursor.pending_wrap || s.cursor.protected_ || s.cursor.semantic_clear_eol);
    EXPECT_FALSE(s.selection.has_value());
    EXPECT_FALSE(s.saved_cursor.has_value());
    EXPECT_EQ(s.charsets.gl, screen::CharsetSlot::G0);
    EXPECT_EQ(s.charsets.gr, screen::CharsetSlot::G2);
    EXPECT_EQ(s.protected_mode, screen::ProtectedMode::off);
    EXPECT_EQ(s.images.total_limit, kitty::graphics_storage::ImageStorage::default_total_limit);
    EXPECT_EQ(s.images.image_generation, 0u);
}

TEST(ScreenInit, NoScrollbackOnlyForAnExplicitZeroByteLimit) {
    struct Case {
        std::optional<std::uint64_t> max_bytes;
        // A limit of 1 byte is far below the floor of two pages yet still counts as having
        // scrollback; only 0 turns it off, and an empty limit means unlimited.
        bool no_scrollback;
    } cases[] = {{0, true}, {1, false}, {10'000, false}, {std::nullopt, false}};
    for (const auto &c : cases) {
        TestScreen t(80, 24, c.max_bytes);
        // An empty limit has no number to print, so a failure shows the largest 64-bit value for
        // it.
        EXPECT_EQ(t.screen.no_scrollback, c.no_scrollback) << c.max_bytes.value_or(~0ull);
    }
}

TEST(ScreenInit, OptionsReachTheImageStorage) {
    auto o = TestScreen::options(80, 24);
    o.image_storage_limit = 10'000'000;
    o.image_loading = quorvel::kitty::graphics_storage::LoadingLimits::directOnly();
    TestScreen t(o);
    EXPECT_EQ(t.screen.images.total_limit, 10'000'000u);
    EXPECT_EQ(t.screen.images.loading_limits.words[2], 1u);
}

TEST(ScreenInit, MemoryUsageWithoutCompressedPages) {
    // All 300 rows of 80 columns fit in one page, so the page bytes below are exactly one page
    // size.
    TestScreen t(80, 300);
    const auto usage = t.screen.memoryUsage();
    EXPECT_EQ(usage.page_count, 1u);
    EXPECT_EQ(usage.compressed_page_count, 0u);
    EXPECT_EQ(usage.compressed_bytes, 0u);
    EXPECT_EQ(usage.page_bytes, t.screen.page_list.page_size);
    // The pool keeps the preheated buffers that no page uses yet.
    EXPECT_EQ(usage.allocated_bytes,
              t.screen.page_list.page_size + page_list::std_page_size * t.screen.page_list.pool.pages.available());
    EXPECT_EQ(usage.image_bytes, 0u);
}

TEST(ScreenInit, EveryAllocationFailureIsReportedAndLeavesNothing) {
    // The body runs with and without a refused allocation and asks failed() which case it is in.
    sweepAllocationFailures([](FailingAllocator &fa) {
        Screen s;
        // The same allocator serves the screen and its page memory, so failures reach both kinds
        // of request.
        auto r = Screen::init(s, {}, fa.allocator(), TestScreen::options(80, 24, std::nullopt, fa.allocator()));
        if (fa.failed()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), Error::OutOfMemory);
        } else {
            ASSERT_TRUE(r.has_value());
            EXPECT_TRUE(screenIsValid(s));
        }
        // Called after a failed init() as well, so init() must leave the screen in a state that
        // deinit() can take apart.
        s.deinit();
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.mismatchedFrees(), 0u);
    });
}

TEST(ScreenSet, GenerationsCountReplacedScreens) {
    auto set = ScreenSet::init({}, {}, TestScreen::options(80, 24));
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->generation(ScreenSet::Key::primary), 0u);
    EXPECT_EQ(set->generation(ScreenSet::Key::alternate), 0u);
    EXPECT_EQ(set->active, set->get(ScreenSet::Key::primary));
    EXPECT_EQ(set->active_key, ScreenSet::Key::primary);

    // The set takes this screen over with put(), so it is created from the same default allocator
    // that remove() is given, and the test does not free it itself.
    auto *alt = lib::Allocator{}.create<Screen>();
    ASSERT_TRUE(Screen::init(*alt, {}, {}, TestScreen::options(80, 24, 0)).has_value());
    set->put({}, ScreenSet::Key::alternate, alt);
    set->switchTo(ScreenSet::Key::alternate);
    EXPECT_EQ(set->active, alt);
    // The primary screen is made active again first, so that active does not point to the screen
    // being removed.
    set->switchTo(ScreenSet::Key::primary);
    set->remove({}, ScreenSet::Key::alternate); // a full reset drops the alternate screen
    EXPECT_EQ(set->get(ScreenSet::Key::alternate), nullptr);
    // Putting and removing the alternate screen raises its generation by one in all, and the
    // primary's count stays at 0.
    EXPECT_EQ(set->generation(ScreenSet::Key::alternate), 1u);
    EXPECT_EQ(set->generation(ScreenSet::Key::primary), 0u);
    set->deinit({});
}

} // namespace
} // namespace vesk::test
