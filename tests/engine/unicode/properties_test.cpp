/*
 * Checks the per-codepoint properties that printing and cluster breaking use: cell width, the
 * no-widen flag, the break class and the emoji variation flag. One test compares a table of chosen
 * characters with exact expectations. The other runs through the whole codepoint range and tests
 * relations between the properties, which finds damage in places the table does not sample.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "unicode/properties.h"

namespace {

using quorvel::unicode::BreakClass;
using quorvel::unicode::max_codepoint;
using quorvel::unicode::properties;
using quorvel::unicode::width;

// One row of expectations. Width and no_widen are separate because neither follows from the other:
// a skin tone modifier has width 2 and the flag, while a CJK ideograph has width 2 without it.
struct Expect {
    std::uint32_t cp;
    unsigned width;
    bool no_widen;
    BreakClass cls;
    bool emoji_variation;
    const char *what;
};

using enum BreakClass;

// The rows sit where rules meet: fullwidth beside halfwidth forms, a combining mark inside a wide
// block, emoji with text or emoji presentation, and the two sides of 0x10FFFF. Past that limit a
// lookup must give the same plain values as an ordinary narrow character, so callers need no range
// check of their own.
const Expect cases[] = {
    {0x0041, 1, false, other, false, "letter"},
    {0x000D, 1, false, cr, false, "carriage return"},
    {0x00AD, 1, false, control, false, "soft hyphen: latin-1 is always one cell"},
    {0x00A9, 1, false, extended_pictographic, true, "copyright sign"},
    {0x0023, 1, false, other, true, "number sign has a keycap variation"},
    {0x4E00, 2, false, other, false, "CJK ideograph"},
    {0x3400, 2, false, other, false, "CJK extension A"},
    {0x3FFFD, 2, false, other, false, "unassigned in plane 3 defaults to wide"},
    {0xFF21, 2, false, other, false, "fullwidth A"},
    {0xFF61, 1, false, other, false, "halfwidth ideographic full stop"},
    {0x3099, 0, true, extend, false, "combining kana voiced mark (wide block)"},
    {0x1F600, 2, false, extended_pictographic, false, "emoji presentation"},
    {0x231A, 2, false, extended_pictographic, true, "watch: emoji presentation with variations"},
    {0x2764, 1, false, extended_pictographic, true, "heavy heart: text presentation"},
    {0x261D, 1, false, extended_pictographic_base, true, "index pointing up: modifier base"},
    {0x1F44D, 2, false, extended_pictographic_base, true, "thumbs up"},
    {0x1F468, 2, false, extended_pictographic_base, false, "man"},
    {0x1F3FB, 2, true, emoji_modifier, false, "skin tone modifier"},
    {0x1F3FF, 2, true, emoji_modifier, false, "last skin tone modifier"},
    {0x1F1E6, 2, false, regional_indicator, false, "regional indicator A"},
    {0x0301, 0, true, extend, false, "combining acute"},
    {0x20E3, 0, true, extend, false, "enclosing keycap"},
    {0xFE0E, 0, true, extend, false, "text presentation selector"},
    {0xFE0F, 0, true, extend, false, "emoji presentation selector"},
    {0xE0100, 0, true, extend, false, "variation selector 17"},
    {0xE0041, 0, true, extend, false, "tag letter"},
    {0x200B, 0, true, control, false, "zero-width space"},
    {0x200C, 0, true, zwnj, false, "zero-width non-joiner"},
    {0x200D, 0, true, zwj, false, "zero-width joiner"},
    {0x2060, 0, true, control, false, "word joiner"},
    {0xFEFF, 0, true, control, false, "byte-order mark"},
    {0x1100, 2, false, l, false, "hangul initial"},
    {0x115F, 2, false, l, false, "hangul initial filler"},
    {0x1161, 0, true, v, false, "hangul medial vowel"},
    {0xD7B0, 0, true, v, false, "hangul extended-B vowel"},
    {0x11A8, 0, true, t, false, "hangul final consonant"},
    {0xAC00, 2, false, lv, false, "hangul LV syllable"},
    {0xAC01, 2, false, lvt, false, "hangul LVT syllable"},
    {0x0915, 1, false, indic_conjunct_consonant, false, "devanagari ka"},
    {0x094D, 0, true, indic_conjunct_linker, false, "devanagari virama"},
    {0x0903, 1, false, spacing_mark, false, "devanagari visarga"},
    {0x0600, 0, true, prepend, false, "arabic number sign"},
    {0x0D4E, 1, true, prepend, false, "malayalam dot reph: visible prepend"},
    {0x2028, 1, false, control, false, "line separator"},
    {0xFFFD, 1, false, other, false, "replacement character"},
    {0x10EEEE, 1, false, other, false, "image placeholder"},
    {0x10FFFF, 1, false, other, false, "last codepoint"},
    {0x110000, 1, false, other, false, "past the last codepoint"},
    {0xFFFFFFFF, 1, false, other, false, "far past the last codepoint"},
};

// The free width function is compared as well as the method, so the two ways of asking cannot
// drift apart. EXPECT lets the loop go on and name each wrong row.
TEST(Properties, TableOfCharacters) {
    for (const auto &c : cases) {
        const auto p = properties(c.cp);
        EXPECT_EQ(p.width(), c.width) << c.what;
        EXPECT_EQ(width(c.cp), c.width) << c.what;
        EXPECT_EQ(p.noWiden(), c.no_widen) << c.what;
        EXPECT_EQ(p.breakClass(), c.cls) << c.what;
        EXPECT_EQ(p.emojiVariation(), c.emoji_variation) << c.what;
    }
}

// Relations printing relies on, over every codepoint.
TEST(Properties, InvariantsOverTheWholeRange) {
    // Assertions in the loop are fatal on purpose: a broken table could otherwise print over a
    // million failures. The hex codepoint in the message tells where the first one is.
    unsigned wide = 0, zero = 0;
    for (std::uint32_t cp = 0; cp <= max_codepoint; ++cp) {
        const auto p = properties(cp);
        ASSERT_LE(p.width(), 2u) << std::hex << cp;
        // The class must stay below the count, so code may use it as an index into an array of
        // that size.
        ASSERT_LT(static_cast<unsigned>(p.breakClass()), quorvel::unicode::break_class_count) << std::hex << cp;
        // The properties fit in the lowest nine bits; a set bit above them means the packed layout
        // has changed.
        ASSERT_EQ(p.bits >> 9, 0u) << std::hex << cp;
        // Latin-1 takes one cell without exception, even for control characters and the soft
        // hyphen, so text below 0x100 can be laid out without asking for a width.
        if (cp <= 0xFF) {
            ASSERT_EQ(p.width(), 1u) << std::hex << cp;
            ASSERT_FALSE(p.noWiden()) << std::hex << cp;
        } else if (p.width() == 0) {
            ASSERT_TRUE(p.noWiden()) << std::hex << cp;
        }
        const auto cls = p.breakClass();
        // These classes carry the flag whatever their width: the Malayalam dot reph has width 1
        // and skin tones have width 2, yet both must be flagged. The comparison with 0xFF keeps
        // this in line with the Latin-1 rule above.
        if (cls == BreakClass::prepend || cls == BreakClass::emoji_modifier) {
            ASSERT_EQ(p.noWiden(), cp > 0xFF) << std::hex << cp;
        }
        // Joiners and viramas never take a cell of their own.
        if (cls == BreakClass::zwj || cls == BreakClass::zwnj || cls == BreakClass::indic_conjunct_linker) {
            ASSERT_EQ(p.width(), 0u) << std::hex << cp;
        }
        // Counting guards against a table that passes the relations by being nearly empty: if each
        // codepoint had width 1 and class other, no assertion in the loop would fail.
        wide += p.width() == 2;
        zero += p.width() == 0;
    }
    // Plane 2 and 3 alone are 128 Ki wide codepoints; marks and ignorables run to thousands.
    EXPECT_GT(wide, 180000u);
    // A loose lower bound, so that a newer Unicode table with more marks still passes.
    EXPECT_GT(zero, 4000u);
}

} // namespace
