#include "terminal/c/style_record.h"

#include <cstring>

namespace quorvel::c {

namespace {

// Writes into a zeroed record: unused value bytes and padding read as 0 on the host's side.
void colorRecordOf(const style::Color &c, QuorvelStyleColor &out) {
    switch (c.kind) {
    case style::Color::Kind::none: break;
    case style::Color::Kind::palette:
        out.tag = 1;
        out.value.palette = c.palette;
        break;
    case style::Color::Kind::rgb:
        out.tag = 2;
        out.value.rgb = {c.rgb.r, c.rgb.g, c.rgb.b};
        break;
    }
}

} // namespace

QuorvelStyle styleRecordOf(const style::Style &s) {
    // Every byte is defined: the record of the default style is its size and zeros.
    QuorvelStyle out;
    std::memset(&out, 0, sizeof out);
    out.size = sizeof(QuorvelStyle);
    colorRecordOf(s.fg_color, out.foreground);
    colorRecordOf(s.bg_color, out.background);
    colorRecordOf(s.underline_color, out.underline_color);
    out.bold = s.has(style::Style::bold);
    out.italic = s.has(style::Style::italic);
    out.faint = s.has(style::Style::faint);
    out.blink = s.has(style::Style::blink);
    out.inverse = s.has(style::Style::inverse);
    out.invisible = s.has(style::Style::invisible);
    out.strikethrough = s.has(style::Style::strikethrough);
    out.overline = s.has(style::Style::overline);
    out.underline = static_cast<std::uint32_t>(s.underline());
    return out;
}

} // namespace quorvel::c
