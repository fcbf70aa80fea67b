/*
 * Writes a range of screen content by cutting it into page chunks and running a PageFormatter on
 * each, then, for vt, the sequences that restore the cursor's state. The range is first settled as
 * two pins, and what one page's run holds back is handed to the next. Line ends still held back
 * after the last page are written here or dropped. When a pin map is present, both halves keep it
 * at one coordinate per output byte, and name the owning node before they append its coordinates.
 */
#include "terminal/formatter/screen_formatter.h"

#include <string_view>

#include "lib/byte_sinks.h"
#include "lib/panic.h"
#include "terminal/formatter/digits.h"
#include "terminal/formatter/page_formatter.h"
#include "terminal/formatter/style_writers.h"

namespace quorvel::formatter {
namespace {

using page_list::PageList;
using Pin = PageList::Pin;

using digits::writeDecimal;

// Pins through the page list's own moves, which the screen only reads.
Pin bottomRightOfScreen(const screen::Screen &s) {
    PageList::Node *last = s.page_list.last;
    const page::Page &p = last->page();
    return Pin{last, static_cast<std::uint16_t>(p.size.rows - 1), static_cast<std::uint16_t>(p.size.cols - 1), false};
}

} // namespace

Result<void> ScreenFormatter::format(lib::Writer &writer) const {
    QUORVEL_ASSERT(screen != nullptr);
    if (content)
        if (auto r = formatContent(writer); !r) return r;
    if (options.format == Format::vt && extras.any()) return formatExtras(writer);
    return {};
}

Result<void> ScreenFormatter::formatContent(lib::Writer &writer) const {
    const screen::Screen &s = *screen;
    Pin tl;
    Pin br;
    bool rectangle = false;
    if (selection) {
        tl = selection->topLeft(s);
        br = selection->bottomRight(s);
        rectangle = selection->rectangle;
    } else {
        tl = Pin{s.page_list.first, 0, 0, false};
        br = bottomRightOfScreen(s);
    }
    // A range that ends on a spacer head ends with the wide character that wrapped.
    if (options.unwrap && !rectangle) {
        const page::Page &p = br.node->page();
        if (p.getCells(p.getRow(br.y))[br.x].wide() == page::Wide::spacer_head) {
            // On an 80-column page, a spacer head at x 79 moves the end to column 0 of the row
            // below, which may be on the next page. If the move down does not stay within the
            // list, the end remains on the spacer head.
            if (br.x == p.size.cols - 1) {
                const PageList::PinMove m = br.downOverflow(1);
                if (m.tag == PageList::PinMove::Tag::offset) br = Pin{m.pin.node, m.pin.y, 0, false};
            } else {
                ++br.x;
            }
        }
    }

    PageList::PageIterator it;
    // The iterator hands out whole rows, so it starts at column 0; the column of tl comes back as
    // start_x below.
    it.row = Pin{tl.node, tl.y, 0, false};
    it.limit.tag = PageList::PageIterator::Limit::Tag::row;
    it.limit.row = br;
    it.direction = page_list::Direction::right_down;

    std::optional<TrailingState> state;
    while (const auto chunk = it.next()) {
        PageFormatter pf;
        pf.page = &chunk->node->page();
        pf.options = options;
        if (pin_map) {
            // This must come before the run: the record's start and the point map's start both
            // have to equal the list's length before this page adds entries.
            if (auto r = pin_map->map->setNode(pin_map->allocator, chunk->node); !r) return r;
            pf.point_map = PointMap{pin_map->allocator, &pin_map->map->coords, pin_map->map->coords.len};
        }
        pf.start_y = chunk->start;
        // The chunk's end is exclusive and end_y is inclusive, so a chunk of rows 3 to 10 gives
        // start_y 3 and end_y 9.
        pf.end_y = static_cast<std::uint16_t>(chunk->end - 1);
        // Outside a rectangle, tl.x cuts just the first page and br.x just the last; pages between
        // them run from column 0 to their own last column. A rectangle applies both columns to
        // every page.
        pf.start_x = chunk->node == tl.node || rectangle ? tl.x : 0;
        if (chunk->node == br.node || rectangle) pf.end_x = br.x;
        pf.rectangle = rectangle;
        pf.state = state;
        auto result = pf.formatWithState(writer);
        if (!result) return std::unexpected(result.error());
        state = *result;
    }

    // vt without trim keeps the blank rows at the end, all but the last line end.
    const std::uint64_t p = state ? state->rows : 0;
    // One held-back line end merely closes the last written row, so there is nothing to add below
    // two.
    if (options.format != Format::vt || options.trim || p < 2) return {};
    // With p at 3, the last written row is followed by two blank ones, and the loop writes two
    // line ends: one closes the written row, the other the first blank row.
    for (std::uint64_t k = 0; k + 1 < p; ++k) {
        if (auto r = writer.writeAll("\r\n"); !r) return r;
        if (!pin_map) continue;
        PinMap::Map &map = *pin_map->map;
        std::optional<Pin> pin;
        // The first line end closes a row that has text, so it shares the cell of the last mapped
        // byte. Later ones close blank rows and point to column 0 of those rows.
        if (k == 0 && map.coords.len > 0) pin = map.get(map.coords.len - 1);
        if (!pin) {
            // The row this line end ends: p - 1 - k rows above the range's last row.
            const PageList::PinMove m = br.upOverflow(p - 1 - k);
            pin = Pin{m.pin.node, m.pin.y, k == 0 ? br.x : std::uint16_t{0}, false};
        }
        if (auto r = map.setNode(pin_map->allocator, pin->node); !r) return r;
        // Two entries, one for the carriage return and one for the line feed.
        if (auto r = map.coords.appendNTimes(pin_map->allocator, point::Coordinate{pin->x, pin->y}, 2); !r) return r;
    }
    return {};
}

Result<void> ScreenFormatter::formatExtras(lib::Writer &out) const {
    const screen::Screen &s = *screen;
    const screen::Screen::Cursor &cursor = s.cursor;
    // The extras go through a counting writer, because their length is known only once they are
    // written and the pin map needs one entry per byte.
    lib::CountingProxy writer(out);

    if (extras.cursor) {
        const Pin pin = *cursor.pin;
        const page::Page &p = pin.node->page();
        std::uint16_t col = cursor.x;
        // A pending wrap can be reproduced only in the page's last column, since printing there is
        // what sets it.
        const bool pending = cursor.pending_wrap && cursor.x == p.size.cols - 1;
        const page::Cell cell = p.getCells(p.getRow(pin.y))[pin.x];
        const bool tail = cell.wide() == page::Wide::spacer_tail;
        // On the second half of a wide character, start from its first half: printing that
        // character again fills both columns and ends in the last one.
        if (pending && tail && col > 0) --col;
        // Positions on the wire count from 1. Cursor row 7 with origin 5 is written as 3, and a
        // cursor above or left of the origin is clamped to 1 instead of wrapping around.
        const std::uint32_t row_out = (cursor.y > origin_y ? cursor.y - origin_y : 0) + 1u;
        const std::uint32_t col_out = (col > origin_x ? col - origin_x : 0) + 1u;
        QUORVEL_ASSERT(row_out <= 0xFFFF && col_out <= 0xFFFF);
        if (auto r = writer.writeAll("\x1b["); !r) return r;
        if (auto r = writeDecimal(writer, row_out); !r) return r;
        if (auto r = writer.writeAll(";"); !r) return r;
        if (auto r = writeDecimal(writer, col_out); !r) return r;
        if (auto r = writer.writeAll("H"); !r) return r;
        // Moving the cursor clears a pending wrap in the replaying terminal, so it has to be set
        // anew after the position is written.
        if (pending) {
            if (cell.hasText() || tail) {
                // Printing the last cell again leaves the replaying terminal with a pending wrap.
                PageFormatter pf;
                // This run gets no point map: its bytes pass through the counting writer and are
                // mapped with the other extras at the end. What it holds back is dropped.
                pf.page = &p;
                pf.options.format = Format::vt;
                pf.options.replacements = options.replacements;
                pf.options.palette = options.palette;
                pf.options.foreground = options.foreground;
                pf.options.background = options.background;
                pf.start_x = col;
                pf.end_x = col;
                pf.start_y = pin.y;
                pf.end_y = pin.y;
                if (auto r = pf.formatWithState(writer); !r) return std::unexpected(r.error());
            } else {
                // A space sets the pending wrap; erasing it inside save and restore keeps it.
                if (auto r = writer.writeAll(" \x1b" "7\x1b[X\x1b" "8"); !r) return r;
            }
        }
    }
    // The style follows the reprinted cell because that cell may bring its own styling; the
    // sequences open with a reset, so nothing of it carries over.
    if (extras.style)
        if (auto r = style::VTFormatter::format(cursor.style, nullptr, writer); !r) return r;
    if (extras.hyperlink && cursor.hyperlink) {
        const hyperlink::Hyperlink &link = *cursor.hyperlink;
        const std::string_view uri(link.uri.data(), link.uri.size());
        // An implicit id is left out, which leaves the parameter field empty. The link is opened
        // but not closed, so text printed after the replay still belongs to it.
        if (link.id_kind == hyperlink::IdKind::explicit_id) {
            if (auto r = writer.writeAll("\x1b]8;id="); !r) return r;
            if (auto r = writer.writeAll(std::string_view(link.explicit_id.data(), link.explicit_id.size())); !r)
                return r;
            if (auto r = writer.writeAll(";"); !r) return r;
        } else {
            if (auto r = writer.writeAll("\x1b]8;;"); !r) return r;
        }
        if (auto r = writer.writeAll(uri); !r) return r;
        if (auto r = writer.writeAll("\x1b\\"); !r) return r;
    }
    if (extras.protection && cursor.protected_)
        if (auto r = writer.writeAll("\x1b[1\"q"); !r) return r;
    if (extras.kitty_keyboard) {
        // The protocol defines five flag bits. The trailing 1 in the sequence makes the terminal
        // replace its current flags with these; zero flags write nothing.
        const unsigned flags = s.kitty_keyboard.current() & 0x1F;
        if (flags != 0) {
            if (auto r = writer.writeAll("\x1b[="); !r) return r;
            if (auto r = writeDecimal(writer, flags); !r) return r;
            if (auto r = writer.writeAll(";1u"); !r) return r;
        }
    }
    if (extras.charsets) {
        // The intermediate byte picks the slot, G0 to G3, and the final byte the set: dec_special
        // in slot 1 becomes ESC ) 0.
        static constexpr char intermediates[4] = {'(', ')', '*', '+'};
        for (std::size_t slot = 0; slot < 4; ++slot) {
            char final = 0;
            switch (s.charsets.sets[slot]) {
            case screen::Charset::utf8: continue;
            case screen::Charset::ascii: final = 'B'; break;
            case screen::Charset::british: final = 'A'; break;
            case screen::Charset::dec_special: final = '0'; break;
            }
            const char seq[3] = {'\x1b', intermediates[slot], final};
            if (auto r = writer.writeAll(std::string_view(seq, 3)); !r) return r;
        }
        // G0 in GL and G2 in GR are taken as the replaying terminal's starting state and write
        // nothing.
        std::string_view gl;
        switch (s.charsets.gl) {
        case screen::CharsetSlot::G0: break;
        case screen::CharsetSlot::G1: gl = "\x0e"; break;
        case screen::CharsetSlot::G2: gl = "\x1bn"; break;
        case screen::CharsetSlot::G3: gl = "\x1bo"; break;
        }
        if (auto r = writer.writeAll(gl); !r) return r;
        std::string_view gr;
        switch (s.charsets.gr) {
        case screen::CharsetSlot::G0: lib::panic("formatter: GR holds G0");
        case screen::CharsetSlot::G1: gr = "\x1b~"; break;
        case screen::CharsetSlot::G2: break;
        case screen::CharsetSlot::G3: gr = "\x1b|"; break;
        }
        if (auto r = writer.writeAll(gr); !r) return r;
    }

    // Extras have no cell of their own, so their bytes share the pin of the last mapped byte, or
    // the first page's (0, 0) when there is none. Returning on a zero count avoids a record
    // without entries.
    if (!pin_map || writer.count == 0) return {};
    PinMap::Map &map = *pin_map->map;
    std::optional<Pin> pin;
    if (map.coords.len > 0) pin = map.get(map.coords.len - 1);
    if (!pin) pin = Pin{s.page_list.first, 0, 0, false};
    if (auto r = map.setNode(pin_map->allocator, pin->node); !r) return r;
    return map.coords.appendNTimes(pin_map->allocator, point::Coordinate{pin->x, pin->y}, writer.count);
}

} // namespace quorvel::formatter
