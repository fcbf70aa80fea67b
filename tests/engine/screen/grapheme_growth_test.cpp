// A page grown for grapheme or style room by copying rows and cells as blocks, against the
// cell-by-cell rebuild: two screens get the same random content (styled text, grapheme
// clusters, rows moved by region scrolls, a styled pen), then one grows through the screen
// (the block copy) and the other through the list's rebuild with the cursor registered again.
// Every row must hold the same flags and cells, the same style values and grapheme codepoints,
// and both pages must be sound with the cursor's reference.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "support/page_checker.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using Field = page_list::PageList::IncreaseCapacity;

page::Page &cursorPage(screen::Screen &s) { return s.cursor.pin->node->page(); }

// The same random operations on both screens.
void fill(screen::Screen &a, screen::Screen &b, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](std::uint32_t n) { return rng() % n; };
    const std::uint16_t cols = a.page_list.cols, rows = a.page_list.rows;
    for (int step = 0; step < 400; ++step) {
        const std::uint32_t what = pick(10);
        const auto x = static_cast<std::uint16_t>(pick(cols)), y = static_cast<std::uint16_t>(pick(rows));
        for (screen::Screen *s : {&a, &b}) {
            std::mt19937 local(seed * 1000 + step); // the same choices for both screens
            const auto choose = [&](std::uint32_t n) { return local() % n; };
            if (what < 4) {
                std::string text(1 + choose(12), 'a');
                for (char &c : text) c = static_cast<char>('a' + choose(26));
                write(*s, x, y, text, Pen{choose(3) ? fgStyle(static_cast<std::uint8_t>(choose(40))) : style::Style{}});
            } else if (what < 8) {
                s->cursorAbsolute(x, y);
                if (s->cursor.cell->hasText() || s->cursor.cell->codepoint() == 0) {
                    if (s->cursor.cell->codepoint() == 0) {
                        ASSERT_TRUE(writeCell(*s, 'e'));
                    }
                    if (s->cursor.x > 0) s->cursorLeft(1);
                    for (std::uint32_t k = choose(6) + 1; k > 0; --k)
                        ASSERT_TRUE(s->appendGrapheme(s->cursor.cell, 0x0300 + choose(0x70)).has_value());
                }
            } else if (y > 0) {
                s->cursorAbsolute(0, y);
                ASSERT_TRUE(s->cursorScrollRegionUp(static_cast<std::uint16_t>(1 + choose(y))).has_value());
            }
        }
    }
    for (screen::Screen *s : {&a, &b}) {
        s->cursorAbsolute(3, 2);
        s->cursor.style = fgStyle(9);
        ASSERT_TRUE(s->manualStyleUpdate().has_value());
    }
}

// Rows of a page as text: row flags, then each cell as its word without the style id, the
// style's value and the grapheme codepoints.
std::string describe(const page::Page &page) {
    std::ostringstream out;
    for (std::uint16_t y = 0; y < page.size.rows; ++y) {
        const page::Row &row = page.getRow(y);
        out << "row " << y << " " << std::hex << (row.raw & ~page::Row::cells_mask) << ":";
        for (const page::Cell &c : page.getCells(row)) {
            if (c.raw == 0) continue;
            out << " " << (c.raw & ~page::Cell::style_id_mask);
            if (c.styleId() != 0) {
                const style::Style st = page.styles.get(page.memory.data(), c.styleId());
                out << "/" << static_cast<int>(st.fg_color.kind) << "." << st.fg_color.payload() << "."
                    << static_cast<int>(st.bg_color.kind) << "." << st.bg_color.payload() << "." << st.flags;
            }
            if (auto g = page.lookupGrapheme(c))
                for (std::uint32_t cp : *g) out << "+" << cp;
        }
        out << "\n";
    }
    return out.str();
}

HeldReferences pen(const screen::Screen &s) {
    HeldReferences held;
    held.styles = {s.cursor.style_id};
    return held;
}

TEST(GraphemeGrowth, BlockCopyGivesThePageOfTheCellByCellRebuild) {
    int moved_rows = 0;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TestScreen ta(60 + seed, 20 + seed), tb(60 + seed, 20 + seed);
        screen::Screen &a = ta.screen;
        screen::Screen &b = tb.screen;
        fill(a, b, seed);
        if (HasFatalFailure()) return;
        ASSERT_EQ(describe(cursorPage(a)), describe(cursorPage(b)));
        moved_rows += cursorPage(a).dirty;
        ASSERT_GT(cursorPage(a).grapheme_map.map(cursorPage(a).memory.data()).count(), 0u);

        const std::uint32_t before = cursorPage(a).capacity.grapheme_bytes;
        ASSERT_TRUE(a.increaseCapacity(a.cursor.pin->node, Field::grapheme_bytes).has_value());
        ASSERT_TRUE(b.page_list.increaseCapacity(b.cursor.pin->node, Field::grapheme_bytes).has_value());
        b.cursorPageReplaced();

        EXPECT_GT(cursorPage(a).capacity.grapheme_bytes, before);
        EXPECT_EQ(cursorPage(a).capacity, cursorPage(b).capacity);
        EXPECT_EQ(describe(cursorPage(a)), describe(cursorPage(b)));
        EXPECT_EQ(cursorPage(a).dirty, cursorPage(b).dirty);
        EXPECT_EQ(a.cursor.style, b.cursor.style);
        EXPECT_TRUE(checkPage(cursorPage(a), pen(a)));
        EXPECT_TRUE(checkPage(cursorPage(b), pen(b)));
        EXPECT_TRUE(screenIsValid(a));
        // Printing goes on in the grown page.
        ASSERT_TRUE(a.appendGrapheme(a.cursor.cell, 0x0301).has_value());
        EXPECT_TRUE(checkPage(cursorPage(a), pen(a)));
    }
    EXPECT_GT(moved_rows, 0); // some pages had rows moved within them
}

// The cell words of the used rows, style ids included.
std::vector<std::uint64_t> cellWords(const page::Page &page) {
    std::vector<std::uint64_t> words;
    for (std::uint16_t y = 0; y < page.size.rows; ++y)
        for (const page::Cell &c : page.getCells(page.getRow(y))) words.push_back(c.raw);
    return words;
}

// More style room: the block copy keeps every cell's style id (the rebuild numbers them
// again), so the cells are compared by value, and the grown page's cells must be the old ones.
TEST(StyleGrowth, BlockCopyGivesTheStylesOfTheCellByCellRebuild) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TestScreen ta(60 + seed, 20 + seed), tb(60 + seed, 20 + seed);
        screen::Screen &a = ta.screen;
        screen::Screen &b = tb.screen;
        fill(a, b, seed);
        if (HasFatalFailure()) return;
        // Styles of their own over part of the content, some of them overwritten again, so
        // the set holds dead ids between living ones.
        for (std::uint32_t i = 0; i < 60; ++i) {
            style::Style st = fgStyle(static_cast<std::uint8_t>(100 + i));
            st.bg_color = style::Color::fromPalette(static_cast<std::uint8_t>(seed + i % 7));
            st.set(style::Style::bold, i % 3 == 0);
            const auto x = static_cast<std::uint16_t>((i * 7) % 50), y = static_cast<std::uint16_t>((i * 5) % 20);
            write(a, x, y, "xy", Pen{st});
            write(b, x, y, "xy", Pen{st});
        }
        for (screen::Screen *s : {&a, &b}) {
            s->cursorAbsolute(5, 4);
            s->cursor.style = paletteBg(200);
            ASSERT_TRUE(s->manualStyleUpdate().has_value());
        }
        ASSERT_EQ(describe(cursorPage(a)), describe(cursorPage(b)));
        const page::Page &old = cursorPage(a);
        ASSERT_LT(old.styles.count() + 1, old.styles.nextId()) << "no dead ids";
        const std::vector<std::uint64_t> before = cellWords(old);
        const std::uint16_t styles_before = old.capacity.styles;

        ASSERT_TRUE(a.increaseCapacity(a.cursor.pin->node, Field::styles).has_value());
        ASSERT_TRUE(b.page_list.increaseCapacity(b.cursor.pin->node, Field::styles).has_value());
        b.cursorPageReplaced();

        EXPECT_GT(cursorPage(a).capacity.styles, styles_before);
        EXPECT_EQ(cursorPage(a).capacity, cursorPage(b).capacity);
        EXPECT_EQ(cellWords(cursorPage(a)), before);
        EXPECT_EQ(describe(cursorPage(a)), describe(cursorPage(b)));
        EXPECT_EQ(cursorPage(a).styles.count(), cursorPage(b).styles.count());
        EXPECT_EQ(cursorPage(a).dirty, cursorPage(b).dirty);
        EXPECT_EQ(a.cursor.style, b.cursor.style);
        EXPECT_TRUE(checkPage(cursorPage(a), pen(a)));
        EXPECT_TRUE(checkPage(cursorPage(b), pen(b)));
        EXPECT_TRUE(screenIsValid(a));
        // New styles go on into the grown set, over the ids it took over.
        for (std::uint32_t i = 0; i < 40; ++i) write(a, static_cast<std::uint16_t>(i), 3, "z", Pen{fgStyle(static_cast<std::uint8_t>(i))});
        EXPECT_TRUE(checkPage(cursorPage(a), pen(a)));
    }
}

} // namespace
} // namespace vesk::test
