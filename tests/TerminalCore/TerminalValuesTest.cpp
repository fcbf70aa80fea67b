// The value records that cross between the engine bridge, sessions and views: their
// clamping, defaults, and the frame's plain text.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "TerminalCore/TerminalCell.h"
#include "TerminalCore/TerminalError.h"
#include "TerminalCore/TerminalFrame.h"
#include "TerminalCore/TerminalKey.h"
#include "TerminalCore/TerminalPointer.h"
#include "TerminalCore/TerminalSize.h"
#include "TerminalCore/TerminalUnderline.h"

namespace vesk {
namespace {

// Checks that the value types settle out-of-range and omitted inputs while they are being
// constructed, and that a frame turns its cells into plain text. The two helpers fill in the
// constructor arguments that the frame cases do not vary, so a case is only a size, a list of
// cells and the expected text. The tests share no state and can run in any order.
TerminalFrame frameOf(TerminalSize size, std::vector<TerminalCell> cells) {
    return TerminalFrame(size, std::move(cells), 0, 0, true, 1, 0xFFFFFF, 0, false);
}

TerminalCell cell(long column, long row, std::string text, long width = 1) {
    return TerminalCell(column, row, std::move(text), width, 0xFFFFFF, 0, 0);
}

TEST(TerminalValues, SizesClampToTheGrid) {
    // Clamping happens in the constructor, so different out-of-range requests end up equal.
    // Columns stay within 1 to 1000 and rows within 1 to 500.
    EXPECT_EQ(TerminalSize(0, -5), TerminalSize(1, 1));
    EXPECT_EQ(TerminalSize(0, -5).columns, 1);
    EXPECT_EQ(TerminalSize(5000, 800).columns, 1000);
    EXPECT_EQ(TerminalSize(5000, 800).rows, 500);
    EXPECT_EQ(TerminalSize(1000, 500), TerminalSize(5000, 800));
}

TEST(TerminalValues, UnderlineAndCellDefaults) {
    EXPECT_EQ(terminalUnderline(5), TerminalUnderline::dashed);
    // An unknown raw value gives nullopt, not the none style, so callers have to handle it
    // themselves.
    EXPECT_EQ(terminalUnderline(6), std::nullopt);
    // With only the flag given, the style becomes single and the underline takes the foreground
    // colour, 0x123456.
    const TerminalCell underlined(0, 0, "a", 1, 0x123456, 0, TerminalCell::underlined);
    EXPECT_EQ(underlined.underline, TerminalUnderline::single);
    EXPECT_EQ(underlined.underlineColor, 0x123456u);
    EXPECT_EQ(TerminalCell(0, 0, "a", 1, 1, 0, 0).underline, TerminalUnderline::none);
    EXPECT_EQ(TerminalCell(0, 0, "a", 1, 1, 0, 0, TerminalUnderline::curly, 7u).underlineColor, 7u);
}

TEST(TerminalValues, FrameText) {
    struct Case {
        const char *name;
        TerminalSize size;
        std::vector<TerminalCell> cells;
        std::string text;
    };
    // Line feeds join the rows with none after the last, so three blank rows give two. An empty
    // cell of width 1 becomes a space only if text follows it in its row, while a cell of width 0
    // adds nothing.
    const Case cases[] = {
        {"all blank", TerminalSize(2, 3),
         {cell(0, 0, ""), cell(1, 0, ""), cell(0, 1, ""), cell(1, 1, ""), cell(0, 2, ""), cell(1, 2, "")},
         "\n\n"},
        {"wide character then a", TerminalSize(4, 1),
         {cell(0, 0, "\u4e2d", 2), cell(1, 0, "", 0), cell(2, 0, "a"), cell(3, 0, "")}, "\u4e2da"},
        {"trailing blanks dropped", TerminalSize(4, 1), {cell(0, 0, "a"), cell(1, 0, "b"), cell(2, 0, ""), cell(3, 0, "")},
         "ab"},
        {"leading blanks kept", TerminalSize(3, 1), {cell(0, 0, ""), cell(1, 0, ""), cell(2, 0, "x")}, "  x"},
        {"rows outside the grid skipped", TerminalSize(2, 1), {cell(0, 0, "a"), cell(0, 1, "b"), cell(0, -1, "c")}, "a"},
        {"array order, not columns", TerminalSize(2, 1), {cell(1, 0, "b"), cell(0, 0, "a")}, "ba"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameOf(c.size, c.cells).text(), c.text);
    }
}

TEST(TerminalValues, KeyConsumedModifiersDefault) {
    // Modifier 0x01 counts as consumed only when the key produced text, and 0x02 is left out. An
    // explicit last argument replaces this default.
    EXPECT_EQ(TerminalKey(0, 0x01 | 0x02, 'a', "A", false, false).consumedModifiers, 0x01);
    EXPECT_EQ(TerminalKey(0, 0x01, 'a', "", false, false).consumedModifiers, 0);
    EXPECT_EQ(TerminalKey(0, 0x01, 'a', "A", false, false, 0x04).consumedModifiers, 0x04);
}

TEST(TerminalValues, PointerSaturates) {
    using P = TerminalPointer;
    const P low(P::Phase::press, -3, -1, 0, 0, 0, 0, -1, -1, -1, false);
    EXPECT_EQ(low.column, 0);
    EXPECT_EQ(low.columns, 0u);
    // Values saturate instead of wrapping: cut to 32 bits, 5,000,000,000 would become 705,032,704.
    const P high(P::Phase::drag, 70000, 65536, 0, 0, 0, 0, 5'000'000'000L, 1, 2, true);
    EXPECT_EQ(high.column, 65535);
    EXPECT_EQ(high.row, 65535);
    EXPECT_EQ(high.columns, 4294967295u);
    EXPECT_EQ(P::phaseFromRawValue(2), P::Phase::drag);
    EXPECT_EQ(P::phaseFromRawValue(3), std::nullopt);
}

TEST(TerminalValues, ErrorDescriptions) {
    EXPECT_EQ(TerminalError::engine("resize").errorDescription(), "Terminal engine failed: resize.");
    EXPECT_EQ(TerminalError::system("read", EIO).errorDescription(), std::string("read: ") + std::strerror(EIO));
}

} // namespace
} // namespace vesk
