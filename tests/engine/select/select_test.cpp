/*
 * Checks how a screen turns a cell position into a selected word, line or command output, and how
 * a mouse drag builds on those selections. The tests lay out small terminals with text, wrap flags
 * and semantic marks, ask for a selection through pins, and compare the answer as text such as
 * "4,0-2,1", where both ends are inclusive. The drag tests keep a gesture and its terminal in one
 * fixture, which fills in the state of a press by hand and then turns each pointer position into a
 * drag event. That state names the screen it belongs to, so a drag is only meaningful after a
 * press on the same screen.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/terminal/terminal_fixture.h"
#include "terminal/selection_codepoints.h"
#include "terminal/selection_gesture.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using page::SemanticContent;
using screen::Screen;
using selection::Selection;
using selection::SelectionGesture;
using Pin = page_list::PageList::Pin;

// These are the characters that end a word, not those that form one. The space is among them and
// the full stop is not, so "foo.bar" counts as a single word.
constexpr std::span<const std::uint32_t> words = selection_codepoints::default_word_boundaries;
constexpr std::span<const std::uint32_t> blanks = selection_codepoints::default_line_whitespace;

// Start and end as "x,y" in the active area, or "none".
std::string where(const Screen &s, const std::optional<Selection> &sel) {
    if (!sel) return "none";
    // Both ends of the selection must lie in the active area, since the looked-up point is used
    // without asking whether there is one.
    auto at = [&](Pin p) {
        const auto pt = s.page_list.pointFromPin(point::Tag::active, p);
        return std::to_string(pt->coord.x) + "," + std::to_string(pt->coord.y);
    };
    return at(sel->start()) + "-" + at(sel->end());
}

// The column comes before the row. The cell must exist in the active area, because the optional
// pin is dereferenced at once.
Pin pinAt(const Screen &s, std::uint16_t x, std::uint32_t y) { return *s.page_list.pin(point::Point::active(x, y)); }

// A soft wrap is recorded on both rows it joins, so row y + 1 must exist. Setting one flag alone
// would leave the two rows disagreeing about whether the line goes on.
void wrap(TestTerminal &tt, std::uint32_t y) {
    tt.row(y).setWrap(true);
    tt.row(y + 1).setWrapContinuation(true);
}

// Rows written with a semantic content each.
void writeAs(TestTerminal &tt, std::uint32_t y, std::uint16_t x, std::string_view text, SemanticContent content) {
    // The written cells take their content from the cursor, so it has to be set before the text.
    // It goes back to output afterwards, because rows written later with plain setRow are meant to
    // count as command output.
    tt.s().cursor.semantic_content = content;
    st::setRow(tt.s(), y, text, x);
    tt.s().cursor.semantic_content = SemanticContent::output;
}

TEST(SelectWord, BoundariesAsATable) {
    struct Case {
        const char *name;
        std::uint16_t cols;
        std::vector<std::string_view> rows;
        std::vector<std::uint32_t> wrapped;
        std::uint16_t x;
        std::uint32_t y;
        const char *expect;
    };
    // In the wrapped case "abcd" fills columns 4 to 7 of row 0 and "efg" columns 0 to 2 of row 1,
    // so the word is 4,0-2,1 from either side of the wrap. In the last case each wide character
    // takes two columns, so column 3 is the second half of the one at 2 and the word ends at 5.
    const Case cases[] = {
        {"a full stop is no boundary", 12, {"echo foo.bar"}, {}, 5, 0, "5,0-11,0"},
        {"a run of boundaries is a word", 12, {"echo foo.bar"}, {}, 4, 0, "4,0-4,0"},
        {"quotes and brackets end a word", 8, {"x=\"(ab)\""}, {}, 4, 0, "4,0-5,0"},
        {"an empty cell selects nothing", 8, {"ab"}, {}, 5, 0, "none"},
        {"a wrapped row continues the word", 8, {"    abcd", "efg hi"}, {0}, 5, 0, "4,0-2,1"},
        {"an unwrapped row ends it", 8, {"    abcd", "efg hi"}, {}, 5, 0, "4,0-7,0"},
        {"backwards across a wrap", 8, {"    abcd", "efg hi"}, {0}, 1, 1, "4,0-2,1"},
        {"the second half of a wide character", 8, {"a \xe4\xb8\xad\xe6\x96\x87 b"}, {}, 3, 0, "2,0-5,0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(c.cols, 3);
        for (std::size_t i = 0; i < c.rows.size(); ++i) st::setRow(tt.s(), static_cast<std::uint32_t>(i), c.rows[i]);
        for (std::uint32_t y : c.wrapped) wrap(tt, y);
        EXPECT_EQ(where(tt.s(), tt.s().selectWord(pinAt(tt.s(), c.x, c.y), words)), c.expect);
    }
}

TEST(SelectWord, ASpacerHeadStandsForTheWideCharacterOnTheNextRow) {
    TestTerminal tt(4, 3);
    tt.setRows({"abc", "\xe4\xb8\xad" "d"});
    // "abc" leaves column 3 free because the wide character does not fit in one cell. The spacer
    // head is placed there by hand, and the wrap flags tie it to the character at 0,1.
    page::Cell head;
    head.setWide(page::Wide::spacer_head);
    tt.cell(3, 0) = head;
    wrap(tt, 0);
    EXPECT_EQ(Screen::selectWordCodepoint(pinAt(tt.s(), 3, 0)), 0x4E2Du);
    EXPECT_EQ(where(tt.s(), tt.s().selectWord(pinAt(tt.s(), 3, 0), words)), "0,0-2,1");
    EXPECT_FALSE(Screen::selectWordCodepoint(pinAt(tt.s(), 3, 1)).has_value());
}

TEST(SelectWord, BetweenTwoPinsFindsTheFirstWordOnTheWay) {
    TestTerminal tt(20, 2);
    tt.setRows({"ab   cd   ef"});
    // The text puts "ab" at 0-1, blanks at 2-4, "cd" at 5-6 and blanks at 7-9, so both pins start
    // on blanks and the first run found is 2-4.
    const Pin blank1 = pinAt(tt.s(), 3, 0), blank2 = pinAt(tt.s(), 8, 0);
    // The blanks are boundary characters, so a walk starting on one selects that run at once.
    EXPECT_EQ(where(tt.s(), tt.s().selectWordBetween(blank1, blank2, words)), "2,0-4,0");
    // Empty cells, unlike written blanks, select nothing and the walk passes over them. The first
    // walk ends on the empty row before reaching "cd". The second goes backwards from column 15
    // and meets "ab".
    TestTerminal empty(20, 3);
    empty.setRows({"ab", "", "cd"});
    EXPECT_EQ(where(empty.s(), empty.s().selectWordBetween(pinAt(empty.s(), 5, 0), pinAt(empty.s(), 1, 1), words)),
              "none");
    EXPECT_EQ(where(empty.s(), empty.s().selectWordBetween(pinAt(empty.s(), 15, 0), pinAt(empty.s(), 0, 0), words)),
              "0,0-1,0");
}

TEST(SelectLine, SoftWrappedLinesTrimmedAndSemanticParts) {
    TestTerminal tt(10, 5);
    tt.setRows({"   first r", "ow, second", " row  "});
    wrap(tt, 0);
    wrap(tt, 1);
    Screen &s = tt.s();
    // The three rows form one line. Trimming drops three blanks at the front and two behind "row",
    // whereas without a whitespace set the selection covers all ten columns of each row.
    EXPECT_EQ(where(s, s.selectLine({pinAt(s, 4, 1), blanks, false})), "3,0-3,2");
    EXPECT_EQ(where(s, s.selectLine({pinAt(s, 4, 1), std::nullopt, false})), "0,0-9,2");
    EXPECT_EQ(where(s, s.selectLine({pinAt(s, 1, 3), blanks, false})), "none"); // blank row

    TestTerminal p(12, 3);
    writeAs(p, 0, 0, "$ ", SemanticContent::prompt);
    writeAs(p, 0, 2, "ls -l", SemanticContent::input);
    // With the semantic flag set, prompt and input are separate parts although they share a row.
    // The prompt's own trailing blank is trimmed, which leaves only the "$" at column 0.
    EXPECT_EQ(where(p.s(), p.s().selectLine({pinAt(p.s(), 3, 0), blanks, true})), "2,0-6,0");
    EXPECT_EQ(where(p.s(), p.s().selectLine({pinAt(p.s(), 0, 0), blanks, true})), "0,0-0,0");

    TestTerminal end(4, 2);
    end.setRows({"abcd", "efgh"});
    wrap(end, 0);
    // Row 1 is the last row, so wrap() cannot be used for it. Its flag promises a continuation
    // that does not exist, so the line has no end and nothing is selected.
    end.row(1).setWrap(true);
    EXPECT_EQ(where(end.s(), end.s().selectLine({pinAt(end.s(), 1, 0), blanks, false})), "none");
}

TEST(SelectOutput, BetweenPromptsAndWithoutMarks) {
    TestTerminal tt(20, 6);
    writeAs(tt, 0, 0, "$ ", SemanticContent::prompt);
    writeAs(tt, 0, 2, "make", SemanticContent::input);
    // The row mark is set in addition to the content of the cells. The output in rows 1 and 2 lies
    // between this mark and the one on row 3.
    tt.row(0).setSemanticPrompt(page::SemanticPrompt::prompt);
    st::setRow(tt.s(), 1, "building");
    st::setRow(tt.s(), 2, "done");
    writeAs(tt, 3, 0, "$ ", SemanticContent::prompt);
    tt.row(3).setSemanticPrompt(page::SemanticPrompt::prompt);
    Screen &s = tt.s();
    EXPECT_EQ(where(s, s.selectOutput(pinAt(s, 3, 1))), "0,1-3,2");
    EXPECT_EQ(where(s, s.selectOutput(pinAt(s, 3, 0))), "none"); // the typed command

    // Output above the first prompt runs from the screen's first cell.
    TestTerminal first(20, 4);
    st::setRow(first.s(), 0, "motd");
    writeAs(first, 2, 0, "$ ", SemanticContent::prompt);
    first.row(2).setSemanticPrompt(page::SemanticPrompt::prompt);
    EXPECT_EQ(where(first.s(), first.s().selectOutput(pinAt(first.s(), 1, 0))), "0,0-3,0");

    TestTerminal plain(20, 3);
    plain.setRows({"no marks here"});
    EXPECT_EQ(where(plain.s(), plain.s().selectOutput(pinAt(plain.s(), 1, 0))), "none");
}

// --- the drag ---

struct Gesture {
    TestTerminal tt{80, 4};
    SelectionGesture g;
    Pin *anchor = nullptr;

    // Sets the gesture up as if a press had just happened. The pixel x should fall inside column
    // col for the cell width in use, as 12 does in column 1 at 10 pixels, since the drag compares
    // both. The key and generation tie the press to the primary screen.
    void press(std::uint16_t col, double x, SelectionGesture::Mode mode = SelectionGesture::Mode::cell,
               std::uint32_t row = 0) {
        anchor = *tt.s().page_list.trackPin(pinAt(tt.s(), col, row));
        g.click_count = 1;
        g.mode = mode;
        g.anchor = anchor;
        g.press_x = x;
        g.screen_key = 0;
        g.screen_generation = tt.t.screens.generation(screen::ScreenSet::Key::primary);
    }
    // The columns and height match the fixture's 80 by 4 cells at 10 pixels. Tests that want
    // another cell width set it before calling this.
    std::string drag(std::uint16_t col, double x, double y = 10, std::uint32_t row = 0, bool rect = false) {
        SelectionGesture::Drag e;
        e.pin = pinAt(tt.s(), col, row);
        e.x = x;
        e.y = y;
        e.word_boundaries = words;
        e.columns = 80;
        e.cell_width = cell_width;
        e.height = 40;
        e.rectangle = rect;
        return where(tt.s(), g.drag(tt.t, e));
    }
    std::uint32_t cell_width = 10;
};

TEST(SelectionDrag, CellModeThresholds) {
    struct Case {
        std::uint16_t press_col;
        double press_x;
        std::uint16_t col;
        double x;
        const char *expect;
    };
    // Going forward, the anchor's cell counts if the press is left of a limit inside the cell, and
    // the pointer's cell if the pointer has reached it. Going backward the two are mirrored. Here
    // offset 5 is out and offset 7 is in. A press at 12 dragged to 51 keeps column 1 but not
    // column 5, giving 1-4.
    const Case cases[] = {
        {1, 12, 1, 17, "1,0-1,0"}, // anchor and pointer cell both in
        {1, 12, 1, 14, "none"},    // the pointer's cell is out and it is the start
        {1, 18, 2, 25, "none"},    // both out: the end falls back onto the anchor
        {1, 18, 2, 27, "2,0-2,0"},
        {1, 18, 0, 3, "1,0-0,0"},  // backward: both in
        {1, 12, 5, 51, "1,0-4,0"}, // forward: pointer's cell out
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.press_x) + " to " + std::to_string(c.x));
        Gesture gs;
        gs.press(c.press_col, c.press_x);
        EXPECT_EQ(gs.drag(c.col, c.x), c.expect);
    }
}

TEST(SelectionDrag, ThresholdRoundsAndAutoscrollFollowsThePointer) {
    // 7-pixel cells: t = 4. A press at offset 3 includes the anchor, at offset 4 it does not.
    for (auto [press, expect] : {std::pair<double, const char *>{3, "0,0-1,0"}, {4, "1,0-1,0"}}) {
        Gesture gs;
        gs.cell_width = 7;
        gs.press(0, press);
        EXPECT_EQ(gs.drag(1, 7 + 4), expect) << press;
    }
    // The height is 40, so a pointer at 40 is already past the bottom edge and one at 0.5 counts
    // as the top. Coming back to 20 must clear the direction again.
    Gesture gs;
    gs.press(1, 12);
    gs.drag(3, 35, 0.5);
    EXPECT_EQ(gs.g.autoscroll, SelectionGesture::Autoscroll::up);
    gs.drag(3, 35, 40);
    EXPECT_EQ(gs.g.autoscroll, SelectionGesture::Autoscroll::down);
    gs.drag(3, 35, 20);
    EXPECT_EQ(gs.g.autoscroll, SelectionGesture::Autoscroll::none);
    EXPECT_TRUE(gs.g.moved);
}

TEST(SelectionDrag, NoneAfterTheScreenChangedOrWithoutAPress) {
    Gesture gs;
    gs.press(1, 12);
    gs.g.click_count = 0;
    EXPECT_EQ(gs.drag(3, 35), "none");
    // The click count is restored so that only the change of screen can explain the second empty
    // result.
    gs.g.click_count = 1;
    ASSERT_TRUE(gs.tt.t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer, true).has_value());
    SelectionGesture::Drag e;
    e.pin = pinAt(gs.tt.s(), 3, 0);
    e.columns = 80;
    e.cell_width = 10;
    EXPECT_FALSE(gs.g.drag(gs.tt.t, e).has_value());
}

TEST(SelectionDrag, WordLineAndOutputModesSpanBothEnds) {
    Gesture gs;
    gs.tt.setRows({"one two three four"});
    gs.press(5, 55, SelectionGesture::Mode::word);
    // Each drag is worked out afresh from the anchor's word "two" at 4-6. Forward to "four" ends
    // at 17, and backward to "one" starts at 0 but still keeps all of "two".
    EXPECT_EQ(gs.drag(15, 155), "4,0-17,0");
    EXPECT_EQ(gs.drag(1, 15), "0,0-6,0");

    Gesture lines;
    lines.tt.setRows({"  alpha", "beta  ", "gamma"});
    lines.press(3, 35, SelectionGesture::Mode::line, 0);
    EXPECT_EQ(lines.drag(1, 15, 10, 2), "2,0-4,2");
    EXPECT_EQ(lines.drag(1, 15, 10, 1), "2,0-3,1");

    Gesture out;
    out.tt.setRows({"", "result", "more"});
    writeAs(out.tt, 0, 0, "$ ", SemanticContent::prompt);
    out.tt.row(0).setSemanticPrompt(page::SemanticPrompt::prompt);
    out.press(2, 25, SelectionGesture::Mode::output, 1);
    EXPECT_EQ(out.drag(2, 25, 10, 2), "0,1-3,2");
    EXPECT_EQ(out.drag(1, 15, 10, 0), "0,1-3,2"); // the pointer on the prompt: the anchor's output
}

} // namespace
} // namespace vesk::test
