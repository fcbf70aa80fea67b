/*
 * Builds escape sequences and CSS colour values in small fixed buffers and passes them to a
 * writer. The append functions write at the pointer they are given and return a length, so a
 * caller can chain them by advancing its own offset. None of them checks the room left, so buffers
 * must fit the longest output.
 */
#include "terminal/formatter/style_writers.h"

#include <charconv>
#include <cstring>

#include "lib/panic.h"

namespace quorvel::style {
namespace {

// Appends text and decimal numbers to a fixed buffer the caller sized for the worst case.
struct Out {
    char *p;
    std::size_t n = 0;

    void text(std::string_view s) {
        std::memcpy(p + n, s.data(), s.size());
        n += s.size();
    }
    // Ten characters hold 4294967295, the largest 32-bit value, so the conversion cannot run out
    // of room. The bound is not the buffer's real end; the caller must have left space for the
    // digits.
    void number(unsigned v) { n = static_cast<std::size_t>(std::to_chars(p + n, p + n + 10, v).ptr - p); }
};

} // namespace

std::size_t VTFormatter::appendColorRgb(char *out, unsigned code, color::RGB rgb) {
    Out o{out};
    o.text("\x1b[");
    o.number(code);
    o.text(";2;");
    o.number(rgb.r);
    o.text(";");
    o.number(rgb.g);
    o.text(";");
    o.number(rgb.b);
    o.text("m");
    return o.n;
}

std::size_t VTFormatter::appendColor(const color::Palette *palette, char *out, unsigned code, Color color) {
    switch (color.kind) {
    case Color::Kind::none: return 0;
    case Color::Kind::palette: {
        // Palette index 1 as a foreground becomes ESC [ 38;5;1 m without a palette, and the 38;2
        // form with that entry's RGB values when one is given.
        if (palette) return appendColorRgb(out, code, (*palette)[color.palette]);
        Out o{out};
        o.text("\x1b[");
        o.number(code);
        o.text(";5;");
        o.number(color.palette);
        o.text("m");
        return o.n;
    }
    case Color::Kind::rgb: return appendColorRgb(out, code, color.rgb);
    }
    return 0;
}

std::size_t VTFormatter::formatInto(const Style &style, const color::Palette *palette, char *out) {
    Out o{out};
    // The reset makes the output complete in itself, whatever style was active before.
    o.text("\x1b[0m");
    static constexpr struct {
        std::uint16_t flag;
        std::string_view sequence;
    } attributes[] = {
        {Style::bold, "\x1b[1m"},      {Style::faint, "\x1b[2m"},         {Style::italic, "\x1b[3m"},
        {Style::blink, "\x1b[5m"},     {Style::inverse, "\x1b[7m"},       {Style::invisible, "\x1b[8m"},
        {Style::strikethrough, "\x1b[9m"}, {Style::overline, "\x1b[53m"},
    };
    for (const auto &a : attributes)
        if (style.has(a.flag)) o.text(a.sequence);
    switch (style.underline()) {
    case Underline::none: break;
    case Underline::single: o.text("\x1b[4m"); break;
    // The colon makes the kind a subparameter of underline; with a semicolon, 4;2 would mean
    // single underline plus faint.
    case Underline::double_: o.text("\x1b[4:2m"); break;
    case Underline::curly: o.text("\x1b[4:3m"); break;
    case Underline::dotted: o.text("\x1b[4:4m"); break;
    case Underline::dashed: o.text("\x1b[4:5m"); break;
    }
    // After the reset and bold, n is 8, so the foreground starts at out + 8; ESC [ 38;5;1 m adds 9
    // and the background starts at 17.
    o.n += appendColor(palette, out + o.n, 38, style.fg_color);
    o.n += appendColor(palette, out + o.n, 48, style.bg_color);
    o.n += appendColor(palette, out + o.n, 58, style.underline_color);
    QUORVEL_ASSERT(o.n <= buffer_size);
    return o.n;
}

Result<void> VTFormatter::format(const Style &style, const color::Palette *palette, lib::Writer &writer) {
    char buf[buffer_size];
    return writer.writeAll(std::string_view(buf, formatInto(style, palette, buf)));
}

std::size_t HtmlFormatter::formatColorRgb(char *out, color::RGB rgb) {
    Out o{out};
    o.text(": rgb(");
    o.number(rgb.r);
    o.text(", ");
    o.number(rgb.g);
    o.text(", ");
    o.number(rgb.b);
    o.text(");");
    return o.n;
}

Result<void> HtmlFormatter::formatColor(const color::Palette *palette, lib::Writer &writer, std::string_view property,
                                        Color color) {
    if (color.kind == Color::Kind::none) return {};
    if (auto r = writer.writeAll(property); !r) return r;
    char buf[32];
    // The variable names must match the ones writePalette declares for HTML exports.
    if (color.kind == Color::Kind::palette && !palette) {
        Out o{buf};
        o.text(": var(--vt-palette-");
        o.number(color.palette);
        o.text(");");
        return writer.writeAll(std::string_view(buf, o.n));
    }
    // A null palette is possible here only for an rgb colour, because the other cases have
    // returned, so the lookup has a palette to read.
    const color::RGB rgb = color.kind == Color::Kind::rgb ? color.rgb : (*palette)[color.palette];
    return writer.writeAll(std::string_view(buf, formatColorRgb(buf, rgb)));
}

} // namespace quorvel::style
