#pragma once

#include <algorithm>
#include <cstdint>

#include "unicode/tables.h"

namespace quorvel::unicode {

// Extended grapheme cluster break classes, with the splits printing needs on top of the
// standard ones: ZWNJ is Extend but not Indic-conjunct Extend; emoji modifier bases and
// modifiers decide variation-selector handling and widening. The numbering is the break
// table's index; the generated tables assert it.
enum class BreakClass : std::uint8_t {
    other,
    prepend,
    regional_indicator,
    spacing_mark,
    l,
    v,
    t,
    lv,
    lvt,
    zwj,
    extend,
    zwnj,
    extended_pictographic, // without the emoji modifier bases
    extended_pictographic_base,
    emoji_modifier,
    indic_conjunct_linker,
    indic_conjunct_consonant,
    control,
    cr,
    lf,
};
inline constexpr unsigned break_class_count = 20;

// One codepoint's record. The layout is fixed: bits 0-1 width, bit 2 no-widen, bits 3-7 break
// class, bit 8 emoji variation. Two bytes keep the distinct records in a tiny third stage.
struct Properties {
    std::uint16_t bits;

    // Cells the codepoint takes on its own: 0, 1 or 2. Always 1 up to U+00FF.
    constexpr std::uint8_t width() const { return bits & 0x3; }
    // Joining this codepoint to a cluster never makes the cluster wide: set on every width-0
    // codepoint (above U+00FF), on Prepend characters and on emoji modifiers.
    constexpr bool noWiden() const { return (bits >> 2) & 1; }
    constexpr BreakClass breakClass() const { return static_cast<BreakClass>((bits >> 3) & 0x1F); }
    // The codepoint has standardized emoji variation sequences (a VS15/VS16 after it counts).
    constexpr bool emojiVariation() const { return (bits >> 8) & 1; }
};
static_assert(sizeof(Properties) == 2);

inline constexpr std::uint32_t max_codepoint = 0x10FFFF;

// Three dependent loads, no branch: values past U+10FFFF (never produced by decoding, but a
// caller's u32 may hold one) read as U+10FFFF instead of running off the first stage.
// Codepoints up to U+00FF have their true break class and emoji-variation flag (for '#',
// '©' and the like) but printing never asks them for a width.
inline Properties properties(std::uint32_t cp) {
    cp = std::min(cp, max_codepoint);
    return Properties{tables::stage3[tables::stage2[tables::stage1[cp >> 8] + (cp & 0xFF)]]};
}

inline std::uint8_t width(std::uint32_t cp) { return properties(cp).width(); }

inline BreakClass breakClass(std::uint32_t cp) { return properties(cp).breakClass(); }

} // namespace quorvel::unicode
