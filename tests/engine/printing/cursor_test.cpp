/*
 * Checks how the terminal moves its cursor, scrolls a region and scrolls its viewport through
 * history. A test builds a small terminal, fills it with short labelled rows or printed text, sets
 * modes, margins and cursor, then runs the operation under test and compares cursor, active rows
 * and history with literal values. Most tests are tables whose loop builds a fresh terminal per
 * case, so no state carries over, and SCOPED_TRACE names the failing case. Setup order matters:
 * text is printed before the cursor is placed, because printing moves it, and pending_wrap is set
 * last, just before the call.
 */
#include <gtest/gtest.h>

#include "print_fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using modes::Mode;
using terminal::ScreenSwitch;
using terminal::ScrollViewport;
using Rows = std::vector<std::string>;

// Zero-based column and row. The defaulted equality is what lets EXPECT_EQ compare whole
// positions.
struct Position {
    std::uint16_t x;
    std::uint16_t y;
    friend bool operator==(const Position &, const Position &) = default;
};

Position cursorOf(TestTerminal &tt) { return {tt.s().cursor.x, tt.s().cursor.y}; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Position; without it a failed comparison prints raw bytes.
std::ostream &operator<<(std::ostream &os, const Position &p) { return os << "(" << p.x << "," << p.y << ")"; }

// --- index ---

TEST(Index, BottomOfTheScreenScrollsIntoHistoryOnlyOnThePrimaryScreen) {
    for (bool alternate : {false, true}) {
        SCOPED_TRACE(alternate);
        TestTerminal tt(10, 3);
        if (alternate) {
            ASSERT_TRUE(tt.t.switchScreenMode(ScreenSwitch::alternate_buffer, true).has_value());
        }
        tt.setRows({"a", "b", "c"});
        // Row 2 is the last of three, so index has to scroll instead of moving down. The cursor
        // therefore ends where it began, at (4,2).
        tt.at(4, 2);
        // Taken before the call, since only an increase is required and not a particular amount.
        const auto generation = tt.s().images.image_generation;
        ASSERT_TRUE(tt.t.index().has_value());
        EXPECT_EQ(st::history(tt.s()), alternate ? Rows{} : Rows{"a"});
        EXPECT_EQ(st::active(tt.s()), (Rows{"b", "c", ""}));
        EXPECT_EQ(cursorOf(tt), (Position{4, 2}));
        EXPECT_GT(tt.s().images.image_generation, generation);
        EXPECT_TRUE(tt.sound());
    }
}

TEST(Index, OutsideTheRegionNothingScrolls) {
    struct Case {
        const char *name;
        std::uint16_t top, bottom, left, right;
        Position from;
        Position to;
    };
    // Index scrolls only from the bottom margin row and between the side margins. Anywhere else it
    // moves down one row, or stays if that row is the last of the screen: with columns 2 to 5 and
    // bottom margin 3, a cursor at (0,3) goes to (0,4), while one at (0,5) stays.
    const Case cases[] = {
        {"below the bottom margin", 0, 2, 0, 9, {0, 4}, {0, 5}},
        {"below the bottom margin on the last row", 0, 2, 0, 9, {0, 5}, {0, 5}},
        {"above the top margin", 3, 5, 0, 9, {1, 1}, {1, 2}},
        {"bottom margin, left of the left margin", 0, 3, 2, 5, {0, 3}, {0, 4}},
        {"bottom margin, right of the right margin", 0, 3, 2, 5, {7, 3}, {7, 4}},
        {"bottom margin on the last row, outside the columns", 0, 5, 2, 5, {0, 5}, {0, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(10, 6);
        tt.setRows({"r0", "r1", "r2", "r3", "r4", "r5"});
        tt.margins(c.top, c.bottom, c.left, c.right);
        tt.at(c.from.x, c.from.y);
        // Set so that the check below also proves index clears the flag in the cases where the
        // cursor cannot move.
        tt.s().cursor.pending_wrap = true;
        ASSERT_TRUE(tt.t.index().has_value());
        EXPECT_EQ(cursorOf(tt), c.to);
        EXPECT_FALSE(tt.s().cursor.pending_wrap);
        EXPECT_EQ(st::active(tt.s()), (Rows{"r0", "r1", "r2", "r3", "r4", "r5"}));
        EXPECT_EQ(st::history(tt.s()), Rows{});
    }
}

TEST(Index, InsideTheRegionScrollsOnlyTheRegion) {
    struct Case {
        const char *name;
        std::uint16_t top, bottom, left, right;
        Rows after;
        Rows history;
    };
    // A row reaches history only when the region starts at row 0 and spans the full width, even if
    // rows below it stay put: region 0 to 3 saves r0 and leaves r4 and r5 alone. With top margin
    // 1, r1 is dropped. In the column case only columns 1 and 2 move, so row 3 loses its digit but
    // keeps the "r" in column 0.
    const Case cases[] = {
        {"full screen", 0, 5, 0, 9, {"r1", "r2", "r3", "r4", "r5", ""}, {"r0"}},
        {"top rows with scrollback", 0, 3, 0, 9, {"r1", "r2", "r3", "", "r4", "r5"}, {"r0"}},
        {"middle rows", 1, 3, 0, 9, {"r0", "r2", "r3", "", "r4", "r5"}, {}},
        {"columns", 1, 3, 1, 2, {"r0", "r2", "r3", "r", "r4", "r5"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(10, 6);
        tt.setRows({"r0", "r1", "r2", "r3", "r4", "r5"});
        tt.margins(c.top, c.bottom, c.left, c.right);
        tt.at(c.left, c.bottom);
        ASSERT_TRUE(tt.t.index().has_value());
        EXPECT_EQ(st::active(tt.s()), c.after);
        EXPECT_EQ(st::history(tt.s()), c.history);
        EXPECT_EQ(cursorOf(tt), (Position{c.left, c.bottom}));
        EXPECT_TRUE(tt.sound());
    }
}

TEST(Index, SemanticContentAfterTheLine) {
    struct Case {
        const char *name;
        page::SemanticContent content;
        bool clear_eol;
        page::SemanticContent after;
        page::SemanticPrompt next_row;
    };
    using C = page::SemanticContent;
    using P = page::SemanticPrompt;
    // The last field is the mark expected on the row the cursor lands on. Input or prompt that
    // goes on marks that row as a continuation; input flagged to end with the line falls back to
    // output and leaves it unmarked.
    const Case cases[] = {
        {"output stays output", C::output, false, C::output, P::none},
        {"input to the end of the line ends", C::input, true, C::output, P::none},
        {"input that goes on continues", C::input, false, C::input, P::prompt_continuation},
        {"prompt continues", C::prompt, false, C::prompt, P::prompt_continuation},
    };
    // From row 0 the cursor moves to an existing row, from row 2 the screen scrolls and a new
    // bottom row appears. Both paths must mark the row alike.
    for (bool scrolls : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (scrolls ? ", scrolling" : ""));
            TestTerminal tt(10, 3);
            tt.at(0, scrolls ? 2 : 0);
            tt.s().cursor.semantic_content = c.content;
            tt.s().cursor.semantic_clear_eol = c.clear_eol;
            ASSERT_TRUE(tt.t.index().has_value());
            EXPECT_EQ(tt.s().cursor.semantic_content, c.after);
            // The flag must be gone once the content is back to output. For cases that stay input
            // or prompt this holds trivially.
            EXPECT_FALSE(tt.s().cursor.semantic_clear_eol && c.after == C::output);
            EXPECT_EQ(tt.row(tt.s().cursor.y).semanticPrompt(), c.next_row);
        }
    }
}

// --- scrolling the region ---

TEST(ScrollUp, RegionRowsMoveUpAndTheCursorStays) {
    TestTerminal tt(10, 12);
    for (std::uint32_t y = 0; y < 12; ++y) st::setRow(tt.s(), y, "r" + std::to_string(y));
    // The region is rows 5 to 10 and the cursor sits outside it on row 2. r5 is dropped, a blank
    // row appears at row 10, and r11 stays. Nothing enters history because the region does not
    // start at row 0.
    tt.margins(5, 10, 0, 9);
    tt.at(3, 2);
    // Unlike index, scrollUp must leave a pending wrap in place.
    tt.s().cursor.pending_wrap = true;
    ASSERT_TRUE(tt.t.scrollUp(1).has_value());
    EXPECT_EQ(st::active(tt.s()),
              (Rows{"r0", "r1", "r2", "r3", "r4", "r6", "r7", "r8", "r9", "r10", "", "r11"}));
    EXPECT_EQ(st::history(tt.s()), Rows{});
    EXPECT_EQ(cursorOf(tt), (Position{3, 2}));
    EXPECT_TRUE(tt.s().cursor.pending_wrap);
    EXPECT_TRUE(tt.sound());
}

TEST(ScrollUp, FullScreenKeepsWhatLeavesInHistory) {
    struct Case {
        std::uint16_t n;
        Rows active;
        Rows history;
    };
    // A count beyond the screen height is limited to it: 99 on three rows saves exactly a, b and
    // c, with no blank rows added to history.
    for (const Case &c : {Case{1, {"b", "c", ""}, {"a"}}, Case{2, {"c", "", ""}, {"a", "b"}},
                          Case{99, {"", "", ""}, {"a", "b", "c"}}}) {
        SCOPED_TRACE(c.n);
        TestTerminal tt(10, 3);
        tt.setRows({"a", "b", "c"});
        tt.at(1, 1);
        ASSERT_TRUE(tt.t.scrollUp(c.n).has_value());
        EXPECT_EQ(st::active(tt.s()), c.active);
        EXPECT_EQ(st::history(tt.s()), c.history);
        EXPECT_EQ(cursorOf(tt), (Position{1, 1}));
        EXPECT_TRUE(tt.sound());
    }
}

TEST(ScrollDown, RegionRowsMoveDownAndTheCursorStays) {
    struct Case {
        const char *name;
        std::uint16_t top, bottom, left, right, n;
        Rows after;
    };
    // Rows pushed past the bottom margin are lost, and a count of 9 just blanks the two-row
    // region. In the column case only column 1 moves: "bb" keeps its first letter and takes the
    // "a" from above, giving "ba".
    const Case cases[] = {
        {"full screen", 0, 3, 0, 9, 1, {"", "aa", "bb", "cc"}},
        {"region", 1, 2, 0, 9, 1, {"aa", "", "bb", "dd"}},
        {"more than the region", 1, 2, 0, 9, 9, {"aa", "", "", "dd"}},
        {"columns", 0, 3, 1, 1, 1, {"a", "ba", "cb", "dc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(10, 4);
        tt.setRows({"aa", "bb", "cc", "dd"});
        tt.margins(c.top, c.bottom, c.left, c.right);
        tt.at(5, 3);
        tt.t.scrollDown(c.n);
        EXPECT_EQ(st::active(tt.s()), c.after);
        EXPECT_EQ(cursorOf(tt), (Position{5, 3}));
        EXPECT_TRUE(tt.sound());
    }
}

// --- cursor movement ---

TEST(CursorUp, StopsAtTheTopMarginOrTheScreenTop) {
    struct Case {
        std::uint16_t from, n, to;
    };
    // The margins are rows 2 to 6. From row 3 the limit is the top margin, but from row 1, already
    // above it, the limit is row 0. A count of 0 acts as 1, so row 5 goes to row 4.
    for (const Case &c : {Case{3, 99, 2}, Case{1, 99, 0}, Case{5, 0, 4}, Case{5, 2, 3}, Case{2, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " by " << c.n);
        TestTerminal tt(10, 8);
        tt.margins(2, 6, 0, 9);
        tt.at(4, c.from);
        tt.s().cursor.pending_wrap = true;
        tt.t.cursorUp(c.n);
        EXPECT_EQ(cursorOf(tt), (Position{4, c.to}));
        EXPECT_FALSE(tt.s().cursor.pending_wrap);
    }
}

TEST(CursorLeft, ReverseWrapModes) {
    struct Case {
        const char *name;
        bool auto_wrap, reverse, extended;
        bool above_wrapped; // row 1 soft-wraps into row 2
        Position from;
        bool pending;
        std::uint16_t n;
        Position to;
    };
    // Wrapping to the row above costs one step: from (1,2) three steps go to (0,2), (9,1) and
    // (8,1). A pending wrap uses up the first step without moving, so a count of 1 stays at column
    // 9 and 2 reaches column 8. Extended mode also crosses hard line ends and goes from the
    // top-left to the bottom-right corner.
    const Case cases[] = {
        {"plain stops at column 0", true, false, false, true, {1, 2}, false, 3, {0, 2}},
        {"count 0 is 1", true, false, false, false, {4, 2}, false, 0, {3, 2}},
        {"reverse wrap over a soft wrap", true, true, false, true, {1, 2}, false, 3, {8, 1}},
        {"reverse wrap stops at a hard line end", true, true, false, false, {1, 2}, false, 3, {0, 2}},
        {"reverse wrap needs auto-wrap", false, true, false, true, {1, 2}, false, 3, {0, 2}},
        {"pending wrap takes the first step", true, true, false, false, {9, 2}, true, 1, {9, 2}},
        {"pending wrap then one column", true, true, false, false, {9, 2}, true, 2, {8, 2}},
        {"reverse wrap never passes the top", true, true, false, true, {0, 0}, false, 5, {0, 0}},
        {"extended wraps to the bottom-right", true, false, true, false, {0, 0}, false, 1, {9, 3}},
        {"extended wraps over hard line ends", true, false, true, false, {1, 2}, false, 3, {8, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(10, 4);
        tt.t.modes.set(Mode::auto_wrap, c.auto_wrap);
        tt.t.modes.set(Mode::reverse_autowrap, c.reverse);
        tt.t.modes.set(Mode::extended_reverse_autowrap, c.extended);
        if (c.above_wrapped) {
            // With auto-wrap on, ten of the twelve characters fill row 1 and "ab" continues on row
            // 2, which makes row 1 soft-wrapped.
            tt.at(0, 1);
            printText(tt.t, "0123456789ab");
        }
        tt.at(c.from.x, c.from.y);
        tt.s().cursor.pending_wrap = c.pending;
        tt.t.cursorLeft(c.n);
        EXPECT_EQ(cursorOf(tt), c.to);
        EXPECT_FALSE(tt.s().cursor.pending_wrap);
    }
}

TEST(CursorLeft, ExtendedReverseWrapStaysInTheRegion) {
    TestTerminal tt(10, 6);
    tt.t.modes.set(Mode::extended_reverse_autowrap, true);
    tt.margins(1, 4, 2, 7);
    tt.at(2, 1);
    // One step left from the region's top-left corner lands on its bottom-right, (7,4), not on the
    // screen's. Of the next six steps, five reach column 2 and the sixth wraps to (7,3).
    tt.t.cursorLeft(1);
    EXPECT_EQ(cursorOf(tt), (Position{7, 4}));
    tt.t.cursorLeft(6);
    EXPECT_EQ(cursorOf(tt), (Position{7, 3}));
}

TEST(SetCursorPos, BoundsAndOriginMode) {
    struct Case {
        bool origin;
        std::uint16_t row, col;
        Position to;
    };
    // Arguments are row then column, counted from 1 with 0 taken as 1, while Position holds x
    // first. In origin mode they count from the margins and are limited to them: row 3, column 4
    // gives y = 4 + 2 = 6 and x = 2 + 3 = 5. The 65535 cases would wrap around if the margin
    // offset were added in 16 bits before limiting.
    const Case cases[] = {
        {false, 0, 0, {0, 0}}, {false, 1, 1, {0, 0}},   {false, 5, 7, {6, 4}},
        {false, 99, 99, {29, 11}}, {true, 1, 1, {2, 4}}, {true, 0, 0, {2, 4}},
        {true, 99, 99, {19, 9}},   {true, 3, 4, {5, 6}},  {false, 65535, 65535, {29, 11}},
        {true, 65535, 65535, {19, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.origin ? "origin " : "") << c.row << ";" << c.col);
        TestTerminal tt(30, 12);
        tt.t.modes.set(Mode::origin_relative, c.origin);
        tt.margins(4, 9, 2, 19);
        tt.at(8, 8);
        tt.s().cursor.pending_wrap = true;
        tt.t.setCursorPos(c.row, c.col);
        EXPECT_EQ(cursorOf(tt), c.to);
        EXPECT_FALSE(tt.s().cursor.pending_wrap);
        EXPECT_TRUE(tt.sound());
    }
}

// --- viewport ---

TEST(ScrollViewport, MovesThroughTheHistory) {
    TestTerminal tt(10, 3);
    // The first two index calls only move down and the other eight scroll, so digit i sits on
    // screen row i and the active area starts at row 8.
    for (int i = 0; i < 10; ++i) {
        printText(tt.t, std::to_string(i));
        // Index keeps the column, so without this each digit would print further right.
        tt.s().cursorHorizontalAbsolute(0);
        ASSERT_TRUE(tt.t.index().has_value());
    }
    auto &list = tt.s().page_list;
    // The viewport's top row counted from the oldest row in history, so 0 is the top of the
    // scrollback.
    auto viewportTop = [&] { return list.pointFromPin(point::Tag::screen, list.getTopLeft(point::Tag::viewport))->coord.y; };
    using V = screen::PageList::Viewport;
    const auto generation = tt.s().images.image_generation;

    tt.t.scrollViewport(ScrollViewport::top());
    EXPECT_EQ(list.viewport, V::top);
    tt.t.scrollViewport(ScrollViewport::deltaRow(3));
    EXPECT_EQ(viewportTop(), 3u);
    tt.t.scrollViewport(ScrollViewport::deltaRow(-1));
    EXPECT_EQ(viewportTop(), 2u);
    // An absolute row, unlike the deltas before it, which went from 0 to 3 and back to 2.
    tt.t.scrollViewport(ScrollViewport::toRow(5));
    EXPECT_EQ(viewportTop(), 5u);
    tt.t.scrollViewport(ScrollViewport::bottom());
    EXPECT_EQ(list.viewport, V::active);
    // Each of the five viewport scrolls must raise the generation by exactly one.
    EXPECT_EQ(tt.s().images.image_generation, generation + 5);
}

TEST(ScrollViewport, PromptDeltaFindsMarkedRows) {
    TestTerminal tt(10, 3);
    for (int i = 0; i < 10; ++i) {
        // Marks the row the cursor is on now, before index moves on; the marks end up on screen
        // rows 2 and 6.
        if (i == 2 || i == 6) tt.s().cursor.row->setSemanticPrompt(page::SemanticPrompt::prompt);
        printText(tt.t, std::to_string(i));
        tt.s().cursorHorizontalAbsolute(0);
        ASSERT_TRUE(tt.t.index().has_value());
    }
    auto &list = tt.s().page_list;
    // The viewport starts at the active area, row 8, so the nearest marked row above is 6. The
    // second call searches from there and must find 2, not 6 again.
    tt.t.scrollViewport(ScrollViewport::deltaPrompt(-1));
    EXPECT_EQ(list.pointFromPin(point::Tag::screen, list.getTopLeft(point::Tag::viewport))->coord.y, 6u);
    tt.t.scrollViewport(ScrollViewport::deltaPrompt(-1));
    EXPECT_EQ(list.pointFromPin(point::Tag::screen, list.getTopLeft(point::Tag::viewport))->coord.y, 2u);
}

} // namespace
} // namespace vesk::test
