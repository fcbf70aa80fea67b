// The engine bridge over the native layer: values out, failures as named engine errors.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TerminalCore/QuorvelEngine.h"
#include "TerminalCore/TerminalError.h"

namespace vesk {
namespace {

// The span refers to the caller's memory and copies nothing, so it must not outlive the text. The
// length comes from the view, which leaves out the closing NUL of a literal.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}
std::string text(const std::vector<std::uint8_t> &data) { return {data.begin(), data.end()}; }

// Checks the error value and its readable description, so the operation name has to match in both:
// "mouse encoding" must read "Terminal engine failed: mouse encoding." An exception of another
// type isn't caught here and fails the test.
void expectEngineError(const std::function<void()> &call, const std::string &operation) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << operation;
    } catch (const TerminalError &error) {
        EXPECT_EQ(error, TerminalError::engine(operation));
        EXPECT_EQ(error.errorDescription(), "Terminal engine failed: " + operation + ".");
    }
}

TEST(QuorvelEngine, FreshFrameAndReplies) {
    // Sizes out of range are clamped and not refused: 5000 columns become 1000 and 0 rows become
    // 1.
    QuorvelEngine engine(TerminalSize(5000, 0));
    const TerminalFrame frame = engine.frame();
    EXPECT_EQ(frame.size, TerminalSize(1000, 1));
    // Blank positions have cells too, so an untouched grid of 1000 by 1 already holds 1000.
    EXPECT_EQ(frame.cells.size(), 1000u);
    EXPECT_EQ(frame.cursorColumn, 0);
    EXPECT_EQ(frame.cursorRow, 0);
    EXPECT_EQ(frame.foreground, 0xDCE0E8u);
    EXPECT_EQ(frame.background, 0x181B21u);

    EXPECT_TRUE(engine.feed(bytes("hello")).empty());
    // Asks the terminal for the cursor position. The reply counts from 1 and the frame from 0:
    // after five letters the cursor is in column 5, reported as row 1, column 6.
    EXPECT_EQ(text(engine.feed(bytes("\x1b[6n"))), "\x1b[1;6R");
    EXPECT_EQ(engine.frame().text(), "hello");
    EXPECT_TRUE(engine.resize(TerminalSize(20, 4), 8, 16).empty());
    EXPECT_EQ(engine.frame().size, TerminalSize(20, 4));
}

TEST(QuorvelEngine, ActivityFromPromptMarksAndMetadata) {
    QuorvelEngine engine(TerminalSize(80, 24));
    // Title and directory arrive without any prompt mark, so they are recorded while the state
    // stays unknown.
    engine.feed(bytes("\x1b]0;title\x07\x1b]7;file://host/tmp\x07"));
    TerminalActivity activity = engine.activity();
    EXPECT_EQ(activity.state, TerminalActivity::State::unknown);
    EXPECT_EQ(activity.lastCommand, std::nullopt);
    EXPECT_EQ(activity.exitCode, std::nullopt);
    EXPECT_EQ(activity.promptGeneration, 0u);
    EXPECT_EQ(activity.reportedTitle, "title");
    EXPECT_TRUE(activity.reportedDirectory.has_value());
    EXPECT_EQ(engine.promptCheckpoint(), (TerminalEngine::PromptCheckpoint{0, false}));

    // A marks the start of a prompt and B its end. The generation goes up from 0 to 1 here and
    // reaches 2 with the next A further down.
    engine.feed(bytes("\x1b]133;A\x07$ \x1b]133;B\x07"));
    EXPECT_EQ(engine.promptCheckpoint(), (TerminalEngine::PromptCheckpoint{1, true}));
    // The command is percent-encoded, so %20 becomes a space. The byte 0xff isn't valid UTF-8 and
    // turns into the replacement character instead of making the call fail.
    engine.feed(bytes("\x1b]133;C;cmdline_url=make%20\xff\x07"));
    activity = engine.activity();
    EXPECT_EQ(activity.state, TerminalActivity::State::running);
    EXPECT_EQ(activity.lastCommand, "make \ufffd");
    // D carries the exit code of the finished command, and A opens the next prompt in the same
    // chunk. The last command is kept across that new prompt.
    engine.feed(bytes("\x1b]133;D;2\x07\x1b]133;A\x07"));
    activity = engine.activity();
    EXPECT_EQ(activity.state, TerminalActivity::State::prompt);
    EXPECT_EQ(activity.exitCode, 2);
    EXPECT_EQ(activity.promptGeneration, 2u);
    EXPECT_EQ(activity.lastCommand, "make \ufffd");

    // The interface's own defaults, for engines that keep no activity.
    EXPECT_EQ(engine.TerminalEngine::activity(), TerminalActivity());
}

TEST(QuorvelEngine, PasteSelectionAndScrolling) {
    QuorvelEngine engine(TerminalSize(20, 3));
    // With false, text of several lines is held back and nullopt returned, while a single line
    // goes through. With true it is sent, each newline turned into a carriage return as the Enter
    // key would send it.
    EXPECT_EQ(engine.paste("ls\nrm -rf x\n", false), std::nullopt);
    EXPECT_EQ(text(*engine.paste("ls\nrm -rf x\n", true)), "ls\rrm -rf x\r");
    EXPECT_EQ(text(*engine.paste("plain", false)), "plain");

    EXPECT_FALSE(engine.hasSelection());
    EXPECT_EQ(engine.selectedText(), std::nullopt);
    engine.feed(bytes("one\r\ntwo"));
    engine.selectAll();
    // The third row is empty and adds no newline, and the blanks after each word are dropped.
    EXPECT_EQ(engine.selectedText(), "one\ntwo");
    engine.clearSelection();
    EXPECT_FALSE(engine.hasSelection());

    // Ten more lines on a screen of three rows push "one" into the scrollback, so that there is
    // something to scroll to.
    for (int i = 0; i < 10; ++i) engine.feed(bytes("\r\nline"));
    const std::string bottom = engine.frame().text();
    engine.scroll(std::numeric_limits<long>::min(), false); // saturates, reaches the top
    EXPECT_NE(engine.frame().text(), bottom);
    EXPECT_EQ(engine.frame().text().substr(0, 3), "one");
    engine.scroll(0, true);
    EXPECT_EQ(engine.frame().text(), bottom);
}

TEST(QuorvelEngine, FailuresCarryTheirOperation) {
    QuorvelEngine engine(TerminalSize(20, 3));
    // Only x varies, so a failure below comes from that value or from the field changed
    // afterwards.
    const auto mouse = [](float x) {
        return TerminalMouse(TerminalMouse::Action::press, TerminalMouse::Button::left, 0, x, 1, TerminalSize(20, 3),
                             8, 16, true);
    };
    expectEngineError([&] { engine.encodeMouse(mouse(std::nanf(""))); }, "mouse coordinates");
    expectEngineError([&] { engine.encodeMouse(mouse(std::numeric_limits<float>::infinity())); }, "mouse coordinates");
    TerminalMouse zeroCell = mouse(1);
    // The coordinates are fine here, so the failure comes from a later step and carries another
    // operation name.
    zeroCell.cellWidth = 0;
    expectEngineError([&] { engine.encodeMouse(zeroCell); }, "mouse encoding");
    EXPECT_FALSE(engine.mouseTrackingEnabled());
    // Mode 1000 turns on button reports and 1006 selects their SGR form.
    engine.feed(bytes("\x1b[?1000h\x1b[?1006h"));
    EXPECT_TRUE(engine.mouseTrackingEnabled());
    // Pixel 1,1 lies in the first cell of 8 by 16, and cells are reported from 1, hence 1;1. The
    // leading 0 is the left button and M a press.
    EXPECT_EQ(text(engine.encodeMouse(mouse(1))), "\x1b[<0;1;1M");

    // The limit counts bytes and includes its end: 4097 is refused, 4096 accepted.
    expectEngineError([&] { engine.setSearch(std::string(4097, 'a')); }, "search query exceeds 4 KiB");
    engine.setSearch(std::string(4096, 'a'));
    engine.setSearch("");
    expectEngineError(
        [&] { engine.pointer(TerminalPointer(TerminalPointer::Phase::press, 0, 99, 0, 0, 0, 0, 20, 8, 48, false)); },
        "selection gesture");
}

TEST(QuorvelEngine, SearchAndKeys) {
    QuorvelEngine engine(TerminalSize(20, 3));
    engine.feed(bytes("abc abc"));
    engine.setSearch("abc");
    TerminalSearchState state{0, std::nullopt, false};
    // The search advances in steps and may need several calls. The bound of 1000 turns a search
    // that never completes into a failed check instead of a hang.
    for (int i = 0; i < 1000 && !state.complete; ++i) state = engine.stepSearch();
    EXPECT_TRUE(state.complete);
    EXPECT_EQ(state.total, 2);
    engine.moveSearch(false);
    // Moving returns nothing to check, so the selected match is read from the state of one more
    // step.
    EXPECT_TRUE(engine.stepSearch().selected.has_value());

    EXPECT_EQ(text(engine.encode(TerminalKey(0, 0, 'a', "a", false, false))), "a");
    EXPECT_EQ(text(engine.encode(TerminalKey(36, 0, 0, "\r", false, false))), "\r");
}

} // namespace
} // namespace vesk
