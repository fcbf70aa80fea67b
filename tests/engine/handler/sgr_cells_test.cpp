// Styled cells, "ESC [ list m" then one character again and again, are read, registered and
// printed in a run. The run must leave exactly what the per-byte path
// leaves: the same cells, the same style ids in the same order, the same style sets byte for
// byte with the same counts, and sound pages, whatever comes between the pairs (lists it
// refuses, text runs, wide characters, insert mode, charsets, links, wraps, resets) and
// wherever the writes cut the stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/failing_allocator.h"
#include "support/screen_text.h"
#include "terminal/stream_terminal/handler.h"
#include "vt_fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;

class PairStream {
public:
    PairStream(std::uint64_t seed, std::uint16_t cols, std::uint16_t rows) : rng_(seed), cols_(cols), rows_(rows) {}

    std::string stream(std::size_t target) {
        std::string out;
        while (out.size() < target) {
            if (chance(6)) between(out);
            out += "\x1b[" + list() + "m";
            cell(out);
        }
        return out;
    }

    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    std::string n(std::size_t max) { return std::to_string(below(max + 1)); }

    std::string list() {
        // Attributes of both kinds, and the reset, as highlighters and the benchmarks send them.
        static const char *attributes[] = {"0", "1", "2", "3", "4", "5", "7", "8", "9", "22", "23", "24", "27", "53", "55"};
        if (chance(8)) {
            // Lists the byte reader refuses or reads in a form of its own.
            static const char *odd[] = {"4:3", "38:5:12", "1000", "38;5;0001", "58;5;3", "58;2;1;2;3", "38;2;1;2",
                                        "38;5", "48;2;300;400;500", ";1", "1;", "65536", "39;49;59", ""};
            return odd[below(std::size(odd))];
        }
        switch (below(7)) {
        case 0: return "38;5;" + n(255);
        case 1: return "48;5;" + n(255);
        case 2: return "38;2;" + n(255) + ";" + n(255) + ";" + n(255);
        case 3: return std::string(attributes[below(std::size(attributes))]) + ";48;5;" + n(255);
        case 4: return "0;" + std::string(attributes[1 + below(8)]) + ";38;5;" + n(255) + ";48;5;" + n(255);
        case 5: return attributes[below(std::size(attributes))];
        default: return chance(50) ? "0" : "";
        }
    }

    void cell(std::string &out) {
        const std::size_t kind = below(100);
        if (kind < 84) {
            out += static_cast<char>(0x21 + below(94));
        } else if (kind < 87) {
            out += chance(50) ? " " : "\x7f";
        } else if (kind < 90) {
            out += chance(50) ? "\xe4\xb8\xad" : "\xf0\x9f\x98\x80"; // wide
        } else if (kind < 92) {
            out += "e\xcc\x81"; // a mark joins it
        } else if (kind < 95) {
            for (std::size_t i = 2 + below(6); i > 0; --i) out += static_cast<char>(0x21 + below(94));
        } else if (kind < 97) {
            out += chance(50) ? "\r\n" : "x\n";
        } // else nothing: a list follows a list
    }

    // What programs send between styled cells.
    void between(std::string &out) {
        switch (below(13)) {
        case 0: out += chance(50) ? "\x1b[4h" : "\x1b[4l"; break; // insert mode
        case 1: out += chance(50) ? "\x1b(0" : "\x1b(B"; break;   // line drawing
        case 2: out += chance(50) ? "\x1b]8;;http://e/" + n(3) + "\x1b\\" : "\x1b]8;;\x1b\\"; break;
        case 3: out += chance(50) ? "\x1b[?7l" : "\x1b[?7h"; break; // no auto-wrap
        case 4:
        case 5: // near the right edge, so that pairs wrap or leave a pending wrap
            out += "\x1b[" + std::to_string(1 + below(rows_)) + ";" + std::to_string(cols_ - below(3)) + "H";
            break;
        case 6: out += "\x1b[" + n(3) + "b"; break; // a held repeat
        case 7: out += chance(10) ? "\x1b" "c" : "\x1b[!p"; break;
        case 8: out += "\x1b[H"; break;
        case 9: out += "\x1b" "7"; break;
        case 10: out += "\x1b" "8"; break;
        case 11: out += "\x1bN"; break; // a single shift
        default: out += "\x1b[2K"; break;
        }
    }

    std::mt19937_64 rng_;
    std::uint16_t cols_;
    std::uint16_t rows_;
};

// Pieces of random length, some of them ending near the 4,096-byte chunk edges, so that lists
// and pairs are cut by writes and chunks.
std::vector<std::size_t> pieces(PairStream &g, std::size_t total) {
    std::vector<std::size_t> out;
    for (std::size_t at = 0; at < total;) {
        std::size_t len = g.chance(25) ? (at / 4096 + 1) * 4096 + g.below(9) - 4 - at : 1 + g.below(3000);
        if (len == 0 || len > 3 * 4096) len = 1;
        len = std::min(len, total - at);
        out.push_back(len);
        at += len;
    }
    return out;
}

// Where two screens first differ, or empty.
std::string difference(const screen::Screen &a, const screen::Screen &b) {
    std::ostringstream why;
    if (a.cursor.x != b.cursor.x || a.cursor.y != b.cursor.y || a.cursor.pending_wrap != b.cursor.pending_wrap)
        why << "cursor; ";
    if (!(a.cursor.style == b.cursor.style) || a.cursor.style_id != b.cursor.style_id) why << "pen; ";
    if (a.cursor.hyperlink_id != b.cursor.hyperlink_id) why << "link; ";
    if (screen_text::active(a) != screen_text::active(b) || screen_text::history(a) != screen_text::history(b))
        why << "text; ";
    const screen::Node *na = a.page_list.first;
    const screen::Node *nb = b.page_list.first;
    for (std::size_t i = 0; na && nb; na = na->next, nb = nb->next, ++i) {
        const page::Page &pa = na->page();
        const page::Page &pb = nb->page();
        if (!(pa.size == pb.size) || !(pa.capacity == pb.capacity)) {
            why << "page " << i << " size; ";
            break;
        }
        // Cell words carry the style ids: the same ids in the same places.
        const auto l = pa.layout();
        if (std::memcmp(pa.memory.data(), pb.memory.data(), l.cells_start + l.cells_size) != 0)
            why << "page " << i << " rows or cells; ";
        // The same registrations in the same order leave the same table, items and counts.
        const auto &sa = pa.styles;
        const auto &sb = pb.styles;
        if (sa.count() != sb.count() || sa.nextId() != sb.nextId() || sa.maxPsl() != sb.maxPsl() ||
            sa.pslStats() != sb.pslStats())
            why << "page " << i << " style counts; ";
        const std::size_t styles = l.meta_start + l.meta.styles_start, size = l.meta.styles_layout.total_size;
        if (std::memcmp(pa.memory.data() + styles, pb.memory.data() + styles, size) != 0)
            why << "page " << i << " style set bytes; ";
    }
    if ((na == nullptr) != (nb == nullptr)) why << "page count; ";
    return why.str();
}

TEST(SgrCells, RunsOfPairsLeaveThePagesOfThePerByteWalk) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 size_rng(seed);
        const auto cols = static_cast<std::uint16_t>(2 + size_rng() % 130);
        const auto rows = static_cast<std::uint16_t>(1 + size_rng() % 30);
        PairStream g(seed, cols, rows);
        const std::string input = g.stream(30'000 + g.below(40'000));
        Vt fast(cols, rows);
        Vt reference(cols, rows);
        std::size_t at = 0;
        for (const std::size_t len : pieces(g, input.size())) {
            fast.write(std::string_view(input).substr(at, len));
            at += len;
        }
        reference.handle->stream.nextSliceReference(
            std::span(reinterpret_cast<const std::uint8_t *>(input.data()), input.size()));
        EXPECT_EQ(difference(fast.s(), reference.s()), "") << cols << "x" << rows;
        EXPECT_EQ(fast.handle->stream.handler.error, reference.handle->stream.handler.error);
        EXPECT_TRUE(screen_text::sound(fast.s()));
    }
}

// A run whose pens stop finding room in the page (and whose wraps stop finding pages) reports
// each failure as the per-byte path does, in the same order, and goes on with the same bytes.
TEST(SgrCells, FailuresInARunAreThoseOfThePerByteWalk) {
    struct Rig {
        FailingAllocator pages;
        terminal::Terminal t;
        std::optional<stream_terminal::Stream> stream;
        Rig() {
            terminal::Terminal::Options o;
            o.cols = 40;
            o.rows = 4;
            o.page_allocator = pages.allocator();
            EXPECT_TRUE(terminal::Terminal::init(t, {}, pages.allocator(), o).has_value());
            stream.emplace(stream::Options{}, &t);
        }
    };
    // Eight pens again and again, which stay registered, and now and then a new direct colour,
    // which stops finding room once the style set is full; lines wrap and scroll into a
    // history that needs new pages, which are not there either.
    std::string input;
    for (int i = 0; i < 30000; ++i) {
        if (i % 5 == 4)
            input += "\x1b[1;38;2;" + std::to_string(i & 255) + ";" + std::to_string((i >> 8) & 255) + ";7m";
        else
            input += "\x1b[0;38;5;" + std::to_string(i % 8) + "m";
        input += static_cast<char>('a' + i % 26);
        if (i % 47 == 46) input += "\x1b[3;48;2;1;2;" + std::to_string(i % 256) + "m\r\n";
    }
    std::vector<std::string> logs[2];
    Rig rigs[2];
    for (int which = 0; which < 2; ++which) {
        Rig &rig = rigs[which];
        rig.pages.failAt(0, true);
        LogLines log;
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
        if (which == 0)
            rig.stream->nextSlice(bytes);
        else
            rig.stream->nextSliceReference(bytes);
        // Text the write loop takes in bulk fails as print_slice, one character at a time as print.
        for (std::string line : log.lines) {
            if (const std::size_t at = line.find("action=.print_slice "); at != std::string::npos)
                line.replace(at, 20, "action=.print ");
            logs[which].push_back(line);
        }
        EXPECT_TRUE(rig.stream->handler.error);
        EXPECT_TRUE(screen_text::sound(rig.t.screen()));
    }
    ASSERT_EQ(logs[0].size(), logs[1].size());
    EXPECT_NE(std::find(logs[0].begin(), logs[0].end(), "warn stream_terminal: error handling VT action action=.print err=error.OutOfMemory"), logs[0].end());
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_EQ(difference(rigs[0].t.screen(), rigs[1].t.screen()), "");
}

} // namespace
} // namespace vesk::test
