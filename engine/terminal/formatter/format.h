#pragma once

// What the page, screen and terminal formatters share: the output format and the options.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "terminal/color.h"

namespace quorvel::formatter {

enum class Format : std::uint32_t {
    plain = 0, // text with line ends
    vt = 1,    // text with the control sequences that reproduce styles, links and blanks
    html = 2,  // an HTML fragment with inline styles and links
};

// Codepoints first to last (inclusive) are written as another codepoint or as a string.
struct CodepointReplacement {
    enum class Kind : std::uint8_t { codepoint, string };

    std::uint32_t first = 0;
    std::uint32_t last = 0;
    Kind kind = Kind::codepoint;
    std::uint32_t codepoint = 0; // Kind::codepoint
    std::string_view string;     // Kind::string: valid UTF-8, by contract of whoever builds it

    static constexpr CodepointReplacement withCodepoint(std::uint32_t first, std::uint32_t last, std::uint32_t cp) {
        return {first, last, Kind::codepoint, cp, {}};
    }
    static constexpr CodepointReplacement withString(std::uint32_t first, std::uint32_t last, std::string_view s) {
        return {first, last, Kind::string, 0, s};
    }
};

struct Options {
    Format format = Format::plain;
    // A soft-wrapped row gets no line end; blanks held back at its end carry over to its
    // continuation row.
    bool unwrap = false;
    // plain: spaces count as blank cells, so they are dropped at line ends like empty cells.
    bool trim = false;
    // Later entries win where ranges overlap.
    std::span<const CodepointReplacement> replacements;
    // When present, palette colours of styles are written as their RGB value.
    const color::Palette *palette = nullptr;
    // Default colours announced in the vt and html prologue.
    std::optional<color::RGB> background;
    std::optional<color::RGB> foreground;
};

} // namespace quorvel::formatter
