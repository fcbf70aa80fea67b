/*
 * Checks how the cursor's style and hyperlink, and the marks attached to cells, are kept in the
 * memory of the page they are on. Styles and links are shared entries with a reference count, so
 * the tests look at counts after setting, repeating and dropping them. Other tests fill one kind
 * of page memory until the page has to be rebuilt with a larger capacity, then read the cells back
 * to see that nothing was lost. A rebuild puts the cursor on another node, so pages and cells are
 * fetched again through the cursor.
 */
#include <gtest/gtest.h>

#include <string>

#include "screen_fixture.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using screen::Screen;

// Call this again after anything that may grow the page: a reference kept from before can belong
// to a node that has been replaced.
page::Page &cursorPage(Screen &s) { return s.cursor.pin->node->page(); }

std::uint16_t linkRefs(const page::Page &page, hyperlink::Id id) {
    return page.hyperlink_set.itemAt(page.memory.data(), id).ref;
}

TEST(CursorStyle, RegistrationFollowsEachUpdate) {
    TestScreen t(80, 4);
    Screen &s = t.screen;
    s.cursor.style = fgStyle(2);
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    const auto id = s.cursor.style_id;
    // Repeats the update with an unchanged style, which must neither hand out a new id nor add a
    // reference.
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    EXPECT_EQ(s.cursor.style_id, id);
    EXPECT_EQ(styleRefs(cursorPage(s), id), 1); // once for the cursor, however often it is set

    // The default style has id 0 and needs no entry, so going back to it must release the one the
    // cursor held and leave the set empty.
    s.cursor.style = {};
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    EXPECT_EQ(s.cursor.style_id, 0);
    EXPECT_EQ(cursorPage(s).styles.count(), 0u);
    EXPECT_TRUE(screenIsValid(s));
}

TEST(CursorStyle, MoreStylesThanThePageHoldsRebuildItLarger) {
    TestScreen t(80, 24);
    Screen &s = t.screen;
    const auto initial_styles = cursorPage(s).capacity.styles;
    const auto initial_node = s.cursor.pin->node;
    // 200 distinct styles on one page: the standard style set has 103 ids.
    for (int i = 0; i < 200; ++i) {
        style::Style st;
        st.fg_color = style::Color::fromRgb({static_cast<std::uint8_t>(i), 1, 2});
        // Cell i is at column i % 80 of row i / 80, so the last one, 199, is at column 39 of row 2
        // and all of them share the cursor's page.
        write(s, static_cast<std::uint16_t>(i % 80), static_cast<std::uint16_t>(i / 80), "x", Pen{st});
        ASSERT_NE(s.cursor.style_id, 0) << i;
    }
    EXPECT_GT(cursorPage(s).capacity.styles, initial_styles);
    EXPECT_NE(s.cursor.pin->node, initial_node);
    // Every cell kept its own style through the rebuilds.
    for (int i = 0; i < 200; ++i) {
        const auto &cell = activeCell(s, static_cast<std::uint16_t>(i % 80), static_cast<std::uint32_t>(i / 80));
        const auto &st = cursorPage(s).styles.get(cursorPage(s).memory.data(), cell.styleId());
        EXPECT_EQ(st.fg_color.rgb.r, i);
    }
    EXPECT_TRUE(screenIsValid(s));
}

TEST(CursorHyperlink, ImplicitIdsCountUpAndAFailedStartGivesItsIdBack) {
    FailingAllocator fa;
    // Built by hand instead of through TestScreen, so that the failing allocator is used and
    // deinit can run before the live blocks are counted.
    Screen s;
    ASSERT_TRUE(Screen::init(s, {}, fa.allocator(), TestScreen::options(80, 4)).has_value());
    ASSERT_TRUE(s.startHyperlink("https://one.test", std::nullopt).has_value());
    EXPECT_EQ(s.cursor.hyperlink->implicit_id, 0u);
    ASSERT_TRUE(s.startHyperlink("https://two.test", std::nullopt).has_value());
    EXPECT_EQ(s.cursor.hyperlink->implicit_id, 1u);
    // The previous link's entry was released: only the new one lives.
    EXPECT_EQ(cursorPage(s).hyperlink_set.count(), 1u);

    // The armed failure hits the third start only; the fourth goes through again.
    fa.failAt(0);
    EXPECT_EQ(s.startHyperlink("https://three.test", std::nullopt), Result<void>(fail(Error::OutOfMemory)));
    // Still 2, as after the second link: the failed start must not use up a number, and the fourth
    // link gets 2.
    EXPECT_EQ(s.cursor.implicit_id_next, 2u);
    ASSERT_TRUE(s.startHyperlink("https://four.test", std::nullopt).has_value());
    EXPECT_EQ(s.cursor.hyperlink->implicit_id, 2u);
    EXPECT_TRUE(screenIsValid(s));

    s.endHyperlink();
    EXPECT_EQ(s.cursor.hyperlink, nullptr);
    EXPECT_EQ(s.cursor.hyperlink_id, 0);
    EXPECT_EQ(cursorPage(s).hyperlink_set.count(), 0u);
    s.deinit();
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

TEST(CursorHyperlink, MarkingACellTwiceWithTheSameLinkCountsOnce) {
    TestScreen t(80, 4);
    Screen &s = t.screen;
    ASSERT_TRUE(s.startHyperlink("https://x.test", "a").has_value());
    const auto id = s.cursor.hyperlink_id;
    ASSERT_TRUE(s.cursorSetHyperlink().has_value());
    // One reference for the cursor and one for the cell. Marking the same cell again must leave it
    // at 2, or the entry would outlive its last user.
    EXPECT_EQ(linkRefs(cursorPage(s), id), 2);
    ASSERT_TRUE(s.cursorSetHyperlink().has_value());
    EXPECT_EQ(linkRefs(cursorPage(s), id), 2);
    EXPECT_TRUE(s.cursor.cell->hyperlink());
    EXPECT_TRUE(s.cursor.row->hyperlink());
    EXPECT_TRUE(screenIsValid(s));
}

TEST(CursorHyperlink, FullLinkMapOrStringMemoryGrowsThePage) {
    TestScreen t(80, 24);
    Screen &s = t.screen;
    // Long URIs exhaust the 2 KiB of string memory, distinct links the 3-entry set, and
    // linked cells the 102-entry map.
    for (int i = 0; i < 150; ++i) {
        // Each URI is 122 to 124 bytes long, so 2 KiB hold 16 of them at most and the string
        // memory runs out early in the loop.
        const std::string uri = "https://example.test/" + std::string(100, 'a') + std::to_string(i);
        write(s, static_cast<std::uint16_t>(i % 80), static_cast<std::uint16_t>(i / 80), "l", Pen{{}, uri});
        ASSERT_NE(s.cursor.hyperlink_id, 0);
        ASSERT_TRUE(activeCell(s, static_cast<std::uint16_t>(i % 80), static_cast<std::uint32_t>(i / 80)).hyperlink());
    }
    const auto &cap = cursorPage(s).capacity;
    EXPECT_GT(cap.string_bytes, page::std_capacity.string_bytes);
    EXPECT_GT(cap.hyperlink_bytes, page::std_capacity.hyperlink_bytes);
    EXPECT_TRUE(screenIsValid(s));
}

TEST(Graphemes, AppendGrowsGraphemeMemoryAndKeepsTheColumn) {
    TestScreen t(80, 24);
    Screen &s = t.screen;
    write(s, 0, 0, std::string(80, 'e'));
    // 8 KiB of grapheme memory holds 512 chunks: 80 cells of 40 marks need 800.
    for (std::uint16_t x = 0; x < 80; ++x) {
        s.cursorAbsolute(x, 0);
        // The cell is read from the cursor for each mark, because an append that grows the page
        // moves the cell elsewhere.
        for (int k = 0; k < 40; ++k) ASSERT_TRUE(s.appendGrapheme(s.cursor.cell, 0x300 + k).has_value());
    }
    EXPECT_GT(cursorPage(s).capacity.grapheme_bytes, page::std_capacity.grapheme_bytes);
    for (std::uint16_t x = 0; x < 80; ++x) {
        const auto cps = cursorPage(s).lookupGrapheme(activeCell(s, x, 0));
        ASSERT_TRUE(cps.has_value());
        ASSERT_EQ(cps->size(), 40u);
        // The last mark is checked along with the size, so a list cut short or mixed up by a
        // rebuild is noticed.
        EXPECT_EQ((*cps)[39], 0x300u + 39);
    }
    EXPECT_TRUE(screenIsValid(s));
}

TEST(Graphemes, SetGraphemesPlacesASequenceAndGrowsWhenFull) {
    TestScreen t(80, 24);
    Screen &s = t.screen;
    write(s, 0, 0, std::string(80, 'a'));
    // At four codepoints a chunk, 60 take 15 chunks. 80 cells then need 1200, well over the 512 a
    // standard page has.
    const std::vector<std::uint32_t> cps(60, 0x200D);
    for (std::uint16_t x = 0; x < 80; ++x) {
        s.cursorAbsolute(x, 0);
        ASSERT_TRUE(s.setGraphemes(s.cursor.cell, cps).has_value()) << x;
    }
    const auto got = cursorPage(s).lookupGrapheme(activeCell(s, 79, 0));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 60u);
    // The row carries a flag of its own for graphemes, which has to be set along with the cell's
    // data.
    EXPECT_TRUE(activeRow(s, 0).grapheme());
    EXPECT_TRUE(screenIsValid(s));
}

} // namespace
} // namespace vesk::test
