/*
 * Turns the colours and combining marks of a placeholder cell into image, placement, row and
 * column numbers, and joins neighbouring cells into runs. init makes a run of one cell; append
 * extends it by a cell built the same way, or refuses and leaves the run as it was. Both rest on
 * diacriticNumber, which reads tables built at compile time and so shares no mutable state.
 * fullImageId combines the colour's 24 bits with the high byte held by the run.
 */
#include "terminal/kitty/graphics_unicode.h"

#include <algorithm>
#include <array>

#include "lib/log.h"

namespace quorvel::kitty::graphics_unicode {

namespace {

constexpr std::string_view log_scope = "kitty_gfx";

// The row and column diacritics, each standing for its position: the combining marks of class
// 230 (above) in Unicode 6.0 that neither decompose nor take part in a canonical decomposition,
// in code point order.
constexpr std::array<std::uint32_t, diacritic_count> diacritics = {
    0x305, 0x30D, 0x30E, 0x310, 0x312, 0x33D, 0x33E, 0x33F, 0x346, 0x34A, 0x34B, 0x34C, 0x350, 0x351, 0x352, 0x357,
    0x35B, 0x363, 0x364, 0x365, 0x366, 0x367, 0x368, 0x369, 0x36A, 0x36B, 0x36C, 0x36D, 0x36E, 0x36F, 0x483, 0x484,
    0x485, 0x486, 0x487, 0x592, 0x593, 0x594, 0x595, 0x597, 0x598, 0x599, 0x59C, 0x59D, 0x59E, 0x59F, 0x5A0, 0x5A1,
    0x5A8, 0x5A9, 0x5AB, 0x5AC, 0x5AF, 0x5C4, 0x610, 0x611, 0x612, 0x613, 0x614, 0x615, 0x616, 0x617, 0x657, 0x658,
    0x659, 0x65A, 0x65B, 0x65D, 0x65E, 0x6D6, 0x6D7, 0x6D8, 0x6D9, 0x6DA, 0x6DB, 0x6DC, 0x6DF, 0x6E0, 0x6E1, 0x6E2,
    0x6E4, 0x6E7, 0x6E8, 0x6EB, 0x6EC, 0x730, 0x732, 0x733, 0x735, 0x736, 0x73A, 0x73D, 0x73F, 0x740, 0x741, 0x743,
    0x745, 0x747, 0x749, 0x74A, 0x7EB, 0x7EC, 0x7ED, 0x7EE, 0x7EF, 0x7F0, 0x7F1, 0x7F3, 0x816, 0x817, 0x818, 0x819,
    0x81B, 0x81C, 0x81D, 0x81E, 0x81F, 0x820, 0x821, 0x822, 0x823, 0x825, 0x826, 0x827, 0x829, 0x82A, 0x82B, 0x82C,
    0x82D, 0x951, 0x953, 0x954, 0xF82, 0xF83, 0xF86, 0xF87, 0x135D, 0x135E, 0x135F, 0x17DD, 0x193A, 0x1A17, 0x1A75,
    0x1A76, 0x1A77, 0x1A78, 0x1A79, 0x1A7A, 0x1A7B, 0x1A7C, 0x1B6B, 0x1B6D, 0x1B6E, 0x1B6F, 0x1B70, 0x1B71, 0x1B72,
    0x1B73, 0x1CD0, 0x1CD1, 0x1CD2, 0x1CDA, 0x1CDB, 0x1CE0, 0x1DC0, 0x1DC1, 0x1DC3, 0x1DC4, 0x1DC5, 0x1DC6, 0x1DC7,
    0x1DC8, 0x1DC9, 0x1DCB, 0x1DCC, 0x1DD1, 0x1DD2, 0x1DD3, 0x1DD4, 0x1DD5, 0x1DD6, 0x1DD7, 0x1DD8, 0x1DD9, 0x1DDA,
    0x1DDB, 0x1DDC, 0x1DDD, 0x1DDE, 0x1DDF, 0x1DE0, 0x1DE1, 0x1DE2, 0x1DE3, 0x1DE4, 0x1DE5, 0x1DE6, 0x1DFE, 0x20D0,
    0x20D1, 0x20D4, 0x20D5, 0x20D6, 0x20D7, 0x20DB, 0x20DC, 0x20E1, 0x20E7, 0x20E9, 0x20F0, 0x2CEF, 0x2CF0, 0x2CF1,
    0x2DE0, 0x2DE1, 0x2DE2, 0x2DE3, 0x2DE4, 0x2DE5, 0x2DE6, 0x2DE7, 0x2DE8, 0x2DE9, 0x2DEA, 0x2DEB, 0x2DEC, 0x2DED,
    0x2DEE, 0x2DEF, 0x2DF0, 0x2DF1, 0x2DF2, 0x2DF3, 0x2DF4, 0x2DF5, 0x2DF6, 0x2DF7, 0x2DF8, 0x2DF9, 0x2DFA, 0x2DFB,
    0x2DFC, 0x2DFD, 0x2DFE, 0x2DFF, 0xA66F, 0xA67C, 0xA67D, 0xA6F0, 0xA6F1, 0xA8E0, 0xA8E1, 0xA8E2, 0xA8E3, 0xA8E4,
    0xA8E5, 0xA8E6, 0xA8E7, 0xA8E8, 0xA8E9, 0xA8EA, 0xA8EB, 0xA8EC, 0xA8ED, 0xA8EE, 0xA8EF, 0xA8F0, 0xA8F1, 0xAAB0,
    0xAAB2, 0xAAB3, 0xAAB7, 0xAAB8, 0xAABE, 0xAABF, 0xAAC1, 0xFE20, 0xFE21, 0xFE22, 0xFE23, 0xFE24, 0xFE25, 0xFE26,
    0x10A0F, 0x10A38, 0x1D185, 0x1D186, 0x1D187, 0x1D188, 0x1D189, 0x1D1AA, 0x1D1AB, 0x1D1AC, 0x1D1AD, 0x1D242,
    0x1D243, 0x1D244,
};

constexpr std::uint32_t dense_first = 0x305;
// The split gives a table of 11003 bytes and leaves 52 entries, from 0xA66F up, to the binary
// search.
constexpr std::uint32_t dense_end = 0x2E00;
// Positions stored in the table end at 244, so 255 cannot be mistaken for one. Moving dense_end up
// must keep that true.
constexpr std::uint8_t not_diacritic = 255;

// Below U+2E00 a byte per code point; above it, a search over the few entries left.
constexpr auto dense = [] {
    std::array<std::uint8_t, dense_end - dense_first> table{};
    table.fill(not_diacritic);
    // Stopping at the first entry past the range relies on the list being in ascending order, as
    // does the binary search in diacriticNumber.
    for (std::size_t i = 0; i < diacritics.size() && diacritics[i] < dense_end; ++i)
        table[diacritics[i] - dense_first] = static_cast<std::uint8_t>(i);
    return table;
}();
constexpr std::size_t dense_count = [] {
    std::size_t n = 0;
    while (diacritics[n] < dense_end) ++n;
    return n;
}();
static_assert(dense_count == 245 && diacritics[dense_count] == 0xA66F);

// A palette colour yields its index and an RGB colour its 24 bits with red on top: (1, 2, 3)
// becomes 0x010203. Palette 5 and RGB (0, 0, 5) therefore name the same number.
std::optional<std::uint32_t> colourValue(const style::Color &c) {
    switch (c.kind) {
    case style::Color::Kind::none: return std::nullopt;
    case style::Color::Kind::palette: return c.palette;
    case style::Color::Kind::rgb: return std::uint32_t{c.rgb.r} << 16 | std::uint32_t{c.rgb.g} << 8 | c.rgb.b;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> diacriticNumber(std::uint32_t cp) {
    // Without this test the unsigned subtraction below would wrap and index far outside the table.
    if (cp < dense_first) return std::nullopt;
    if (cp < dense_end) {
        const std::uint8_t n = dense[cp - dense_first];
        return n == not_diacritic ? std::nullopt : std::optional<std::uint32_t>(n);
    }
    const auto rest = std::span(diacritics).subspan(dense_count);
    const auto it = std::lower_bound(rest.begin(), rest.end(), cp);
    if (it == rest.end() || *it != cp) return std::nullopt;
    // Positions continue after the dense part: 0xA66F gives 245 and the last entry, 0x1D244, gives
    // 296.
    return static_cast<std::uint32_t>(dense_count + (it - rest.begin()));
}

// A missing foreground colour gives image 0, while a missing or zero underline leaves the
// placement unset. A mark that is not in the list is logged and leaves its own field empty; the
// marks after it are still read by position. Marks past the third are ignored.
IncompletePlacement IncompletePlacement::init(const style::Color &fg, const style::Color &underline,
                                              std::span<const std::uint32_t> graphemes) {
    IncompletePlacement p;
    p.image_id = colourValue(fg).value_or(0);
    if (const auto ul = colourValue(underline); ul && *ul != 0) p.placement_id = *ul;
    if (graphemes.size() >= 1) {
        p.row = diacriticNumber(graphemes[0]);
        if (!p.row) log::warn(log_scope, "virtual placement with invalid row diacritic cp=", Hex{graphemes[0]});
    }
    if (graphemes.size() >= 2) {
        p.col = diacriticNumber(graphemes[1]);
        if (!p.col) log::warn(log_scope, "virtual placement with invalid col diacritic cp=", Hex{graphemes[1]});
    }
    if (graphemes.size() >= 3) {
        const auto high = diacriticNumber(graphemes[2]);
        // The list has 297 positions but the high byte holds only 0 to 255, so positions 256 to
        // 296 are refused instead of being truncated.
        if (high && *high < 256) {
            p.high = static_cast<std::uint8_t>(*high);
        } else if (high) {
            log::warn(log_scope, "virtual placement with invalid high diacritic cp=", Hex{graphemes[2]}, " value=", *high);
        } else {
            log::warn(log_scope, "virtual placement with invalid high diacritic cp=", Hex{graphemes[2]});
        }
    }
    return p;
}

// Fields the next cell leaves out are inherited from the run, but one it names must agree, so a
// cell naming a row cannot join a run without one. Only the width changes on success, always by
// one.
bool IncompletePlacement::append(const IncompletePlacement &next) {
    if (next.image_id != image_id || next.placement_id != placement_id) return false;
    if (next.row && next.row != row) return false;
    // A run that starts at column 3 with width 2 accepts only column 5 or a cell with no column.
    if (next.col && (!col || *next.col != *col + width)) return false;
    if (next.high && next.high != high) return false;
    ++width;
    return true;
}

std::uint32_t IncompletePlacement::fullImageId() const {
    // High byte 1 with colour value 0x2A gives 0x0100002A. The mask keeps the two parts from
    // overlapping, so the sum cannot carry.
    return high ? (std::uint32_t{*high} << 24) + (image_id & 0xFFFFFF) : image_id & 0xFFFFFF;
}

} // namespace quorvel::kitty::graphics_unicode
