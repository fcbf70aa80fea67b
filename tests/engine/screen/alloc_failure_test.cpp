/*
 * Drives a Screen without a terminal around it and makes allocations fail during scrolls, capacity
 * growth and a page split. A case pairs a setup, which brings a page to the brink of growing, with
 * the operation that pushes it over. Both go through sweepScreenOperation, whose callback asks the
 * allocator whether a failure struck. If so the operation must report OutOfMemory, otherwise it
 * must succeed, and the screen has to be valid either way.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "screen_fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using screen::Node;
using screen::Screen;

// The low 16 bits of k become red and green, so values below 65536 give distinct styles: 500 is
// red 244, green 1.
style::Style numbered(std::uint32_t k) {
    style::Style st;
    st.fg_color = style::Color::fromRgb({static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), 3});
    return st;
}

// Fills an active row with cells of `count` distinct styles, starting at style `first`.
void stripe(Screen &s, std::uint16_t y, std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        s.cursorAbsolute(static_cast<std::uint16_t>(i), y);
        s.cursor.style = numbered(first + i);
        ASSERT_TRUE(s.manualStyleUpdate().has_value());
        ASSERT_TRUE(writeCell(s, 'x'));
    }
    // Back to the default pen, so the cells alone keep the new styles in use.
    s.cursor.style = {};
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
}

// The labels start at column 200, clear of the 103 columns a stripe may cover.
void nameRows(Screen &s) {
    for (std::uint16_t y = 0; y < s.page_list.rows; ++y) write(s, 200, y, "r" + std::to_string(y));
}

// 500 columns: the active area is a page of 93 rows and a page of 7.
constexpr std::uint16_t cols = 500, rows = 100;

struct Case {
    const char *name;
    std::function<void(Screen &)> setup;
    std::function<Result<void>(Screen &)> op;
};

TEST(AllocationFailure, ScrollsReportTheErrorAndLeaveAConsistentScreen) {
    // Row 92 is the last of the first page and row 93 the first of the second. Each page has its
    // own style set, so a row copied across brings a style the other set must take in; when that
    // set is full, the page has to be rebuilt, which allocates.
    const Case cases[] = {
        {"rotation copies a row into a full page",
         [](Screen &s) {
             nameRows(s);
             stripe(s, 93, 1, 103); // the second page's style set is full
             stripe(s, 92, 500, 1); // and the row crossing into it has a new style
             s.cursorAbsolute(0, 50);
         },
         [](Screen &s) { return s.cursorScrollAbove(); }},
        {"region copies a row into a full page",
         [](Screen &s) {
             nameRows(s);
             stripe(s, 0, 1, 103);
             stripe(s, 93, 500, 1);
             // The cursor is below the page break and row 0 far above it: row 93 moves up into the
             // first page while all 103 styles there are still in use.
             s.cursorAbsolute(0, 97);
         },
         [](Screen &s) { return s.cursorScrollRegionUp(10); }},
        {"no scrollback copies rows up across the break",
         [](Screen &s) {
             nameRows(s);
             stripe(s, 1, 1, 103); // row 0 is the one discarded
             stripe(s, 93, 500, 1);
             s.cursorAbsolute(0, 99);
         },
         [](Screen &s) { return s.cursorScrollAbove(); }},
        {"scrolling from the bottom needs a new page",
         [](Screen &s) {
             nameRows(s);
             s.cursorAbsolute(0, 99);
         },
         [](Screen &s) -> Result<void> {
             // The last page has 7 of 93 rows in use, so the first scrolls find room in it; 100 of
             // them are more than the 86 rows left.
             for (int i = 0; i < 100; ++i)
                 if (auto r = s.cursorScrollAbove(); !r) return r;
             return {};
         }},
    };
    for (const auto &c : cases) {
        // The limit is chosen by the case's name: the one starting with "no scrollback" gets 0
        // bytes, the others no limit. Renaming that case changes what it tests.
        const std::optional<std::uint64_t> max_bytes =
            std::string_view(c.name).starts_with("no scrollback") ? std::optional<std::uint64_t>(0) : std::nullopt;
        sweepScreenOperation(cols, rows, max_bytes, c.setup, [&](Screen &s, FailingAllocator &fa) {
            const auto r = c.op(s);
            if (fa.failed()) {
                ASSERT_FALSE(r.has_value()) << c.name;
                EXPECT_EQ(r.error(), Error::OutOfMemory) << c.name;
            } else {
                EXPECT_TRUE(r.has_value()) << c.name;
            }
            EXPECT_TRUE(screenIsValid(s)) << c.name;
        });
    }
}

TEST(AllocationFailure, CapacityRecoveryReportsTheErrorAndLeavesAConsistentScreen) {
    const Case cases[] = {
        {"style set rebuilt larger",
         [](Screen &s) { stripe(s, 0, 1, 103); },
         [](Screen &s) {
             // A style outside the 1 to 103 already on the page, so the full set cannot reuse an
             // entry.
             s.cursor.style = numbered(9000);
             return s.manualStyleUpdate();
         }},
        {"link set and string memory rebuilt larger",
         [](Screen &s) {
             for (int i = 0; i < 3; ++i)
                 write(s, static_cast<std::uint16_t>(i), 0, "l", Pen{{}, "https://f.test/" + std::string(500, 'a') + std::to_string(i), std::nullopt});
             s.endHyperlink();
         },
         [](Screen &s) { return s.startHyperlink("https://f.test/" + std::string(700, 'b'), "new"); }},
        {"grapheme memory rebuilt larger",
         [](Screen &s) {
             // 40 cells of 48 marks take 480 of the 512 chunks, 4 free in each bitmap word.
             write(s, 0, 0, std::string(40, 'e'));
             const std::vector<std::uint32_t> marks(48, 0x301);
             for (std::uint16_t x = 0; x < 40; ++x) {
                 s.cursorAbsolute(x, 0);
                 ASSERT_TRUE(s.setGraphemes(s.cursor.cell, marks).has_value());
             }
             // The setup must not have grown the page already, or the appends below would fit
             // without allocating.
             ASSERT_EQ(s.cursor.pin->node->page().capacity.grapheme_bytes, page::std_capacity.grapheme_bytes);
             write(s, 50, 0, "zz");
         },
         [](Screen &s) -> Result<void> {
             // At 12 chunks for 48 marks a chunk holds 4, so 64 marks need 16 chunks. The free
             // runs of 4 hold just 16 marks, and the page must grow before either cell is done.
             for (const std::uint16_t x : {50, 51}) {
                 s.cursorAbsolute(x, 0);
                 for (int k = 0; k < 64; ++k)
                     if (auto r = s.appendGrapheme(s.cursor.cell, 0x400 + k); !r) return r;
             }
             return {};
         }},
    };
    for (const auto &c : cases) {
        sweepScreenOperation(cols, rows, std::nullopt, c.setup, [&](Screen &s, FailingAllocator &fa) {
            // Kept for comparing addresses and never read through, since a rebuild puts another
            // node in its place.
            const Node *before = s.cursor.pin->node;
            const auto r = c.op(s);
            if (fa.failed()) {
                ASSERT_FALSE(r.has_value()) << c.name;
                EXPECT_EQ(r.error(), Error::OutOfMemory) << c.name;
            } else {
                EXPECT_TRUE(r.has_value()) << c.name;
                EXPECT_NE(s.cursor.pin->node, before) << c.name << ": the page was rebuilt";
            }
            EXPECT_TRUE(screenIsValid(s)) << c.name;
        });
    }
}

TEST(AllocationFailure, SplittingAPageThatCannotGrow) {
    // Filled by the setup and released by the check. Both lambdas share these vectors, and the
    // setup clears them because it runs anew for each attempt.
    std::vector<style::Id> held;
    // The page split off needs only a standard buffer: the pooled ones are held so that it must
    // be allocated.
    std::vector<page_list::PageBuffer *> buffers;
    sweepScreenOperation(
        80, 30, std::nullopt,
        [&](Screen &s) {
            for (std::uint16_t y = 0; y < 29; ++y) write(s, 0, y, "row" + std::to_string(y));
            // Growing replaces the node, so it is read from the cursor's pin on every pass, and
            // the page reference below is taken only after the last one.
            while (s.cursor.pin->node->page().capacity.styles < 65'535)
                ASSERT_TRUE(s.increaseCapacity(s.cursor.pin->node, page_list::PageList::IncreaseCapacity::styles));
            page::Page &page = s.cursor.pin->node->page();
            held.clear();
            // Runs until the set refuses another style. Each add takes a reference that no cell
            // accounts for, so the ids are kept to give them back.
            for (std::uint32_t i = 0;; ++i) {
                style::Style st = numbered(i);
                st.flags = style::Style::bold; // never equal to the pen below
                auto id = page.styles.add(page.memory.data(), st);
                if (!id) break;
                held.push_back(*id);
            }
            s.cursorAbsolute(0, 29);
            buffers.clear();
            while (s.page_list.pool.pages.available() > 0) buffers.push_back(*s.page_list.pool.pages.create());
        },
        [&](Screen &s, FailingAllocator &fa) {
            // Remembered before the update: the split may move the cursor to another node, but the
            // held references belong to this page.
            Node *full = s.cursor.pin->node;
            s.cursor.style = numbered(7);
            const auto r = s.manualStyleUpdate();
            if (fa.failed()) {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error(), Error::OutOfMemory);
                // On failure the pen has the default id, so it refers to no entry of the full set.
                EXPECT_EQ(s.cursor.style_id, 0);
            } else {
                ASSERT_TRUE(r.has_value());
                EXPECT_NE(s.cursor.style_id, 0);
            }
            // Must come before the validity check, which would otherwise meet style references
            // that no cell or pen explains.
            for (auto id : held) full->page().styles.release(full->page().memory.data(), id);
            for (auto *b : buffers) s.page_list.pool.pages.destroy(b);
            const auto text = activeText(s);
            for (std::uint16_t y = 0; y < 29; ++y) EXPECT_EQ(text[y], "row" + std::to_string(y));
            EXPECT_TRUE(screenIsValid(s));
        });
}

} // namespace
} // namespace vesk::test
