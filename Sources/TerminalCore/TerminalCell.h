#pragma once

// One drawn cell of the visible grid. Colours are 0xRRGGBB, already resolved and already
// exchanged for inverse video, which therefore has no flag.

#include <cstdint>
#include <optional>
#include <string>

#include "TerminalUnderline.h"

namespace vesk {

struct TerminalCell {
    enum Flag : std::uint16_t {
        bold = 0x001,
        italic = 0x002,
        underlined = 0x004, // the underline kind is not none
        strikethrough = 0x008,
        faint = 0x010,
        invisible = 0x020,
        selected = 0x040,
        blink = 0x080,
        overline = 0x100,
    };

    TerminalCell(long column, long row, std::string text, long width, std::uint32_t foreground,
                 std::uint32_t background, std::uint16_t flags, std::optional<TerminalUnderline> underline = std::nullopt,
                 std::optional<std::uint32_t> underlineColor = std::nullopt)
        : column(column), row(row), text(std::move(text)), width(width), foreground(foreground), background(background),
          flags(flags),
          underline(underline.value_or(flags & TerminalCell::underlined ? TerminalUnderline::single
                                                                        : TerminalUnderline::none)),
          underlineColor(underlineColor.value_or(foreground)) {}

    long column;
    long row;          // 0 is the top row of the viewport
    std::string text;  // base codepoint and combining codepoints; empty for a blank cell
    long width;        // 1 narrow, 2 first half of a wide character, 0 spacer
    std::uint32_t foreground;
    std::uint32_t background;
    std::uint16_t flags;
    TerminalUnderline underline;
    std::uint32_t underlineColor;

    friend bool operator==(const TerminalCell &, const TerminalCell &) = default;
};

} // namespace vesk
