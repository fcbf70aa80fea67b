#pragma once

// A style written out for text exports: as terminal control sequences (one SGR sequence per
// attribute) or as CSS declarations. Without a palette, palette colours are written by index so
// that the reader's own palette applies; with one they are resolved to RGB.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/error.h"
#include "lib/writer.h"
#include "terminal/color.h"
#include "terminal/style.h"

namespace quorvel::style {

struct VTFormatter {
    // Every attribute and three RGB colours with three-digit components take 100 bytes.
    static constexpr std::size_t buffer_size = 128;
    // The longest colour part: ESC [ 38;2;255;255;255 m.
    static constexpr std::size_t max_color_len = 19;

    // ESC [ 0 m, then one sequence per set attribute, the underline kind, and the foreground,
    // background and underline colours; written with one write, so a failing writer never gets
    // half a sequence.
    static Result<void> format(const Style &style, const color::Palette *palette, lib::Writer &writer);
    // The style's sequences into `out` (room for buffer_size); returns their length.
    static std::size_t formatInto(const Style &style, const color::Palette *palette, char *out);
    // One colour as ESC [ code ; ... m (code 38, 48 or 58) into `out` (room for max_color_len);
    // returns the bytes appended, 0 for `none`.
    static std::size_t appendColor(const color::Palette *palette, char *out, unsigned code, Color color);
    static std::size_t appendColorRgb(char *out, unsigned code, color::RGB rgb);
};

struct HtmlFormatter {
    // ": rgb(255, 255, 255);"
    static constexpr std::size_t max_rgb_len = 23;

    // `property` and its value (": rgb(r, g, b);" or ": var(--vt-palette-i);"); nothing at all
    // for `none`.
    static Result<void> formatColor(const color::Palette *palette, lib::Writer &writer, std::string_view property,
                                    Color color);
    // ": rgb(r, g, b);" into `out` (room for max_rgb_len); returns its length.
    static std::size_t formatColorRgb(char *out, color::RGB rgb);
};

} // namespace quorvel::style
