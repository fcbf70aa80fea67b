// The terminal formatter's blocks, and the round trip: a terminal's vt output with every extra,
// written into a fresh terminal of the same size, gives the same cells, styles, links, cursor
// and terminal state.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "format_fixture.h"

namespace vesk::test {
namespace {

using formatter::PinMap;
using formatter::TerminalFormatter;

// Turns on everything the round trip depends on. State covered by a flag that is left off here
// would be missing from the replay, and the comparison in VtRoundTrip would fail.
TerminalFormatter::Extras allExtras() {
    TerminalFormatter::Extras e;
    e.palette = e.modes = e.scrolling_region = e.tabstops = e.pwd = e.keyboard = true;
    e.screen = {true, true, true, true, true, true};
    return e;
}

// Content is off by default, so the block tests see only what the extras write. The formatter
// borrows the terminal and the map just for this call, and the result is an owned string.
std::string format(const terminal::Terminal &t, Format f, TerminalFormatter::Extras extras, bool content = false,
                   PinMap::Map *map = nullptr) {
    TerminalFormatter tf;
    tf.terminal = &t;
    tf.options.format = f;
    tf.content = content;
    tf.extras = extras;
    // The map grows through a default Allocator, so the caller has to release it with the same
    // kind, as PinMapCoversEveryByte does.
    if (map) tf.pin_map = PinMap{lib::Allocator{}, map};
    StringSink sink;
    EXPECT_TRUE(tf.format(sink).has_value());
    return sink.out;
}

TEST(TerminalFormatter, Blocks) {
    TerminalFormatter::Extras modes;
    modes.modes = true;
    TerminalFormatter::Extras region;
    region.scrolling_region = true;
    TerminalFormatter::Extras pwd;
    pwd.pwd = true;
    TerminalFormatter::Extras keyboard;
    keyboard.keyboard = true;
    // Modes, region and cursor together, because origin mode changes what a cursor position means.
    TerminalFormatter::Extras origin;
    origin.modes = origin.scrolling_region = true;
    origin.screen.cursor = true;
    TerminalFormatter::Extras cursor_only;
    cursor_only.scrolling_region = true;
    cursor_only.screen.cursor = true;

    // The expected strings also fix the order: ANSI modes before DEC modes, then the region, then
    // the cursor. In the last two cases the cursor is at the top of a region starting at row 3.
    // With origin mode replayed that is row 1 of the region; without it the same place must be
    // written as row 3 of the screen.
    const struct {
        const char *name;
        std::string_view input; // into a fresh 20 x 12 terminal
        TerminalFormatter::Extras extras;
        std::string expected;
    } cases[] = {
        {"default modes write nothing", "", modes, ""},
        {"a reset DEC mode and a set ANSI mode", "\x1b[?25l\x1b[4h", modes, "\x1b[4h\x1b[?25l"},
        {"full margins write nothing", "", region, ""},
        {"a top and bottom region", "\x1b[3;10r", region, "\x1b[3;10r"},
        {"left and right margins", "\x1b[?69h\x1b[2;7s", region, "\x1b[2;7s"},
        {"an empty directory writes nothing", "", pwd, ""},
        {"the working directory", "\x1b]7;file:///tmp\x1b\\", pwd, "\x1b]7;file:///tmp\x1b\\"},
        {"modifyOtherKeys off", "", keyboard, ""},
        {"modifyOtherKeys level 2", "\x1b[>4;2m", keyboard, "\x1b[>4;2m"},
        {"origin mode positions within the margins", "\x1b[?6h\x1b[3;10r\x1b[1;1H", origin,
         "\x1b[?6h\x1b[3;10r\x1b[1;1H"},
        {"without the modes the position is absolute", "\x1b[?6h\x1b[3;10r\x1b[1;1H", cursor_only,
         "\x1b[3;10r\x1b[3;1H"},
    };
    for (const auto &c : cases) {
        // A new terminal for each case keeps modes and margins from leaking into the next one.
        Vt vt(20, 12);
        vt.write(c.input);
        EXPECT_EQ(format(vt.t(), Format::vt, c.extras), c.expected) << c.name;
    }
}

TEST(TerminalFormatter, Tabstops) {
    Vt vt(80, 5);
    TerminalFormatter::Extras tabs;
    tabs.tabstops = true;
    // All stops are cleared first, since the receiving terminal has its own defaults that would
    // otherwise remain.
    std::string expected = "\x1b[3g";
    // Stops sit at every eighth column counted from 0, so 8, 16 and on to 72, which are 9 to 73 in
    // the one-based sequence. Each one is set by moving the cursor there.
    for (int col = 9; col <= 73; col += 8) expected += "\x1b[" + std::to_string(col) + "G\x1bH";
    // Setting stops moved the cursor, so the block ends by sending it home. A position that has to
    // survive must be written after this block.
    expected += "\x1b[H";
    EXPECT_EQ(format(vt.t(), Format::vt, tabs), expected);
    // With no stops left, the clear and the move home are still written, because the receiver's
    // default stops have to go.
    vt.write("\x1b[3g");
    EXPECT_EQ(format(vt.t(), Format::vt, tabs), "\x1b[3g\x1b[H");
}

TEST(TerminalFormatter, Palette) {
    Vt vt(10, 2);
    // 205 is cd in hexadecimal, the form both outputs use. Changing one entry shows that the
    // terminal's current palette is written.
    vt.t().colors.palette.set(1, color::RGB{205, 0, 0});
    TerminalFormatter::Extras palette;
    palette.palette = true;
    const std::string v = format(vt.t(), Format::vt, palette);
    EXPECT_EQ(v.rfind("\x1b]4;0;rgb:", 0), 0u);
    // Including the start of entry 2 in the search shows that the entries follow each other in
    // order with nothing between them.
    EXPECT_NE(v.find("\x1b]4;1;rgb:cd/00/00\x1b\\\x1b]4;2;"), std::string::npos);
    EXPECT_NE(v.find("\x1b]4;255;rgb:ee/ee/ee\x1b\\"), std::string::npos);

    const std::string h = format(vt.t(), Format::html, palette);
    EXPECT_EQ(h.rfind("<style>:root{--vt-palette-0: #", 0), 0u);
    EXPECT_NE(h.find("--vt-palette-1: #cd0000;"), std::string::npos);
    EXPECT_NE(h.find("--vt-palette-255: #eeeeee;}</style>"), std::string::npos);
    std::size_t count = 0;
    // Moving on by one character after each hit finds the next name, so the count is the number of
    // variables defined.
    for (std::size_t at = h.find("--vt-palette-"); at != std::string::npos; at = h.find("--vt-palette-", at + 1))
        ++count;
    EXPECT_EQ(count, 256u);
}

TEST(TerminalFormatter, PlainWritesOnlyTheContent) {
    Vt vt(10, 3);
    vt.write("\x1b[?25l\x1b[2;3r\x1b]7;/x\x1b\\hi\x1b[1m");
    // Plain output drops all the extras, though every one is requested and modes, region and
    // directory have been changed.
    EXPECT_EQ(format(vt.t(), Format::plain, allExtras(), true), "hi");
    const std::string h = format(vt.t(), Format::html, allExtras(), true);
    EXPECT_EQ(h.rfind("<style>:root{", 0), 0u);
    // The last 72 characters run from the end of the style block to the closing div. They show
    // that the content follows the palette directly, with no trace of the modes, region, directory
    // or the bold set after the text.
    EXPECT_EQ(h.substr(h.size() - 72),
              "}</style><div style=\"font-family: monospace; white-space: pre;\">hi</div>");
}

TEST(TerminalFormatter, PinMapCoversEveryByte) {
    Vt vt(12, 4);
    // Changes state on both sides of the text, so the output has bytes before and after the
    // content that belong to no cell of their own.
    vt.write("\x1b[?25l\x1b[2;3r\x1b]7;/x\x1b\\\x1b[1;1Hab\x1b[2;1Hcd\x1b[1m\x1b(0");
    PinMap::Map map;
    const std::string with = format(vt.t(), Format::vt, allExtras(), true, &map);
    // Recording positions must not change the output.
    EXPECT_EQ(with, format(vt.t(), Format::vt, allExtras(), true));
    // One coordinate per output byte, including the bytes of escape sequences.
    ASSERT_EQ(map.coords.len, with.size());
    auto *node = vt.s().page_list.first;
    using Pin = page_list::PageList::Pin;
    // Blocks before the content take the first cell; the content bytes their cells.
    EXPECT_EQ(map.get(0), (Pin{node, 0, 0}));
    // Points at the second letter, so the expected column is 1 and a map that gave the whole run
    // its first cell would fail. The pin lists row before column.
    const std::size_t b = with.find("ab") + 1;
    EXPECT_EQ(map.get(b), (Pin{node, 0, 1}));
    const std::size_t d = with.find("cd") + 1;
    EXPECT_EQ(map.get(d), (Pin{node, 1, 1}));
    map.deinit(lib::Allocator{});
}

// --- the round trip ---

class Scene {
public:
    // The seed fixes the whole scene, so the seed printed by a failed round trip brings it back.
    // This holds for one standard library only, as the distribution's algorithm is left to the
    // implementation.
    explicit Scene(std::uint64_t seed) : rng_(seed) {}
    // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap around to the largest value.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(unsigned percent) { return below(100) < percent; }
    // A number as text, with both ends included: n(0, 3) draws from four values, 0 to 3.
    std::string n(std::size_t lo, std::size_t hi) { return std::to_string(lo + below(hi - lo + 1)); }

    // Text that fits its rows (no soft wraps: those are not part of the vt replay without
    // unwrap), then terminal state, then the cursor's pen and position.
    std::string stream(std::uint16_t cols, std::uint16_t rows) {
        std::string out;
        // History first: lines that scroll off the top.
        if (chance(40)) {
            // At least as many lines as the screen has rows, and each ends in a newline, so at
            // least one line is pushed into history.
            const std::size_t lines = rows + below(3 * rows);
            for (std::size_t i = 0; i < lines; ++i) {
                out += sgr();
                // A length of cols fills the row exactly. The carriage return and newline come
                // next, so the row ends without a soft wrap.
                const std::size_t len = below(cols + 1u);
                for (std::size_t k = 0; k < len; ++k) out += static_cast<char>('a' + below(26));
                // The pen is reset before the newline so that no background color is in force when
                // the screen scrolls.
                out += "\x1b[0m\r\n";
            }
        }
        if (chance(20)) out += "\x1b[?1049h";
        const std::size_t pieces = 5 + below(40);
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::size_t y = below(rows);
            std::size_t x = below(cols);
            // Positions are counted from 0 here and from 1 in the sequence. x is kept to track how
            // much room is left in the row.
            out += "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H";
            out += sgr();
            // Few distinct addresses and ids, so separate pieces often share a link. Most have no
            // id, and the rest carry an explicit one.
            if (chance(20)) out += chance(70) ? "\x1b]8;;https://e/" + n(0, 3) + "\x1b\\" : "\x1b]8;id=k" + n(0, 2) + ";https://k\x1b\\";
            // Erasing with a background color set makes cells that hold only a color, which
            // describeCell reports separately. Skipping the rest of the loop also leaves an open
            // link open for the next piece.
            if (chance(15)) {
                out += "\x1b[4" + n(0, 7) + "m\x1b[" + n(1, 6) + "X";
                continue;
            }
            const std::size_t len = 1 + below(10);
            // Stops at the last column, so no piece wraps onto the next row.
            for (std::size_t k = 0; k < len && x < cols; ++k) {
                // A wide character takes two columns and is used only if both fit. With one column
                // left a narrow character is chosen instead.
                if (chance(10) && x + 2 <= cols) {
                    out += chance(50) ? "\xe4\xb8\xad" : "\xf0\x9f\x98\x80";
                    x += 2;
                } else if (chance(5)) {
                    // An e followed by a combining accent: two code points that share one cell, so
                    // x moves by one.
                    out += "e\xcc\x81";
                    x += 1;
                } else {
                    // The 94 characters from '!' to '~', with spaces mixed in to leave gaps
                    // between words.
                    out += static_cast<char>(chance(15) ? ' ' : '!' + below(94));
                    x += 1;
                }
            }
            if (chance(30)) out += "\x1b]8;;\x1b\\";
        }
        // Closes the link and resets the pen, because pieces may leave either in force and the pen
        // at the end is chosen separately.
        out += "\x1b]8;;\x1b\\\x1b[0m";

        // Terminal state.
        static const char *modes[] = {"\x1b[4h", "\x1b[20h", "\x1b[?1h", "\x1b[?5h", "\x1b[?7l", "\x1b[?25l",
                                      "\x1b[?45h", "\x1b[?66h", "\x1b[?1000h", "\x1b[?1006h", "\x1b[?2004h",
                                      "\x1b[?1036l", "\x1b[12l", "\x1b[?2027h"};
        for (const char *m : modes)
            if (chance(20)) out += m;
        // The decimal numbers 10 to 99 are read as two hexadecimal digits, so they are always
        // valid channel values.
        if (chance(40)) out += "\x1b]4;" + n(0, 255) + ";rgb:" + n(10, 99) + "/" + n(10, 99) + "/" + n(10, 99) + "\x1b\\";
        if (chance(30)) out += "\x1b[3g";
        // Combined with the line above, this can leave a single stop, or add one to the defaults.
        // It moves the cursor, which is placed again at the end.
        if (chance(40)) out += "\x1b[1;" + n(1, cols) + "H\x1bH";
        if (chance(30)) out += "\x1b]7;file:///home/" + n(0, 9) + "\x1b\\";
        if (chance(30)) out += "\x1b[>4;2m";
        if (chance(30)) out += "\x1b[=" + n(0, 31) + ";1u";
        // Character sets are changed only after the text is written, so they cannot alter its
        // letters.
        if (chance(30)) out += "\x1b(0";
        if (chance(20)) out += "\x1b)A\x0e";
        if (chance(20)) out += "\x1b*B\x1b}";
        // When this and the line above are both drawn, the right half ends on G3, since the later
        // shift wins.
        if (chance(20)) out += "\x1b+0\x1b|";
        const bool margins = chance(40);
        if (margins) {
            // The top lies in the upper half and the bottom at least one row below it. With 10
            // rows, top 4 gives a bottom from 6 to 10 in one-based rows. With 2 rows the only
            // choice is 1 to 2, and neither call to below receives 0.
            const std::size_t top = below(rows / 2);
            out += "\x1b[" + std::to_string(top + 1) + ";" + std::to_string(top + 2 + below(rows - top - 1)) + "r";
            if (chance(50)) out += "\x1b[?69h\x1b[2;" + std::to_string(2 + below(cols - 1)) + "s";
            if (chance(50)) out += "\x1b[?6h";
        }

        // The pen and the cursor, last: a pending wrap only where the margins are the screen's.
        out += sgr();
        if (chance(30)) out += "\x1b]8;" + std::string(chance(50) ? "id=c" : "") + ";https://cursor\x1b\\";
        if (chance(20)) out += "\x1b[1\"q";
        // Printing in the last column leaves the cursor there with a wrap pending, provided
        // autowrap is still on. Z looks the same in the line-drawing and British sets that may be
        // active by now.
        if (!margins && chance(30))
            out += "\x1b[" + std::to_string(1 + below(rows)) + ";" + std::to_string(cols) + "HZ";
        else
            out += "\x1b[" + std::to_string(1 + below(rows)) + ";" + std::to_string(1 + below(cols)) + "H";
        return out;
    }

private:
    // Starts from 0, so each call replaces the pen instead of adding to it. Two draws might give
    // "0;1;31", bold red, and a drawn "0" clears the parts before it.
    std::string sgr() {
        static const char *parts[] = {"0", "1", "2", "3", "4", "4:3", "5", "7", "8", "9", "53", "31", "38;5;123",
                                      "38;2;9;8;7", "44", "48;5;200", "48;2;1;2;3", "58;5;3", "58;2;4;5;6"};
        std::string out = "\x1b[0";
        const std::size_t k = below(4);
        for (std::size_t i = 0; i < k; ++i) out += std::string(";") + parts[below(std::size(parts))];
        return out + "m";
    }

    // Every draw advances this, so adding, removing or reordering draws changes the scenes of all
    // seeds.
    std::mt19937_64 rng_;
};

// What the replay must reproduce of one cell, readable in a failure message.
std::string describeCell(const page::Page &p, const page::Cell &c) {
    std::string out = std::to_string(static_cast<int>(c.contentTag())) + "/" + std::to_string(static_cast<int>(c.wide()));
    // Cells that hold only a background color end here, as they have no character to describe.
    if (c.contentTag() == page::ContentTag::bg_palette) return out + " bg" + std::to_string(c.bgPalette());
    if (c.contentTag() == page::ContentTag::bg_rgb) {
        const auto rgb = c.bgRgb();
        return out + " bgrgb" + std::to_string(rgb.r) + "," + std::to_string(rgb.g) + "," + std::to_string(rgb.b);
    }
    out += " cp" + std::to_string(c.codepoint());
    // Adds the further code points of a cell that holds more than one, such as the combining
    // accent.
    if (const auto g = p.lookupGrapheme(c))
        for (std::uint32_t cp : *g) out += "+" + std::to_string(cp);
    // The style is looked up and written out by value. Its id is a slot in one page's table and
    // may differ between two terminals with equal cells.
    if (c.hasStyling()) {
        const style::Style s = p.styles.get(p.memory.data(), c.styleId());
        out += " flags" + std::to_string(s.flags);
        for (const style::Color &col : {s.fg_color, s.bg_color, s.underline_color})
            out += " c" + std::to_string(static_cast<int>(col.kind)) + ":" + std::to_string(col.payload());
    }
    if (const auto id = p.lookupHyperlink(c)) {
        const auto &e = p.hyperlink_set.get(p.memory.data(), *id);
        out += " link " + std::string(e.uriIn(p.memory.data()));
        // Implicit ids are numbers each terminal hands out itself; explicit ones are kept.
        if (e.id_kind == hyperlink::IdKind::explicit_id) out += " id=" + std::string(e.explicitIdIn(p.memory.data()));
    }
    return out;
}

// Every row, history included.
std::vector<std::string> describeScreen(const screen::Screen &s) {
    std::vector<std::string> rows;
    // Rows are counted from the top of the history. Each is found through a pin, because the rows
    // can be spread over several page nodes with their own numbering.
    for (std::uint32_t y = 0; y < s.page_list.total_rows; ++y) {
        const auto pin = s.page_list.pin(point::Point::screen(0, y));
        const page::Page &p = pin->node->page();
        const page::Row &row = p.getRow(pin->y);
        std::string text;
        for (const page::Cell &c : p.getCells(row)) text += "[" + describeCell(p, c) + "]";
        rows.push_back(text);
    }
    return rows;
}

std::string describeState(Vt &vt) {
    const terminal::Terminal &t = vt.t();
    // The cursor, character sets and keyboard flags are read from the active screen only. Which
    // screen that is goes into the text as well.
    const screen::Screen &s = t.screen();
    const auto &c = s.cursor;
    std::string out = "cursor " + std::to_string(c.x) + "," + std::to_string(c.y) + " wrap" +
                      std::to_string(c.pending_wrap) + " prot" + std::to_string(c.protected_) + " flags" +
                      std::to_string(c.style.flags);
    for (const style::Color &col : {c.style.fg_color, c.style.bg_color, c.style.underline_color})
        out += " c" + std::to_string(static_cast<int>(col.kind)) + ":" + std::to_string(col.payload());
    if (c.hyperlink) {
        out += " link " + std::string(c.hyperlink->uri.data(), c.hyperlink->uri.size());
        if (c.hyperlink->id_kind == hyperlink::IdKind::explicit_id)
            out += " id=" + std::string(c.hyperlink->explicit_id.data(), c.hyperlink->explicit_id.size());
    }
    out += " screen" + std::to_string(static_cast<int>(t.screens.active_key));
    out += " modes" + std::to_string(t.modes.values.bits());
    out += " region" + std::to_string(t.scrolling_region.top) + "," + std::to_string(t.scrolling_region.bottom) + "," +
           std::to_string(t.scrolling_region.left) + "," + std::to_string(t.scrolling_region.right);
    out += " tabs";
    // Lists the columns that have a stop instead of the raw table, so a failure shows which one
    // differs.
    for (std::uint64_t x = 0; x < t.tabstops.cols(); ++x)
        if (t.tabstops.get(x)) out += " " + std::to_string(x);
    out += " charsets";
    for (auto set : s.charsets.sets) out += std::to_string(static_cast<int>(set));
    out += " gl" + std::to_string(static_cast<int>(s.charsets.gl)) + " gr" +
           std::to_string(static_cast<int>(s.charsets.gr));
    out += " kitty" + std::to_string(s.kitty_keyboard.current());
    out += " mok" + std::to_string(t.flags.modify_other_keys);
    out += " pwd " + std::string(t.pwd.view());
    // Writes out the colors in use, so an entry changed in the scene must arrive with the same
    // value.
    for (const color::RGB &rgb : t.colors.palette.current())
        out += std::to_string(rgb.r) + "," + std::to_string(rgb.g) + "," + std::to_string(rgb.b) + ";";
    return out;
}

TEST(TerminalFormatter, VtRoundTrip) {
    for (std::uint64_t seed = 0; seed < 150; ++seed) {
        // The size is drawn from the same generator before the stream, so it is part of what the
        // seed fixes. Widths run from 4 to 33 and heights from 2 to 11, small enough for edges to
        // be hit often.
        Scene scene(seed);
        const auto cols = static_cast<std::uint16_t>(4 + scene.below(30));
        const auto rows = static_cast<std::uint16_t>(2 + scene.below(10));
        Vt a(cols, rows);
        a.write(scene.stream(cols, rows));
        const std::string replay = format(a.t(), Format::vt, allExtras(), true);

        // The second terminal sees nothing but the replay, so any state the output leaves out
        // shows as a difference.
        Vt b(cols, rows);
        b.write(replay);
        // The first failing seed ends the test. The screen is compared before the state, so a
        // content difference is reported first.
        ASSERT_EQ(describeScreen(b.s()), describeScreen(a.s())) << "seed " << seed;
        ASSERT_EQ(describeState(b), describeState(a)) << "seed " << seed;
        // The replay must fit in one page node on the primary screen, even if the scene ended on
        // the alternate one. describeScreen reads across nodes and would not notice a second one.
        ASSERT_FALSE(b.t().screens.get(screen::ScreenSet::Key::primary)->page_list.first->next) << "seed " << seed;
    }
}

} // namespace
} // namespace vesk::test
