/*
 * Checks the terminal's editing operations: inserting blanks, inserting and deleting lines, and
 * erasing in a line or in the display. A typical test fills a small terminal, sets margins if it
 * needs them, places the cursor, runs one operation and compares the row text, cursor state and
 * flags, mostly ending with the fixture's soundness check. Set-up order counts, since text takes
 * the style, link and protection that the cursor has when it is written. Terminals of 215 columns
 * and many rows bring in the page boundaries, and a failing allocator brings in the paths without
 * memory.
 */
#include <gtest/gtest.h>

#include "support/failing_allocator.h"
#include "terminal_fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using terminal::EraseDisplayMode;
using terminal::EraseLineMode;
using terminal::ScrollingRegion;
using Rows = std::vector<std::string>;

// Fields are top, bottom, left and right, with both ends included, so this spans columns 0 to 9 of
// a ten-column row.
constexpr ScrollingRegion full10{0, 0, 0, 9};

// --- insert blanks ---

struct BlanksCase {
    const char *name;
    std::string row;
    std::uint16_t x;
    ScrollingRegion margins; // top and bottom unused
    std::uint16_t n;
    // Row text leaves out trailing blanks, so "ab" can stand for a row whose other eight cells
    // were cleared.
    std::string expected;
};

TEST(TerminalInsertBlanks, ShiftsWithinTheMargins) {
    // With margins 2 to 6, the cursor at 3 and a count of 2, d and e move from 3-4 to 5-6, f and g
    // fall out, and h to j stay: "abc  dehij". A wide character is kept only if both halves fit:
    // from 6-7 a shift of 2 puts it on 8-9, while a shift of 3 would put it on 9-10 and it goes.
    const BlanksCase cases[] = {
        {"inserts at the cursor", "abcdef", 2, full10, 2, "ab  cdef"},
        {"pushes cells past the margin out", "abcdefghij", 2, full10, 3, "ab   cdefg"},
        {"a count past the margin clears to it", "abcdefghij", 2, full10, 20, "ab"},
        {"cursor on a wide right half empties it", "a中bc", 2, full10, 1, "a   bc"},
        {"a wide character that would be cut at the margin goes", "abcdefgh中", 0, full10, 1, " abcdefgh"},
        {"a wide character pushed onto the margin goes", "abcdef中", 0, full10, 3, "   abcdef"},
        {"a wide character fitting after the shift stays", "abcdef中", 0, full10, 2, "  abcdef中"},
        {"left and right margins bound the shift", "abcdefghij", 3, {0, 0, 2, 6}, 2, "abc  dehij"},
        {"a cursor outside the margins does nothing", "abcdefghij", 8, {0, 0, 2, 6}, 2, "abcdefghij"},
        {"a wide character across the right margin is emptied", "abcdef中h", 0, {0, 0, 0, 6}, 1, " abcdef h"},
    };
    for (const BlanksCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(10, 3);
        tt.setRows({c.row});
        tt.margins(0, 2, c.margins.left, c.margins.right);
        tt.at(c.x, 0);
        // Set beforehand so that the check below proves it was cleared; that holds even when the
        // cursor is outside the margins and the row does not change.
        tt.s().cursor.pending_wrap = true;
        tt.t.insertBlanks(c.n);
        EXPECT_EQ(st::row(tt.s(), 0), c.expected);
        EXPECT_EQ(tt.s().cursor.x, c.x);
        EXPECT_FALSE(tt.s().cursor.pending_wrap);
        EXPECT_TRUE(tt.sound());
    }
}

TEST(TerminalInsertBlanks, GraphemesStylesAndLinksMoveWithTheirCells) {
    TestTerminal tt(10, 3);
    tt.s().cursor.style = fg(4);
    ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());
    ASSERT_TRUE(tt.s().startHyperlink("https://example.com", std::nullopt).has_value());
    // The combining accent joins the e in column 1, so that one cell holds a grapheme.
    tt.setRows({"ae\u0301bcd"});
    tt.s().endHyperlink();
    // Back to the default style, so the blanks inserted next must come out unstyled.
    tt.s().cursor.style = {};
    ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());

    tt.at(1, 0);
    tt.t.insertBlanks(2);
    EXPECT_EQ(st::row(tt.s(), 0), "a  e\u0301bcd");
    const page::Page &page = tt.s().cursor.pin->node->page();
    // The shift by 2 takes the e from column 1 to 3 and the d from 4 to 6; column 1 is now a blank
    // and must have kept no grapheme, link or style.
    EXPECT_TRUE(page.lookupGrapheme(tt.cell(3, 0)).has_value());
    EXPECT_FALSE(tt.cell(1, 0).hasGrapheme());
    EXPECT_TRUE(page.lookupHyperlink(tt.cell(3, 0)).has_value());
    EXPECT_FALSE(tt.cell(1, 0).hyperlink());
    EXPECT_NE(tt.cell(6, 0).styleId(), style::default_id);
    EXPECT_EQ(tt.cell(1, 0).styleId(), style::default_id);
    EXPECT_TRUE(tt.sound());
}

// --- insert and delete lines ---

enum class Op { insert, remove };

struct LinesCase {
    const char *name;
    Op op;
    std::uint16_t x, y;
    ScrollingRegion region;
    std::uint16_t n;
    Rows expected;
    // False where the operation must do nothing: then the column and the pending wrap stay as they
    // were. Otherwise the cursor goes to the left margin of its row and the pending wrap ends.
    bool moves_cursor = true;
};

const Rows six_rows = {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"};
constexpr ScrollingRegion whole{0, 5, 0, 5};

TEST(TerminalLines, InsertAndDeleteInsideTheRegion) {
    // Deleting at row 1 with margins 1 to 2 moves only the middle pair: row 1 keeps its outer b's
    // and takes cc, giving "bccb", and the last row is left with "f  f". With a region of rows 1
    // to 3, deleting at row 2 brings dddd up, empties row 3 and leaves eeee and ffff alone.
    const LinesCase cases[] = {
        {"DL moves the rows below up", Op::remove, 3, 1, whole, 2, {"aaaa", "dddd", "eeee", "ffff", "", ""}},
        {"DL past the bottom clears to it", Op::remove, 0, 1, whole, 10, {"aaaa", "", "", "", "", ""}},
        {"DL stops at the bottom margin", Op::remove, 0, 2, {1, 3, 0, 5}, 1, {"aaaa", "bbbb", "dddd", "", "eeee", "ffff"}},
        {"DL below the region does nothing", Op::remove, 0, 4, {1, 3, 0, 5}, 1, six_rows, false},
        {"DL above the region does nothing", Op::remove, 0, 0, {1, 3, 0, 5}, 1, six_rows, false},
        {"DL of 0 does nothing", Op::remove, 2, 1, whole, 0, six_rows, false},
        {"DL moves only the columns inside the margins", Op::remove, 1, 1, {0, 5, 1, 2}, 1,
         {"aaaa", "bccb", "cddc", "deed", "effe", "f  f"}},
        {"DL left of the margins does nothing", Op::remove, 0, 1, {0, 5, 1, 2}, 1, six_rows, false},
        {"DL right of the margins does nothing", Op::remove, 4, 1, {0, 5, 1, 2}, 1, six_rows, false},
        {"IL moves the rows below down", Op::insert, 2, 1, whole, 2, {"aaaa", "", "", "bbbb", "cccc", "dddd"}},
        {"IL at the bottom margin clears that row", Op::insert, 0, 5, whole, 1,
         {"aaaa", "bbbb", "cccc", "dddd", "eeee", ""}},
        {"IL stops at the bottom margin", Op::insert, 0, 1, {1, 3, 0, 5}, 1, {"aaaa", "", "bbbb", "cccc", "eeee", "ffff"}},
        {"IL moves only the columns inside the margins", Op::insert, 2, 1, {0, 5, 1, 2}, 1,
         {"aaaa", "b  b", "cbbc", "dccd", "edde", "feef"}},
    };
    for (const LinesCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(6, 6);
        tt.setRows({"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"});
        tt.margins(c.region.top, c.region.bottom, c.region.left, c.region.right);
        tt.at(c.x, c.y);
        tt.s().cursor.pending_wrap = true;
        if (c.op == Op::insert)
            tt.t.insertLines(c.n);
        else
            tt.t.deleteLines(c.n);
        EXPECT_EQ(st::active(tt.s()), c.expected);
        EXPECT_EQ(tt.s().cursor.x, c.moves_cursor ? c.region.left : c.x);
        EXPECT_EQ(tt.s().cursor.y, c.y);
        EXPECT_EQ(tt.s().cursor.pending_wrap, !c.moves_cursor);
        EXPECT_TRUE(tt.sound());
    }
}

TEST(TerminalLines, WideCharactersCutAtTheMarginsAreEmptied) {
    struct Case {
        const char *name;
        Op op;
        ScrollingRegion region;
        Rows expected;
    };
    // Row 1 holds a wide character in columns 2 and 3.
    const Case cases[] = {
        {"left margin on its right half", Op::remove, {0, 5, 3, 4}, {"xxx dx", "ab   e", "", "", "", ""}},
        {"right margin on its left half", Op::remove, {0, 5, 0, 2}, {"ab xxx", "    de", "", "", "", ""}},
        {"left margin on its right half, inserting", Op::insert, {0, 5, 3, 4}, {"xxx  x", "ab xxe", "    d", "", "", ""}},
    };
    // In the first case the wide character's right half is at the left margin, so both halves are
    // emptied and row 1 reads "ab  de". Columns 3 and 4, a blank and d, then move up into row 0,
    // giving "xxx dx", and blanks from row 2 take their place: "ab   e".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(6, 6);
        tt.setRows({"xxxxxx", "ab中de"});
        tt.margins(c.region.top, c.region.bottom, c.region.left, c.region.right);
        tt.at(c.region.left, 0);
        if (c.op == Op::insert)
            tt.t.insertLines(1);
        else
            tt.t.deleteLines(1);
        EXPECT_EQ(st::active(tt.s()), c.expected);
        EXPECT_TRUE(tt.sound());
    }
}

// A row that ends in a spacer head loses it when it moves away from the row its wide
// character went to, and the soft wrap between them ends.
TEST(TerminalLines, MovedRowsDropTheirSpacerHeadAndWrap) {
    TestTerminal tt(6, 4);
    tt.setRows({"top", "abcde", "中x"});
    // The wrap is put together by hand: a spacer head in the last column, the wrap flag on its row
    // and the continuation flag on the next.
    tt.cell(5, 1).setWide(page::Wide::spacer_head);
    tt.row(1).setWrap(true);
    tt.row(2).setWrapContinuation(true);
    tt.at(0, 0);
    tt.t.deleteLines(1);
    EXPECT_EQ(st::active(tt.s()), (Rows{"abcde", "中x", "", ""}));
    // Both rows moved up by one and are still neighbours, yet neither the spacer head nor the wrap
    // flags may survive the move.
    EXPECT_EQ(tt.cell(5, 0).wide(), page::Wide::narrow);
    EXPECT_FALSE(tt.row(0).wrap());
    EXPECT_FALSE(tt.row(1).wrapContinuation());
    EXPECT_TRUE(tt.sound());
}

// Full-width shifts inside one page take the rows by index; the same shift across a page
// boundary walks them. Both must leave the same rows: text, graphemes, styles, links, wide
// cells and wrap flags.
TEST(TerminalLines, OnePageShiftMatchesTheWalkAcrossPages) {
    struct Case {
        Op op;
        // dy is the cursor's row counted from the top of the region, height the number of rows in
        // it: a dy of 11 with a height of 12 is the bottom row.
        std::uint16_t n, dy, height;
    };
    const Case cases[] = {{Op::insert, 1, 0, 12}, {Op::insert, 3, 2, 12}, {Op::insert, 1, 11, 12},
                          {Op::remove, 1, 0, 12}, {Op::remove, 2, 4, 12}, {Op::remove, 20, 1, 12}};
    // 215 columns give pages of 215 rows: rows 230-241 lie in the second page, 209-220 across
    // the boundary.
    constexpr std::uint16_t one_page = 230, across = 209;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.op == Op::insert ? "IL " : "DL ") << c.n << " at +" << c.dy);
        TestTerminal tt(215, 300);
        screen::Screen &s = tt.s();
        // Without a second page the two windows would take the same path and the comparison would
        // prove nothing.
        ASSERT_NE(s.page_list.first, s.page_list.last);
        for (const std::uint16_t top : {one_page, across}) {
            for (std::uint16_t k = 0; k < c.height; ++k) {
                // Styles, links and wrap flags repeat every 3, 4 and 5 rows, so the rows carry
                // different mixes: row 3 has a style and a continuation, row 9 a style and a link.
                s.cursor.style = k % 3 == 0 ? fg(static_cast<std::uint8_t>(k + 1)) : style::Style{};
                ASSERT_TRUE(s.manualStyleUpdate().has_value());
                if (k % 4 == 1) {
                    ASSERT_TRUE(s.startHyperlink("https://example.com/" + std::to_string(k), std::nullopt));
                }
                // The run of x grows by 7 a row, from 0 to 77, so the second wide character sits
                // at another column in each row.
                st::setRow(s, top + k, "row " + std::to_string(k) + " e\u0301 中" + std::string(k * 7 % 200, 'x') + "中");
                s.endHyperlink();
                if (k % 5 == 2) tt.row(top + k).setWrap(true);
                if (k % 5 == 3) tt.row(top + k).setWrapContinuation(true);
            }
        }
        s.cursor.style = {};
        ASSERT_TRUE(s.manualStyleUpdate().has_value());
        for (const std::uint16_t top : {one_page, across}) {
            tt.margins(top, static_cast<std::uint16_t>(top + c.height - 1), 0, 214);
            tt.at(3, static_cast<std::uint16_t>(top + c.dy));
            if (c.op == Op::insert)
                tt.t.insertLines(c.n);
            else
                tt.t.deleteLines(c.n);
            EXPECT_EQ(s.cursor.y, top + c.dy);
            EXPECT_EQ(s.cursor.x, 0);
        }
        for (std::uint16_t k = 0; k < c.height; ++k) {
            SCOPED_TRACE(k);
            // The windows are compared with each other, not with fixed text: what the path by
            // index leaves at 230 + k must equal what the walk leaves at 209 + k.
            EXPECT_EQ(st::row(s, one_page + k), st::row(s, across + k));
            EXPECT_EQ(tt.row(one_page + k).wrap(), tt.row(across + k).wrap());
            EXPECT_EQ(tt.row(one_page + k).wrapContinuation(), tt.row(across + k).wrapContinuation());
            EXPECT_EQ(tt.row(one_page + k).dirty(), tt.row(across + k).dirty());
            // Besides the two ends of the row, column 4 holds the row number and 9 a half of the
            // first wide character.
            for (const std::uint16_t x : {0, 4, 9, 214}) {
                EXPECT_EQ(tt.cell(x, one_page + k).hyperlink(), tt.cell(x, across + k).hyperlink()) << x;
                // Only whether a style is set is compared; the test does not ask for equal ids in
                // the two windows.
                EXPECT_EQ(tt.cell(x, one_page + k).styleId() != style::default_id,
                          tt.cell(x, across + k).styleId() != style::default_id)
                    << x;
                EXPECT_EQ(tt.cell(x, one_page + k).wide(), tt.cell(x, across + k).wide()) << x;
            }
        }
        EXPECT_TRUE(tt.sound());
    }
}

TEST(TerminalLines, FullWidthRowsKeepTheirContentAcrossPages) {
    // 215 columns give pages of 215 rows, so these 300 rows span two pages.
    TestTerminal tt(215, 300);
    screen::Screen &s = tt.s();
    ASSERT_NE(s.page_list.first, s.page_list.last);
    s.cursor.style = fg(6);
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    ASSERT_TRUE(s.startHyperlink("https://example.com/x", std::string_view("id1")).has_value());
    for (std::uint32_t y = 218; y < 226; ++y) st::setRow(s, y, "row " + std::to_string(y) + " e\u0301");
    s.endHyperlink();
    s.cursor.style = {};
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    st::setRow(s, 205, "stays");
    tt.row(218).setWrap(true);
    tt.row(219).setWrapContinuation(true);
    const std::uint64_t serials[2] = {s.page_list.first->serial, s.page_list.last->serial};

    tt.at(9, 210);
    // Rows 218-225 move to 210-217: the first five land in the first page, the other three stay in
    // the second, which begins at row 215.
    tt.t.deleteLines(8);

    for (std::uint32_t y = 210; y < 218; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(st::row(s, y), "row " + std::to_string(y + 8) + " e\u0301");
        EXPECT_NE(tt.cell(0, y).styleId(), style::default_id);
        EXPECT_TRUE(tt.cell(0, y).hyperlink());
        // Rows 218 and 219 were joined by a soft wrap; they are now 210 and 211 and the wrap is
        // gone.
        EXPECT_FALSE(tt.row(y).wrap());
        EXPECT_FALSE(tt.row(y).wrapContinuation());
    }
    EXPECT_EQ(st::row(s, 205), "stays");
    EXPECT_EQ(st::row(s, 218), "");
    EXPECT_NE(s.page_list.first->serial, serials[0]);
    EXPECT_NE(s.page_list.last->serial, serials[1]);
    EXPECT_EQ(s.cursor.x, 0);
    EXPECT_EQ(s.cursor.y, 210);
    EXPECT_TRUE(tt.sound());

    // And back down again.
    tt.t.insertLines(8);
    // The cursor is still on row 210, so inserting eight lines there sends the text back to
    // 218-225.
    for (std::uint32_t y = 218; y < 226; ++y) EXPECT_EQ(st::row(s, y), "row " + std::to_string(y) + " e\u0301") << y;
    EXPECT_EQ(st::row(s, 210), "");
    EXPECT_TRUE(tt.sound());
}

// Without memory for the walk's tracked pin the edit still completes, row by row from the
// active area, after the error line.
TEST(TerminalLines, WorkWithoutMemoryForATrackedPin) {
    struct Case {
        Op op;
        const char *line;
        Rows expected;
    };
    for (const Case &c : {Case{Op::remove, "terminal: deleteLines trackPin error err=error.OutOfMemory",
                               {"aaaa", "cccc", "dddd", "eeee", "ffff", ""}},
                          Case{Op::insert, "terminal: insertLines trackPin error err=error.OutOfMemory",
                               {"aaaa", "", "bbbb", "cccc", "dddd", "eeee"}}}) {
        // Lives outside the inner block, so the count of live blocks is taken after the terminal
        // is gone.
        FailingAllocator alloc;
        {
            TestTerminal tt(terminalOptions(6, 6, alloc.allocator()), alloc.allocator());
            tt.setRows({"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"});
            tt.at(0, 1);
            // Comes after the set-up, so the terminal itself is built with memory; from here on
            // requests fail until failAt is called again.
            alloc.failAt(0, true);
            // Use up the pins the page list has in store.
            std::vector<screen::Pin *> hoard;
            screen::PageList &pl = tt.s().page_list;
            // Stored pins are given out without new memory, so the loop takes them until trackPin
            // fails; after that the edit's own request must fail too.
            for (;;) {
                auto pin = pl.trackPin(*pl.pin(point::Point::active(0, 0)));
                if (!pin) break;
                hoard.push_back(*pin);
            }
            LogCapture log;
            if (c.op == Op::insert)
                tt.t.insertLines(1);
            else
                tt.t.deleteLines(1);
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
            EXPECT_EQ(st::active(tt.s()), c.expected);
            EXPECT_TRUE(tt.sound());
            alloc.failAt(FailingAllocator::never);
            for (screen::Pin *pin : hoard) pl.untrackPin(pin);
        }
        EXPECT_EQ(alloc.liveBlocks(), 0u);
    }
}

// --- erase in line ---

struct LineEraseCase {
    const char *name;
    EraseLineMode mode;
    std::string row;
    std::uint16_t x;
    std::string expected;
};

TEST(TerminalEraseLine, Modes) {
    // The cursor's own cell is erased in both directions: left at column 3 clears 0 to 3, right
    // clears 3 to 9. A wide character touched on one half goes as a whole, so with it in columns 2
    // and 3, right from 3 leaves "ab" and left to 2 clears 0 to 3.
    const LineEraseCase cases[] = {
        {"right", EraseLineMode::right, "abcdefghij", 3, "abc"},
        {"left", EraseLineMode::left, "abcdefghij", 3, "    efghij"},
        {"complete", EraseLineMode::complete, "abcdefghij", 3, ""},
        {"right from a wide right half", EraseLineMode::right, "ab中def", 3, "ab"},
        {"left to a wide left half", EraseLineMode::left, "ab中def", 2, "    def"},
        {"left to a wide right half", EraseLineMode::left, "ab中def", 3, "    def"},
        {"right from column 0", EraseLineMode::right, "abcdefghij", 0, ""},
    };
    for (const LineEraseCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(10, 2);
        tt.setRows({c.row});
        tt.at(c.x, 0);
        tt.s().cursor.pending_wrap = true;
        tt.t.eraseLine(c.mode, false);
        EXPECT_EQ(st::row(tt.s(), 0), c.expected);
        EXPECT_FALSE(tt.s().cursor.pending_wrap);
        EXPECT_TRUE(tt.row(0).dirty());
        EXPECT_TRUE(tt.sound());
    }
}

TEST(TerminalEraseLine, ProtectedCellsAreSparedWhenAskedOrInIsoMode) {
    struct Case {
        screen::ProtectedMode mode;
        bool selective;
        std::string expected;
    };
    // Protected cells stay if the erase is selective or the screen is in iso mode; dec mode alone
    // does not spare them, and a selective erase does so even with the mode off.
    for (const Case &c : {Case{screen::ProtectedMode::off, true, "  cd"}, Case{screen::ProtectedMode::iso, false, "  cd"},
                          Case{screen::ProtectedMode::dec, false, ""}, Case{screen::ProtectedMode::dec, true, "  cd"}}) {
        TestTerminal tt(10, 2);
        tt.setRows({"ab"});
        // The flag is taken by the cells written while it is set, so only c and d in columns 2 and
        // 3 are protected.
        tt.s().cursor.protected_ = true;
        st::setRow(tt.s(), 0, "cd", 2);
        tt.s().cursor.protected_ = false;
        st::setRow(tt.s(), 0, "efgh", 4);
        tt.s().protected_mode = c.mode;
        tt.at(0, 0);
        tt.t.eraseLine(EraseLineMode::complete, c.selective);
        EXPECT_EQ(st::row(tt.s(), 0), c.expected) << static_cast<int>(c.mode) << c.selective;
        EXPECT_TRUE(tt.sound());
    }
}

TEST(TerminalEraseLine, UnnamedModesAreLoggedAndIgnored) {
    struct Case {
        EraseLineMode mode;
        const char *line;
    };
    // A value with a name is logged by name, one without, such as 3, by number.
    for (const Case &c : {Case{EraseLineMode::right_unless_pending_wrap,
                               "terminal: unimplemented erase line mode: right_unless_pending_wrap"},
                          Case{static_cast<EraseLineMode>(3), "terminal: unimplemented erase line mode: 3"}}) {
        TestTerminal tt(10, 2);
        tt.setRows({"abc"});
        tt.s().cursor.pending_wrap = true;
        LogCapture log;
        tt.t.eraseLine(c.mode, false);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(st::row(tt.s(), 0), "abc");
        // The pending wrap stays set here, while the modes that are carried out clear it.
        EXPECT_TRUE(tt.s().cursor.pending_wrap);
    }
}

TEST(TerminalEraseLine, SoftWrapsAndWideCharactersAcrossRows) {
    // Row 0 wraps into row 1 through a spacer head: its wide character did not fit there.
    auto wrapped = [](TestTerminal &tt) {
        tt.setRows({"abcdefghi", "中xy", "next"});
        // Nine narrow characters leave a single cell in the ten-column row, too little for the
        // wide one, so column 9 is the spacer head and the wide character starts row 1.
        tt.cell(9, 0).setWide(page::Wide::spacer_head);
        tt.row(0).setWrap(true);
        tt.row(1).setWrapContinuation(true);
        tt.row(1).setWrap(true);
        tt.row(2).setWrapContinuation(true);
    };
    {
        SCOPED_TRACE("left keeps the wrap to the next row, the spacer head above goes");
        TestTerminal tt(10, 3);
        wrapped(tt);
        // Column 1 is the right half of the wide character: erasing it removes the reason for the
        // spacer head in the row above, while the end of row 1 and its wrap are untouched.
        tt.at(1, 1);
        tt.t.eraseLine(EraseLineMode::left, false);
        EXPECT_EQ(st::row(tt.s(), 1), "  xy");
        EXPECT_EQ(tt.cell(9, 0).wide(), page::Wide::narrow);
        EXPECT_TRUE(tt.row(1).wrap());
        EXPECT_TRUE(tt.row(2).wrapContinuation());
        EXPECT_TRUE(tt.sound());
    }
    {
        SCOPED_TRACE("right ends the wrap to the next row");
        TestTerminal tt(10, 3);
        wrapped(tt);
        // Erasing from column 5 to the end takes in the spacer head, and with the end of the row
        // gone the wrap is cleared on both rows.
        tt.at(5, 0);
        tt.t.eraseLine(EraseLineMode::right, false);
        EXPECT_EQ(st::row(tt.s(), 0), "abcde");
        EXPECT_EQ(tt.cell(9, 0).wide(), page::Wide::narrow);
        EXPECT_FALSE(tt.row(0).wrap());
        EXPECT_FALSE(tt.row(1).wrapContinuation());
        EXPECT_TRUE(tt.sound());
    }
    {
        SCOPED_TRACE("a protected wide character that stays keeps its spacer head");
        TestTerminal tt(10, 3);
        // Set before the rows are written, so their text is protected and the selective erase
        // finds nothing to remove in row 1.
        tt.s().cursor.protected_ = true;
        wrapped(tt);
        tt.at(4, 1);
        tt.t.eraseLine(EraseLineMode::complete, true);
        EXPECT_EQ(tt.cell(9, 0).wide(), page::Wide::spacer_head);
        EXPECT_EQ(st::row(tt.s(), 1), "中xy");
    }
}

// --- erase in display ---

TEST(TerminalEraseDisplay, BelowAndAbove) {
    struct Case {
        EraseDisplayMode mode;
        bool selective;
        Rows expected;
    };
    // The cursor's cell at row 2, column 2 belongs to both ranges: below leaves "cc", above leaves
    // "   c". A selective erase also leaves the protected P in row 4 or row 0 but clears the
    // letters beside it.
    const Case cases[] = {
        {EraseDisplayMode::below, false, {"Paaa", "bbbb", "cc", "", "", ""}},
        {EraseDisplayMode::above, false, {"", "", "   c", "dddd", "Peee", "ffff"}},
        {EraseDisplayMode::below, true, {"Paaa", "bbbb", "cc", "", "P", ""}},
        {EraseDisplayMode::above, true, {"P", "", "   c", "dddd", "Peee", "ffff"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " selective " << c.selective);
        TestTerminal tt(6, 6);
        tt.setRows({"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"});
        // Protected cells at the start of rows 0 and 4.
        tt.s().cursor.protected_ = true;
        tt.setRows({"P"}, 0);
        tt.setRows({"P"}, 4);
        tt.s().cursor.protected_ = false;
        tt.at(2, 2);
        tt.s().cursor.pending_wrap = true;
        tt.t.eraseDisplay(c.mode, c.selective);
        EXPECT_EQ(st::active(tt.s()), c.expected);
        EXPECT_FALSE(tt.s().cursor.pending_wrap);
        EXPECT_TRUE(tt.sound());
    }
}

// ED 2: the rows of a shell that has just drawn its prompt go into the scrollback before the
// screen is cleared; anything else is only cleared.
TEST(TerminalEraseDisplay, CompletePushesAPromptIntoTheScrollback) {
    struct Case {
        const char *name;
        bool alternate;
        int prompt_row; // -1: none
        Rows history;
    };
    // The push happens when the prompt is on the lowest row with text or on the empty row under
    // it. A prompt in row 1 with text below it in row 2 is only cleared. Blank rows are not
    // pushed: a prompt in the empty row 3 still gives three history rows.
    const Case cases[] = {
        {"prompt as the lowest row with text", false, 2, {"out 0", "out 1", "$ ls"}},
        {"empty prompt row below the text", false, 3, {"out 0", "out 1", "$ ls"}},
        {"text below the prompt", false, 1, {}},
        {"no prompt at all", false, -1, {}},
        {"the alternate screen never pushes", true, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(10, 6);
        if (c.alternate) {
            ASSERT_TRUE(tt.t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer, true).has_value());
        }
        tt.setRows({"out 0", "out 1", "$ ls"});
        if (c.prompt_row >= 0) tt.row(c.prompt_row).setSemanticPrompt(page::SemanticPrompt::prompt);
        tt.at(4, 2);
        // Cleared so that redraw_all can only come from the erase.
        tt.t.flags.dirty = {};
        tt.t.eraseDisplay(EraseDisplayMode::complete, false);
        EXPECT_EQ(tt.text(), "");
        EXPECT_EQ(st::history(tt.s()), c.history);
        EXPECT_TRUE(tt.t.flags.dirty.redraw_all);
        EXPECT_FALSE(tt.s().cursor.pending_wrap);
        EXPECT_TRUE(tt.sound());
    }
}

TEST(TerminalEraseDisplay, CompleteAfterAPushKeepsTheCursorOnItsRow) {
    TestTerminal tt(10, 6);
    tt.setRows({"out", "$ "});
    tt.row(1).setSemanticPrompt(page::SemanticPrompt::prompt);
    tt.at(3, 4); // below the pushed rows: it moves up with its row
    tt.s().cursor.style = fg(2);
    ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());
    // One erase must raise this by one, even though it both pushes rows and clears.
    const auto images = tt.s().images.image_generation;
    tt.t.eraseDisplay(EraseDisplayMode::complete, false);
    EXPECT_EQ(st::history(tt.s()), (Rows{"out", "$"}));
    EXPECT_EQ(tt.s().cursor.x, 3);
    // Two rows were pushed, so row 4 becomes row 2.
    EXPECT_EQ(tt.s().cursor.y, 2);
    EXPECT_EQ(tt.s().cursor.style, fg(2));
    EXPECT_EQ(tt.s().images.image_generation, images + 1);
    EXPECT_TRUE(tt.sound());
}

TEST(TerminalEraseDisplay, ScrollbackAndScrollComplete) {
    TestTerminal tt(10, 4);
    // Six scrolls leave six rows in the history and "old 3" to "old 5" in rows 0 to 2 of the
    // screen.
    for (int i = 0; i < 6; ++i) {
        tt.setRows({"old " + std::to_string(i)}, 3);
        tt.at(0, 3);
        ASSERT_TRUE(tt.s().cursorScrollAbove().has_value());
    }
    // The trailing blanks cover the last characters of "old 3" and "old 4", which are longer than
    // the new words.
    tt.setRows({"one  ", "two  "});
    ASSERT_EQ(st::history(tt.s()).size(), 6u);

    tt.at(2, 1);
    auto images = tt.s().images.image_generation;
    tt.t.eraseDisplay(EraseDisplayMode::scrollback, false);
    EXPECT_TRUE(st::history(tt.s()).empty());
    EXPECT_EQ(tt.text(), "one\ntwo\nold 5");
    EXPECT_EQ(tt.s().cursor.x, 2);
    EXPECT_EQ(tt.s().cursor.y, 1);
    EXPECT_EQ(tt.s().images.image_generation, images + 1);
    EXPECT_TRUE(tt.sound());

    images = tt.s().images.image_generation;
    tt.s().cursor.pending_wrap = true;
    tt.t.eraseDisplay(EraseDisplayMode::scroll_complete, false);
    // The three rows with text are pushed; the blank fourth is not.
    EXPECT_EQ(st::history(tt.s()), (Rows{"one", "two", "old 5"}));
    EXPECT_EQ(tt.text(), "");
    EXPECT_FALSE(tt.s().cursor.pending_wrap);
    EXPECT_EQ(tt.s().images.image_generation, images + 1);
    EXPECT_TRUE(tt.sound());
}

// When the scrollback cannot grow, ED 22 says so and clears like ED 2; ED 2 passes over a
// failed push silently.
TEST(TerminalEraseDisplay, FailedPushStillClears) {
    struct Case {
        EraseDisplayMode mode;
        std::vector<std::string> log;
    };
    for (const Case &c : {Case{EraseDisplayMode::scroll_complete,
                               {"terminal: scroll clear failed, doing a normal clear err=error.OutOfMemory"}},
                          Case{EraseDisplayMode::complete, {}}}) {
        FailingAllocator alloc;
        {
            // As many rows as one page holds: the page is full, so pushing needs a new one.
            const std::uint16_t rows = screen::PageList::rowsPerPage(215);
            TestTerminal tt(terminalOptions(215, rows, alloc.allocator()), alloc.allocator());
            ASSERT_EQ(tt.s().page_list.first, tt.s().page_list.last);
            const std::uint16_t last = static_cast<std::uint16_t>(rows - 1);
            // The prompt must be on the lowest row with text, or ED 2 would not try to push at
            // all.
            tt.setRows({"prompt $"}, last);
            tt.row(last).setSemanticPrompt(page::SemanticPrompt::prompt);
            tt.at(9, last);
            LogCapture log;
            // Set after the terminal is filled, so the first request to fail is one made by the
            // erase.
            alloc.failAt(0, true);
            tt.t.eraseDisplay(c.mode, false);
            // Shows that a push was tried; for ED 2 there is no log line to tell.
            EXPECT_TRUE(alloc.failed());
            EXPECT_EQ(log.lines(), c.log);
            EXPECT_EQ(tt.text(), "");
            EXPECT_TRUE(tt.t.flags.dirty.redraw_all);
            EXPECT_TRUE(tt.sound());
            alloc.failAt(FailingAllocator::never);
        }
        // Checked once the terminal is gone: the failed push must leave no block behind.
        EXPECT_EQ(alloc.liveBlocks(), 0u);
    }
}

} // namespace
} // namespace vesk::test
