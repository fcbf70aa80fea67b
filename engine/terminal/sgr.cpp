/*
 * Reads the numeric parameters of an SGR sequence one attribute at a time and applies attributes
 * to a style. next moves idx past what it consumed and returns nothing at the end, so callers loop
 * on it and pass each result to apply. Most attributes take one parameter; underline styles and
 * the colours after 38, 48 and 58 take more. Whether a colon or a semicolon follows a parameter
 * decides how far a group reaches.
 */
#include "terminal/sgr.h"

#include <algorithm>

namespace quorvel::sgr {

using Tag = Attribute::Tag;

// Counts from idx without moving it, and the bound i + 1 < params.size() means a colon counts only
// if another parameter follows it.
std::size_t Parser::countColon() const {
    std::size_t n = 0;
    for (std::size_t i = idx; i + 1 < params.size() && colonAfter(i); ++i) ++n;
    return n;
}

// Expects idx just past a parameter already used. For 38:5:12:7 the index is 12, and idx moves on
// from the 7 to the end of the group.
void Parser::skipColonGroup() {
    while (idx > 0 && idx < params.size() && colonAfter(idx - 1)) ++idx;
}

// Moves idx past the rest of a colon group, its last member included. In 1:2:3;4 it starts at the
// 2 and stops at the 4. The min keeps idx within the list when the group ends it.
void Parser::consumeUnknownColon() {
    while (idx < params.size() && colonAfter(idx)) ++idx;
    idx = std::min(idx + 1, params.size());
}

std::optional<Attribute> Parser::parseDirectColor(Tag tag, std::size_t start, bool colon_form) {
    // start is the 38, 48 or 58 and idx the 2 after it.
    if (params.size() - start < 5) return unknownFrom(start);
    const auto rgbAt = [&](std::size_t i) {
        return Attribute::ofRgb(tag, color::RGB{static_cast<std::uint8_t>(params[i]),
                                                static_cast<std::uint8_t>(params[i + 1]),
                                                static_cast<std::uint8_t>(params[i + 2])});
    };
    // With semicolons there is no room for a colour space, so the three values follow the 2
    // directly.
    if (!colon_form) {
        idx = start + 5;
        return rgbAt(start + 2);
    }
    // Counted from the 2: 38:2:10:20:30 has three colons after it, and 38:2:0:10:20:30 has four,
    // which shifts red one place on.
    switch (countColon()) {
    case 3: // p:2:r:g:b
        idx = start + 5;
        return rgbAt(start + 2);
    case 4: // p:2:colour-space:r:g:b, the colour space ignored
        idx = start + 6;
        return rgbAt(start + 3);

    default:
        // A group of another length is passed over whole. In 38:2:1:2;1 the next attribute is the
        // final 1, bold, and not a leftover part of the colour.
        consumeUnknownColon();
        return unknownFrom(start);
    }
}

std::optional<Attribute> Parser::next() {
    if (idx >= params.size()) {
        // An empty parameter list means a reset, reported once: setting idx to 1 makes the
        // following call return nothing.
        if (idx == 0) {
            idx = 1;
            return Attribute::of(Tag::unset);
        }
        return std::nullopt;
    }
    const std::size_t start = idx;
    const std::uint16_t p = params[idx];
    const bool colon_after = colonAfter(idx);
    ++idx;

    // Only 4, 38, 48 and 58 have sub-parameters here. Any other number followed by a colon is
    // unknown as a group, so 1:2 turns on neither bold nor faint.
    if (colon_after && p != 4 && p != 38 && p != 48 && p != 58) {
        consumeUnknownColon();
        return unknownFrom(start);
    }

    switch (p) {
    case 0: return Attribute::of(Tag::unset);
    case 1: return Attribute::of(Tag::bold);
    case 2: return Attribute::of(Tag::faint);
    case 3: return Attribute::of(Tag::italic);
    case 4: {
        if (!colon_after) return Attribute::ofUnderline(style::Underline::single);
        if (idx >= params.size()) return unknownFrom(start);
        // One sub-parameter is accepted, so 4:3 is read as a style while 4:3:1 is skipped whole as
        // unknown.
        if (colonAfter(idx)) {
            consumeUnknownColon();
            return unknownFrom(start);
        }
        const std::uint16_t kind = params[idx++];
        // The cast depends on the values of style::Underline matching the numbers 0 to 5. Higher
        // ones still underline, with a single line.
        return Attribute::ofUnderline(kind > 5 ? style::Underline::single : static_cast<style::Underline>(kind));
    }
    case 5:
    case 6: return Attribute::of(Tag::blink);
    case 7: return Attribute::of(Tag::inverse);
    case 8: return Attribute::of(Tag::invisible);
    case 9: return Attribute::of(Tag::strikethrough);
    case 21: return Attribute::ofUnderline(style::Underline::double_);
    case 22: return Attribute::of(Tag::reset_bold);
    case 23: return Attribute::of(Tag::reset_italic);
    case 24: return Attribute::ofUnderline(style::Underline::none);
    case 25: return Attribute::of(Tag::reset_blink);
    case 27: return Attribute::of(Tag::reset_inverse);
    case 28: return Attribute::of(Tag::reset_invisible);
    case 29: return Attribute::of(Tag::reset_strikethrough);
    case 39: return Attribute::of(Tag::reset_fg);
    case 49: return Attribute::of(Tag::reset_bg);
    case 53: return Attribute::of(Tag::overline);
    case 55: return Attribute::of(Tag::reset_overline);
    case 59: return Attribute::of(Tag::reset_underline_color);
    case 38:
    case 48:
    case 58: {
        // Whatever fails here has consumed only the 38, 48 or 58 itself.
        if (params.size() - start < 2) return unknownFrom(start);
        // The three openers share one parsing path and differ only in the tags chosen here.
        const Tag direct = p == 38 ? Tag::direct_color_fg : p == 48 ? Tag::direct_color_bg : Tag::underline_color;
        const Tag indexed = p == 38 ? Tag::fg_256 : p == 48 ? Tag::bg_256 : Tag::underline_color_256;
        switch (params[idx]) {
        case 5:
            // The number of parameters left is tested before idx moves, so 38;5 at the end is
            // unknown and the 5 is then read on its own as blink.
            if (params.size() - start < 3) return unknownFrom(start);
            idx += 2;
            {
                // idx already stands past the index, hence the - 1. The cast keeps the low eight
                // bits.
                const auto index = static_cast<std::uint8_t>(params[idx - 1]);
                // Colon sub-parameters belong to the attribute that opened them: only a ';'
                // starts the next attribute.
                if (colon_after) skipColonGroup();
                return Attribute::ofIndex(indexed, index);
            }
        case 2: return parseDirectColor(direct, start, colon_after);
        // Since only the opener is consumed, 38;9;1 gives an unknown, then strikethrough, then
        // bold.
        default: return unknownFrom(start);
        }
    }
    default: break;
    }
    // All four ranges are turned into palette indexes here: 31 gives 1, and 91 gives 91 - 82 = 9,
    // so the bright colours fill 8 to 15.
    if (p >= 30 && p <= 37) return Attribute::ofIndex(Tag::fg_8, static_cast<std::uint8_t>(p - 30));
    if (p >= 40 && p <= 47) return Attribute::ofIndex(Tag::bg_8, static_cast<std::uint8_t>(p - 40));
    if (p >= 90 && p <= 97) return Attribute::ofIndex(Tag::bright_fg_8, static_cast<std::uint8_t>(p - 82));
    if (p >= 100 && p <= 107) return Attribute::ofIndex(Tag::bright_bg_8, static_cast<std::uint8_t>(p - 92));
    return unknownFrom(start);
}

// Changes just the part of the style that the attribute names, so the order of attributes matters:
// a reset clears whatever came before it and leaves later ones standing.
void Parser::apply(const Attribute &a, style::Style &s) {
    using style::Color;
    using style::Style;
    switch (a.tag) {
    case Tag::unset: s = Style{}; break;
    case Tag::unknown: break;
    case Tag::bold: s.set(Style::bold, true); break;
    // Bold and faint share the one reset, 22, so both are cleared.
    case Tag::reset_bold:
        s.set(Style::bold, false);
        s.set(Style::faint, false);
        break;
    case Tag::italic: s.set(Style::italic, true); break;
    case Tag::reset_italic: s.set(Style::italic, false); break;
    case Tag::faint: s.set(Style::faint, true); break;
    case Tag::underline: s.setUnderline(a.underline); break;
    case Tag::underline_color: s.underline_color = Color::fromRgb(a.rgb); break;
    case Tag::underline_color_256: s.underline_color = Color::fromPalette(a.index); break;
    case Tag::reset_underline_color: s.underline_color = Color{}; break;
    case Tag::overline: s.set(Style::overline, true); break;
    case Tag::reset_overline: s.set(Style::overline, false); break;
    case Tag::blink: s.set(Style::blink, true); break;
    case Tag::reset_blink: s.set(Style::blink, false); break;
    case Tag::inverse: s.set(Style::inverse, true); break;
    case Tag::reset_inverse: s.set(Style::inverse, false); break;
    case Tag::invisible: s.set(Style::invisible, true); break;
    case Tag::reset_invisible: s.set(Style::invisible, false); break;
    case Tag::strikethrough: s.set(Style::strikethrough, true); break;
    case Tag::reset_strikethrough: s.set(Style::strikethrough, false); break;
    case Tag::direct_color_fg: s.fg_color = Color::fromRgb(a.rgb); break;
    case Tag::direct_color_bg: s.bg_color = Color::fromRgb(a.rgb); break;
    // The index already includes the offset for bright colours, so the 8, bright and 256 tags can
    // be stored alike.
    case Tag::fg_8:
    case Tag::bright_fg_8:
    case Tag::fg_256: s.fg_color = Color::fromPalette(a.index); break;
    case Tag::bg_8:
    case Tag::bright_bg_8:
    case Tag::bg_256: s.bg_color = Color::fromPalette(a.index); break;
    case Tag::reset_fg: s.fg_color = Color{}; break;
    case Tag::reset_bg: s.bg_color = Color{}; break;
    }
}

} // namespace quorvel::sgr
