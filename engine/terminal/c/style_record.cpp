#include "terminal/c/style_record.h"

namespace quorvel::c {

namespace {

QuorvelStyleColor colorRecordOf(const style::Color &c) {
    QuorvelStyleColor out{};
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
    return out;
}

} // namespace

QuorvelStyle styleRecordOf(const style::Style &s) {
    QuorvelStyle out{};
    out.size = sizeof(QuorvelStyle);
    out.foreground = colorRecordOf(s.fg_color);
    out.background = colorRecordOf(s.bg_color);
    out.underline_color = colorRecordOf(s.underline_color);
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
