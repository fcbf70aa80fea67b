/*
 * Checks what one cursor scroll does to the rows of a screen: which rows move, which reach the
 * history, what the new row holds, and where tracked pins end up. The table tests fill the active
 * area with the texts r0, r1 and so on, place the cursor, scroll once and compare the text with
 * the expected rows. Wide screens are used on purpose, because more columns mean fewer rows a page
 * and so a page break inside the active area. The scroll tests end by asking screenIsValid whether
 * the internal state still agrees with itself, apart from those that look at the image counter or
 * at serials alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using screen::Node;
using screen::Pin;
using screen::Screen;

// The range is half open, so named(1, 4) gives r1, r2, r3 and equal bounds give nothing. That lets
// expected screens be joined from ranges that share a bound.
std::vector<std::string> named(std::uint32_t from, std::uint32_t to) {
    std::vector<std::string> v;
    for (std::uint32_t i = from; i < to; ++i) v.push_back("r" + std::to_string(i));
    return v;
}

// Row y gets the text "r" plus y, so a row's text afterwards tells where it came from. Callers
// place the cursor after this call, not before.
void fillActive(Screen &s) {
    for (std::uint16_t y = 0; y < s.page_list.rows; ++y) write(s, 0, y, "r" + std::to_string(y));
}

// The active area is the tail of the whole text, so cutting off page_list.rows entries leaves the
// history, oldest row first. With no history the result is empty.
std::vector<std::string> historyText(const Screen &s) {
    auto all = screenText(s);
    all.resize(all.size() - s.page_list.rows);
    return all;
}

// One scroll and the screen expected after it: active and history hold the texts wanted once the
// scroll is done, not the ones before. A max_bytes of 0 stands for a screen without scrollback,
// while nullopt leaves the limit unset.
struct ScrollCase {
    const char *name;
    std::uint16_t cols, rows;
    std::optional<std::uint64_t> max_bytes;
    std::uint16_t cursor_y;
    std::uint16_t region_n; // 0: cursorScrollAbove, else cursorScrollRegionUp(n)
    std::vector<std::string> active;
    std::vector<std::string> history;
};

// The first list is taken by value and extended, so calls can be nested to build a screen from
// several pieces.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A scroll with the cursor on row 5 of 24 lifts rows 0 to 5: r0 goes to history, r1 to r5 take
// rows 0 to 4, row 5 is blank and r6 to r23 stay put. A region scroll with the cursor on row 9 and
// n = 3 touches rows 6 to 9 alone: r6 is dropped, r7 to r9 move up, row 9 is blank and the history
// stays empty.
TEST(ScreenScroll, RowsMoveAsEachScrollSays) {
    // 500 columns give 93 rows a page, so 100 rows span two pages.
    const ScrollCase cases[] = {
        {"bottom row into history", 80, 24, std::nullopt, 23, 0, concat(named(1, 24), {""}), {"r0"}},
        {"row 5 into history", 80, 24, std::nullopt, 5, 0, concat(concat(named(1, 6), {""}), named(6, 24)), {"r0"}},
        {"only row, no scrollback", 80, 1, 0, 0, 0, {""}, {}},
        {"bottom row, no scrollback", 80, 24, 0, 23, 0, concat(named(1, 24), {""}), {}},
        {"region up to the cursor", 80, 24, std::nullopt, 9, 9, concat(concat(named(1, 10), {""}), named(10, 24)), {}},
        {"region inside the screen", 80, 24, std::nullopt, 9, 3,
         concat(concat(concat(named(0, 6), named(7, 10)), {""}), named(10, 24)), {}},
        {"two pages, bottom row", 500, 100, std::nullopt, 99, 0, concat(named(1, 100), {""}), {"r0"}},
        {"two pages, cursor above the page break", 500, 100, std::nullopt, 50, 0,
         concat(concat(named(1, 51), {""}), named(51, 100)), {"r0"}},
        {"two pages, cursor on the last row of the first page", 500, 100, std::nullopt, 92, 0,
         concat(concat(named(1, 93), {""}), named(93, 100)), {"r0"}},
        {"two pages, no scrollback", 500, 100, 0, 99, 0, concat(named(1, 100), {""}), {}},
        {"two pages, region across the break", 500, 100, std::nullopt, 97, 10,
         concat(concat(concat(named(0, 87), named(88, 98)), {""}), named(98, 100)), {}},
    };
    for (const auto &c : cases) {
        TestScreen t(c.cols, c.rows, c.max_bytes);
        Screen &s = t.screen;
        fillActive(s);
        // Column 2 rather than 0, so that a scroll which resets the column shows up in the check
        // of cursor.x below.
        s.cursorAbsolute(2, c.cursor_y);
        // A region_n of 0 is the table's switch to the other method, so a region scroll by 0 rows
        // can't be expressed here.
        const auto r = c.region_n == 0 ? s.cursorScrollAbove() : s.cursorScrollRegionUp(c.region_n);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(activeText(s), c.active) << c.name;
        EXPECT_EQ(historyText(s), c.history) << c.name;
        EXPECT_EQ(s.cursor.x, 2) << c.name;
        // The cursor keeps its place in the active area while the content moves under it, so y is
        // the same before and after.
        EXPECT_EQ(s.cursor.y, c.cursor_y) << c.name;
        EXPECT_TRUE(screenIsValid(s)) << c.name;
    }
}

// Runs both kinds of pen through both places, the bottom row (4) and a middle row (2) of five,
// since a scroll has to move rows below the cursor in one case only.
TEST(ScreenScroll, TheNewCursorRowTakesTheBackgroundOfAStyleThatHasOne) {
    for (const bool bottom : {true, false}) {
        for (const auto &pen : {paletteBg(4), fgStyle(4)}) {
            TestScreen t(10, 5);
            Screen &s = t.screen;
            fillActive(s);
            s.cursorAbsolute(0, bottom ? 4 : 2);
            s.cursor.style = pen;
            // The pen was assigned straight to the field, so this call is needed to register it
            // with the page before the scroll uses it.
            ASSERT_TRUE(s.manualStyleUpdate().has_value());
            ASSERT_TRUE(s.cursorScrollAbove().has_value());
            // Only a background colour is carried into the blank cells. A pen with just a
            // foreground must leave plain default cells.
            const page::Cell want = pen.bg_color.kind == style::Color::Kind::palette ? page::Cell::withBgPalette(4)
                                                                                       : page::Cell{};
            for (std::uint16_t x = 0; x < 10; ++x) EXPECT_EQ(activeCell(s, x, s.cursor.y), want) << bottom;
            EXPECT_TRUE(screenIsValid(s));
        }
    }
}

// The counter follows scrolls from the bottom row, three of which take it from 0 to 3. It must
// also rise when there is no scrollback to receive the row.
TEST(ScreenScroll, ImageGenerationRisesOncePerScrollFromTheBottomRow) {
    TestScreen t(80, 24);
    Screen &s = t.screen;
    s.cursorAbsolute(0, 23);
    for (std::uint64_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(s.cursorScrollAbove().has_value());
        EXPECT_EQ(s.images.image_generation, i);
    }
    // With the cursor on row 10, neither a scroll into history nor a region scroll may touch the
    // counter, so it stays at 3.
    s.cursorAbsolute(0, 10);
    ASSERT_TRUE(s.cursorScrollAbove().has_value());
    ASSERT_TRUE(s.cursorScrollRegionUp(4).has_value());
    EXPECT_EQ(s.images.image_generation, 3u);

    TestScreen none(80, 24, 0);
    none.screen.cursorAbsolute(0, 23);
    ASSERT_TRUE(none.screen.cursorScrollAbove().has_value());
    EXPECT_EQ(none.screen.images.image_generation, 1u);
}

TEST(ScreenScroll, HistoryKeepsStylesLinksAndGraphemesAcrossPages) {
    // 93 rows a page, so the active area spans a page break: each row is written at the
    // bottom, survives a scroll from the middle (rows below the cursor are copied across the
    // break) and then scrolls up from the bottom row, and many reach history pages.
    TestScreen t(500, 100);
    Screen &s = t.screen;
    for (int i = 0; i < 300; ++i) {
        style::Style st;
        // The cast wraps at 256, so row 256 has the same red as row 0. The check at the end
        // therefore compares with i % 256.
        st.fg_color = style::Color::fromRgb({static_cast<std::uint8_t>(i), 0, 0});
        write(s, 0, 99, "L" + std::to_string(i), Pen{st, "https://h.test/" + std::to_string(i)});
        ASSERT_TRUE(s.appendGrapheme(s.cursor.cell, 0x301 + i % 50).has_value());
        // Link and pen are taken off the cursor before the scrolls, so from here on the row's
        // cells alone keep them in use.
        s.endHyperlink();
        s.cursor.style = {};
        ASSERT_TRUE(s.manualStyleUpdate().has_value());
        // A round lifts a row by one while it is below row 40, and by two once it has reached row
        // 40 or gone above it, as both scrolls then move it.
        for (const std::uint16_t y : {40, 99}) {
            s.cursorAbsolute(0, y);
            ASSERT_TRUE(s.cursorScrollAbove().has_value());
        }
        ASSERT_TRUE(screenIsValid(s)) << i;
    }
    // Every written row is somewhere in the list, with its own style, link and grapheme.
    int found = 0;
    // Walks the whole list from its first page and not just the active area, since most of the 300
    // rows are in history by now.
    for (Node *n = s.page_list.first; n; n = n->next) {
        page::Page &p = n->page();
        for (std::uint16_t y = 0; y < p.size.rows; ++y) {
            const auto text = trimRight(rowText(s, Pin{n, y, 0, false}));
            // Each scroll from row 40 leaves a blank row there, so blank rows lie between the
            // written ones and are skipped.
            if (text.empty()) continue;
            // The text carries the round it was written in: "L17" gives 17, from which the
            // expected colour, link and mark are worked out again.
            const int i = std::stoi(text.substr(1));
            auto cells = p.getCells(p.getRow(y));
            const auto &last = cells[text.size() - 1];
            // Style and link ids have meaning only within their page, so they are looked up in the
            // page that holds the row. A copy across pages that kept the old id unchanged could
            // show another row's style here.
            EXPECT_EQ(p.styles.get(p.memory.data(), cells[0].styleId()).fg_color.rgb.r, i % 256) << i;
            const auto link = p.lookupHyperlink(cells[0]);
            ASSERT_TRUE(link.has_value()) << i;
            EXPECT_EQ(p.hyperlink_set.get(p.memory.data(), *link).uriIn(p.memory.data()),
                      "https://h.test/" + std::to_string(i));
            const auto g = p.lookupGrapheme(last);
            ASSERT_TRUE(g.has_value()) << i;
            EXPECT_EQ((*g)[0], 0x301u + i % 50);
            ++found;
        }
    }
    // A lost row would make the count too low, and a copy left behind on another page would make
    // it too high.
    EXPECT_EQ(found, 300);
}

// A pin has to follow its text, wherever the scroll puts it. The exception is a pin on a discarded
// row: without scrollback r0 is gone, so its pin stays at the top, where r1 now is.
TEST(ScreenScroll, TrackedPinsStayOnTheirContent) {
    struct Case {
        const char *name;
        std::uint16_t rows;
        std::optional<std::uint64_t> max_bytes;
        std::uint16_t cursor_y, region_n;
        std::uint32_t pin_row;           // active row of the tracked pin before
        std::string text_after;          // what the pin's row shows afterwards
    } cases[] = {
        {"below the cursor, one page", 24, std::nullopt, 5, 0, 12, "r12"},
        {"below the cursor, across the page break", 100, std::nullopt, 50, 0, 95, "r95"},
        {"on the page break row", 100, std::nullopt, 50, 0, 92, "r92"},
        {"above the cursor, into history", 100, std::nullopt, 50, 0, 10, "r10"},
        {"no scrollback, top row discarded", 24, 0, 23, 0, 0, "r1"},
        {"no scrollback, across pages", 100, 0, 99, 0, 93, "r93"},
        {"region, first row of the second page", 100, std::nullopt, 97, 10, 93, "r93"},
        {"region, last row of the first page", 100, std::nullopt, 97, 10, 92, "r92"},
    };
    for (const auto &c : cases) {
        TestScreen t(500, c.rows, c.max_bytes);
        Screen &s = t.screen;
        fillActive(s);
        // The result leads to a pin that the list itself updates, so reading it again after the
        // scroll gives the new position. Column 1 shows that the column survives.
        auto pin = s.page_list.trackPin(activePin(s, 1, c.pin_row));
        ASSERT_TRUE(pin.has_value());
        s.cursorAbsolute(0, c.cursor_y);
        ASSERT_TRUE((c.region_n ? s.cursorScrollRegionUp(c.region_n) : s.cursorScrollAbove()).has_value()) << c.name;
        EXPECT_EQ(trimRight(rowText(s, **pin)), c.text_after) << c.name;
        EXPECT_EQ((*pin)->x, 1) << c.name;
        EXPECT_TRUE(screenIsValid(s)) << c.name;
    }
}

TEST(ScreenScroll, RegionAcrossTwoPagesRenewsBothSerialsAndMovesPinsBack) {
    TestScreen t(500, 100);
    Screen &s = t.screen;
    fillActive(s);
    Node *first = s.page_list.first, *second = s.page_list.last;
    // Copied before the scroll, as the nodes stay the same and their serials change in place.
    const auto s1 = first->serial, s2 = second->serial;
    auto pin = s.page_list.trackPin(Pin{second, 0, 3, false});
    ASSERT_TRUE(pin.has_value());
    // The region is rows 90 to 95. The first page ends at row 92, so row 93, the first of the
    // second page, has to cross into the last row of the first. That changes both pages and takes
    // the pin from row 0 of the second to row 92 of the first.
    s.cursorAbsolute(0, 95);
    ASSERT_TRUE(s.cursorScrollRegionUp(5).has_value());
    EXPECT_NE(first->serial, s1);
    EXPECT_NE(second->serial, s2);
    EXPECT_TRUE(first->page().dirty && second->page().dirty);
    EXPECT_EQ(**pin, (Pin{first, 92, 3, false}));
}

TEST(ScreenScroll, ACursorRowDroppedByGrowingIsReplacedNotLost) {
    // 1000 columns give 46 rows a page: a 47-row screen whose first page keeps exactly one
    // active row (the cursor's) when the last page is full. With the byte limit forced down
    // to its floor the first page is recycled by the next growth.
    TestScreen t(1000, 47);
    Screen &s = t.screen;
    s.cursorAbsolute(0, 46);
    // The screen starts with 46 rows on the first page and one on the second. 45 scrolls fill the
    // second up to 46, which makes 92 rows, so the 47 active ones are the last row of the first
    // page and all of the second.
    for (int i = 0; i < 45; ++i) ASSERT_TRUE(s.cursorScrollAbove().has_value());
    ASSERT_EQ(s.page_list.last->page().size.rows, 46);
    fillActive(s);
    s.cursorAbsolute(0, 0);
    ASSERT_EQ(s.cursor.pin->node, s.page_list.first);
    s.cursor.style = paletteBg(2);
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    // Lowered only now, because the setup above needs both pages to be kept.
    s.page_list.limits.max_bytes = 1;
    s.page_list.limits.min_max_bytes = 0;

    ASSERT_TRUE(s.cursorScrollAbove().has_value());
    // r0 has left with its page, and a blank row takes its place at the top, followed by r1 to
    // r46.
    auto want = concat({""}, named(1, 47));
    EXPECT_EQ(activeText(s), want);
    EXPECT_EQ(s.cursor.y, 0);
    // The cursor now sits on another page, so its style must have been registered there. An id of
    // 0 would mean the default style.
    EXPECT_NE(s.cursor.style_id, 0);
    EXPECT_EQ(activeCell(s, 5, 0), page::Cell::withBgPalette(2));
    EXPECT_TRUE(screenIsValid(s));
}

// Line feeds at the bottom into history, within the cursor's page and across into a new one:
// the rows left and reached are marked for the renderer (every flag cleared before), and the
// pin, the row and cell caches and the cursor column stay in step.
TEST(ScrollAbove, LineFeedsIntoHistoryMarkBothRowsAndKeepTheCursorInStep) {
    TestScreen t(10, 5);
    Screen &s = t.screen;
    s.cursorAbsolute(3, 4);
    const std::uint16_t per_page = s.page_list.first->page().capacity.rows;
    // With the 5 starting rows this makes 2 * per_page + 12 rows, so with pages of equal capacity
    // the cursor crosses two page breaks.
    for (std::uint32_t i = 0; i < 2u * per_page + 7; ++i) {
        // Without this, a flag set in an earlier round would satisfy the checks below even if this
        // scroll marked nothing.
        for (Node *n = s.page_list.first; n; n = n->next) {
            page::Page &p = n->page();
            for (std::uint16_t y = 0; y < p.size.rows; ++y) p.getRow(y).setDirty(false);
        }
        page::Row *left = s.cursor.row;
        ASSERT_TRUE(s.cursorScrollAbove().has_value()) << i;
        page::Page &page = s.cursor.pin->node->page();
        ASSERT_EQ(s.cursor.row, &page.getRow(s.cursor.pin->y)) << i;
        ASSERT_EQ(s.cursor.cell, &page.getCells(*s.cursor.row)[3]) << i;
        ASSERT_EQ(s.cursor.pin->x, 3) << i;
        ASSERT_FALSE(s.cursor.pin->garbage) << i;
        ASSERT_EQ(s.cursor.y, 4) << i;
        ASSERT_TRUE(s.cursor.row->dirty()) << i;
        // The row left behind, when it is on the same page.
        const auto *at = reinterpret_cast<const std::byte *>(left);
        // After a page break the cursor's page is a different one, so the old row's address falls
        // outside its memory and the check is skipped.
        if (page.memory.data() <= at && at < page.memory.data() + page.memory.size()) {
            ASSERT_TRUE(left->dirty()) << i;
        }
    }
    EXPECT_TRUE(screenIsValid(s));
}

} // namespace
} // namespace vesk::test
