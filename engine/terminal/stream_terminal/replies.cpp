// Replies to the application: device status, device attributes, mode reports, the version,
// keyboard flags and size reports, each written back through effects.write_pty in one call.
// Without that effect every reply is skipped, never queued.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>

#include "terminal/point.h"

#include "lib/log.h"
#include "terminal/stream_terminal/handler.h"

namespace quorvel::stream_terminal {

namespace {

using modes::Mode;
using page::Cell;
using page::Wide;

// A reply built in a fixed buffer sized for its longest form.
template <std::size_t N>
class Reply {
public:
    Reply &text(std::string_view s) {
        // N must cover the longest reply a caller can build; a longer one trips the assertion
        // before anything is copied.
        QUORVEL_ASSERT(len_ + s.size() <= N);
        std::copy(s.begin(), s.end(), buf_.begin() + len_);
        len_ += s.size();
        return *this;
    }
    Reply &number(std::uint64_t v) {
        len_ = static_cast<std::size_t>(std::to_chars(buf_.data() + len_, buf_.data() + N, v).ptr - buf_.data());
        return *this;
    }
    // Points into this object's buffer, so the view must be used while the Reply is alive.
    std::string_view view() const { return {buf_.data(), len_}; }

private:
    std::array<char, N> buf_;
    std::size_t len_ = 0;
};

} // namespace

void Handler::deviceStatus(std::uint16_t request) {
    switch (request) {
    case 5: writePty("\x1b[0n"); return;
    case 6:
    // Both forms of request 6 report the position; the one with ansi_bit is answered with a ?
    // after the bracket and a trailing ;1. Requests not listed here get no reply.
    case 6 | modes::ansi_bit: {
        const screen::Screen::Cursor &c = screen().cursor;
        const terminal::ScrollingRegion &r = terminal->scrolling_region;
        std::uint32_t row = c.y;
        std::uint32_t col = c.x;
        // Under origin mode the position counts from the region's top left. A cursor above or left
        // of it gives 0, since the unsigned subtraction would wrap: with top 5, y 7 is reported as
        // row 3 and y 3 as row 1.
        if (modes().get(Mode::origin_relative)) {
            row = c.y >= r.top ? row - r.top : 0;
            col = c.x >= r.left ? col - r.left : 0;
        }
        Reply<64> reply;
        reply.text(request == 6 ? "\x1b[" : "\x1b[?").number(row + 1).text(";").number(col + 1);
        reply.text(request == 6 ? "R" : ";1R");
        writePty(reply.view());
        return;
    }
    case 996 | modes::ansi_bit: {
        if (!effects.color_scheme) return;
        const std::optional<ColorScheme> scheme = effects.color_scheme(*this);
        if (!scheme) return;
        writePty(*scheme == ColorScheme::dark ? "\x1b[?997;1n" : "\x1b[?997;2n");
        return;
    }
    case 998 | modes::ansi_bit: sendVisibilityReport(); return;
    default: return;
    }
}

void Handler::sendVisibilityReport() {
    writePty(terminal->flags.visible ? "\x1b[?999;1n" : "\x1b[?999;2n");
}

void Handler::deviceAttributes(action::DeviceAttributeReq kind) {
    if (!effects.device_attributes) return;
    const DeviceAttributes answer = effects.device_attributes(*this);
    // ESC [ ? + 65 five-digit numbers with their separators fits easily.
    Reply<512> reply;
    switch (kind) {
    case action::DeviceAttributeReq::primary: {
        reply.text("\x1b[?").number(answer.conformance_level);
        // The cap on features keeps the reply within its fixed buffer however many the host lists;
        // the rest are left out.
        const std::size_t count = std::min(answer.features.size(), DeviceAttributes::max_features);
        for (std::size_t i = 0; i < count; ++i) reply.text(";").number(answer.features[i]);
        reply.text("c");
        break;
    }
    case action::DeviceAttributeReq::secondary:
        reply.text("\x1b[>").number(answer.device_type).text(";").number(answer.firmware_version);
        reply.text(";").number(answer.rom_cartridge).text("c");
        break;
    case action::DeviceAttributeReq::tertiary: {
        static constexpr char hex[] = "0123456789ABCDEF";
        char digits[8];
        // Eight hex digits, highest four bits first: i = 0 shifts by 28 and i = 7 by 0, so 0x1A2B
        // becomes 00001A2B.
        for (int i = 0; i < 8; ++i) digits[i] = hex[(answer.unit_id >> (28 - 4 * i)) & 0xF];
        reply.text("\x1bP!|").text(std::string_view(digits, 8)).text("\x1b\\");
        break;
    }
    }
    writePty(reply.view());
}

void Handler::requestMode(std::uint16_t number, bool ansi) {
    modes::Report report = modes().getReport(number, ansi);
    // The clipboard protocol mode is reported only where a clipboard can be written.
    if (!ansi && number == modes::number(Mode::clipboard_protocol_mode) && !effects.clipboard_write)
        report.state = modes::Report::State::not_recognized;
    char buf[modes::Report::max_len];
    writePty(std::string_view(buf, report.format(buf)));
}

void Handler::xtversion() {
    // The name the program sees when the host names none.
    static constexpr std::string_view default_name = "dereduvava";
    // ESC P > | name ESC \ and a 0 byte in 288 bytes.
    static constexpr std::size_t max_name = 281;
    std::string_view name = default_name;
    if (effects.xtversion) {
        const std::span<const std::uint8_t> given = effects.xtversion(*this);
        // The name still points at the host's bytes here; they are copied into the reply below. An
        // empty answer keeps the default name.
        if (!given.empty()) name = std::string_view(reinterpret_cast<const char *>(given.data()), given.size());
    }
    // A name that is too long gets no reply at all rather than a shortened one.
    if (name.size() > max_name) return;
    Reply<288> reply;
    reply.text("\x1bP>|").text(name).text("\x1b\\");
    writePty(reply.view());
}

void Handler::kittyKeyboardQuery() {
    Reply<32> reply;
    reply.text("\x1b[?").number(screen().kitty_keyboard.current()).text("u");
    writePty(reply.view());
}

void Handler::sizeReport(action::SizeReport kind) {
    if (kind == action::SizeReport::csi_21_t) {
        // The effect is checked before the title is copied, so no memory is taken for a reply that
        // would be dropped.
        if (!title_report || !effects.write_pty) return;
        const std::string_view title = terminal->title.view();
        // Three bytes of introducer and two of terminator: the title "abc" needs 8 bytes, with the
        // terminator at offset 6.
        const std::size_t len = title.size() + 5;
        std::span<std::uint8_t> buf = allocator().allocArray<std::uint8_t>(len);
        if (buf.empty()) return; // no room for the reply: nothing is sent
        std::memcpy(buf.data(), "\x1b]l", 3);
        // An empty title's view may have no storage at all: copy, never memcpy from null.
        std::copy(title.begin(), title.end(), buf.begin() + 3);
        std::memcpy(buf.data() + 3 + title.size(), "\x1b\\", 2);
        writePty(buf);
        // The buffer is freed as soon as writePty returns, so the effect must copy any bytes it
        // wants to keep.
        allocator().freeArray(buf);
        return;
    }
    if (!effects.size) return;
    const std::optional<size_report::Size> size = effects.size(*this);
    if (!size) return;
    std::array<char, size_report::max_len> buf;
    // Each remaining kind maps to the style whose value is one higher, so the two enums must keep
    // their order in step. The title report has already returned and never reaches this cast.
    const auto style = static_cast<size_report::Style>(static_cast<std::uint8_t>(kind) + 1);
    writePty(std::string_view(buf.data(), size_report::encode(buf, style, *size)));
}

// DECRQCRA: a 16-bit sum over the cells of a rectangle, so a test harness can compare
// screens without reading them back.
void Handler::rectangleChecksum(const ChecksumRequest &request) {
    if (!checksum_reports) return;
    const std::uint16_t result = rectangleChecksumValue(request);
    static constexpr char hex[] = "0123456789ABCDEF";
    // Always four digits, zeros in front included: 0x0A3F is sent as 0A3F.
    const char digits[4] = {hex[result >> 12], hex[(result >> 8) & 0xF], hex[(result >> 4) & 0xF], hex[result & 0xF]};
    Reply<16> reply;
    reply.text("\x1bP").number(request.id).text("!~").text(std::string_view(digits, 4)).text("\x1b\\");
    writePty(reply.view());
}

// Sums the cells row by row into 16 bits, wrapping on overflow. Request edges are 1-based and
// inclusive, and a bottom or right of 0 means the screen's last row or column. An empty screen or
// an inverted rectangle yields 0.
std::uint16_t Handler::rectangleChecksumValue(const ChecksumRequest &request) {
    const terminal::Terminal &t = *terminal;
    const std::uint32_t rows = t.rows;
    const std::uint32_t cols = t.cols;
    if (rows == 0 || cols == 0) return 0;
    const bool origin = t.modes.get(Mode::origin_relative);
    const std::uint32_t top_offset = origin ? t.scrolling_region.top : 0;
    const std::uint32_t left_offset = origin ? t.scrolling_region.left : 0;
    // Shifts an edge by the origin offset, then clips it to the screen: with 24 rows and an offset
    // of 4, a bottom of 22 becomes 26 and then 24.
    const auto edge = [](std::uint32_t value, std::uint32_t offset, std::uint32_t count) {
        return std::min(std::min<std::uint32_t>(value + offset, 0xFFFF), count);
    };
    const std::uint32_t top = edge(std::max<std::uint32_t>(request.top, 1), top_offset, rows);
    const std::uint32_t left = edge(std::max<std::uint32_t>(request.left, 1), left_offset, cols);
    const std::uint32_t bottom = edge(request.bottom == 0 ? rows : request.bottom, top_offset, rows);
    const std::uint32_t right = edge(request.right == 0 ? cols : request.right, left_offset, cols);
    if (bottom < top || right < left || left > cols) return 0;

    const std::uint8_t flags = t.flags.checksum_flags;
    const bool raw_sum = flags & 1;      // the sum itself rather than its negation
    const bool no_attributes = flags & 2;
    const bool keep_blanks = flags & 4;  // also count blanks, and every codepoint of a cluster
    const bool count_empty = flags & 8;
    const bool full_codepoints = flags & 16;

    std::uint16_t sum = 0;
    bool first = true; // the first cell that reaches the blank test is always counted
    const screen::Screen &s = t.screen();
    // Turns 1-based inclusive edges into a 0-based half-open range: top 3 and bottom 5 visit rows
    // 2, 3 and 4. The top is at least 1 here, so the subtraction cannot wrap.
    for (std::uint32_t y = top - 1; y < bottom; ++y) {
        // Looked up anew for each row, because neighbouring rows may lie in different pages. A row
        // without a pin ends the sum with what was added so far.
        const std::optional<screen::Pin> pin = s.page_list.pin(point::Point::active(0, y));
        if (!pin) break;
        const page::Page &page = pin->node->page();
        const page::Row &row = page.getRow(pin->y);
        const std::span<const Cell> cells = page.getCells(row);
        for (std::uint32_t x = left - 1; x < right && x < cells.size(); ++x) {
            const Cell &cell = cells[x];
            std::uint16_t value;
            if (cell.wide() == Wide::spacer_tail) {
                if (full_codepoints) continue;
                value = 27;
            } else if (!cell.hasText()) {
                // An empty cell enters as a space. With count_empty alone it still has to pass the
                // blank test below, which drops plain spaces after the first counted cell.
                if (!keep_blanks && !count_empty) continue;
                value = 32;
            } else {
                // Without full_codepoints, printable ASCII counts as itself and most of the upper
                // Latin-1 range loses its high bit, so 0xE9 counts as 0x69. 0x7F and 0xFF add
                // nothing by themselves; whatever is left, 0xA0 included, counts as 27.
                const std::uint32_t c = cell.codepoint();
                if (full_codepoints) value = static_cast<std::uint16_t>(c);
                else if (c >= 0x20 && c <= 0x7E) value = static_cast<std::uint16_t>(c);
                else if (c == 0x7F || c == 0xFF) value = 0;
                else if ((c >= 0x80 && c <= 0x9F) || (c >= 0xA1 && c <= 0xFE)) value = static_cast<std::uint16_t>(c & 0x7F);
                else value = 27;
            }
            style::Style st;
            // Style ids are local to a page, so the lookup must use the set and memory of the page
            // that holds the cell.
            if (cell.hasStyling()) st = page.styles.get(page.memory.data(), cell.styleId());
            // Attributes add fixed weights to the character's value: a bold, underlined A is 65 +
            // 128 + 16 = 209.
            if (!no_attributes) {
                if (st.has(style::Style::bold)) value += 128;
                if (st.has(style::Style::blink)) value += 64;
                if (st.has(style::Style::inverse)) value += 32;
                if (st.underline() != style::Underline::none) value += 16;
                if (st.has(style::Style::invisible)) value += 8;
                if (cell.isProtected()) value += 4;
            }
            // Italic, faint and strikethrough add no weight, so a space carrying them is still 32
            // and must be recognised by its style. A bold space is normally 160 and passes anyway;
            // the double underline test matters when no_attributes leaves the value at 32.
            if (!keep_blanks && value == 32 &&
                !st.has(style::Style::italic | style::Style::faint | style::Style::strikethrough) &&
                st.underline() != style::Underline::double_) {
                if (!first) continue;
            }
            // Cleared only by a cell that is counted, so empty cells skipped earlier do not use up
            // the exception for the first one.
            first = false;
            sum = static_cast<std::uint16_t>(sum + value);
            // The base codepoint is already in the sum; this adds the rest of the cluster, the low
            // 16 bits of each.
            if (keep_blanks && !full_codepoints && cell.hasGrapheme())
                if (const auto extra = page.lookupGrapheme(cell))
                    for (const std::uint32_t cp : *extra) sum = static_cast<std::uint16_t>(sum + (cp & 0xFFFF));
        }
    }
    // The default is the two's complement within 16 bits: a sum of 0x0041 gives 0xFFBF, and 0
    // stays 0 after the cast.
    return raw_sum ? sum : static_cast<std::uint16_t>(0x10000 - sum);
}

// Uses the same size effect as sizeReport, with the style fixed; without the effect or a size,
// nothing is sent.
void Handler::reportMode2048() {
    if (!effects.size) return;
    const std::optional<size_report::Size> size = effects.size(*this);
    if (!size) return;
    std::array<char, size_report::max_len> buf;
    writePty(std::string_view(buf.data(), size_report::encode(buf, size_report::Style::mode_2048, *size)));
}

} // namespace quorvel::stream_terminal
