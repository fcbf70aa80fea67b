#pragma once

// Select Graphic Rendition: the parameter list of one CSI ... m turned into attributes, one per
// call of Parser::next, which the handler applies to the cursor's pen in order.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "terminal/color.h"
#include "terminal/style.h"

namespace quorvel::sgr {

struct Attribute {
    enum class Tag : std::uint8_t {
        unset,
        unknown,
        bold,
        reset_bold,
        italic,
        reset_italic,
        faint,
        underline,
        underline_color,
        underline_color_256,
        reset_underline_color,
        overline,
        reset_overline,
        blink,
        reset_blink,
        inverse,
        reset_inverse,
        invisible,
        reset_invisible,
        strikethrough,
        reset_strikethrough,
        direct_color_fg,
        direct_color_bg,
        bg_8,
        fg_8,
        reset_fg,
        reset_bg,
        bright_bg_8,
        bright_fg_8,
        bg_256,
        fg_256,
    };

    // What was not recognised: the whole list and the part from the unrecognised parameter on.
    struct Unknown {
        std::span<const std::uint16_t> full;
        std::span<const std::uint16_t> partial;
    };

    Tag tag = Tag::unset;
    union {
        style::Underline underline; // underline
        color::RGB rgb;             // direct_color_fg, direct_color_bg, underline_color
        std::uint8_t index;         // the palette forms
        Unknown unknown;
    };

    Attribute() : index(0) {}
    static Attribute of(Tag tag) {
        Attribute a;
        a.tag = tag;
        return a;
    }
    static Attribute ofIndex(Tag tag, std::uint8_t index) {
        Attribute a = of(tag);
        a.index = index;
        return a;
    }
    static Attribute ofRgb(Tag tag, color::RGB rgb) {
        Attribute a = of(tag);
        a.rgb = rgb;
        return a;
    }
    static Attribute ofUnderline(style::Underline underline) {
        Attribute a = of(Tag::underline);
        a.underline = underline;
        return a;
    }
    static Attribute ofUnknown(Unknown unknown) {
        Attribute a = of(Tag::unknown);
        a.unknown = unknown;
        return a;
    }
};

struct Parser {
    static constexpr std::size_t max_params = 24;

    std::span<const std::uint16_t> params;
    std::size_t idx = 0;
    std::bitset<max_params> colon; // bit i: parameter i was followed by ':'

    // The next attribute, or none at the end. A sequence without parameters gives one unset.
    std::optional<Attribute> next();

    // The pen change an attribute stands for; unknown changes nothing.
    static void apply(const Attribute &attribute, style::Style &style);

    // Applies every attribute of a list without colons made only of the common forms (the
    // numbered attributes, 38/48/58 with 5 and an index or 2 and three values) to the pen, as
    // next and apply in turn would; false, with the pen partly changed, when a parameter needs
    // next's handling of colons, unknown numbers or short colour forms, and the caller then
    // parses the list with next. One SGR per cell is common (highlighters, full-screen
    // programs), so the list is read without building the optional attributes and colon walks
    // of next.
    static bool applySimple(std::span<const std::uint16_t> params, const std::bitset<max_params> &colon,
                            style::Style &style);

private:
    bool colonAfter(std::size_t i) const { return i < max_params && colon.test(i); }
    // Consecutive colon-ended parameters from idx, not counting the last parameter (nothing
    // follows its colon).
    std::size_t countColon() const;
    // Moves idx past the current run of colon-joined sub-parameters.
    void consumeUnknownColon();
    // Steps past the parameters still joined by colons to the last one consumed.
    void skipColonGroup();
    std::optional<Attribute> parseDirectColor(Attribute::Tag tag, std::size_t start, bool colon_form);
    Attribute unknownFrom(std::size_t start) const {
        return Attribute::ofUnknown({params, params.subspan(start)});
    }
};

} // namespace quorvel::sgr
