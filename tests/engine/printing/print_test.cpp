/*
 * Exercises how a terminal turns codepoints into screen cells: widths and clusters, wide
 * characters at edges, wrapping, insert mode, character sets, cell attributes and failing
 * allocations. Tests build a small TestTerminal, set modes, margins or pen state, feed text
 * through printText, print or printSlice, then read back row text, widths and cursor. In a widths
 * string, n is a narrow cell, W and t are the halves of a wide one, h is the spacer head left
 * where a wide character did not fit, and a dot is an empty cell. State has to be set before
 * printing, because it acts on cells as they are written. Many tests finish with sound(), so
 * correct text over inconsistent page data still fails.
 */
#include <gtest/gtest.h>

#include "print_fixture.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using modes::Mode;
using page::Wide;
using screen::Charset;
using screen::CharsetSlot;
using screen::Screen;

// --- widths and clusters ---

struct WidthCase {
    // Shown through SCOPED_TRACE, so a failure says which table entry it came from.
    const char *name;
    const char *text;
    // Value given to the grapheme_clustering mode before printing. Several texts appear with both
    // values, since the mode decides how codepoints are split into cells.
    bool clustering;
    const char *row;    // the row as text
    const char *widths; // the first cells, as widths() writes them
    std::uint16_t x;    // the cursor afterwards
};

TEST(PrintWidths, TableOfCharacters) {
    // Three regional indicators show the pairing: the first two share one wide cell and the third
    // takes another by itself, so the widths are WtWt and the cursor ends at 4. The family of
    // three emoji takes 2 columns as one cluster; with clustering off each emoji takes 2, which
    // makes 6, and the joiners attach to the cell before them without using a column.
    const WidthCase cases[] = {
        {"ascii", "A", true, "A", "n.", 1},
        {"latin1", "\u00e9", true, "\u00e9", "n.", 1},
        {"cjk", "\u4e2d", true, "\u4e2d", "Wt.", 2},
        {"fullwidth", "\uff21", true, "\uff21", "Wt.", 2},
        {"emoji presentation", "\U0001F600", true, "\U0001F600", "Wt.", 2},
        {"combining mark", "e\u0301", true, "e\u0301", "n.", 1},
        {"combining mark, clustering off", "e\u0301", false, "e\u0301", "n.", 1},
        {"VS16 widens", "\u2764\uFE0F", true, "\u2764\uFE0F", "Wt.", 2},
        {"VS16 without clustering stays narrow", "\u2764\uFE0F", false, "\u2764\uFE0F", "n.", 1},
        {"VS15 narrows again", "\u2764\uFE0F\uFE0E", true, "\u2764\uFE0F\uFE0E", "n.", 1},
        {"VS16 after a letter is dropped", "a\uFE0F", true, "a", "n.", 1},
        {"VS16 after a letter, clustering off", "a\uFE0F", false, "a", "n.", 1},
        {"regional indicators pair up", "\U0001F1E6\U0001F1E7\U0001F1E8", true, "\U0001F1E6\U0001F1E7\U0001F1E8",
         "WtWt.", 4},
        {"hangul jamo", "\u1100\u1161\u11A8", true, "\u1100\u1161\u11A8", "Wt.", 2},
        {"hangul jamo, clustering off", "\u1100\u1161\u11A8", false, "\u1100\u1161\u11A8", "Wt.", 2},
        {"ZWJ family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", true,
         "\U0001F468\u200D\U0001F469\u200D\U0001F467", "Wt.", 2},
        {"ZWJ family, clustering off", "\U0001F468\u200D\U0001F469\u200D\U0001F467", false,
         "\U0001F468\u200D\U0001F469\u200D\U0001F467", "WtWtWt.", 6},
        {"skin tone joins", "\U0001F44D\U0001F3FD", true, "\U0001F44D\U0001F3FD", "Wt.", 2},
        {"skin tone, clustering off", "\U0001F44D\U0001F3FD", false, "\U0001F44D\U0001F3FD", "WtWt.", 4},
        {"conjunct widens", "\u0915\u094D\u0937", true, "\u0915\u094D\u0937", "Wt.", 2},
        {"conjunct, clustering off", "\u0915\u094D\u0937", false, "\u0915\u094D\u0937", "nn.", 2},
        {"zero-width space is dropped with clustering", "a\u200B", true, "a", "n.", 1},
        {"zero-width space joins without", "a\u200B", false, "a\u200B", "n.", 1},
        {"graphics placeholder", "\U0010EEEE", true, "\U0010EEEE", "n.", 1},
        {"codepoints below 0x10 print as cells", "\x07", true, "\x07", "n.", 1},
    };
    for (const WidthCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Twenty columns keep even the longest entry, 6 columns, far from the edge, so wrapping
        // plays no part in this table.
        TestTerminal tt(20, 3);
        tt.t.modes.set(Mode::grapheme_clustering, c.clustering);
        printText(tt.t, c.text);
        EXPECT_EQ(st::row(tt.s(), 0), c.row);
        // The length of the expected string decides how many cells are read. "Wt." reads three, so
        // its final dot also proves that the cell after the text was left empty.
        EXPECT_EQ(widths(tt, 0, static_cast<std::uint16_t>(std::string_view(c.widths).size())), c.widths);
        EXPECT_EQ(tt.s().cursor.x, c.x);
        EXPECT_TRUE(tt.sound());
    }
}

TEST(PrintWidths, PlaceholderMarksItsRow) {
    TestTerminal tt(20, 3);
    printText(tt.t, "a");
    // The flag belongs to the row and must stay clear for ordinary text; checking it before and
    // after shows that the placeholder itself sets it.
    EXPECT_FALSE(tt.row(0).placeholder());
    printText(tt.t, "\U0010EEEE");
    EXPECT_TRUE(tt.row(0).placeholder());
}

TEST(PrintWidths, ValuesBeyondUnicodePrintTheReplacementCharacter) {
    TestTerminal tt(20, 3);
    // The highest Unicode codepoint is 0x10FFFF. The low 16 bits of this value are those of the
    // letter A, so cutting it down instead of replacing it would show up in the row.
    ASSERT_TRUE(tt.t.print(0x110041).has_value());
    // The letter after the bad value shows that printSlice carries on with the rest of the slice.
    const std::uint32_t cps[] = {0xFFFFFFFF, 'a'};
    ASSERT_TRUE(tt.t.printSlice(cps).has_value());
    EXPECT_EQ(st::row(tt.s(), 0), "\uFFFD\uFFFDa");
}

TEST(PrintWidths, ZeroWidthWithNothingBeforeItLogsOnlyWithoutClustering) {
    for (bool clustering : {false, true}) {
        SCOPED_TRACE(clustering);
        TestTerminal tt(20, 3);
        tt.t.modes.set(Mode::grapheme_clustering, clustering);
        // Capturing begins once the terminal is set up, so the exact comparison below concerns
        // what printing logs.
        LogCapture log;
        printText(tt.t, "\u0301");
        // The mark is dropped in both modes, leaving an empty row and a cursor at 0; the message
        // is the only difference.
        const std::vector<std::string> expected =
            clustering ? std::vector<std::string>{}
                       : std::vector<std::string>{"terminal: zero-width character with no prior character, ignoring"};
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(st::row(tt.s(), 0), "");
        EXPECT_EQ(tt.s().cursor.x, 0);
    }
}

TEST(PrintWidths, ZeroWidthAfterTheLastColumnJoinsTheCellJustPrinted) {
    // The pending wrap leaves the cursor on the cell it printed, auto-wrap on or off.
    for (bool auto_wrap : {true, false}) {
        for (bool clustering : {false, true}) {
            SCOPED_TRACE(testing::Message() << "auto-wrap " << auto_wrap << " clustering " << clustering);
            TestTerminal tt(4, 2);
            tt.t.modes.set(Mode::auto_wrap, auto_wrap);
            tt.t.modes.set(Mode::grapheme_clustering, clustering);
            // The letter e lands in column 3, the last, and the cursor stays there with a wrap
            // pending. The accent therefore has to join the cell under the cursor; looking one
            // cell to the left, as for a cursor that has moved on, would put it on c.
            printText(tt.t, "abce\u0301");
            EXPECT_EQ(st::row(tt.s(), 0), "abce\u0301");
            EXPECT_EQ(st::row(tt.s(), 1), "");
        }
    }
}

TEST(PrintWidths, ClusterWidenedInTheLastColumnMovesToTheNextRow) {
    TestTerminal tt(4, 2);
    tt.t.modes.set(Mode::grapheme_clustering, true);
    // The heart is first printed narrow in column 3. The selector then makes it two columns wide,
    // which no longer fits, so the whole cluster moves to row 1 and column 3 becomes a spacer
    // head.
    printText(tt.t, "abc\u2764\uFE0F");
    EXPECT_EQ(st::row(tt.s(), 0), "abc");
    EXPECT_EQ(widths(tt, 0, 4), "nnnh");
    EXPECT_TRUE(tt.row(0).wrap());
    EXPECT_EQ(st::row(tt.s(), 1), "\u2764\uFE0F");
    EXPECT_EQ(widths(tt, 1, 3), "Wt.");
    EXPECT_EQ(tt.s().cursor.x, 2);
    EXPECT_TRUE(tt.sound());

    // Without auto-wrap the selector that would widen it is dropped.
    TestTerminal off(4, 2);
    off.t.modes.set(Mode::grapheme_clustering, true);
    off.t.modes.set(Mode::auto_wrap, false);
    printText(off.t, "abc\u2764\uFE0F");
    EXPECT_EQ(st::row(off.s(), 0), "abc\u2764");
    EXPECT_EQ(widths(off, 0, 4), "nnnn");
}

TEST(PrintWidths, OneColumnRegionNeverHoldsAWideCell) {
    TestTerminal one(1, 3);
    one.t.modes.set(Mode::grapheme_clustering, true);
    printText(one.t, "\u4e2d");
    // No row of a one-column screen can hold both halves, so wrapping would not help. The cell is
    // left empty and the cursor pends as after any other print in the last column.
    EXPECT_EQ(widths(one, 0, 1), ".");
    EXPECT_TRUE(one.s().cursor.pending_wrap);

    // A cluster that would widen in a one-column region stays narrow.
    TestTerminal tt(10, 3);
    tt.t.modes.set(Mode::grapheme_clustering, true);
    // The arguments are top, bottom, left and right: the region covers rows 0 to 2 but only column
    // 3. The cursor is then placed inside it.
    tt.margins(0, 2, 3, 3);
    tt.at(3, 0);
    printText(tt.t, "\u0915\u094D\u0937");
    // The three leading spaces stand for the empty cells left of the region. All three codepoints
    // stay together in one narrow cell, although the same sequence takes Wt in the widths table,
    // where there is room.
    EXPECT_EQ(st::row(tt.s(), 0), "   \u0915\u094D\u0937");
    EXPECT_EQ(widths(tt, 0, 5), "...n.");
    EXPECT_TRUE(tt.sound());
}

// --- wide characters at the edge, overwriting halves ---

TEST(PrintWide, LastColumnLeavesASpacerHeadWithAutoWrap) {
    TestTerminal tt(10, 3);
    // Nine letters fill columns 0 to 8, which leaves one column for a character that needs two.
    // Column 9 gets the spacer head, the character starts row 1 and the cursor ends at 2.
    printText(tt.t, "abcdefghi\u4e2d");
    EXPECT_EQ(widths(tt, 0, 10), "nnnnnnnnnh");
    // The two flags belong together: the upper row says that it runs on, the lower one that it
    // continues. Setting just one would leave the pair of rows in disagreement about the soft
    // wrap.
    EXPECT_TRUE(tt.row(0).wrap());
    EXPECT_TRUE(tt.row(1).wrapContinuation());
    EXPECT_EQ(st::row(tt.s(), 1), "\u4e2d");
    EXPECT_EQ(tt.s().cursor.y, 1);
    EXPECT_EQ(tt.s().cursor.x, 2);
    EXPECT_TRUE(tt.sound());
}

TEST(PrintWide, LastColumnDropsItWithoutAutoWrap) {
    TestTerminal tt(10, 3);
    tt.t.modes.set(Mode::auto_wrap, false);
    printText(tt.t, "abcdefghi\u4e2d");
    EXPECT_EQ(st::row(tt.s(), 0), "abcdefghi");
    EXPECT_EQ(widths(tt, 0, 10), "nnnnnnnnn.");
    EXPECT_EQ(tt.s().cursor.x, 9);
    // The character is remembered even though no cell received it.
    EXPECT_EQ(tt.t.previous_char, 0x4e2du);
    EXPECT_EQ(st::row(tt.s(), 1), "");
}

TEST(PrintWide, OneColumnRegionLeavesAnEmptyNarrowCell) {
    TestTerminal tt(10, 3);
    tt.margins(0, 2, 3, 3);
    tt.at(3, 0);
    printText(tt.t, "\u4e2d");
    // The region is one column wide, so the next row would offer no more room. The character uses
    // up column 3 as an empty narrow cell, without a spacer head, and sets the pending wrap.
    EXPECT_EQ(widths(tt, 0, 5), ".....");
    EXPECT_EQ(tt.s().cursor.x, 3);
    EXPECT_TRUE(tt.s().cursor.pending_wrap);
}

TEST(PrintWide, OverwritingOneHalfEmptiesTheOther) {
    struct Case {
        std::uint16_t x;
        const char *widths;
        const char *row;
    };
    // The wide character covers columns 0 and 1. Writing at 1 replaces its right half, so column 0
    // must be emptied and the row reads as a space and an a; writing at 0 empties column 1
    // instead. A half left behind would be a wide cell without its partner.
    for (const Case &c : {Case{1, ".n.", " a"}, Case{0, "n..", "a"}}) {
        SCOPED_TRACE(c.x);
        TestTerminal tt(10, 3);
        // With a styled pen, the half that gets emptied carries a style as well as its width.
        tt.s().cursor.style = fg(2);
        ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());
        printText(tt.t, "\u4e2d");
        tt.at(c.x, 0);
        printText(tt.t, "a");
        EXPECT_EQ(widths(tt, 0, 3), c.widths);
        EXPECT_EQ(st::row(tt.s(), 0), c.row);
        EXPECT_TRUE(tt.sound());
    }
}

TEST(PrintWide, OverwritingAWrappedWideCharacter) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        TestTerminal tt(10, 3);
        printText(tt.t, "abcdefghi\u4e2d");
        // Column 0 of row 1 holds the character that the spacer head at the end of row 0 stands
        // for. A narrow letter written here must also turn that head into an empty cell, so a
        // print in one row can change the row above.
        tt.at(0, 1);
        printText(tt.t, wide ? "\U0001F600" : "a");
        // A wide character in its place still continues the row above.
        EXPECT_EQ(widths(tt, 0, 10), wide ? "nnnnnnnnnh" : "nnnnnnnnn.");
        EXPECT_EQ(widths(tt, 1, 3), wide ? "Wt." : "n..");
        EXPECT_TRUE(tt.sound());
    }
}

TEST(PrintWide, WideOverTheLeftHalfOfAnotherKeepsBothWhole) {
    TestTerminal tt(10, 3);
    printText(tt.t, "a\u4e2d");
    tt.at(0, 0);
    // The old character sits in columns 1 and 2. The new one covers 0 and 1, taking the old left
    // half, so the old right half in column 2 has to be emptied as well: Wt followed by two dots.
    printText(tt.t, "\u65e5");
    EXPECT_EQ(widths(tt, 0, 4), "Wt..");
    EXPECT_EQ(st::row(tt.s(), 0), "\u65e5");
    EXPECT_TRUE(tt.sound());
}

// --- wrapping ---

TEST(PrintWrap, LastColumnPendsAndTheNextLetterWraps) {
    struct Case {
        const char *name;
        std::uint16_t right; // right margin
        bool wrap_flag;      // the first row ends soft-wrapped
    };
    for (const Case &c : {Case{"screen edge", 9, true}, Case{"right margin", 4, false}}) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(10, 3);
        tt.margins(0, 2, 0, c.right);
        // One letter for each column from 0 to the right margin: 10 for margin 9, 5 for margin 4.
        const std::string line(c.right + 1, 'x');
        printText(tt.t, line);
        // Filling the last column does not move the cursor to the next row; it only marks the wrap
        // as pending. The next printed letter carries it out, which is why row and position are
        // checked before y is printed.
        EXPECT_TRUE(tt.s().cursor.pending_wrap);
        EXPECT_EQ(tt.s().cursor.x, c.right);
        EXPECT_EQ(tt.s().cursor.y, 0);
        printText(tt.t, "y");
        EXPECT_EQ(st::row(tt.s(), 0), line);
        EXPECT_EQ(st::row(tt.s(), 1), "y");
        // Both cases move y to the next row, but only a wrap at the screen edge links the rows. A
        // wrap at margin 4 on a 10-column screen leaves both flags clear.
        EXPECT_EQ(tt.row(0).wrap(), c.wrap_flag);
        EXPECT_EQ(tt.row(1).wrapContinuation(), c.wrap_flag);
        EXPECT_EQ(tt.s().cursor.x, 1);
    }
}

TEST(PrintWrap, WrapGoesToTheLeftMargin) {
    TestTerminal tt(10, 3);
    tt.margins(0, 2, 2, 9);
    tt.at(2, 0);
    // Columns 2 to 9 hold eight letters, a to h. The remaining i and j start again at column 2,
    // not at column 0.
    printText(tt.t, "abcdefghij");
    EXPECT_EQ(st::row(tt.s(), 0), "  abcdefgh");
    EXPECT_EQ(st::row(tt.s(), 1), "  ij");
}

TEST(PrintWrap, WithoutAutoWrapTheLastColumnIsOverwritten) {
    TestTerminal tt(10, 3);
    tt.t.modes.set(Mode::auto_wrap, false);
    // Letters a to i fill columns 0 to 8. Then j, k and l are each written to column 9 in turn, so
    // only l remains there.
    printText(tt.t, "abcdefghijkl");
    EXPECT_EQ(st::row(tt.s(), 0), "abcdefghil");
    EXPECT_EQ(st::row(tt.s(), 1), "");
    EXPECT_EQ(tt.s().cursor.x, 9);
    EXPECT_FALSE(tt.row(0).wrap());
}

TEST(PrintWrap, AtTheBottomScrollsIntoHistory) {
    TestTerminal tt(4, 2);
    // Ten letters need three rows of four columns and the screen has two, so the last wrap pushes
    // abcd into history.
    printText(tt.t, "abcdefghij");
    EXPECT_EQ(st::history(tt.s()), std::vector<std::string>{"abcd"});
    EXPECT_EQ(st::active(tt.s()), (std::vector<std::string>{"efgh", "ij"}));
    EXPECT_TRUE(tt.sound());
}

TEST(PrintWrap, PromptContinuesOnTheNextRow) {
    TestTerminal tt(4, 3);
    tt.s().cursor.semantic_content = page::SemanticContent::prompt;
    printText(tt.t, "abcdef");
    // The letters e and f wrap to row 1 while the cursor is still in a prompt. The new row is
    // marked as a continuation, so it is not taken for the start of another prompt.
    EXPECT_EQ(tt.row(1).semanticPrompt(), page::SemanticPrompt::prompt_continuation);
    EXPECT_EQ(tt.s().cursor.semantic_content, page::SemanticContent::prompt);
    EXPECT_EQ(tt.cell(1, 1).semanticContent(), page::SemanticContent::prompt);

    // Input that ends with its line stays input across a soft wrap.
    TestTerminal input(4, 3);
    input.s().cursor.semantic_content = page::SemanticContent::input;
    // With this flag set, index() ends the input and returns the content to output. The automatic
    // wrap must not do so, because the typed line goes on.
    input.s().cursor.semantic_clear_eol = true;
    printText(input.t, "abcdef");
    EXPECT_EQ(input.s().cursor.semantic_content, page::SemanticContent::input);
    EXPECT_TRUE(input.s().cursor.semantic_clear_eol);
    EXPECT_EQ(input.cell(1, 1).semanticContent(), page::SemanticContent::input);
}

// --- insert mode ---

TEST(PrintInsert, ShiftsWideCharactersRight) {
    struct Case {
        const char *name;
        const char *before;
        std::uint16_t x;
        const char *text;
        const char *after;
        const char *widths;
    };
    // Two entries split a wide character. Shifting the one in columns 8 and 9 right by one would
    // leave half of it outside, so it is emptied and column 9 ends blank. With the cursor on the
    // right half in column 2, X separates the halves: the left one at 1 and the shifted right one
    // at 3 are both emptied, and b moves to 4, giving n.n.n.
    const Case cases[] = {
        {"narrow before wide", "ab\u4e2dcd", 0, "X", "Xab\u4e2dcd", "nnnWtnn..."},
        {"wide before wide", "ab\u4e2dcd", 0, "\u65e5", "\u65e5ab\u4e2dcd", "WtnnWtnn.."},
        {"wide pushed over the edge is emptied", "abcdefgh\u4e2d", 0, "X", "Xabcdefgh", "nnnnnnnnn."},
        {"two before the edge inserts", "abcdefghij", 8, "X", "abcdefghXi", "nnnnnnnnnn"},
        {"last column inserts nothing", "abcdefghij", 9, "X", "abcdefghiX", "nnnnnnnnnn"},
        {"inside a wide character", "a\u4e2db", 2, "X", "a X b", "n.n.n....."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(10, 3);
        tt.setRows({c.before});
        // The mode goes on after the row is filled, so only the print under test inserts.
        tt.t.modes.set(Mode::insert_replace, true);
        tt.at(c.x, 0);
        printText(tt.t, c.text);
        EXPECT_EQ(st::row(tt.s(), 0), c.after);
        EXPECT_EQ(widths(tt, 0, 10), c.widths);
        EXPECT_TRUE(tt.sound());
    }
}

// --- character sets ---

TEST(PrintCharsets, DesignationsAndShifts) {
    struct Case {
        const char *name;
        Charset g0, g1, g2;
        CharsetSlot gl;
        std::optional<CharsetSlot> single_shift;
        // Both ways of printing must map characters and use up a single shift in the same manner,
        // so entries are spread over the two.
        bool slice; // through printSlice instead of print
        const char *text;
        const char *row;
    };
    // A single shift covers one character: with G2 holding dec_special, qq gives a line and then a
    // plain q taken from GL. A character that the set does not map still uses it up, so the q
    // after a wide character stays a q.
    const Case cases[] = {
        {"dec special in GL", Charset::dec_special, Charset::utf8, Charset::utf8, CharsetSlot::G0, {}, false, "lqkx_`~",
         "\u250c\u2500\u2510\u2502_\u25c6\u00b7"},
        {"dec special through printSlice", Charset::dec_special, Charset::utf8, Charset::utf8, CharsetSlot::G0, {},
         true, "lqqk mjtu", "\u250c\u2500\u2500\u2510 \u2514\u2518\u251c\u2524"},
        {"dec special leaves other codepoints", Charset::dec_special, Charset::utf8, Charset::utf8, CharsetSlot::G0,
         {}, true, "A\u00e9\u4e2dq", "A\u00e9\u4e2d\u2500"},
        {"british maps only #", Charset::british, Charset::utf8, Charset::utf8, CharsetSlot::G0, {}, false, "#$a",
         "\u00a3$a"},
        {"ascii maps nothing", Charset::ascii, Charset::utf8, Charset::utf8, CharsetSlot::G0, {}, true, "#q", "#q"},
        {"locking shift to G1", Charset::utf8, Charset::dec_special, Charset::utf8, CharsetSlot::G1, {}, true, "aq",
         "\u2592\u2500"},
        {"single shift applies once", Charset::utf8, Charset::utf8, Charset::dec_special, CharsetSlot::G0,
         CharsetSlot::G2, false, "qq", "\u2500q"},
        {"single shift through printSlice", Charset::utf8, Charset::utf8, Charset::dec_special, CharsetSlot::G0,
         CharsetSlot::G2, true, "qq", "\u2500q"},
        {"single shift consumed by a wide character", Charset::utf8, Charset::utf8, Charset::dec_special,
         CharsetSlot::G0, CharsetSlot::G2, false, "\u4e2dq", "\u4e2dq"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(20, 2);
        // A reference into the screen, not a copy, so the last check sees whether printing cleared
        // the shift.
        auto &cs = tt.s().charsets;
        cs.sets = {c.g0, c.g1, c.g2, Charset::utf8};
        cs.gl = c.gl;
        cs.single_shift = c.single_shift;
        if (c.slice) {
            ASSERT_TRUE(tt.t.printSlice(codepoints(c.text)).has_value());
        } else {
            printText(tt.t, c.text);
        }
        EXPECT_EQ(st::row(tt.s(), 0), c.row);
        EXPECT_FALSE(cs.single_shift.has_value());
    }
}

TEST(PrintCharsets, PreviousCharIsTheCodepointBeforeMapping) {
    for (bool slice : {false, true}) {
        TestTerminal tt(20, 2);
        tt.s().charsets.sets[0] = Charset::dec_special;
        if (slice) {
            ASSERT_TRUE(tt.t.printSlice(codepoints("aq")).has_value());
        } else {
            printText(tt.t, "aq");
        }
        // The row shows a line for q, but the value kept is the one received. Keeping the mapped
        // one would give 0x2500 here.
        EXPECT_EQ(tt.t.previous_char, std::optional<std::uint32_t>('q'));
    }
}

// --- the cell's pen ---

TEST(PrintPen, CellsTakeStyleProtectionContentAndLink) {
    TestTerminal tt(10, 2);
    Screen &s = tt.s();
    s.cursor.style = fg(3);
    // Follows the change to cursor.style so that cursor.style_id, which the cells are compared
    // with below, matches the new style.
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    s.cursor.protected_ = true;
    s.cursor.semantic_content = page::SemanticContent::input;
    ASSERT_TRUE(s.startHyperlink("https://example.com", std::nullopt).has_value());
    printText(tt.t, "a\u4e2d");
    // Column 0 is the narrow letter, 1 and 2 are the halves of the wide one. The right half must
    // carry the same style, protection, content and link as the left.
    for (std::uint16_t x = 0; x < 3; ++x) {
        SCOPED_TRACE(x);
        const page::Cell &c = tt.cell(x, 0);
        EXPECT_EQ(c.styleId(), s.cursor.style_id);
        EXPECT_TRUE(c.isProtected());
        EXPECT_EQ(c.semanticContent(), page::SemanticContent::input);
        EXPECT_EQ(s.cursor.pin->node->page().lookupHyperlink(c), std::optional(s.cursor.hyperlink_id));
    }
    EXPECT_TRUE(tt.row(0).styled());
    EXPECT_TRUE(tt.row(0).hyperlink());
    EXPECT_TRUE(tt.sound());

    // Overwritten without a pen, the cells give their style and link back.
    s.endHyperlink();
    s.cursor.style = {};
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    tt.at(0, 0);
    // Three letters cover exactly the three linked cells. With none left, the row's hyperlink flag
    // has to go down too.
    printText(tt.t, "xyz");
    EXPECT_FALSE(tt.row(0).hyperlink());
    EXPECT_EQ(tt.cell(1, 0).styleId(), style::default_id);
    EXPECT_TRUE(tt.sound());
}

TEST(PrintPen, OverwritingAGraphemeCellFreesItsData) {
    TestTerminal tt(10, 2);
    printText(tt.t, "e\u0301");
    EXPECT_TRUE(tt.row(0).grapheme());
    // The flag was raised by the accent stored with e. Replacing the only such cell in the row
    // must lower it again.
    tt.at(0, 0);
    printText(tt.t, "x");
    EXPECT_FALSE(tt.row(0).grapheme());
    EXPECT_EQ(st::row(tt.s(), 0), "x");
    EXPECT_TRUE(tt.sound());
}

TEST(PrintPen, StatusLineDisplayPrintsNothing) {
    TestTerminal tt(10, 2);
    // Printing is discarded but still reports success, through print and printSlice alike, and
    // does not touch the cursor or previous_char.
    tt.t.status_display = terminal::StatusDisplay::status_line;
    printText(tt.t, "abc");
    ASSERT_TRUE(tt.t.printSlice(codepoints("def")).has_value());
    EXPECT_EQ(st::row(tt.s(), 0), "");
    EXPECT_EQ(tt.s().cursor.x, 0);
    EXPECT_FALSE(tt.t.previous_char.has_value());
}

// --- failures ---

// Every allocation that printing makes (scrollback pages, larger pages for grapheme data)
// failing in turn: the error is returned, the screen stays sound, printing goes on once memory
// is back, and nothing leaks.
TEST(PrintFailures, EveryAllocationFailingLeavesASoundScreen) {
    // Enough rows at the standard page width to fill more than one page.
    std::string text;
    // Each repeat takes 5 columns: one for e with its five marks, one each for a and b, two for
    // the wide character. A 215-column row holds exactly 43 repeats, so 10,000 of them fill about
    // 233 rows.
    for (int i = 0; i < 10'000; ++i) text += "e\u0301\u0302\u0303\u0304\u0305ab\u4e2d";
    const std::vector<std::uint32_t> cps = codepoints(text);
    for (bool slice : {false, true}) {
        SCOPED_TRACE(slice);
        // Returns the allocating calls printing made.
        auto run = [&](std::size_t fail_at) {
            // Declared outside the inner block, so it outlives the terminal and can be asked about
            // live blocks once the terminal has been destroyed.
            FailingAllocator alloc;
            std::size_t calls;
            {
                auto o = terminalOptions(215, 3, alloc.allocator());
                o.max_scrollback_bytes = std::nullopt;
                TestTerminal tt(o, alloc.allocator());
                tt.t.modes.set(Mode::grapheme_clustering, true);
                // Building the terminal allocates as well. Taking the count here and arming the
                // failure afterwards keeps those calls out, so index 0 is the first allocation
                // made by printing.
                const std::size_t before = alloc.calls();
                alloc.failAt(fail_at);
                Result<void> r;
                if (slice) {
                    r = tt.t.printSlice(cps);
                } else {
                    for (std::uint32_t cp : cps)
                        if (r = tt.t.print(cp); !r) break;
                }
                calls = alloc.calls() - before;
                // A failed allocation need not end in an error, so success is accepted too; if an
                // error does come back, it must be OutOfMemory.
                if (!r) {
                    EXPECT_EQ(r.error(), Error::OutOfMemory);
                }
                EXPECT_TRUE(tt.sound());
                // Memory is available again and the same terminal prints once more, which shows
                // that a failure does not leave it unusable.
                alloc.failAt(FailingAllocator::never);
                EXPECT_TRUE(tt.t.printSlice(codepoints("ok\u4e2d")).has_value());
                EXPECT_TRUE(tt.sound());
            }
            EXPECT_EQ(alloc.liveBlocks(), 0u);
            EXPECT_EQ(alloc.mismatchedFrees(), 0u);
            return calls;
        };
        // The first run lets every allocation succeed and counts them; the loop then repeats the
        // printing once for each index from 0 to total - 1.
        const std::size_t total = run(FailingAllocator::never);
        // Guards the test itself: if printing made no allocations, the loop would run zero times
        // and prove nothing.
        EXPECT_GT(total, 1u);
        for (std::size_t i = 0; i < total; ++i) {
            SCOPED_TRACE(i);
            run(i);
        }
    }
}

// A page's hyperlink map fills after a few dozen linked cells; when the page cannot be rebuilt
// larger the cell is printed without its link, with a warning, and printing goes on.
TEST(PrintFailures, LinkThatFindsNoRoomIsDropped) {
    FailingAllocator alloc;
    {
        TestTerminal tt(terminalOptions(200, 3, alloc.allocator()), alloc.allocator());
        ASSERT_TRUE(tt.s().startHyperlink("https://example.com", std::nullopt).has_value());
        // Armed after the link has been started, so that it is printing that meets the failure.
        alloc.failAt(0, true);
        LogCapture log;
        printText(tt.t, std::string(200, 'x'));
        ASSERT_FALSE(log.lines().empty());
        // Looks at the first warning only; how many cells lose their link depends on the room in
        // the map.
        EXPECT_EQ(log.lines().front(),
                  "terminal: error reallocating for more hyperlink space, ignoring hyperlink err=error.OutOfMemory");
        // The first cell is printed while the map still has room, the last after it has run out.
        // All 200 letters must be there either way, since only the link may be given up.
        EXPECT_TRUE(tt.cell(0, 0).hyperlink());
        EXPECT_FALSE(tt.cell(199, 0).hyperlink());
        EXPECT_EQ(st::row(tt.s(), 0), std::string(200, 'x'));
        EXPECT_TRUE(tt.sound());
        alloc.failAt(FailingAllocator::never);
    }
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

} // namespace
} // namespace vesk::test
