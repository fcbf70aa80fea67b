/*
 * Tests for terminal colour handling: parsing colour text into 8-bit RGB, writing it back, looking
 * up X11 names, and keeping palettes whose entries a program can override. The parsing tests are
 * tables of input and expected result, with failures turned into comparable values so one loop
 * covers good and bad input. The palette tests run as sequences in which each step relies on the
 * state left by the one before. A counting allocator shows when a palette holds heap memory, and a
 * writer that refuses output shows that write errors reach the caller.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/failing_allocator.h"
#include "terminal/color.h"
#include "terminal/fraction.h"
#include "terminal/x11_color.h"
#include "writers.h"

using quorvel::color::ParseError;
using quorvel::color::RGB;
using vesk::test::FailingAllocator;

namespace {

// Each cast keeps only the low eight bits, so no masking is needed: for 0x1d1f21, the shift by 8
// leaves 0x1d1f and the cast cuts it to 0x1f.
constexpr RGB rgb(std::uint32_t hex) {
    return RGB{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex)};
}

// Puts success and failure into one string form, so a table row can expect either. The "error."
// prefix cannot be mistaken for a decimal triple.
std::string show(const quorvel::color::ParseResult &r) {
    if (!r) return "error." + std::string(quorvel::color::errorName(r.error()));
    std::ostringstream s;
    // Without the int casts the stream would print the uint8_t components as characters.
    s << int(r->r) << "," << int(r->g) << "," << int(r->b);
    return s.str();
}

// Also requires the whole text to arrive in a single write call. The checks are EXPECT rather than
// ASSERT because gtest's ASSERT macros return without a value and so cannot be used in a function
// returning a string.
std::string encoded(RGB c) {
    StringWriter w;
    EXPECT_TRUE(c.encodeRgb16(w).has_value());
    EXPECT_EQ(w.calls, 1);
    return w.out;
}

} // namespace

TEST(Color, ParsesColourSpecifications) {
    const std::string invalid = "error.InvalidFormat";
    // Each component is scaled by the largest value its digit count can hold, then truncated: 800
    // is 2048 of 4095, 2048 * 255 / 4095 is about 127.5, hence 127, while 80 is 128 of 255 and
    // stays 128. The # form needs equal widths, so a digit count that three does not divide fails;
    // rgb: scales each component by its own width and may mix them.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        // # forms: 1 to 4 digits per component, nothing else.
        {" #FFF\t", "255,255,255"},
        {"#ffffff", "255,255,255"},
        {"#123", "17,34,51"},
        {"#1d1f21", "29,31,33"},
        {"#800800800", "127,127,127"},
        {"#8000ffff0000", "127,255,0"},
        {"#12345", invalid},
        {"#1234", invalid},
        {"#", invalid},
        {"#12g", invalid},
        {"#12345678901234", invalid},
        // Names, ASCII case ignored, blanks significant inside.
        {"red", "255,0,0"},
        {"Red", "255,0,0"},
        {"RED", "255,0,0"},
        {"light slate blue", "132,112,255"},
        {"LightSlateBlue", "132,112,255"},
        {"lightslateblue", "132,112,255"},
        {"  grey  ", "190,190,190"},
        {"tan", "210,180,140"},
        {"lime", "0,255,0"},
        {"WebGray", "128,128,128"},
        {"X11Gray", "190,190,190"},
        {"gray100", "255,255,255"},
        {"light  slate blue", invalid},
        {"ro", invalid},
        // Bare hex digits: three or six of them.
        {"abc", "170,187,204"},
        {"ABCDEF", "171,205,239"},
        {"abz", invalid},
        {"abcd", invalid},
        // rgb: and rgbi:
        {"rgb:ff/ff/ff", "255,255,255"},
        {"rgb:f/80/800", "255,128,127"},
        {"rgb:f/f/f", "255,255,255"},
        {"rgb:0000/8080/ffff", "0,128,255"},
        {"rgb:fffff/0/0", invalid},
        {"rgb:ff/ff", invalid},
        {"rgb:ff/ff/", invalid},
        {"rgb:/ff/ff", invalid},
        {"rgb:f/f/f/f", invalid},
        {"rgb:f/f/g", invalid},
        {"RGB:ff/ff/ff", invalid},
        {"rgb;ff/ff/ff", invalid},
        {"rgba:f/f/f", invalid},
        {"rgbi:1/1/1", "255,255,255"},
        {"rgbi:0.5/0/1", "127,0,255"},
        {"rgbi:-0/0/0", "0,0,0"},
        {"rgbi:1.5/0/0", invalid},
        {"rgbi:-0.5/0/0", invalid},
        {"rgbi:0/0/x", invalid},
        {"", invalid},
        {" \t ", invalid},
    };
    // The quotes in the message make leading and trailing blanks visible when a row fails.
    for (const Case &c : cases) EXPECT_EQ(show(RGB::parse(c.text)), c.expected) << '"' << c.text << '"';
}

TEST(Color, ComponentsFromHexAndFractions) {
    struct HexCase {
        std::string digits;
        int expected; // -1: InvalidFormat
    } hex_cases[] = {
        {"f", 255},    {"8", 136},    {"0", 0},     {"80", 128},   {"Ab", 171},   {"800", 127}, {"fff", 255},
        {"8000", 127}, {"ffff", 255}, {"0001", 0},  {"", -1},      {"12345", -1}, {"g", -1},    {"-1", -1},
    };
    for (const HexCase &c : hex_cases) {
        auto v = RGB::fromHex(c.digits);
        // Failure maps to -1, a value no 8-bit component can take.
        EXPECT_EQ(v ? int(*v) : -1, c.expected) << c.digits;
    }

    // Results are compared exactly, so the parser must yield the same double as the literal.
    // Digits past the fifteenth do not change the value but must still be digits, which is why a
    // trailing x after many zeros is rejected.
    struct FractionCase {
        std::string text;
        std::optional<double> expected;
    } fraction_cases[] = {
        {"0", 0.0},
        {"1", 1.0},
        {"+1", 1.0},
        {"1.", 1.0},
        {".5", 0.5},
        {"0.25", 0.25},
        {"1.0", 1.0},
        {"00001", 1.0},
        {"1.0000000000000000009", 1.0}, // only fifteen fraction digits count
        {"0.123456789012345678", 0.123456789012345},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"+.", std::nullopt},
        {"1.5", std::nullopt},
        {"2", std::nullopt},
        {"100000000000000000000000", std::nullopt},
        {"-0.1", std::nullopt},
        {"0.5x", std::nullopt},
        {"1.00000000000000000x", std::nullopt},
        {"0,5", std::nullopt},
        {"1e-1", std::nullopt},
        {" 0.5", std::nullopt},
    };
    for (const FractionCase &c : fraction_cases) EXPECT_EQ(quorvel::fraction::parse(c.text), c.expected) << c.text;
    // Negative zero compares equal to 0.0, so the table above could not tell the two apart;
    // signbit checks that the sign survives.
    for (const char *zero : {"-0", "-0.0", "-.0"}) {
        auto v = quorvel::fraction::parse(zero);
        ASSERT_TRUE(v.has_value()) << zero;
        EXPECT_TRUE(*v == 0.0 && std::signbit(*v)) << zero;
    }
    // 0.5 * 255 is 127.5 and is truncated, not rounded. Values above 1 are refused rather than
    // clamped.
    EXPECT_EQ(*RGB::fromIntensity("0.5"), 127);
    EXPECT_EQ(RGB::fromIntensity("1.01").error(), ParseError::InvalidFormat);
}

TEST(Color, WritesColoursBackAsRgb16) {
    EXPECT_EQ(encoded(RGB{0, 128, 255}), "rgb:0000/8080/ffff");
    EXPECT_EQ(encoded(rgb(0x1d1f21)), "rgb:1d1d/1f1f/2121");
    // What is written reads back as the same colour.
    for (const RGB &c : quorvel::color::builtin_palette) {
        // The round trip is exact because each byte is written twice: 0x80 becomes 8080, which is
        // 32896, and 32896 * 255 / 65535 is exactly 128.
        std::string text = encoded(c);
        EXPECT_EQ(RGB::parse(text), c) << text;
    }
    FullWriter full;
    auto result = RGB{1, 2, 3}.encodeRgb16(full);
    // Stops the test here on an unexpected success, so error() is asked only of a failed result.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), FullWriter::no_space_left);
}

TEST(Color, X11NameTable) {
    auto entries = quorvel::x11_color::entries();
    // An ASSERT, since front() and back() below need a non-empty table.
    ASSERT_EQ(entries.size(), 782u);
    // Entries must be ordered by name length, shortest first; equal lengths may follow each other
    // in any order.
    for (std::size_t i = 1; i < entries.size(); ++i)
        ASSERT_LE(entries[i - 1].name.size(), entries[i].name.size()) << entries[i].name;
    EXPECT_EQ(entries.front().name.size(), 3u);
    EXPECT_EQ(entries.back().name.size(), 22u);
    // Looks each name up through find(), so a name listed twice with different colours would fail
    // here.
    for (const auto &e : entries) EXPECT_EQ(quorvel::x11_color::find(e.name), e.rgb) << e.name;

    // Both spellings of every numbered grey, 0 to 100.
    for (int n = 0; n <= 100; ++n) {
        auto gray = quorvel::x11_color::find("gray" + std::to_string(n));
        // Must stop on a missing name, because gray is dereferenced below.
        ASSERT_TRUE(gray.has_value()) << n;
        EXPECT_EQ(quorvel::x11_color::find("grey" + std::to_string(n)), gray);
        EXPECT_EQ(gray->r, gray->g);
        EXPECT_EQ(gray->g, gray->b);
    }
    EXPECT_EQ(quorvel::x11_color::find("gray50"), rgb(0x7f7f7f));
    EXPECT_EQ(quorvel::x11_color::find("red4"), rgb(0x8b0000));
    EXPECT_EQ(quorvel::x11_color::find("rebecca purple"), rgb(0x663399));
    // The x11 and web prefixes select different colours for the same base name.
    EXPECT_EQ(quorvel::x11_color::find("x11 maroon"), rgb(0xb03060));
    EXPECT_EQ(quorvel::x11_color::find("web maroon"), rgb(0x800000));
    EXPECT_EQ(quorvel::x11_color::find("gray101"), std::nullopt);
    EXPECT_EQ(quorvel::x11_color::find("red5"), std::nullopt);
}

// The system's rgb.txt is an older copy of the same table: every name it has must agree.
TEST(Color, X11NamesAgreeWithTheSystemRgbTxt) {
    std::ifstream file("/usr/share/X11/rgb.txt");
    // Systems without the file skip the test instead of failing it.
    if (!file) GTEST_SKIP() << "no /usr/share/X11/rgb.txt";
    std::string line;
    std::size_t checked = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '!') continue;
        std::istringstream in(line);
        int r, g, b;
        // Lines that do not start with three integers are passed over.
        if (!(in >> r >> g >> b)) continue;
        std::string name;
        // Names may contain blanks, so the rest of the line is taken after skipping the whitespace
        // before it.
        std::getline(in >> std::ws, name);
        if (name.starts_with("Debian")) continue; // the distribution's own addition
        // The parentheses are needed: the preprocessor would otherwise split the braced
        // initialiser at its commas into extra macro arguments.
        EXPECT_EQ(quorvel::x11_color::find(name), (RGB{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)})) << name;
        ++checked;
    }
    // Without a minimum count, a file that yielded no usable lines would pass with nothing
    // compared.
    EXPECT_GE(checked, 752u);
}

TEST(Color, BuiltinPaletteDefaults) {
    const auto &p = quorvel::color::builtin_palette;
    const std::uint32_t base[16] = {0x1d1f21, 0xcc6666, 0xb5bd68, 0xf0c674, 0x81a2be, 0xb294bb, 0x8abeb7, 0xc5c8c6,
                                    0x666666, 0xd54e53, 0xb9ca4a, 0xe7c547, 0x7aa6da, 0xc397d8, 0x70c0b1, 0xeaeaea};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], rgb(base[i])) << i;
    // Cube entries sit at 16 + 36r + 6g + b, with levels 00, 5f, 87, af, d7, ff. Index 110 is 16 +
    // 72 + 18 + 4, so r, g, b are 2, 3, 4 and the colour is 87afd7. The grey ramp starts at 8 and
    // rises by 10: index 243 is 8 + 11 * 10 = 118, or 0x76.
    struct Spot {
        int index;
        std::uint32_t hex;
    } spots[] = {
        // The cube's corners and edges, and the grey ramp's ends.
        {16, 0x000000},  {17, 0x00005f},  {21, 0x0000ff},  {22, 0x005f00},  {46, 0x00ff00},  {51, 0x00ffff},
        {52, 0x5f0000},  {88, 0x870000},  {124, 0xaf0000}, {160, 0xd70000}, {196, 0xff0000}, {201, 0xff00ff},
        {226, 0xffff00}, {231, 0xffffff}, {110, 0x87afd7}, {232, 0x080808}, {243, 0x767676}, {244, 0x808080},
        {255, 0xeeeeee},
    };
    for (const Spot &s : spots) EXPECT_EQ(p[s.index], rgb(s.hex)) << s.index;
}

TEST(Color, DynamicColours) {
    // An override hides the default without replacing it, so clearing the override brings the
    // default back. With neither set there is no colour.
    quorvel::color::DynamicRGB fg;
    EXPECT_EQ(fg.get(), std::nullopt);
    fg.default_ = rgb(0xc5c8c6);
    EXPECT_EQ(fg.get(), rgb(0xc5c8c6));
    fg.override = rgb(0x112233);
    EXPECT_EQ(fg.get(), rgb(0x112233));
    fg.override.reset();
    EXPECT_EQ(fg.get(), rgb(0xc5c8c6));

    quorvel::color::DynamicPalette palette;
    EXPECT_TRUE(palette.defaultIsBuiltin());
    EXPECT_EQ(palette.current(), quorvel::color::builtin_palette);
    palette.set(1, rgb(0x010203));
    palette.set(200, rgb(0x040506));
    // The mask has one bit for each entry set by the program; reset() clears the bit along with
    // the colour.
    EXPECT_EQ(palette.mask().count(), 2u);
    palette.reset(200);
    EXPECT_EQ(palette.current()[200], quorvel::color::builtin_palette[200]);
    EXPECT_FALSE(palette.mask().test(200));
    EXPECT_EQ(palette.current()[1], rgb(0x010203));
    palette.resetAll();
    EXPECT_EQ(palette.current(), quorvel::color::builtin_palette);
    EXPECT_TRUE(palette.mask().none());
}

TEST(Color, ChangingThePaletteDefaultKeepsProgramChanges) {
    // Declared outside the inner block so that it outlives the palettes using it and its counts
    // can be read after they are destroyed.
    FailingAllocator fa;
    quorvel::color::Palette inverted;
    for (std::size_t i = 0; i < 256; ++i) {
        RGB c = quorvel::color::builtin_palette[i];
        // No component can equal its own inverse, since 255 - c == c has no integer solution. Each
        // entry therefore differs from the built-in one, and a check against the wrong table
        // cannot pass by chance.
        inverted[i] = RGB{std::uint8_t(255 - c.r), std::uint8_t(255 - c.g), std::uint8_t(255 - c.b)};
    }
    {
        quorvel::color::DynamicPalette palette;
        palette.set(4, rgb(0xabcdef));
        ASSERT_TRUE(palette.changeDefault(fa.allocator(), inverted).has_value());
        EXPECT_FALSE(palette.defaultIsBuiltin());
        EXPECT_EQ(fa.liveBlocks(), 1u);
        // The default table stays free of the program's change to entry 4, which shows only in
        // current().
        EXPECT_EQ(palette.defaultPalette(), inverted);
        EXPECT_EQ(palette.current()[4], rgb(0xabcdef));
        EXPECT_EQ(palette.current()[5], inverted[5]);
        EXPECT_EQ(palette.current()[255], inverted[255]);

        // A second change reuses the copy; the palette may even be handed its own tables.
        ASSERT_TRUE(palette.changeDefault(fa.allocator(), palette.defaultPalette()).has_value());
        // Passing current() makes the visible colours the new default, including the program's
        // entry 4. The call count of 1 shows that neither change allocated again.
        ASSERT_TRUE(palette.changeDefault(fa.allocator(), palette.current()).has_value());
        EXPECT_EQ(fa.calls(), 1u);
        EXPECT_EQ(palette.defaultPalette()[4], rgb(0xabcdef));
        EXPECT_EQ(palette.defaultPalette()[5], inverted[5]);

        palette.reset(4);
        EXPECT_EQ(palette.current()[4], rgb(0xabcdef)); // the default took the program's colour

        // Back to the built-in table releases the copy; program changes still stay.
        palette.set(9, rgb(0x090909));
        ASSERT_TRUE(palette.changeDefault(fa.allocator(), quorvel::color::builtin_palette).has_value());
        EXPECT_TRUE(palette.defaultIsBuiltin());
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(palette.current()[9], rgb(0x090909));
        // Entry 4 was reset earlier and is no longer a program change, so it follows the default
        // back to the built-in table, unlike entry 9.
        EXPECT_EQ(palette.current()[4], quorvel::color::builtin_palette[4]);

        // Moving hands the copy over; only one of the two frees it.
        ASSERT_TRUE(palette.changeDefault(fa.allocator(), inverted).has_value());
        quorvel::color::DynamicPalette moved = std::move(palette);
        // The moved-from palette must fall back to the built-in table, or both destructors would
        // free the same block.
        EXPECT_TRUE(palette.defaultIsBuiltin());
        EXPECT_EQ(moved.defaultPalette(), inverted);
        EXPECT_EQ(fa.liveBlocks(), 1u);
    }
    // Read after the block closes, once both palettes have been destroyed.
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.mismatchedFrees(), 0u);

    // Out of memory changes nothing.
    FailingAllocator failing(0);
    quorvel::color::DynamicPalette palette;
    palette.set(4, rgb(0xabcdef));
    auto result = palette.changeDefault(failing.allocator(), inverted);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), quorvel::Error::OutOfMemory);
    EXPECT_TRUE(palette.defaultIsBuiltin());
    // Entry 5 shows that the visible colours were not partly switched to the inverted table before
    // the failure, and entry 4 that the program's change survived it.
    EXPECT_EQ(palette.current()[5], quorvel::color::builtin_palette[5]);
    EXPECT_EQ(palette.current()[4], rgb(0xabcdef));
}
