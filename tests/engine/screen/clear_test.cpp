/*
 * Checks the ways in which parts of a screen are blanked: runs of cells, ranges of rows, the edges
 * of an edit beside wide characters, and a prompt about to be redrawn. Blanking a cell also means
 * giving up its style reference, grapheme and link in the page, and a row's flags have to match
 * the cells that are left. The tests therefore often clear a part first and the remainder
 * afterwards, and look at counts and flags after both steps. Wide characters and prompt rows are
 * set up by hand on top of plain written text.
 */
#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using screen::Screen;

page::Page &cursorPage(Screen &s) { return s.cursor.pin->node->page(); }

TEST(ClearCells, WholeAndPartialRowsReleaseStylesAndKeepFlagsTruthful) {
    TestScreen t(10, 3);
    Screen &s = t.screen;
    write(s, 0, 0, "ab", Pen{fgStyle(1)});
    write(s, 5, 0, "c", Pen{fgStyle(2)});
    page::Page &page = cursorPage(s);
    // The ids are read now because the cells lose them when they are cleared, and the counts are
    // looked up by id afterwards.
    const auto id_ab = activeCell(s, 0, 0).styleId();
    const auto id_c = activeCell(s, 5, 0).styleId();
    // Without this the cursor could still hold the style of the last write, and the style count of
    // 0 at the end would not be reached.
    s.cursor.style = {};
    ASSERT_TRUE(s.manualStyleUpdate().has_value()); // the pen holds no reference now
    ASSERT_EQ(styleRefs(page, id_ab), 2);

    // Half the row: the styled cell left keeps the flag.
    page::Row &row = activeRow(s, 0);
    // Covers columns 0 to 3, which takes both cells of "ab" and two blanks. The "c" in column 5 is
    // outside the run and is what keeps the styled flag true.
    s.clearCells(page, row, &activeCell(s, 0, 0), 4);
    EXPECT_EQ(styleRefs(page, id_ab), 0);
    EXPECT_TRUE(row.styled());
    EXPECT_TRUE(screenIsValid(s));

    // The whole row clears the flag.
    s.clearCells(page, row, &activeCell(s, 0, 0), 10);
    EXPECT_EQ(styleRefs(page, id_c), 0);
    EXPECT_FALSE(row.styled());
    // Both ids have lost their last reference, so the set must count no style at all.
    EXPECT_EQ(page.styles.count(), 0u);
    EXPECT_TRUE(screenIsValid(s));
}

TEST(ClearCells, TheBlankCellCarriesTheCursorBackground) {
    // The blank is compared as a whole cell, so a leftover character or style id would fail the
    // case. A foreground colour leaves no trace in a blank, while a background is stored in the
    // cell itself.
    struct Case {
        const char *name;
        style::Style pen;
        page::Cell blank;
    } cases[] = {
        {"default style", {}, page::Cell{}},
        {"foreground only", fgStyle(4), page::Cell{}},
        {"palette background", paletteBg(1), page::Cell::withBgPalette(1)},
        {"rgb background",
         [] {
             style::Style st;
             st.bg_color = style::Color::fromRgb({1, 2, 3});
             return st;
         }(),
         page::Cell::withBgRgb({1, 2, 3})},
    };
    for (const auto &c : cases) {
        TestScreen t(10, 2);
        Screen &s = t.screen;
        write(s, 0, 0, "hello");
        // The pen changes after "hello" is written, so the background can reach the row through
        // clearCells alone.
        s.cursor.style = c.pen;
        ASSERT_TRUE(s.manualStyleUpdate().has_value());
        // Clears columns 1 to 3, the "ell" of "hello". The letters on either side show that the
        // run neither starts early nor ends late.
        s.clearCells(cursorPage(s), activeRow(s, 0), &activeCell(s, 1, 0), 3);
        for (std::uint16_t x = 1; x < 4; ++x) EXPECT_EQ(activeCell(s, x, 0), c.blank) << c.name << " x=" << x;
        EXPECT_EQ(activeCell(s, 0, 0).codepoint(), 'h') << c.name;
        EXPECT_EQ(activeCell(s, 4, 0).codepoint(), 'o') << c.name;
        EXPECT_TRUE(screenIsValid(s)) << c.name;
    }
}

TEST(ClearCells, GraphemesAndLinksGoWithTheirCells) {
    TestScreen t(10, 2);
    Screen &s = t.screen;
    write(s, 0, 0, "ab", Pen{{}, "https://x.test"});
    // appendGrapheme is given the cursor's cell, so the cursor first returns to the "a" in column
    // 0.
    s.cursorAbsolute(0, 0);
    ASSERT_TRUE(s.appendGrapheme(s.cursor.cell, 0x301).has_value());
    // The cursor counts as a user of the link while it is active. Ending it leaves the two cells
    // as the sole holders, so the entry can go once they are cleared.
    s.endHyperlink();
    page::Page &page = cursorPage(s);
    EXPECT_EQ(page.hyperlink_set.count(), 1u);
    // Only column 0 had a grapheme, so that flag falls with this cell, while the link flag has to
    // wait for column 1.
    s.clearCells(page, activeRow(s, 0), &activeCell(s, 0, 0), 1);
    EXPECT_FALSE(activeCell(s, 0, 0).hasGrapheme());
    EXPECT_TRUE(activeRow(s, 0).hyperlink()); // column 1 is still linked
    EXPECT_FALSE(activeRow(s, 0).grapheme());
    EXPECT_TRUE(screenIsValid(s));
    s.clearCells(page, activeRow(s, 0), &activeCell(s, 0, 0), 10);
    EXPECT_FALSE(activeRow(s, 0).hyperlink());
    // The last linked cell is gone, and the shared entry with it.
    EXPECT_EQ(page.hyperlink_set.count(), 0u);
    EXPECT_TRUE(screenIsValid(s));
}

TEST(ClearRows, ProtectedCellsSurviveAndTheRowKeepsItsFlags) {
    TestScreen t(10, 3);
    Screen &s = t.screen;
    write(s, 0, 0, "0123456789");
    write(s, 0, 1, "abcdefghij", Pen{fgStyle(5)});
    // The digits equal their column numbers, so the text left after the clear shows which columns
    // survived: three blanks, then 3 and 4.
    activeCell(s, 3, 0).setProtected(true);
    activeCell(s, 4, 0).setProtected(true);
    // Set by hand as a witness: a clear that respects protection must leave it, and one that
    // resets the whole row must drop it.
    activeRow(s, 0).setWrap(true);

    s.clearRows(point::Point::active(0, 0), point::Point::active(0, 0), true);
    EXPECT_EQ(trimRight(rowText(s, activePin(s, 0, 0))), "   34");
    EXPECT_TRUE(activeRow(s, 0).wrap());
    EXPECT_TRUE(activeRow(s, 0).dirty());

    // Without protection the rows become blank rows, flags and all; without a bottom-right
    // the clear runs to the end of the region.
    s.clearRows(point::Point::active(0, 0), std::nullopt, false);
    EXPECT_EQ(activeText(s), (std::vector<std::string>{"", "", ""}));
    EXPECT_FALSE(activeRow(s, 0).wrap());
    EXPECT_FALSE(activeRow(s, 1).styled());
    EXPECT_TRUE(screenIsValid(s));
}

TEST(SplitCellBoundary, WideCharactersAreNeverCutInHalf) {
    struct Case {
        const char *name;
        std::uint16_t x;
        bool cleared_pair; // columns 4 and 5 hold a wide character
    } cases[] = {{"boundary inside the wide character", 5, true},
                 {"boundary before it", 4, false},
                 {"boundary after it", 6, false}};
    for (const auto &c : cases) {
        TestScreen t(10, 2);
        Screen &s = t.screen;
        write(s, 0, 0, "abcdXYgh");
        activeCell(s, 4, 0).setWide(page::Wide::wide);
        // The "Y" is wiped before the cell is marked as a tail, because the second half of a wide
        // character holds no character of its own.
        activeCell(s, 5, 0) = page::Cell{};
        activeCell(s, 5, 0).setWide(page::Wide::spacer_tail);
        // splitCellBoundary is given just a column; the row is the cursor's.
        s.cursorAbsolute(0, 0);
        s.splitCellBoundary(c.x);
        // Both halves must be zero to count as cleared, so blanking one of them is not enough for
        // the first case.
        EXPECT_EQ(activeCell(s, 4, 0).raw == 0 && activeCell(s, 5, 0).raw == 0, c.cleared_pair) << c.name;
        EXPECT_EQ(activeCell(s, 3, 0).codepoint(), 'd') << c.name;
    }
}

TEST(SplitCellBoundary, ContinuedWideCharacterTakesTheSpacerHeadAbove) {
    TestScreen t(10, 2);
    Screen &s = t.screen;
    write(s, 0, 0, "abcdefghi");
    // The text fills columns 0 to 8. Column 9 is the filler left where a wide character did not
    // fit and moved to the start of the next row.
    activeCell(s, 9, 0).setWide(page::Wide::spacer_head);
    activeRow(s, 0).setWrap(true);
    write(s, 0, 1, "Wxyz");
    activeCell(s, 0, 1).setWide(page::Wide::wide);
    activeCell(s, 1, 1) = page::Cell{};
    activeCell(s, 1, 1).setWide(page::Wide::spacer_tail);
    activeRow(s, 1).setWrapContinuation(true);
    // Resets the mark left by the writes, so that the later check can be met by splitCellBoundary
    // alone, which must mark a row other than the cursor's.
    activeRow(s, 0).setDirty(false);

    s.cursorAbsolute(0, 1);
    s.splitCellBoundary(0);
    EXPECT_EQ(activeCell(s, 9, 0).raw, 0u);
    EXPECT_TRUE(activeRow(s, 0).dirty());
    EXPECT_EQ(activeCell(s, 0, 1).wide(), page::Wide::wide); // x = 0 cuts nothing on this row

    // At the right edge a spacer head of a wrapped row goes.
    activeCell(s, 9, 1).setWide(page::Wide::spacer_head);
    activeRow(s, 1).setWrap(true);
    // x = 10 equals the number of columns, so the boundary lies behind the last cell, column 9.
    s.splitCellBoundary(10);
    EXPECT_EQ(activeCell(s, 9, 1).raw, 0u);
}

TEST(ClearPromptForRedraw, ByModeAndSemanticContent) {
    auto setup = [](Screen &s) {
        write(s, 0, 0, "output");
        write(s, 0, 1, "$ cmd");
        write(s, 0, 2, "> more");
        activeRow(s, 1).setSemanticPrompt(page::SemanticPrompt::prompt);
        activeRow(s, 2).setSemanticPrompt(page::SemanticPrompt::prompt_continuation);
        // The cursor stands on the continuation row. Clearing the whole prompt thus has to reach
        // up to row 1, where the prompt starts, and clearing the last line must not.
        s.cursorAbsolute(3, 2);
    };
    // Mode and content decide together: an output cursor clears nothing even in full mode, and a
    // prompt cursor clears nothing in mode none. Row 0 is ordinary output and survives in each
    // case.
    struct Case {
        const char *name;
        screen::Screen::PromptRedraw mode;
        page::SemanticContent content;
        std::vector<std::string> after;
    } cases[] = {
        {"output cursor", screen::Screen::PromptRedraw::full, page::SemanticContent::output,
         {"output", "$ cmd", "> more", ""}},
        {"mode none", screen::Screen::PromptRedraw::none, page::SemanticContent::prompt,
         {"output", "$ cmd", "> more", ""}},
        {"cursor line", screen::Screen::PromptRedraw::last, page::SemanticContent::input,
         {"output", "$ cmd", "", ""}},
        {"whole prompt", screen::Screen::PromptRedraw::full, page::SemanticContent::prompt, {"output", "", "", ""}},
    };
    for (const auto &c : cases) {
        TestScreen t(10, 4);
        Screen &s = t.screen;
        setup(s);
        s.cursor.semantic_content = c.content;
        s.clearPromptForRedraw(c.mode);
        EXPECT_EQ(activeText(s), c.after) << c.name;
        EXPECT_EQ(activeRow(s, 1).semanticPrompt(), page::SemanticPrompt::prompt) << c.name; // flags stay
        EXPECT_TRUE(screenIsValid(s)) << c.name;
    }
}

} // namespace
} // namespace vesk::test
