/*
 * Feeds semantic prompt commands to a terminal and checks what they leave behind: the cursor
 * position, the mark on its row, the content kind given to cells printed later, and settings read
 * from the option text. Commands are built by cmd() and handed to semanticPrompt(), whose changes
 * to the cursor then steer printText. Order matters within a test, because each command acts on
 * the state left by the one before, and options stay in force until a later command replaces them.
 */
#include <gtest/gtest.h>

#include "print_fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using modes::Mode;
using osc::parsers::semantic_prompt::Command;
using osc::parsers::semantic_prompt::Kind;
using osc::parsers::semantic_prompt::PromptKind;
using C = page::SemanticContent;
using P = page::SemanticPrompt;

// Takes the kind first so that the options can be left out, while Command itself is filled with
// the options first.
Command cmd(Kind kind, std::string_view options = {}) { return Command{options, kind}; }

TEST(SemanticPrompt, MarksAndFreshLines) {
    struct Case {
        const char *name;
        std::uint16_t x, y; // cursor before
        // Run in this order from the starting cursor; the expectations describe the state after
        // the last one.
        std::vector<Command> commands;
        std::uint16_t to_x, to_y;
        P mark; // of the cursor's row afterwards
        C content;
        bool clear_eol;
    };
    const Case cases[] = {
        {"A mid-line starts a new line", 5, 1, {cmd(Kind::A)}, 0, 2, P::prompt, C::prompt, false},
        {"A at column 0 stays", 0, 1, {cmd(Kind::A)}, 0, 1, P::prompt, C::prompt, false},
        {"N is A", 5, 1, {cmd(Kind::N)}, 0, 2, P::prompt, C::prompt, false},
        {"A k=s continues a prompt", 0, 1, {cmd(Kind::A, "k=s")}, 0, 1, P::prompt_continuation, C::prompt, false},
        {"A k=c continues a prompt", 0, 1, {cmd(Kind::A, "k=c")}, 0, 1, P::prompt_continuation, C::prompt, false},
        {"A k=r is a prompt", 0, 1, {cmd(Kind::A, "k=r")}, 0, 1, P::prompt, C::prompt, false},
        {"A k=cc is a prompt", 0, 1, {cmd(Kind::A, "x=1;k=cc")}, 0, 1, P::prompt, C::prompt, false},
        {"P marks without a line change", 5, 1, {cmd(Kind::P, "k=i")}, 5, 1, P::prompt, C::prompt, false},
        {"L only starts a line", 5, 1, {cmd(Kind::L)}, 0, 2, P::none, C::output, false},
        {"L at column 0 does nothing", 0, 1, {cmd(Kind::L)}, 0, 1, P::none, C::output, false},
        {"B starts input", 3, 1, {cmd(Kind::A), cmd(Kind::B)}, 0, 2, P::prompt, C::input, false},
        {"I starts input to the line end", 0, 1, {cmd(Kind::A), cmd(Kind::I)}, 0, 1, P::prompt, C::input, true},
        {"C at column 0 drops the mark", 0, 1, {cmd(Kind::A), cmd(Kind::C)}, 0, 1, P::none, C::output, false},
        {"D ends the command", 0, 1, {cmd(Kind::A), cmd(Kind::B), cmd(Kind::D)}, 0, 1, P::prompt, C::output, false},
        {"A at the bottom scrolls", 4, 3, {cmd(Kind::A)}, 0, 3, P::prompt, C::prompt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTerminal tt(10, 4);
        tt.at(c.x, c.y);
        for (const Command &command : c.commands) ASSERT_TRUE(tt.t.semanticPrompt(command).has_value());
        const auto &cur = tt.s().cursor;
        EXPECT_EQ(cur.x, c.to_x);
        EXPECT_EQ(cur.y, c.to_y);
        EXPECT_EQ(tt.row(cur.y).semanticPrompt(), c.mark);
        EXPECT_EQ(cur.semantic_content, c.content);
        EXPECT_EQ(cur.semantic_clear_eol, c.clear_eol);
        // L is the only first command in the table that leaves prompts_seen unset; the other
        // entries begin with A, N or P.
        EXPECT_EQ(tt.s().prompt_state.prompts_seen, c.commands.front().kind != Kind::L);
    }
}

TEST(SemanticPrompt, CInColumnThreeKeepsTheMark) {
    TestTerminal tt(10, 4);
    ASSERT_TRUE(tt.t.semanticPrompt(cmd(Kind::A)).has_value());
    // Three printed characters put the cursor in column 3, so the row holds text when C arrives
    // and keeps its mark. At column 0 the same command clears it.
    printText(tt.t, "$ l");
    ASSERT_TRUE(tt.t.semanticPrompt(cmd(Kind::C)).has_value());
    EXPECT_EQ(tt.row(0).semanticPrompt(), P::prompt);
    EXPECT_EQ(tt.s().cursor.semantic_content, C::output);
}

TEST(SemanticPrompt, PrintedCellsCarryTheContent) {
    TestTerminal tt(10, 4);
    ASSERT_TRUE(tt.t.semanticPrompt(cmd(Kind::A)).has_value());
    printText(tt.t, "$ ");
    ASSERT_TRUE(tt.t.semanticPrompt(cmd(Kind::B)).has_value());
    printText(tt.t, "ls");
    // The prompt fills columns 0 and 1, the input columns 2 and 3. Cells keep the kind that was
    // current when they were printed, so B does not change the earlier ones.
    EXPECT_EQ(tt.cell(0, 0).semanticContent(), C::prompt);
    EXPECT_EQ(tt.cell(2, 0).semanticContent(), C::input);
    EXPECT_EQ(tt.cell(3, 0).semanticContent(), C::input);

    // Input to the end of the line: the next index returns to output.
    ASSERT_TRUE(tt.t.semanticPrompt(cmd(Kind::I)).has_value());
    ASSERT_TRUE(tt.t.index().has_value());
    // index() moves down without changing the column, which is 4 here, so the cursor has to be
    // brought back for the text to start in the cell checked below.
    tt.s().cursorHorizontalAbsolute(0);
    printText(tt.t, "out");
    EXPECT_EQ(tt.cell(0, 1).semanticContent(), C::output);
}

TEST(SemanticPrompt, FreshLineWithALeftMargin) {
    for (bool origin : {false, true}) {
        SCOPED_TRACE(origin);
        TestTerminal tt(20, 4);
        tt.t.modes.set(Mode::origin_relative, origin);
        tt.margins(0, 3, 10, 19);
        tt.at(5, 1);
        ASSERT_TRUE(tt.t.semanticPrompt(cmd(Kind::L)).has_value());
        // The cursor starts at column 5, left of the margin at 10. The fresh line begins at the
        // screen edge, or at the margin when origin mode is on.
        EXPECT_EQ(tt.s().cursor.x, origin ? 10 : 0);
        EXPECT_EQ(tt.s().cursor.y, 2);
    }
}

TEST(SemanticPrompt, PromptOptions) {
    using R = screen::Screen::PromptRedraw;
    struct Case {
        const char *options;
        R redraw;
        // Mode 1 comes from click_events and mode 2 from cl, with the value telling their variants
        // apart; both stay 0 when neither option is usable.
        std::uint32_t click_mode, click_value;
    };
    // The first redraw that has a value decides, so redraw=0;redraw=last gives none, while a bare
    // redraw is skipped. Keys are case-sensitive, and an unknown value such as redraw=2 leaves the
    // default, full. A valid click_events wins over cl, but click_events=3 is not accepted, so
    // cl=w after it applies and gives mode 2, value 3.
    const Case cases[] = {
        {"", R::full, 0, 0},
        {"redraw=0", R::none, 0, 0},
        {"redraw=1", R::full, 0, 0},
        {"redraw=last", R::last, 0, 0},
        {"redraw=2", R::full, 0, 0},
        {"redraw=0;redraw=last", R::none, 0, 0},
        {"Redraw=0", R::full, 0, 0},
        {"redraw;redraw=0", R::none, 0, 0},
        {"click_events=1;cl=m", R::full, 1, 0},
        {"click_events=2", R::full, 1, 1},
        {"click_events=3;cl=w", R::full, 2, 3},
        {"cl=line", R::full, 2, 0},
        {"cl=m", R::full, 2, 1},
        {"cl=v", R::full, 2, 2},
        {"cl=x", R::full, 0, 0},
        {"k=s;redraw=last;cl=v", R::last, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        TestTerminal tt(10, 4);
        ASSERT_TRUE(tt.t.semanticPrompt(cmd(Kind::A, c.options)).has_value());
        EXPECT_EQ(tt.t.flags.prompt_redraw, c.redraw);
        EXPECT_EQ(tt.s().prompt_state.click_mode, c.click_mode);
        EXPECT_EQ(tt.s().prompt_state.click_value, c.click_value);
    }
}

TEST(SemanticPrompt, OptionsOutliveALaterPromptWithoutThem) {
    TestTerminal tt(10, 4);
    ASSERT_TRUE(tt.t.semanticPrompt(cmd(Kind::A, "redraw=0;cl=m")).has_value());
    // A new terminal ends up with full after an A without options, so none here shows that a
    // missing option keeps the earlier setting instead of restoring the default.
    ASSERT_TRUE(tt.t.semanticPrompt(cmd(Kind::A)).has_value());
    EXPECT_EQ(tt.t.flags.prompt_redraw, screen::Screen::PromptRedraw::none);
    EXPECT_EQ(tt.s().prompt_state.click_mode, 2u);
    // P reads only k.
    ASSERT_TRUE(tt.t.semanticPrompt(cmd(Kind::P, "redraw=1")).has_value());
    EXPECT_EQ(tt.t.flags.prompt_redraw, screen::Screen::PromptRedraw::none);
}

TEST(SemanticPrompt, ReadOption) {
    struct Case {
        const char *options;
        // Empty when k is missing or its value is not known; A then marks a plain prompt, as the
        // k=cc entry of the first table shows.
        std::optional<PromptKind> kind;
    };
    // The search stops at the first k that has a value: k=x;k=c yields nothing although a valid
    // entry follows, while the bare k in k;k=c is passed over. The key must match in full, so kk=c
    // does not count, and the value must be a single known letter, which rules out cc.
    const Case cases[] = {
        {"k=r", PromptKind::right},      {"x=1;k=cc", std::nullopt}, {"aid=5;k=i", PromptKind::initial},
        {"k=s", PromptKind::secondary},  {"k=c", PromptKind::continuation}, {"", std::nullopt},
        {"k;k=c", PromptKind::continuation}, {"k=x;k=c", std::nullopt}, {"kk=c", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(Command::readOption(c.options), c.kind);
    }
}

} // namespace
} // namespace vesk::test
