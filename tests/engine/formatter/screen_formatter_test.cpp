// A screen or a selection across pages, the trailing line ends, the cursor state extras and
// the pin map.

#include <gtest/gtest.h>

#include <string>

#include "format_fixture.h"

namespace vesk::test {
namespace {

using formatter::PinMap;
using formatter::ScreenFormatter;
using Pin = page_list::PageList::Pin;

// Owns the pin map's memory and releases it at the end of the scope, also when an ASSERT leaves
// the test early.
struct Formatted {
    std::string text;
    PinMap::Map map;
    ~Formatted() { map.deinit(lib::Allocator{}); }
};

// The screen formatter into a string, with the pin map filled.
void run(ScreenFormatter sf, Formatted &out) {
    sf.pin_map = PinMap{lib::Allocator{}, &out.map};
    StringSink sink;
    // ASSERT macros return without a value, so this function must be void and hands its result
    // back through a parameter.
    ASSERT_TRUE(sf.format(sink).has_value());
    out.text = sink.out;
}

ScreenFormatter screenOf(const screen::Screen &s, Format f, bool unwrap = false, bool trim = false) {
    ScreenFormatter sf;
    sf.screen = &s;
    sf.options = withFormat(f, unwrap, trim);
    return sf;
}

TEST(ScreenFormatter, CarriesHeldBackRowsAcrossPages) {
    Vt vt(10, 5);
    const std::uint16_t per_page = page_list::PageList::rowsPerPage(10);
    // More line ends than one page has rows, to push the screen onto a second page; the ASSERT
    // below makes sure of it.
    vt.write(std::string(per_page + 10, '\n'));
    auto *first = vt.s().page_list.first;
    ASSERT_NE(first->next, nullptr);
    page::Page &p1 = first->page();
    const auto last = static_cast<std::uint16_t>(p1.size.rows - 1);
    *p1.getRowAndCell(0, last - 2).cell = page::Cell::withCodepoint('x');
    *first->next->page().getRowAndCell(0, 0).cell = page::Cell::withCodepoint('y');

    // A Pin is node, row, column, while a Coordinate is column, row. This selection runs from the
    // x to the last column of the next page's first row.
    const auto sel = selection::Selection::init(Pin{first, static_cast<std::uint16_t>(last - 2), 0},
                                                Pin{first->next, 0, 9}, false);
    // The row of the x and the two blank rows after it leave three line ends pending when the
    // first page ends. They must be carried over and written before the y, or the blank rows would
    // be lost.
    EXPECT_EQ(screenText(vt.s(), withFormat(Format::plain), sel), "x\n\n\ny");
    EXPECT_EQ(screenText(vt.s(), withFormat(Format::vt), sel), "x\r\n\r\n\r\ny");

    // The pin map names the page each byte came from.
    ScreenFormatter sf = screenOf(vt.s(), Format::plain);
    sf.selection = sel;
    Formatted out;
    run(sf, out);
    // The map needs one entry for each byte, line ends included.
    ASSERT_EQ(out.map.coords.len, out.text.size());
    EXPECT_EQ(out.map.get(0), (Pin{first, static_cast<std::uint16_t>(last - 2), 0}));
    EXPECT_EQ(out.map.get(out.text.size() - 1), (Pin{first->next, 0, 0}));
}

TEST(ScreenFormatter, TrailingBlankRows) {
    Vt vt(10, 5);
    vt.write("a\r\nb");
    const struct {
        Format format;
        bool trim;
        std::string expected;
    } cases[] = {
        {Format::plain, false, "a\nb"},
        {Format::vt, false, "a\r\nb\r\n\r\n\r\n"},
        {Format::vt, true, "a\r\nb"},
        {Format::html, false, "<div style=\"font-family: monospace; white-space: pre;\">a\nb</div>"},
    };
    // In vt the three blank rows under b are kept unless trimmed: five rows are joined by four
    // line ends, and the last row gets none.
    for (const auto &c : cases) EXPECT_EQ(screenText(vt.s(), withFormat(c.format, false, c.trim)), c.expected);

    // The first kept line end takes the last byte's pin, the others the rows they end.
    Formatted out;
    run(screenOf(vt.s(), Format::vt), out);
    ASSERT_EQ(out.map.coords.len, out.text.size());
    auto *node = vt.s().page_list.first;
    const std::size_t n = out.text.size();
    // The text is 10 bytes, so n - 6 is index 4, the CR right after b, which takes b's pin. Index
    // 6 starts the next line end, for row 2, and index 9 is the last LF, for row 3.
    EXPECT_EQ(out.map.get(n - 6), (Pin{node, 1, 0}));
    EXPECT_EQ(out.map.get(n - 4), (Pin{node, 2, 0}));
    EXPECT_EQ(out.map.get(n - 1), (Pin{node, 3, 0}));
}

TEST(ScreenFormatter, SelectionEndingOnSpacerHeadTakesTheWrappedWideCharacter) {
    Vt vt(5, 3);
    // The wide character does not fit in column 4, so that cell becomes a spacer head and the
    // character starts row 1, with x in column 2.
    vt.write("abcd\xe4\xb8\xadx");
    auto *node = vt.s().page_list.first;
    const auto sel = selection::Selection::init(Pin{node, 0, 0}, Pin{node, 0, 4}, false);
    // Only when unwrapping does a selection ending on the spacer head reach into row 1 for the
    // character it stands for.
    EXPECT_EQ(screenText(vt.s(), withFormat(Format::plain, true), sel), "abcd\xe4\xb8\xad");
    EXPECT_EQ(screenText(vt.s(), withFormat(Format::plain, false), sel), "abcd");
    // A rectangle is cut to its columns.
    const auto block = selection::Selection::init(Pin{node, 0, 1}, Pin{node, 1, 2}, true);
    // Columns 1 to 2 of both rows. In row 1, column 1 is the tail of the wide character, so the
    // whole character is written, although it starts at column 0.
    EXPECT_EQ(screenText(vt.s(), withFormat(Format::plain), block), "bc\n\xe4\xb8\xadx");
    // The corners are given with their columns swapped, and must select the same block.
    const auto mirrored = selection::Selection::init(Pin{node, 0, 2}, Pin{node, 1, 1}, true);
    EXPECT_EQ(screenText(vt.s(), withFormat(Format::plain), mirrored), "bc\n\xe4\xb8\xadx");
}

// Written positions count from 1. Moving the cursor cannot bring back a pending wrap, so the last
// character is printed again: "abcde" in 5 columns gives a move to column 5 and another e, and a
// wide character starts at column 4. If that character is styled, it is closed with a reset, and
// the cursor's own style has to follow it.
TEST(ScreenFormatter, CursorExtras) {
    const struct {
        const char *name;
        std::string_view input; // into a 5 x 3 terminal
        ScreenFormatter::Extras extras;
        std::string expected;
    } cases[] = {
        {"position", "\x1b[2;3H", {.cursor = true}, "\x1b[2;3H"},
        {"pending wrap over text", "abcde", {.cursor = true}, "\x1b[1;5He"},
        {"pending wrap over a wide character", "abc\xe4\xb8\xad", {.cursor = true}, "\x1b[1;4H\xe4\xb8\xad"},
        {"pending wrap over styled text", "abcd\x1b[1me", {.cursor = true, .style = true},
         "\x1b[1;5H\x1b[0m\x1b[1me\x1b[0m\x1b[0m\x1b[1m"},
        {"style, link and protection", "\x1b[1;31m\x1b]8;id=q;http://x\x1b\\\x1b[1\"q",
         {.style = true, .hyperlink = true, .protection = true},
         "\x1b[0m\x1b[1m\x1b[38;5;1m\x1b]8;id=q;http://x\x1b\\\x1b[1\"q"},
        {"implicit link", "\x1b]8;;http://y\x1b\\", {.hyperlink = true}, "\x1b]8;;http://y\x1b\\"},
        {"no link, no protection", "", {.hyperlink = true, .protection = true}, ""},
        {"kitty flags 0", "", {.kitty_keyboard = true}, ""},
        {"kitty flags 31", "\x1b[=31;1u", {.kitty_keyboard = true}, "\x1b[=31;1u"},
        {"G0 special graphics", "\x1b(0", {.charsets = true}, "\x1b(0"},
        {"designations and invocations", "\x1b)A\x1b*B\x1b+0\x0e\x1b~", {.charsets = true},
         "\x1b)A\x1b*B\x1b+0\x0e\x1b~"},
        {"G2 and G3 invoked", "\x1bo\x1b|", {.charsets = true}, "\x1bo\x1b|"},
        {"G2 into GL", "\x1bn", {.charsets = true}, "\x1bn"},
    };
    for (const auto &c : cases) {
        Vt vt(5, 3);
        vt.write(c.input);
        ScreenFormatter sf = screenOf(vt.s(), Format::vt);
        // Leaves out the page text, so only the sequences of the chosen extras are compared.
        sf.content = false;
        sf.extras = c.extras;
        Formatted out;
        run(sf, out);
        EXPECT_EQ(out.text, c.expected) << c.name;
        // These bytes come from no cell, yet each still needs its map entry.
        EXPECT_EQ(out.map.coords.len, out.text.size()) << c.name;
    }
}

TEST(ScreenFormatter, PendingWrapOverAnEmptyCell) {
    Vt vt(5, 3);
    vt.write("abcde");
    // The wrap must be pending here, since it means the cursor still stands on the last column,
    // whose cell is emptied next.
    ASSERT_TRUE(vt.cursor().pending_wrap);
    *vt.s().cursor.cell = page::Cell{};
    ScreenFormatter sf = screenOf(vt.s(), Format::vt);
    sf.content = false;
    sf.extras.cursor = true;
    sf.origin_x = 1; // positions are relative to an origin
    // screenText builds its own formatter from the options alone, so content is on and the extras
    // and origin do not apply. It shows that the e is really gone from the page.
    EXPECT_EQ(screenText(vt.s(), sf.options), "abcd\r\n\r\n");
    Formatted out;
    run(sf, out);
    // A printed space sets the pending wrap again; the cursor is then saved, the space erased and
    // the cursor restored, so the cell ends up empty as it was. Column index 4 less origin 1,
    // counted from 1, gives 4. The literals are split because a hex escape would take the digit
    // after it as its own.
    EXPECT_EQ(out.text, "\x1b[1;4H \x1b" "7\x1b[X\x1b" "8");
}

TEST(ScreenFormatter, ExtrasOnlyInVt) {
    Vt vt(5, 3);
    vt.write("a\x1b[1m\x1b(0\x1b[=3;1u");
    for (Format f : {Format::plain, Format::html}) {
        ScreenFormatter sf = screenOf(vt.s(), f);
        // Switches on every extra, while the input above has set a style, a charset and keyboard
        // flags, so there is state that could wrongly leak into plain or html.
        sf.extras = {true, true, true, true, true, true};
        Formatted out;
        run(sf, out);
        EXPECT_EQ(out.text, f == Format::plain ? "a" : "<div style=\"font-family: monospace; white-space: pre;\">a</div>");
    }
    // After content the extras' entries take the last content byte's pin.
    ScreenFormatter sf = screenOf(vt.s(), Format::vt);
    // Without trim, the line ends of the two blank rows would stand between the a and the style.
    sf.options.trim = true;
    sf.extras.style = true;
    Formatted out;
    run(sf, out);
    EXPECT_EQ(out.text, "a\x1b[0m\x1b[1m");
    ASSERT_EQ(out.map.coords.len, out.text.size());
    EXPECT_EQ(out.map.get(out.text.size() - 1), (Pin{vt.s().page_list.first, 0, 0}));
}

// The map keeps one coordinate per byte, and a node record applies from the byte count at which it
// was set until the next record. The records here start at bytes 2, 3 and 4.
TEST(PinMap, Get) {
    Vt vt(5, 3);
    auto *node = vt.s().page_list.first;
    PinMap::Map map;
    const lib::Allocator heap;
    ASSERT_TRUE(map.coords.appendNTimes(heap, Coordinate{1, 1}, 2).has_value());
    EXPECT_EQ(map.get(0), std::nullopt); // no record yet
    ASSERT_TRUE(map.setNode(heap, node).has_value());
    ASSERT_TRUE(map.coords.append(heap, Coordinate{3, 2}).has_value());
    ASSERT_TRUE(map.setNode(heap, node).has_value()); // the same node: no second record
    EXPECT_EQ(map.nodes.len, 1u);
    // A null node also makes a record. Without it, byte 3 would still be counted to the node
    // before.
    ASSERT_TRUE(map.setNode(heap, nullptr).has_value());
    ASSERT_TRUE(map.coords.append(heap, Coordinate{4, 0}).has_value());
    ASSERT_TRUE(map.setNode(heap, node).has_value());
    ASSERT_TRUE(map.coords.append(heap, Coordinate{0, 1}).has_value());

    EXPECT_EQ(map.get(1), std::nullopt);            // before the first record
    EXPECT_EQ(map.get(2), (Pin{node, 2, 3}));
    EXPECT_EQ(map.get(3), std::nullopt);            // a record without a node
    EXPECT_EQ(map.get(4), (Pin{node, 1, 0}));
    EXPECT_EQ(map.get(5), std::nullopt);            // past the end
    map.deinit(heap);
}

} // namespace
} // namespace vesk::test
