/*
 * Resizes terminals holding known text and checks what must outlast the change: logical lines,
 * cursor, tracked pins, saved cursor, prompt marks, styles and links. Expectations are read from
 * the terminal beforehand or worked out by hand for a small grid. Some tests drive Terminal
 * directly, others send escape bytes through Vt and resize through the engine interface. The two
 * out-of-memory tests first count the allocating calls of an undisturbed resize, then rebuild the
 * same terminal for each index and arm a failure there.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "resize_fixture.h"
#include "engine/handler/vt_fixture.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using terminal::Terminal;
using Key = screen::ScreenSet::Key;
using modes::Mode;
using Pin = page_list::PageList::Pin;

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Lines of every length around the widths in play, some with wide characters at odd columns.
std::string sampleText(unsigned seed, int lines) {
    // A fixed seed gives the same text on every run, so a failure can be repeated from the traced
    // seed.
    std::mt19937 rng(seed);
    std::string out;
    for (int i = 0; i < lines; ++i) {
        const int len = static_cast<int>(rng() % 190);
        std::string line = "L" + std::to_string(i) + ":";
        // Length is counted in bytes: a wide character adds three but fills two columns, so a line
        // can end up to two bytes past len. The prefix stays even when len is below its size.
        while (static_cast<int>(line.size()) < len) {
            const unsigned k = rng() % 10;
            if (k == 0)
                line += "\xe4\xb8\xad"; // a wide character
            else
                line.push_back(static_cast<char>('a' + rng() % 26));
        }
        out += line + "\n";
    }
    return out;
}

// The sizes are applied one after another to the same terminal, so each reflow starts from the
// rows the previous one made, and a loss at 40 columns would still show at 132.
TEST(TerminalResize, ReflowRoundTripKeepsEveryLineAndTheCursorCharacter) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        TestTerminal tt(80, 24);
        Terminal &t = tt.t;
        type(t, sampleText(seed, 60));
        type(t, "prompt$ the cursor sits after this");
        // The cursor on a character: the 'c' of "cursor".
        t.screen().cursorHorizontalAbsolute(12);
        // Taken once, before the first resize: every width is compared with the original text, not
        // with the previous step.
        const std::vector<std::string> before = logicalLines(t.screen());
        ASSERT_EQ(cellText(*t.screen().cursor.pin), "c");

        for (std::uint16_t cols : {40, 80, 33, 132, 80}) {
            SCOPED_TRACE(cols);
            ASSERT_TRUE(t.resize(t.allocator, cells(cols, 24)).has_value());
            EXPECT_EQ(t.cols, cols);
            EXPECT_EQ(logicalLines(t.screen()), before);
            EXPECT_EQ(cellText(*t.screen().cursor.pin), "c");
            // The cursor holds its column twice, as a number and in its pin; a reflow has to move
            // both together.
            EXPECT_EQ(t.screen().cursor.x, t.screen().cursor.pin->x);
            EXPECT_TRUE(tt.sound());
        }
    }
}

TEST(TerminalResize, TrackedPinsOnEveryRowStayOnTheirText) {
    TestTerminal tt(80, 30);
    Terminal &t = tt.t;
    // Each row's first cell holds a distinct character; the rows wrap in several ways.
    std::vector<std::string> labels;
    std::string text;
    for (int i = 0; i < 50; ++i) {
        const std::string label(1, static_cast<char>(i < 26 ? 'A' + i : 'a' + (i - 26)));
        labels.push_back(label);
        // The dots run from 0 to 149 or fewer: i = 21 gives 147, so that label's line takes 148
        // columns, two rows of 80.
        text += label + repeat(".", static_cast<std::size_t>(i * 7 % 150)) + "\n";
    }
    type(t, text);
    auto &list = t.screen().page_list;
    std::vector<Pin *> pins;
    std::vector<std::string> under;
    for (auto *n = list.first; n; n = n->next)
        for (std::uint16_t y = 0; y < n->page().size.rows; ++y) {
            // Column 0 of wrapped continuations is pinned too. The text there is a dot, not a
            // label, which is why the expected text is read from the cell.
            const Pin p{n, y, 0, false};
            auto tracked = list.trackPin(p);
            ASSERT_TRUE(tracked.has_value());
            pins.push_back(*tracked);
            under.push_back(cellText(p));
        }
    for (std::uint16_t cols : {37, 120, 80, 11}) {
        SCOPED_TRACE(cols);
        ASSERT_TRUE(t.resize(t.allocator, cells(cols, 30)).has_value());
        // The tracked pins are moved by the list itself during the resize; the test holds pointers
        // to them and reads their new places.
        for (std::size_t i = 0; i < pins.size(); ++i) EXPECT_EQ(cellText(*pins[i]), under[i]) << i;
        EXPECT_TRUE(tt.sound());
    }
}

TEST(TerminalResize, NarrowingWrapsALongLineAndKeepsTheActiveTop) {
    TestTerminal tt(80, 10);
    Terminal &t = tt.t;
    type(t, "top\n" + repeat("x", 60) + "\n");
    ASSERT_EQ(t.screen().cursor.y, 2);
    // The 60 letters split into 40 and 20, which pushes the cursor from row 2 to row 3. Four of
    // ten rows are then in use, so the blank rows below absorb the extra one and nothing has to
    // enter the history.
    ASSERT_TRUE(t.resize(t.allocator, cells(40, 10)).has_value());
    EXPECT_EQ(st::active(t.screen())[0], "top");
    EXPECT_EQ(st::active(t.screen())[1], repeat("x", 40));
    EXPECT_EQ(st::active(t.screen())[2], repeat("x", 20));
    EXPECT_TRUE(tt.row(1).wrap());
    EXPECT_TRUE(tt.row(2).wrapContinuation());
    EXPECT_FALSE(tt.row(2).wrap());
    EXPECT_EQ(t.screen().cursor.y, 3);
    EXPECT_EQ(st::history(t.screen()).size(), 0u);
}

TEST(TerminalResize, WideningRejoinsAPairAndPullHistoryDecidesTheTop) {
    for (bool pull : {true, false}) {
        SCOPED_TRACE(pull);
        TestTerminal tt(40, 5);
        Terminal &t = tt.t;
        t.flags.pull_history = pull;
        type(t, "h1\nh2\nh3\n" + repeat("w", 60) + "\n");
        // 5 rows: h2 h3 wwww(40) ww(20) cursor-row; h1 in history.
        ASSERT_EQ(st::history(t.screen()), std::vector<std::string>{"h1"});
        ASSERT_EQ(t.screen().cursor.y, 4);
        // Joining the 40 and 20 letters into one row leaves four rows for a height of five. With
        // pull_history h1 comes back on top and the cursor stays on row 4; without it the spare
        // row is a blank one at the bottom and the cursor rises to row 3.
        ASSERT_TRUE(t.resize(t.allocator, cells(80, 5)).has_value());
        const auto active = st::active(t.screen());
        if (pull) {
            EXPECT_EQ(active[0], "h1");
            EXPECT_EQ(active[3], repeat("w", 60));
            EXPECT_EQ(t.screen().cursor.y, 4);
            EXPECT_TRUE(st::history(t.screen()).empty());
        } else {
            EXPECT_EQ(active[0], "h2");
            EXPECT_EQ(active[2], repeat("w", 60));
            EXPECT_EQ(t.screen().cursor.y, 3);
            EXPECT_EQ(st::history(t.screen()), std::vector<std::string>{"h1"});
        }
        EXPECT_TRUE(tt.sound());
    }
}

TEST(TerminalResize, AutoWrapOffCutsAndTheAlternateScreenIsNeverReflowed) {
    TestTerminal tt(20, 4);
    Terminal &t = tt.t;
    type(t, repeat("p", 30));
    ASSERT_TRUE(t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_plain, true).has_value());
    // Puts the second text at the top left, wherever the switch left the cursor.
    t.setCursorPos(1, 1);
    type(t, repeat("a", 30));
    ASSERT_TRUE(t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_plain, false).has_value());
    t.modes.set(Mode::auto_wrap, false);
    // Both screens hold 20 letters on row 0 and 10 on row 1. Cutting at column 10 leaves ten on
    // either row. The primary screen is active again here, so the alternate one is resized while
    // hidden.
    ASSERT_TRUE(t.resize(t.allocator, cells(10, 4)).has_value());
    EXPECT_EQ(st::active(tt.primary())[0], repeat("p", 10));
    EXPECT_EQ(st::active(tt.primary())[1], repeat("p", 10));
    EXPECT_EQ(st::active(*tt.alternate())[0], repeat("a", 10));
    EXPECT_EQ(st::active(*tt.alternate())[1], repeat("a", 10));

    // With auto wrap back on, the wider size would allow a join; row 0 of the alternate screen
    // still reads ten letters, so its rows were not rejoined.
    t.modes.set(Mode::auto_wrap, true);
    ASSERT_TRUE(t.resize(t.allocator, cells(20, 4)).has_value());
    EXPECT_EQ(st::active(*tt.alternate())[0], repeat("a", 10));
    EXPECT_TRUE(tt.sound());
}

TEST(TerminalResize, PendingWrapSurvivesOnlyOnTheLastColumn) {
    struct Case {
        std::uint16_t cols;
        bool pending;
        std::uint16_t x;
    };
    // Both cases also go from 4 to 5 rows, so the one that keeps 10 columns is still a real resize
    // and not the same-size path.
    for (const Case &c : {Case{20, true, 9}, Case{10, true, 9}}) {
        TestTerminal tt(10, 4);
        Terminal &t = tt.t;
        t.modes.set(Mode::auto_wrap, false); // cut, not reflowed: the cursor keeps its column
        type(t, repeat("z", 10));
        ASSERT_TRUE(t.screen().cursor.pending_wrap);
        ASSERT_TRUE(t.resize(t.allocator, cells(c.cols, 5)).has_value());
        if (c.cols == 10) {
            EXPECT_TRUE(t.screen().cursor.pending_wrap);
            EXPECT_EQ(t.screen().cursor.x, 9);
        } else {
            // At 20 columns, column 9 is no longer the last one. The pending wrap becomes the
            // position it stood for, column 10, so the next character follows the tenth letter
            // directly.
            EXPECT_FALSE(t.screen().cursor.pending_wrap);
            EXPECT_EQ(t.screen().cursor.x, 10);
        }
    }
}

// The shell redraws its prompt after a resize, so the whole prompt must be cleared first, from
// the row it begins on: however the reflow splits or joins its rows, only the first is marked
// as beginning it.
TEST(TerminalResize, AReflowedPromptIsClearedWholeForTheShellsRedraw) {
    // OSC 133 marks: A begins the prompt, B ends it and begins the user's input.
    const std::string prompt = "\x1b]133;A\x07";
    const std::string input = "\x1b]133;B\x07";
    struct Case {
        const char *name;
        std::uint16_t cols, rows;
        std::string bytes;
        std::uint16_t new_cols;
        std::vector<std::string> after;
        std::string marks; // per active row: 0 none, 1 prompt, 2 continuation
    };
    // In the first case the prompt and input are 9 + 5 = 14 characters, so 5 columns need rows of
    // 5, 5 and 4: one row marked 1 and two marked 2. In the second, three letters fill the 3
    // columns and the cursor takes a second row. In the third, 11 characters on three rows become
    // one row, and no continuation mark may remain.
    const Case cases[] = {
        {"a prompt row split in three", 20, 6, "out\r\n" + prompt + "$ 1234567" + input + "ls -l", 5,
         {"out", "", "", "", "", ""}, "012200"},
        {"the cursor pushed onto a row of its own", 5, 3, prompt + "ecc", 3, {"", "", ""}, "120"},
        {"wrapped prompt and input joined", 5, 6, "out\r\n" + prompt + "$ 1234567" + input + "ls", 20,
         {"out", "", "", "", "", ""}, "010000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vt vt(c.cols, c.rows);
        vt.write(c.bytes);
        ASSERT_EQ(quorvel_terminal_resize(vt.handle, c.new_cols, c.rows, 8, 16), QUORVEL_SUCCESS);
        EXPECT_EQ(vt.rows(), c.after);
        std::string marks;
        // The text is gone by now but the row marks are not, so they show where the shell's redraw
        // will find its prompt.
        for (std::uint16_t y = 0; y < c.rows; ++y) {
            const Pin p = *vt.s().page_list.pin(point::Point::active(0, y));
            marks += static_cast<char>('0' + static_cast<int>(p.node->page().getRow(p.y).semanticPrompt()));
        }
        EXPECT_EQ(marks, c.marks);
    }
}

TEST(TerminalResize, SavedCursorFollowsItsTextOrGoesHomeFromTheScrollback) {
    TestTerminal tt(10, 3);
    Terminal &t = tt.t;
    t.flags.pull_history = false;
    type(t, "a\nbc");
    t.saveCursor(); // on row 1, after "bc"
    type(t, "\nd");
    // Three rows are in use and two fit, so the row with "a" leaves at the top and the saved row
    // goes from 1 to 0, its column 2 unchanged.
    ASSERT_TRUE(t.resize(t.allocator, cells(10, 2)).has_value());
    // The first row went into the scrollback; the saved row is now row 0.
    ASSERT_TRUE(t.screen().saved_cursor.has_value());
    EXPECT_EQ(t.screen().saved_cursor->y, 0);
    EXPECT_EQ(t.screen().saved_cursor->x, 2);

    TestTerminal gone(10, 3);
    type(gone.t, "a");
    gone.t.saveCursor();
    type(gone.t, "\nb\nc");
    // One row remains, the one with "c". The saved position, column 1 after "a", now lies in the
    // scrollback and has no active coordinates, so it falls back to the origin.
    ASSERT_TRUE(gone.t.resize(gone.t.allocator, cells(10, 1)).has_value());
    EXPECT_EQ(gone.t.screen().saved_cursor->x, 0);
    EXPECT_EQ(gone.t.screen().saved_cursor->y, 0);
    EXPECT_TRUE(gone.sound());
}

TEST(TerminalResize, TabStopsMarginsAndTheSameSize) {
    TestTerminal tt(80, 24);
    Terminal &t = tt.t;
    t.tabstops.set(3);
    tt.margins(2, 10, 4, 50);
    t.modes.set(Mode::synchronized_update, true);
    // The grid does not change, but the cell size does: 80 * 10 = 800 and 24 * 20 = 480 pixels.
    // Synchronized output must end even so.
    auto same = cells(80, 24);
    same.has_pixels = true;
    same.cell_width_px = 10;
    same.cell_height_px = 20;
    ASSERT_TRUE(t.resize(t.allocator, same).has_value());
    EXPECT_FALSE(t.modes.get(Mode::synchronized_update));
    EXPECT_EQ(t.width_px, 800u);
    EXPECT_EQ(t.height_px, 480u);
    EXPECT_EQ(t.scrolling_region, (terminal::ScrollingRegion{2, 10, 4, 50})); // untouched

    ASSERT_TRUE(t.resize(t.allocator, cells(80, 30)).has_value());
    EXPECT_TRUE(t.tabstops.get(3)); // rows only: custom stops survive
    // A real change of size drops the margins: the region becomes the full screen, as inclusive
    // bounds in the order top, bottom, left, right.
    EXPECT_EQ(t.scrolling_region, (terminal::ScrollingRegion{0, 29, 0, 79}));

    ASSERT_TRUE(t.resize(t.allocator, cells(100, 30)).has_value());
    // A new column count restores the default stops, every eighth column except 0, so the custom
    // stop at 3 is gone.
    for (std::uint16_t c = 0; c < 100; ++c) EXPECT_EQ(t.tabstops.get(c), c % 8 == 0 && c != 0) << c;
    EXPECT_TRUE(t.flags.dirty.redraw_all);

    // A zero in either dimension is refused before anything changes, so the width stays at 100.
    EXPECT_EQ(t.resize(t.allocator, cells(0, 30)).error(), terminal::ResizeError::InvalidValue);
    EXPECT_EQ(t.resize(t.allocator, cells(10, 0)).error(), terminal::ResizeError::InvalidValue);
    EXPECT_EQ(t.cols, 100);
}

TEST(TerminalResize, CursorKeepsItsStyleAndLink) {
    TestTerminal tt(20, 4);
    Terminal &t = tt.t;
    type(t, repeat("s", 15));
    t.screen().cursor.style = fg(3);
    // Assigning the style changes just the pen's value; this call enters it in the page's style
    // set and gives the pen its id.
    ASSERT_TRUE(t.screen().manualStyleUpdate().has_value());
    ASSERT_TRUE(t.screen().startHyperlink("https://example.org", std::nullopt).has_value());
    // Fifteen letters become rows of 7, 7 and 1, so "k" lands in column 1 and the cursor stops at
    // 2. That is short of the last column, so at.x - 1 is the cell just printed.
    ASSERT_TRUE(t.resize(t.allocator, cells(7, 4)).has_value());
    type(t, "k");
    ASSERT_TRUE(tt.sound());
    const Pin at = *t.screen().cursor.pin;
    auto &page = at.node->page();
    const auto &cell = page.getCells(page.getRow(at.y))[at.x - 1];
    EXPECT_EQ(cell.codepoint(), 'k');
    ASSERT_TRUE(cell.hasStyling());
    // Style and link ids have meaning only within the page that holds the cell, so both are looked
    // up in that page's sets and memory.
    EXPECT_EQ(page.styles.get(page.memory.data(), cell.styleId()), fg(3));
    auto link = page.lookupHyperlink(cell);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(page.hyperlink_set.get(page.memory.data(), *link).uriIn(page.memory.data()), "https://example.org");
}

// Fewer rows trim blank rows off the cursor's page, which keeps the page under a new serial:
// the cursor's style and link must then be counted exactly once, whatever shape comes next.
TEST(TerminalResize, ThePensReferencesStayBalancedThroughEveryShape) {
    struct Step {
        std::uint16_t cols, rows;
    };
    // The steps mix fewer rows at the same width, more rows, and both dimensions at once. The
    // three letters fit on one row throughout, so what varies is the page handling and not the
    // text.
    const Step steps[] = {{40, 2}, {40, 1}, {40, 10}, {12, 3}, {60, 1}, {40, 10}};
    Vt vt(40, 10);
    vt.write("ab\x1b[1;31m\x1b]8;;https://example.org\x1b\\c");
    for (const Step &step : steps) {
        ASSERT_EQ(quorvel_terminal_resize(vt.handle, step.cols, step.rows, 8, 16), QUORVEL_SUCCESS);
        // Checked after each step, since a later rebuild could recount the references and hide an
        // imbalance.
        ASSERT_TRUE(screen_text::sound(vt.s())) << step.cols << "x" << step.rows;
    }
    // Printing once more uses the pen's style and link ids on whatever page the cursor ended up
    // on.
    vt.write("d");
    ASSERT_TRUE(screen_text::sound(vt.s()));
    const auto &cur = vt.s().cursor;
    EXPECT_TRUE(cur.style.flags != 0 || cur.style_id != style::default_id);
    EXPECT_NE(cur.hyperlink_id, 0);
}

// Lines in 200 styles, some linked, some with combining marks: narrow pages then hold more
// styles and links than a page of the old width, so the reflow has to grow its pages.
void typeRichText(Terminal &t, int lines) {
    for (int i = 0; i < lines; ++i) {
        t.screen().cursor.style = fg(static_cast<std::uint8_t>(i % 200));
        ASSERT_TRUE(t.screen().manualStyleUpdate().has_value());
        if (i % 7 == 0) {
            ASSERT_TRUE(t.screen().startHyperlink("https://h/" + std::to_string(i), std::nullopt).has_value());
        }
        // For i = 14 this is a linked line of "r14", two accented letters and 182 % 120 = 62
        // dashes: 67 columns, one row at 80 and two at 40.
        type(t, "r" + std::to_string(i) + repeat("e\xcc\x81", static_cast<std::size_t>(i % 3)) +
                    repeat("-", static_cast<std::size_t>(i * 13 % 120)) + "\n");
        t.screen().endHyperlink();
    }
}

TEST(TerminalResize, ThroughTheEngineInterface) {
    Vt vt(20, 5);
    vt.write(repeat("q", 30) + "\x1b[?2048h");
    // Drops whatever setting the mode was answered with, so the reply compared below comes from
    // the resize alone.
    vt.replies.clear();
    EXPECT_EQ(quorvel_terminal_resize(vt.handle, 10, 6, 8, 16), QUORVEL_SUCCESS);
    EXPECT_EQ(vt.t().cols, 10);
    EXPECT_EQ(vt.t().rows, 6);
    EXPECT_EQ(vt.t().width_px, 80u);
    EXPECT_EQ(logicalLines(vt.s()), std::vector<std::string>{repeat("q", 30)});
    // The in-band size report: 6 rows, 10 columns, then the height 6 * 16 = 96 and the width 10 *
    // 8 = 80 in pixels.
    EXPECT_EQ(vt.replies, "\x1b[48;6;10;96;80t");
    EXPECT_EQ(quorvel_terminal_resize(vt.handle, 0, 6, 8, 16), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(vt.t().cols, 10);
}

// What a test can compare of a terminal before and after a failed resize.
struct Picture {
    std::uint16_t cols, rows;
    std::vector<std::string> lines, active;
    std::uint16_t cx, cy;
    std::vector<std::string> pinned;

    bool operator==(const Picture &) const = default;
};

Picture picture(Terminal &t, const std::vector<Pin *> &pins) {
    Picture p{t.cols, t.rows, logicalLines(t.screen()), st::active(t.screen()), t.screen().cursor.x,
              t.screen().cursor.y, {}};
    // The column is added because neighbouring cells often hold the same letter, and a pin that
    // slipped by one would otherwise compare equal.
    for (Pin *pin : pins) p.pinned.push_back(cellText(*pin) + "@" + std::to_string(pin->x));
    return p;
}

// A resize must be all or nothing: whichever allocation fails, the old size, text, cursor and pins
// remain and the terminal can go on printing.
TEST(TerminalResize, OutOfMemoryAtEveryCallLeavesTheTerminalAsItWas) {
    struct Change {
        std::uint16_t cols, rows;
        bool pull;
    };
    const Change changes[] = {{40, 12, true}, {40, 6, true}, {40, 12, false}, {120, 12, true},
                              {120, 5, false}, {80, 20, true}, {13, 3, true}};
    for (const Change &c : changes) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        // Returns the number of allocating calls the resize made.
        auto scenario = [&](std::optional<std::size_t> fail_at) -> std::size_t {
            FailingAllocator alloc;
            // Declared outside the inner block, which destroys the terminal before the allocator's
            // live blocks are counted.
            std::size_t used = 0;
            {
                auto options = terminalOptions(80, 12, alloc.allocator());
                options.max_scrollback_bytes.reset(); // several pages of history
                TestTerminal tt(options, alloc.allocator());
                Terminal &t = tt.t;
                t.flags.pull_history = c.pull;
                typeRichText(t, 1200);
                t.screen().cursor.style = fg(5);
                EXPECT_TRUE(t.screen().manualStyleUpdate().has_value());
                EXPECT_TRUE(t.screen().startHyperlink("u", std::string_view("id")).has_value());
                type(t, "styled and linked");
                t.saveCursor();
                auto &list = t.screen().page_list;
                std::vector<Pin *> pins;
                // The first, a middle and the last of the 12 active rows, so pins near either edge
                // are covered.
                for (std::uint32_t y : {0u, 5u, 11u}) pins.push_back(*list.trackPin(*list.pin(point::Point::active(3, y))));
                const Picture before = picture(t, pins);
                const std::size_t start = alloc.calls();
                // Armed after the setup and the picture, so the failure falls on the resize and
                // not on the typing before it.
                if (fail_at) alloc.failAt(*fail_at);
                const auto r = t.resize(t.allocator, cells(c.cols, c.rows));
                used = alloc.calls() - start;
                EXPECT_TRUE(tt.sound());
                // An error is acceptable only when a failure was armed. The reverse is not
                // required: a resize that gets past a failed allocation must then have the full
                // new size.
                if (!r) {
                    EXPECT_TRUE(fail_at.has_value());
                    EXPECT_EQ(picture(t, pins), before);
                } else {
                    EXPECT_EQ(t.cols, c.cols);
                    EXPECT_EQ(t.screen().page_list.rows, c.rows);
                }
                // Disarmed so that the printing below tests the state left behind and cannot fail
                // for lack of memory itself.
                alloc.failAt(FailingAllocator::never);
                type(t, "\nstill prints");
                EXPECT_TRUE(tt.sound());
                for (Pin *p : pins) list.untrackPin(p);
            }
            EXPECT_EQ(alloc.liveBlocks(), 0u);
            return used;
        };
        const std::size_t total = scenario(std::nullopt);
        // Guards the sweep: with no allocating calls the loop below would run zero times and pass
        // without testing anything.
        EXPECT_GT(total, 2u);
        for (std::size_t i = 0; i < total; ++i) {
            SCOPED_TRACE(i);
            scenario(i);
            // One broken index is enough; the remaining runs would mostly repeat its message.
            if (HasFailure()) return;
        }
    }
}

TEST(TerminalResize, AFailureOnTheAlternateScreenReplacesItAndTheResizeGoesOn) {
    bool replaced_once = false;
    // Each run builds its own allocator, log and terminal from the same seeds, so an index refers
    // to the same call as in the counting run.
    auto scenario = [&](std::optional<std::size_t> fail_at) -> std::size_t {
        FailingAllocator alloc;
        std::size_t used = 0;
        {
            LogCapture log;
            TestTerminal tt(terminalOptions(80, 12, alloc.allocator()), alloc.allocator());
            Terminal &t = tt.t;
            type(t, sampleText(3, 40));
            EXPECT_TRUE(t.switchScreenMode(terminal::ScreenSwitch::alternate_buffer_with_cursor, true).has_value());
            type(t, sampleText(4, 10));
            const std::vector<std::string> primary_before = logicalLines(tt.primary());
            const std::size_t start = alloc.calls();
            if (fail_at) alloc.failAt(*fail_at);
            // Widening: the alternate screen's pages must be rebuilt, which allocates.
            const auto r = t.resize(t.allocator, cells(120, 14));
            used = alloc.calls() - start;
            alloc.failAt(FailingAllocator::never);
            EXPECT_TRUE(tt.sound());
            // Two outcomes are accepted. Either the resize fails and the primary screen keeps its
            // width and text, or it succeeds at 120 columns, possibly after giving up the old
            // alternate screen, which the log line reveals.
            if (!r) {
                EXPECT_EQ(t.cols, 80);
                EXPECT_EQ(logicalLines(tt.primary()), primary_before);
            } else {
                EXPECT_EQ(t.cols, 120);
                for (const std::string &line : log.lines())
                    if (line.find("alternate screen resize failed, replacing it err=error.OutOfMemory") != std::string::npos)
                        replaced_once = true;
                if (tt.alternate()) {
                    EXPECT_EQ(tt.alternate()->page_list.cols, 120);
                    EXPECT_EQ(t.screens.active_key, Key::alternate);
                }
                type(t, "after");
                EXPECT_TRUE(tt.sound());
            }
        }
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        return used;
    };
    const std::size_t total = scenario(std::nullopt);
    for (std::size_t i = 0; i < total && !HasFailure(); ++i) {
        SCOPED_TRACE(i);
        scenario(i);
    }
    // Without one run that took the replacement path, the sweep would have said nothing about it.
    EXPECT_TRUE(replaced_once);
}

} // namespace
} // namespace vesk::test
