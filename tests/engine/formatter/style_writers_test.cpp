// Styles written as SGR sequences and as CSS declarations.

#include <gtest/gtest.h>

#include <string>

#include "format_fixture.h"
#include "terminal/formatter/style_writers.h"

namespace vesk::test {
namespace {

using style::Color;
using style::Style;
using style::Underline;

// Entry 1 gets a known value, so the expected strings can spell out 205, 0, 0 without relying on
// the built-in palette.
color::Palette paletteWithRed() {
    color::Palette p = color::builtin_palette;
    p[1] = color::RGB{205, 0, 0};
    return p;
}

// Returns what the formatter wrote to the sink. The palette decides how indexed colors come out:
// null keeps the index, otherwise the entry's RGB is written.
std::string vt(const Style &s, const color::Palette *palette = nullptr) {
    StringSink sink;
    EXPECT_TRUE(style::VTFormatter::format(s, palette, sink).has_value());
    return sink.out;
}

TEST(StyleWriters, VtSequences) {
    const color::Palette red = paletteWithRed();
    Style bold_curly;
    bold_curly.set(Style::bold, true);
    bold_curly.setUnderline(Underline::curly);
    bold_curly.fg_color = Color::fromPalette(1);

    Style every;
    // Italic is set before faint here, yet the expected output has 2 before 3.
    for (std::uint16_t f : {Style::bold, Style::italic, Style::faint, Style::blink, Style::inverse, Style::invisible,
                            Style::strikethrough, Style::overline})
        every.set(f, true);
    every.setUnderline(Underline::double_);
    every.fg_color = Color::fromRgb({255, 255, 255});
    every.bg_color = Color::fromRgb({0, 128, 255});
    every.underline_color = Color::fromRgb({100, 200, 250});

    // One style per underline kind. Curly, at index 2, has no row of its own in the table because
    // bold_curly already covers 4:3.
    Style underline_kinds[5];
    const Underline kinds[] = {Underline::single, Underline::double_, Underline::curly, Underline::dotted,
                               Underline::dashed};
    for (int i = 0; i < 5; ++i) underline_kinds[i].setUnderline(kinds[i]);

    Style bg_palette;
    bg_palette.bg_color = Color::fromPalette(196);
    bg_palette.underline_color = Color::fromPalette(3);

    // Each sequence opens with a reset, so it does not depend on the pen before it; an empty style
    // is the reset alone. Flags come next, then the underline, then foreground, background and
    // underline color. Palette color 1 is written as 38;5;1 without a palette and as 38;2;205;0;0
    // with one.
    const struct {
        Style style;
        const color::Palette *palette;
        std::string expected;
    } cases[] = {
        {Style{}, nullptr, "\x1b[0m"},
        {bold_curly, nullptr, "\x1b[0m\x1b[1m\x1b[4:3m\x1b[38;5;1m"},
        {bold_curly, &red, "\x1b[0m\x1b[1m\x1b[4:3m\x1b[38;2;205;0;0m"},
        {bg_palette, nullptr, "\x1b[0m\x1b[48;5;196m\x1b[58;5;3m"},
        {underline_kinds[0], nullptr, "\x1b[0m\x1b[4m"},
        {underline_kinds[1], nullptr, "\x1b[0m\x1b[4:2m"},
        {underline_kinds[3], nullptr, "\x1b[0m\x1b[4:4m"},
        {underline_kinds[4], nullptr, "\x1b[0m\x1b[4:5m"},
        // Flags in their fixed order, whatever order they were set in.
        {every, nullptr,
         "\x1b[0m\x1b[1m\x1b[2m\x1b[3m\x1b[5m\x1b[7m\x1b[8m\x1b[9m\x1b[53m\x1b[4:2m"
         "\x1b[38;2;255;255;255m\x1b[48;2;0;128;255m\x1b[58;2;100;200;250m"},
    };
    for (const auto &c : cases) EXPECT_EQ(vt(c.style, c.palette), c.expected);
}

TEST(StyleWriters, VtIsOneWriteThatFitsItsBuffer) {
    Style every;
    // Turns on all eight flags at once. The underline is set afterwards, because this assignment
    // replaces the whole field.
    every.flags = 0xFF;
    every.setUnderline(Underline::curly);
    every.fg_color = every.bg_color = every.underline_color = Color::fromRgb({255, 255, 255});
    char buf[style::VTFormatter::buffer_size];
    // The sum is 4 for the reset, 28 for seven one-digit flags, 5 for overline, 6 for the curly
    // underline and 3 times 19 for the colors, which makes 100. A new attribute in the style would
    // raise this and may need a larger buffer_size.
    EXPECT_EQ(style::VTFormatter::formatInto(every, nullptr, buf), 100u);

    // A writer that refuses gets nothing, not half a sequence.
    StringSink sink;
    // One byte less than the sequence needs. Had the formatter written piece by piece, the first
    // pieces would have fitted and stayed in the sink.
    sink.limit = 99;
    EXPECT_FALSE(style::VTFormatter::format(every, nullptr, sink).has_value());
    EXPECT_EQ(sink.out, "");
}

TEST(StyleWriters, HtmlColors) {
    const color::Palette red = paletteWithRed();
    // Without a palette an indexed color refers to the CSS variable that the terminal formatter's
    // palette block defines; with one it becomes a plain rgb() value. An unset color writes
    // nothing at all, not even the property name.
    const struct {
        const color::Palette *palette;
        std::string_view property;
        Color color;
        std::string expected;
    } cases[] = {
        {nullptr, "background-color", Color::fromRgb({0, 9, 100}), "background-color: rgb(0, 9, 100);"},
        {nullptr, "color", Color::fromPalette(4), "color: var(--vt-palette-4);"},
        {&red, "color", Color::fromPalette(1), "color: rgb(205, 0, 0);"},
        {&red, "text-decoration-color", Color{}, ""},
        {nullptr, "text-decoration-color", Color{}, ""},
    };
    for (const auto &c : cases) {
        StringSink sink;
        EXPECT_TRUE(style::HtmlFormatter::formatColor(c.palette, sink, c.property, c.color).has_value());
        EXPECT_EQ(sink.out, c.expected);
    }
    // Three-digit channels give the longest text, 21 characters, which must fit max_rgb_len. The
    // result starts with the colon, so the property name has to be written before it.
    char buf[style::HtmlFormatter::max_rgb_len];
    const std::size_t n = style::HtmlFormatter::formatColorRgb(buf, {255, 255, 255});
    EXPECT_EQ(std::string_view(buf, n), ": rgb(255, 255, 255);");
}

} // namespace
} // namespace vesk::test
