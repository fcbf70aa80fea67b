// The write loop's fast paths against the pure per-byte path, judged by the screens they
// leave: random byte streams (text, wide text, controls, CSI, OSC, DCS and APC strings,
// broken UTF-8) go through quorvel_terminal_vt_write in random pieces, many of them across
// the 4,096-byte slice edges, and byte by byte through the stream's reference path into a
// second terminal. Both must end with the same pages byte for byte, the same cursor, modes
// and margins, and sound screens.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quorvel.h"
#include "support/screen_text.h"
#include "terminal/c/terminal.h"

namespace vesk::test {
namespace {

using namespace quorvel;

class Generator {
public:
    // Cursor-heavy streams add a cursor move or erase, spelled every way a list can spell it,
    // before most fragments.
    // `text_between`: the cursor-heavy streams also save and restore the cursor, change the pen
    // and print 1-17 characters after each move, as full-screen programs do between sequences.
    explicit Generator(std::uint64_t seed, bool cursor_heavy = false, bool text_between = false)
        : rng_(seed), cursor_heavy_(cursor_heavy), text_between_(text_between) {}

    // Lines of text ending in CR LF make up most of the stream, with what changes where a line
    // end goes between them: margins, origin and new-line modes, a background pen, prompt
    // marks, the alternate screen, lines that fill the row to a pending wrap.
    static Generator lines(std::uint64_t seed) {
        Generator g(seed);
        g.lines_ = true;
        return g;
    }

    std::string stream(std::size_t target) {
        std::string out;
        while (out.size() < target) fragment(out);
        return out;
    }

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    char byteIn(unsigned lo, unsigned hi) { return static_cast<char>(lo + below(hi - lo + 1)); }
    std::string number(std::size_t max) { return std::to_string(below(max + 1)); }

    void text(std::string &out) {
        const std::size_t n = 1 + below(chance(10) ? 3000 : 60);
        for (std::size_t i = 0; i < n; ++i) out += byteIn(0x20, 0x7E);
    }

    void wide(std::string &out) {
        static const char *samples[] = {"\xe4\xb8\xad", "\xe6\x96\x87", "\xf0\x9f\x98\x80", "\xc3\xa9",
                                        "e\xcc\x81", "\xe2\x82\xac", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
                                        "\xef\xb8\x8f", "\xe2\x80\x8d", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"};
        const std::size_t n = 1 + below(chance(10) ? 400 : 20);
        for (std::size_t i = 0; i < n; ++i) out += samples[below(std::size(samples))];
    }

    void brokenUtf8(std::string &out) {
        static const char *samples[] = {"\xe2\x82", "\xf0\x9f\x98", "\xc2", "\xe0\x80", "\xed\xa0\x80", "\xc0\xaf",
                                        "\xf4\x90", "\xff", "\x80", "\xbf", "\xc2\x85", "\xc2\x9b"};
        const std::size_t n = 1 + below(5);
        for (std::size_t i = 0; i < n; ++i) out += samples[below(std::size(samples))];
    }

    void control(std::string &out) {
        static const char controls[] = {'\r', '\n', '\n', '\b', '\t', '\x0b', '\x0c', '\x07', '\x0e', '\x0f', '\x00'};
        out += controls[below(sizeof controls)];
    }

    // Sequences that change the screen, with parameters around the edges of the grid.
    void csi(std::string &out) {
        static const char *finals[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "P",
                                       "S", "T", "X", "Z", "@", "a", "b", "d", "e", "f", "g", "m", "r", "s",
                                       "u", "`", " q", "!p", "n", "c", "?u", "t"};
        out += "\x1b[";
        const std::size_t params = below(4);
        if (chance(5)) out += '?';
        for (std::size_t i = 0; i < params; ++i) {
            if (i) out += ';';
            out += number(chance(80) ? 12 : 300);
        }
        out += finals[below(std::size(finals))];
    }

    void sgr(std::string &out) {
        static const char *forms[] = {"0", "1", "2", "3", "4", "4:3", "7", "9", "22", "31", "42", "95", "105",
                                      "38;5;196", "48;5;17", "38;2;1;2;3", "48:2::9:8:7", "58;5;3", "39", "49", "",
                                      "38;5;300", "48;2;255;0;999", "38;05;2", "38;5", "1000", "24", "53", "59", "6"};
        out += "\x1b[";
        const std::size_t n = 1 + below(chance(30) ? 8 : 3);
        for (std::size_t i = 0; i < n; ++i) {
            if (i) out += ';';
            out += forms[below(std::size(forms))];
        }
        out += 'm';
    }

    void mode(std::string &out) {
        static const char *modes[] = {"?6", "?7", "?25", "?45", "?69", "?1047", "?1049", "?47", "4", "20", "?2004",
                                      "?1048", "?2027", "?1045"};
        out += "\x1b[";
        out += modes[below(std::size(modes))];
        out += chance(50) ? 'h' : 'l';
    }

    void escape(std::string &out) {
        static const char *forms[] = {"\x1b" "D", "\x1b" "E", "\x1bM", "\x1bH", "\x1b" "7", "\x1b" "8", "\x1b(0",
                                      "\x1b(B", "\x1b)0", "\x1bN", "\x1b#8", "\x1b=", "\x1b>", "\x1bV", "\x1bW",
                                      "\x1b" "c"};
        out += forms[below(chance(98) ? std::size(forms) - 1 : std::size(forms))];
    }

    void payload(std::string &out) {
        const std::size_t n = below(chance(10) ? 3000 : 40);
        for (std::size_t i = 0; i < n; ++i) out += chance(5) ? byteIn(0x80, 0xFF) : byteIn(0x20, 0x7E);
    }

    void terminator(std::string &out) {
        static const char *ends[] = {"\x1b\\", "\x07", "\x9c", "\x18", ""};
        out += ends[below(std::size(ends))];
    }

    void osc(std::string &out) {
        static const char *heads[] = {"\x1b]0;", "\x1b]2;", "\x1b]8;;", "\x1b]8;id=x;http://e/", "\x1b]7;", "\x1b]52;c;",
                                      "\x1b]"};
        out += heads[below(std::size(heads))];
        payload(out);
        terminator(out);
    }

    void dcs(std::string &out) {
        out += "\x1bP";
        out += number(9);
        out += byteIn(0x40, 0x7E);
        payload(out);
        terminator(out);
    }

    void apc(std::string &out) {
        static const char *heads[] = {"\x1b_G", "\x1b_25a1;", "\x1b_x", "\x1b^", "\x1bX"};
        out += heads[below(std::size(heads))];
        payload(out);
        terminator(out);
    }

    // Up to five digits, leading zeros now and then, or none.
    std::string shortNumber() {
        if (chance(10)) return "";
        std::string digits = chance(10) ? "0" : "";
        digits += std::to_string(below(chance(5) ? 100000 : chance(50) ? 10 : 130));
        return digits;
    }

    void cursorMove(std::string &out) {
        static const char finals[] = {'H', 'H', 'H', 'f', 'A', 'B', 'C', 'D', 'K', 'J', 'b', 'G', 'm', 'r', 's'};
        if (text_between_) {
            static const char *others[] = {"\x1b" "7", "\x1b" "8", "\x1b" "7", "\x1b" "8", "\x1b[41m", "\x1b[0m",
                                           "\x1b[1;32m", "\x1b" "7\x1b[0m", "\x1b[m\x1b" "8"};
            if (chance(25)) {
                out += others[below(std::size(others))];
                const std::size_t n = 1 + below(17);
                for (std::size_t i = 0; i < n; ++i) out += byteIn(0x20, 0x7E);
                return;
            }
        }
        out += "\x1b[";
        out += shortNumber();
        if (chance(40)) {
            out += ';';
            out += shortNumber();
            if (chance(5)) out += ';';
        }
        out += finals[below(sizeof finals)];
        switch (below(12)) {
        case 0: out += "\x1b[?6h"; break;  // origin mode
        case 1: out += "\x1b[?6l"; break;
        case 2: out += "\x1b[?69h"; break; // left and right margins allowed
        case 3: out += "\x1b[?69l"; break;
        case 4: out += "\x1b[?7l"; break;  // no wrap
        case 5: out += "\x1b[?7h"; break;
        default: break;
        }
        // Text to the end of the line often enough to leave a pending wrap.
        const std::size_t n = chance(20) ? 140 : below(text_between_ ? 18 : 6);
        for (std::size_t i = 0; i < n; ++i) out += byteIn(0x21, 0x7E);
    }

    void line(std::string &out) {
        static const char *before[] = {"\x1b[r", "\x1b[2;5r", "\x1b[?69h\x1b[3;20s", "\x1b[?69l", "\x1b[?6h",
                                       "\x1b[?6l", "\x1b[20h", "\x1b[20l", "\x1b[41m", "\x1b[m", "\x1b]133;A\x07",
                                       "\x1b]133;B\x07", "\x1b]133;C\x07", "\x1b[?1049h", "\x1b[?1049l", "\x1b[99B",
                                       "\x1b[1;3r", "\x1b[99;1H"};
        if (chance(3)) out += before[below(std::size(before))];
        // Back to plain scrolling text, where most line ends go into the history.
        if (chance(3)) out += "\x1b[r\x1b[?69l\x1b[?6l\x1b[20l\x1b[m\x1b[?1049l\x1b]133;D\x07\x1b[99B";
        if (chance(3)) {
            // A run of distinct pens: the page is rebuilt larger for style room, and the
            // history's byte limit counts its new size.
            for (std::size_t i = 1 + below(2500); i > 0; --i) out += "\x1b[38;2;" + number(255) + ";" + number(255) + ";9mx";
            out += "\x1b[m";
        }
        if (chance(20)) {
            wide(out); // the decoder's text, whose line end comes decoded
        } else {
            const std::size_t n = 1 + below(chance(10) ? 300 : 100);
            for (std::size_t i = 0; i < n; ++i) out += byteIn(0x20, 0x7E);
        }
        out += chance(90) ? "\r\n" : chance(50) ? "\r" : "\n";
    }

    void fragment(std::string &out) {
        if (lines_ && chance(95)) return line(out);
        if (cursor_heavy_ && chance(70)) return cursorMove(out);
        switch (below(16)) {
        case 0:
        case 1:
        case 2: text(out); break;
        case 3: wide(out); break;
        case 4: brokenUtf8(out); break;
        case 5:
        case 6: control(out); break;
        case 7:
        case 8: csi(out); break;
        case 9: sgr(out); break;
        case 10: mode(out); break;
        case 11: escape(out); break;
        case 12: osc(out); break;
        case 13: dcs(out); break;
        case 14: apc(out); break;
        default:
            for (std::size_t i = below(12) + 1; i > 0; --i) out += static_cast<char>(below(256));
            break;
        }
    }

    std::mt19937_64 rng_;
    bool cursor_heavy_;
    bool text_between_;
    bool lines_ = false;
};

// Pieces of random length, many of them ending near a multiple of 4,096 bytes so that the
// interface's slices and the stream's chunks are cut inside sequences and characters.
std::vector<std::size_t> pieces(Generator &g, std::size_t total) {
    std::vector<std::size_t> out;
    std::size_t at = 0;
    while (at < total) {
        std::size_t len;
        if (g.chance(30)) {
            const std::size_t edge = (at / 4096 + 1 + g.below(2)) * 4096;
            len = edge + g.below(7) - 3 - at;
            if (len == 0 || len > 3 * 4096) len = 1;
        } else {
            len = 1 + g.below(g.chance(20) ? 9000 : 200);
        }
        len = std::min(len, total - at);
        out.push_back(len);
        at += len;
    }
    return out;
}

// Where two screens first differ, or empty.
std::string difference(const screen::Screen &a, const screen::Screen &b) {
    std::ostringstream why;
    if (a.cursor.x != b.cursor.x || a.cursor.y != b.cursor.y) why << "cursor; ";
    if (a.cursor.pending_wrap != b.cursor.pending_wrap) why << "pending wrap; ";
    if (!(a.cursor.style == b.cursor.style) || a.cursor.style_id != b.cursor.style_id) why << "pen; ";
    if (a.cursor.hyperlink_id != b.cursor.hyperlink_id) why << "hyperlink; ";
    if (!(a.charsets == b.charsets)) why << "charsets; ";
    if (a.page_list.total_rows != b.page_list.total_rows) why << "total rows; ";
    if (screen_text::active(a) != screen_text::active(b)) why << "active text; ";
    if (screen_text::history(a) != screen_text::history(b)) why << "history text; ";
    const screen::Node *na = a.page_list.first;
    const screen::Node *nb = b.page_list.first;
    for (std::size_t i = 0; na && nb; na = na->next, nb = nb->next, ++i) {
        const page::Page &pa = na->page();
        const page::Page &pb = nb->page();
        if (!(pa.size == pb.size) || !(pa.capacity == pb.capacity)) {
            why << "page " << i << " size; ";
            break;
        }
        // The row and cell words byte for byte; what the cells refer to (styles, links) by
        // value, since the sets' padding bytes carry no meaning.
        const auto l = pa.layout();
        const std::size_t words = l.cells_start + l.cells_size;
        if (std::memcmp(pa.memory.data(), pb.memory.data(), words) != 0) {
            std::size_t off = 0;
            while (off < words && std::memcmp(pa.memory.data() + off, pb.memory.data() + off, 8) == 0) off += 8;
            why << "page " << i << " word at " << off << (off < l.rows_size ? " (rows)" : " (cells)") << "; ";
            break;
        }
        for (std::uint16_t y = 0; y < pa.size.rows; ++y) {
            const auto ca = pa.getCells(pa.getRow(y));
            const auto cb = pb.getCells(pb.getRow(y));
            for (std::size_t x = 0; x < ca.size(); ++x) {
                if (ca[x].styleId() != 0 &&
                    !(pa.styles.get(pa.memory.data(), ca[x].styleId()) == pb.styles.get(pb.memory.data(), cb[x].styleId())))
                    why << "page " << i << " style at " << x << "," << y << "; ";
                if (ca[x].hyperlink() && pa.lookupHyperlink(ca[x]) && pb.lookupHyperlink(cb[x]) &&
                    pa.hyperlink_set.get(pa.memory.data(), *pa.lookupHyperlink(ca[x])).uriIn(pa.memory.data()) !=
                        pb.hyperlink_set.get(pb.memory.data(), *pb.lookupHyperlink(cb[x])).uriIn(pb.memory.data()))
                    why << "page " << i << " link at " << x << "," << y << "; ";
            }
        }
    }
    if ((na == nullptr) != (nb == nullptr)) why << "page count; ";
    return why.str();
}

std::string difference(const terminal::Terminal &a, const terminal::Terminal &b) {
    std::string why;
    if (a.screens.active_key != b.screens.active_key) why += "active screen; ";
    if (!(a.modes.values == b.modes.values)) why += "modes; ";
    if (!(a.scrolling_region == b.scrolling_region)) why += "margins; ";
    if (a.title.view() != b.title.view()) why += "title; ";
    for (auto key : {screen::ScreenSet::Key::primary, screen::ScreenSet::Key::alternate}) {
        const screen::Screen *sa = a.screens.get(key);
        const screen::Screen *sb = b.screens.get(key);
        if ((sa == nullptr) != (sb == nullptr)) {
            why += "screen presence; ";
            continue;
        }
        if (sa) why += difference(*sa, *sb);
    }
    return why;
}

::testing::AssertionResult bothSound(const terminal::Terminal &t) {
    for (auto key : {screen::ScreenSet::Key::primary, screen::ScreenSet::Key::alternate})
        if (const screen::Screen *s = t.screens.get(key))
            if (auto r = screen_text::sound(*s); !r) return r;
    return ::testing::AssertionSuccess();
}

struct Handles {
    QuorvelTerminal *fast = nullptr;
    QuorvelTerminal *reference = nullptr;
    Handles(std::uint16_t cols, std::uint16_t rows, std::uint64_t max_rows) {
        EXPECT_EQ(quorvel_terminal_new(nullptr, &fast, cols, rows), QUORVEL_SUCCESS);
        EXPECT_EQ(quorvel_terminal_new(nullptr, &reference, cols, rows), QUORVEL_SUCCESS);
        // A row limit comes with room in bytes, so that it is the one reached.
        const std::uint64_t bytes = max_rows != 0 ? 64 << 20 : 1 << 20;
        for (QuorvelTerminal *t : {fast, reference}) {
            EXPECT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &bytes), QUORVEL_SUCCESS);
            if (max_rows != 0) {
                EXPECT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &max_rows), QUORVEL_SUCCESS);
            }
        }
    }
    ~Handles() {
        quorvel_terminal_free(fast);
        quorvel_terminal_free(reference);
    }
};

// `max_rows`: a scrollback row limit instead of the 1 MiB byte limit (0: none).
void compare(Generator &g, std::uint16_t cols, std::uint16_t rows, std::size_t size, std::uint64_t max_rows = 0) {
    const std::string input = g.stream(size);
    const std::vector<std::size_t> writes = pieces(g, input.size());

    Handles h(cols, rows, max_rows);
    std::size_t at = 0;
    for (std::size_t len : writes) {
        const auto piece = std::span(reinterpret_cast<const std::uint8_t *>(input.data() + at), len);
        quorvel_terminal_vt_write(h.fast, piece.data(), piece.size());
        h.reference->stream.nextSliceReference(piece);
        at += len;
        // The history's limits hold after every write, not only at the end.
        ASSERT_EQ(h.fast->terminal->screen().page_list.total_rows, h.reference->terminal->screen().page_list.total_rows)
            << "after byte " << at;
    }

    const terminal::Terminal &fast = *h.fast->terminal;
    const terminal::Terminal &reference = *h.reference->terminal;
    EXPECT_EQ(difference(fast, reference), "") << cols << "x" << rows;
    EXPECT_EQ(h.fast->stream.handler.error, h.reference->stream.handler.error);
    EXPECT_EQ(h.fast->stream.parser.state, h.reference->stream.parser.state);
    EXPECT_TRUE(bothSound(fast));
    EXPECT_TRUE(bothSound(reference));
}

TEST(FastVsPerByte, RandomStreamsLeaveIdenticalScreens) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed);
        const auto cols = static_cast<std::uint16_t>(8 + g.below(100));
        const auto rows = static_cast<std::uint16_t>(2 + g.below(30));
        compare(g, cols, rows, 20'000 + g.below(30'000));
    }
}

// Cursor moves and erases take a direct path from the bytes; with margins, origin mode,
// pending wraps and held repeats around them they must still act as the parsed sequence.
TEST(FastVsPerByte, CursorHeavyStreamsLeaveIdenticalScreens) {
    for (std::uint64_t seed = 200; seed < 240; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed, true);
        const auto cols = static_cast<std::uint16_t>(4 + g.below(130));
        const auto rows = static_cast<std::uint16_t>(2 + g.below(50));
        compare(g, cols, rows, 20'000 + g.below(20'000));
    }
}

// Short text after each move, saves and restores of the cursor and pen changes between them:
// the text goes from the bytes to the cells, ESC 7 and ESC 8 straight to the handler.
TEST(FastVsPerByte, TextBetweenCursorMovesLeavesIdenticalScreens) {
    for (std::uint64_t seed = 300; seed < 340; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed, true, true);
        const auto cols = static_cast<std::uint16_t>(4 + g.below(130));
        const auto rows = static_cast<std::uint16_t>(2 + g.below(50));
        compare(g, cols, rows, 20'000 + g.below(20'000));
    }
}

// The CR LF that ends a run of text takes a joint path into the history; wherever a line end
// falls (margins, modes, the pen, prompts, either screen, history limits in rows or bytes
// reached) it must act as CR then LF.
TEST(FastVsPerByte, LinesOfTextLeaveIdenticalScreens) {
    for (std::uint64_t seed = 400; seed < 440; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g = Generator::lines(seed);
        if (g.chance(50)) {
            // Wide enough for a page of a few hundred rows, long enough for the history to
            // pass its row limit page after page.
            const auto cols = static_cast<std::uint16_t>(80 + g.below(60));
            compare(g, cols, static_cast<std::uint16_t>(1 + g.below(40)), 100'000 + g.below(40'000), 1 + g.below(700));
            continue;
        }
        const auto cols = static_cast<std::uint16_t>(4 + g.below(130));
        const auto rows = static_cast<std::uint16_t>(1 + g.below(40));
        compare(g, cols, rows, 40'000 + g.below(40'000));
    }
}

// One or two columns leave no room for a wide character and put every margin on the same
// cell; one row makes every line feed a scroll.
TEST(FastVsPerByte, TinyGrids) {
    for (std::uint64_t seed = 100; seed < 130; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed);
        const auto cols = static_cast<std::uint16_t>(1 + g.below(4));
        const auto rows = static_cast<std::uint16_t>(1 + g.below(3));
        compare(g, cols, rows, 8'000 + g.below(8'000));
    }
}

} // namespace
} // namespace vesk::test
