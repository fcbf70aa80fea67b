/*
 * Writes a terminal's active screen together with the state around it, in an order that lets a
 * replay end up in the same state. Palette, modes and tab stops go first, then the content, then
 * margins, keyboard setting and working directory, and last the cursor's state. The blocks written
 * here pass through a counting writer so that the pin map gains one entry per byte, while the
 * screen formatter maps its own output. Plain output gets the content alone, and HTML adds just
 * the palette.
 */
#include "terminal/formatter/terminal_formatter.h"

#include <string_view>

#include "lib/byte_sinks.h"
#include "terminal/formatter/digits.h"
#include "terminal/modes.h"

namespace quorvel::formatter {
namespace {

using page_list::PageList;
using Pin = PageList::Pin;

using digits::appendDecimal;
using digits::appendHex2;
using digits::writeDecimal;

Result<void> writePalette(const terminal::Terminal &t, Format format, lib::Writer &w) {
    const color::Palette &palette = t.colors.palette.current();
    if (format == Format::vt) {
        for (std::size_t i = 0; i < palette.size(); ++i) {
            // With index 255 the sequence takes 22 bytes.
            char buf[40];
            std::size_t n = 0;
            for (char c : std::string_view("\x1b]4;")) buf[n++] = c;
            n += appendDecimal(buf + n, i);
            for (char c : std::string_view(";rgb:")) buf[n++] = c;
            for (std::uint8_t v : {palette[i].r, palette[i].g, palette[i].b}) {
                appendHex2(buf + n, v);
                n += 2;
                buf[n++] = '/';
            }
            // The loop leaves a slash after the last component. ESC overwrites it and the
            // backslash completes the string terminator, so ff/00/80/ ends as ff/00/80 ESC \.
            buf[n - 1] = '\x1b';
            buf[n++] = '\\';
            if (auto r = w.writeAll(std::string_view(buf, n)); !r) return r;
        }
        return {};
    }
    // HTML output declares the colours as CSS variables on the root, which colours written by
    // index then refer to through var().
    if (auto r = w.writeAll("<style>:root{"); !r) return r;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        char buf[40];
        std::size_t n = 0;
        for (char c : std::string_view("--vt-palette-")) buf[n++] = c;
        n += appendDecimal(buf + n, i);
        for (char c : std::string_view(": #")) buf[n++] = c;
        for (std::uint8_t v : {palette[i].r, palette[i].g, palette[i].b}) {
            appendHex2(buf + n, v);
            n += 2;
        }
        buf[n++] = ';';
        if (auto r = w.writeAll(std::string_view(buf, n)); !r) return r;
    }
    return w.writeAll("}</style>");
}

Result<void> writeModes(const terminal::Terminal &t, lib::Writer &w) {
    for (const modes::ModeInfo &info : modes::entries) {
        const bool now = t.modes.get(info.mode);
        // Modes at their default are skipped, which relies on the replaying terminal starting from
        // the same defaults. A private mode 7 that defaults to on and is now off gives ESC [ ? 7
        // l.
        if (now == modes::getPacked(t.modes.default_, info.mode)) continue;
        if (auto r = w.writeAll(modes::isAnsi(info.mode) ? "\x1b[" : "\x1b[?"); !r) return r;
        if (auto r = writeDecimal(w, modes::number(info.mode)); !r) return r;
        if (auto r = w.writeAll(now ? "h" : "l"); !r) return r;
    }
    return {};
}

Result<void> writeTabstops(const terminal::Terminal &t, lib::Writer &w) {
    // Clearing every stop first removes those the replaying terminal starts with, so just the ones
    // set below remain.
    if (auto r = w.writeAll("\x1b[3g"); !r) return r;
    for (std::uint64_t x = 0; x < t.tabstops.cols(); ++x) {
        if (!t.tabstops.get(x)) continue;
        if (auto r = w.writeAll("\x1b["); !r) return r;
        // A stop is set at the cursor's column, so the cursor moves there first; a stop at x 8 is
        // written as ESC [ 9 G, then ESC H.
        if (auto r = writeDecimal(w, x + 1); !r) return r;
        if (auto r = w.writeAll("G\x1bH"); !r) return r;
    }
    // Setting stops has moved the cursor along the row; going home lets the content start at the
    // top left.
    return w.writeAll("\x1b[H");
}

// Margins, modifyOtherKeys and the working directory: what must follow the content, because
// setting margins moves the cursor.
Result<void> writeTrailingState(const terminal::Terminal &t, const TerminalFormatter::Extras &extras,
                                lib::Writer &w) {
    const terminal::ScrollingRegion &m = t.scrolling_region;
    if (extras.scrolling_region) {
        // Margins that span the whole screen are not written. On 24 rows, top 2 and bottom 20 give
        // ESC [ 3;21 r.
        if (m.top != 0 || m.bottom != t.rows - 1) {
            if (auto r = w.writeAll("\x1b["); !r) return r;
            if (auto r = writeDecimal(w, m.top + 1u); !r) return r;
            if (auto r = w.writeAll(";"); !r) return r;
            if (auto r = writeDecimal(w, m.bottom + 1u); !r) return r;
            if (auto r = w.writeAll("r"); !r) return r;
        }
        // Terminals read this final s as save cursor unless left and right margin mode is on, so
        // the modes have to be written before it.
        if (m.left != 0 || m.right != t.cols - 1) {
            if (auto r = w.writeAll("\x1b["); !r) return r;
            if (auto r = writeDecimal(w, m.left + 1u); !r) return r;
            if (auto r = w.writeAll(";"); !r) return r;
            if (auto r = writeDecimal(w, m.right + 1u); !r) return r;
            if (auto r = w.writeAll("s"); !r) return r;
        }
    }
    if (extras.keyboard && t.flags.modify_other_keys)
        if (auto r = w.writeAll("\x1b[>4;2m"); !r) return r;
    if (extras.pwd && !t.pwd.empty()) {
        if (auto r = w.writeAll("\x1b]7;"); !r) return r;
        if (auto r = w.writeAll(t.pwd.view()); !r) return r;
        if (auto r = w.writeAll("\x1b\\"); !r) return r;
    }
    return {};
}

} // namespace

Result<void> TerminalFormatter::format(lib::Writer &out) const {
    const terminal::Terminal &t = *terminal;
    const screen::Screen &s = t.screen();
    const Format fmt = options.format;
    const bool vt = fmt == Format::vt;

    // Entries of a block before the content take the first page's (0, 0); those after it the
    // pin of the last entry already in the map.
    auto mapBlock = [&](std::uint64_t count, bool before_content) -> Result<void> {
        // A block that wrote nothing must not touch the map, or it would leave a node record
        // without entries.
        if (!pin_map || count == 0) return {};
        PinMap::Map &map = *pin_map->map;
        std::optional<Pin> pin;
        if (!before_content && map.coords.len > 0) pin = map.get(map.coords.len - 1);
        // Also reached after the content when the map is still empty or its last entry has no
        // node.
        if (!pin) pin = Pin{s.page_list.first, 0, 0, false};
        if (auto r = map.setNode(pin_map->allocator, pin->node); !r) return r;
        return map.coords.appendNTimes(pin_map->allocator, point::Coordinate{pin->x, pin->y}, count);
    };
    auto block = [&](bool on, bool before_content, auto &&write) -> Result<void> {
        if (!on) return {};
        // A fresh counter per block keeps its count apart from the bytes of earlier blocks and of
        // the content.
        lib::CountingProxy counted(out);
        if (auto r = write(counted); !r) return r;
        return mapBlock(counted.count, before_content);
    };

    if (fmt != Format::plain) {
        if (auto r = block(extras.palette, true, [&](lib::Writer &w) { return writePalette(t, fmt, w); }); !r)
            return r;
    }
    // Modes come before the tab stops because some of them move the cursor when set, and the tab
    // stops block ends by sending it home.
    if (vt) {
        if (auto r = block(extras.modes, true, [&](lib::Writer &w) { return writeModes(t, w); }); !r) return r;
        if (auto r = block(extras.tabstops, true, [&](lib::Writer &w) { return writeTabstops(t, w); }); !r) return r;
    }

    // The extras stay off in this pass. The cursor's state needs a second formatter after the
    // margins, since setting those would undo a position written here.
    ScreenFormatter sf;
    sf.screen = &s;
    sf.options = options;
    sf.content = content;
    sf.selection = selection;
    sf.pin_map = pin_map;
    if (auto r = sf.format(out); !r) return r;

    if (vt) {
        const bool any = extras.scrolling_region || extras.keyboard || extras.pwd;
        if (auto r = block(any, false, [&](lib::Writer &w) { return writeTrailingState(t, extras, w); }); !r)
            return r;
    }

    if (!extras.screen.any()) return {};
    ScreenFormatter cursor_state;
    cursor_state.screen = &s;
    cursor_state.options = options;
    // With content off, this pass writes the cursor's state and nothing else; for plain text and
    // HTML it writes nothing.
    cursor_state.content = false;
    cursor_state.pin_map = pin_map;
    cursor_state.extras = extras.screen;
    // In origin mode a cursor position is relative to the margins written just before.
    if (vt && extras.scrolling_region && extras.modes && t.modes.get(modes::Mode::origin_relative)) {
        // The offset applies only if the output carries both the margins and the modes; otherwise
        // the replaying terminal would read the position as absolute. With a top margin of 5,
        // cursor row 7 goes out as row 3.
        cursor_state.origin_x = t.scrolling_region.left;
        cursor_state.origin_y = t.scrolling_region.top;
    }
    return cursor_state.format(out);
}

} // namespace quorvel::formatter
