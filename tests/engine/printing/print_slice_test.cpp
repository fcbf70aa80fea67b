// printSlice (and printAscii) against print of the same codepoints one by one: two terminals get the same
// operations, one prints runs in bulk, and after every step their pages must be equal byte for
// byte, their cursors and previous characters equal, and both screens sound.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "print_fixture.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using modes::Mode;
using screen::Charset;
using screen::CharsetSlot;
using screen::Node;
using screen::Screen;

// Where two screens first differ, or empty when they do not.
std::string difference(const Screen &a, const Screen &b) {
    std::ostringstream why;
    const auto &ca = a.cursor;
    const auto &cb = b.cursor;
    if (ca.x != cb.x || ca.y != cb.y) why << "cursor " << ca.x << "," << ca.y << " vs " << cb.x << "," << cb.y << "; ";
    if (ca.pending_wrap != cb.pending_wrap) why << "pending_wrap " << ca.pending_wrap << " vs " << cb.pending_wrap << "; ";
    if (ca.style_id != cb.style_id) why << "style_id " << ca.style_id << " vs " << cb.style_id << "; ";
    if (ca.hyperlink_id != cb.hyperlink_id) why << "hyperlink_id; ";
    if (a.page_list.total_rows != b.page_list.total_rows) why << "total_rows; ";
    if (a.page_list.page_serial != b.page_list.page_serial) why << "page_serial; ";
    const Node *na = a.page_list.first;
    const Node *nb = b.page_list.first;
    for (std::size_t index = 0; na && nb; na = na->next, nb = nb->next, ++index) {
        const page::Page &pa = na->page();
        const page::Page &pb = nb->page();
        if (na->serial != nb->serial) why << "node " << index << " serial; ";
        if (!(pa.size == pb.size) || !(pa.capacity == pb.capacity)) {
            why << "node " << index << " size or capacity; ";
            continue;
        }
        const std::size_t len = pa.layout().total_size;
        if (std::memcmp(pa.memory.data(), pb.memory.data(), len) == 0) continue;
        std::size_t off = 0;
        while (off < len && std::memcmp(pa.memory.data() + off, pb.memory.data() + off, 8) == 0) off += 8;
        const auto l = pa.layout();
        why << "node " << index << " memory differs at offset " << off;
        if (off < l.rows_size) {
            why << " (row word " << off / 8 << ")";
        } else if (off >= l.cells_start && off < l.cells_start + l.cells_size) {
            const std::size_t cell = (off - l.cells_start) / 8;
            why << " (cell slot " << cell % pa.capacity.cols << " of row slot " << cell / pa.capacity.cols << ")";
        } else {
            why << " (metadata)";
        }
        why << "; ";
        break;
    }
    if ((na == nullptr) != (nb == nullptr)) why << "node counts differ; ";
    return why.str();
}

// Codepoints the way programs write them: mostly ASCII, with wide text, combining marks,
// emoji sequences, selectors and odd values mixed in.
class TextSource {
public:
    explicit TextSource(std::uint32_t seed) : rng_(seed) {}

    std::vector<std::uint32_t> slice(std::size_t max_len) {
        std::vector<std::uint32_t> out;
        const std::size_t len = pick(0, max_len);
        while (out.size() < len) append(out);
        return out;
    }

    std::size_t pick(std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_); }
    bool chance(unsigned percent) { return pick(0, 99) < percent; }
    std::mt19937 &rng() { return rng_; }

private:
    std::uint32_t in(std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng_);
    }

    void append(std::vector<std::uint32_t> &out) {
        const std::size_t kind = pick(0, 99);
        if (kind < 40) {
            out.push_back(in(0x20, 0x7E));
        } else if (kind < 45) {
            out.push_back(in(0xA0, 0xFF));
        } else if (kind < 57) {
            out.push_back(in(0x4E00, 0x9FFF)); // CJK, wide
        } else if (kind < 60) {
            out.push_back(in(0xAC00, 0xD7A3)); // Hangul syllables, wide
        } else if (kind < 64) {
            out.push_back(in(0x0400, 0x04FF)); // Cyrillic: narrow above 0xFF, marks among them
        } else if (kind < 67) {
            out.push_back(in(0x2500, 0x257F)); // box drawing
        } else if (kind < 72) {
            out.push_back(in(0x0300, 0x036F)); // combining marks
        } else if (kind < 76) {
            out.push_back(in(0x1F600, 0x1F64F)); // emoji presentation
        } else if (kind < 79) {
            // A ZWJ sequence: man, woman, girl; or heart with its selector inside one.
            if (chance(50)) {
                out.insert(out.end(), {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
            } else {
                out.insert(out.end(), {0x1F469, 0x200D, 0x2764, 0xFE0F, 0x200D, 0x1F468});
            }
        } else if (kind < 82) {
            out.push_back(chance(50) ? 0x1F44D : 0x261D); // modifier bases
            if (chance(70)) out.push_back(in(0x1F3FB, 0x1F3FF));
        } else if (kind < 85) {
            out.push_back(chance(60) ? 0x2764 : in(0x61, 0x7A));
            out.push_back(chance(50) ? 0xFE0F : 0xFE0E);
        } else if (kind < 87) {
            out.push_back(in(0x1F1E6, 0x1F1FF)); // regional indicators
        } else if (kind < 89) {
            out.insert(out.end(), {0x0915, 0x094D, 0x0937}); // a conjunct that widens
        } else if (kind < 91) {
            out.insert(out.end(), {in(0x1100, 0x1112), in(0x1161, 0x1175), in(0x11A8, 0x11C2)}); // jamo
        } else if (kind < 93) {
            out.push_back(in(0x0E00, 0x0E7F)); // Thai: spacing and non-spacing marks
        } else if (kind < 95) {
            const std::uint32_t odd[] = {0x200B, 0x200C, 0x200D, 0xFEFF, 0x10EEEE, 0x00AD, 0xFF21, 0x0903};
            out.push_back(odd[pick(0, std::size(odd) - 1)]);
        } else if (kind < 97) {
            out.push_back(in(0x01, 0x0F)); // never from the stream, but printable all the same
        } else if (kind < 98) {
            out.push_back(chance(50) ? 0x110000 : 0xFFFFFFFF);
        } else {
            // A long plain line.
            const std::size_t n = pick(20, 300);
            for (std::size_t i = 0; i < n; ++i) out.push_back(in(0x20, 0x7E));
        }
    }

    std::mt19937 rng_;
};

// The same operation on both terminals.
struct Pair {
    TestTerminal ref;  // print, one codepoint at a time
    TestTerminal bulk; // printSlice

    Pair(const terminal::Terminal::Options &o) : ref(o), bulk(o) {}

    template <typename F>
    void both(F &&f) {
        f(ref);
        f(bulk);
    }
};

struct Config {
    std::uint16_t cols;
    std::uint16_t rows;
    bool scrollback;
};

// `ascii_bytes`: half the slices are printable ASCII, which the bulk terminal prints from their
// bytes (printAscii) instead.
void runMix(std::uint32_t seed, bool ascii_bytes = false) {
    TextSource src(seed);
    const std::uint16_t col_choices[] = {1, 2, 3, 5, 8, 13, 40, 80, 215};
    const Config cfg{col_choices[src.pick(0, std::size(col_choices) - 1)], static_cast<std::uint16_t>(src.pick(1, 6)),
                     src.chance(70)};
    SCOPED_TRACE(testing::Message() << "seed " << seed << " cols " << cfg.cols << " rows " << cfg.rows
                                    << " scrollback " << cfg.scrollback);
    auto options = terminalOptions(cfg.cols, cfg.rows);
    options.max_scrollback_bytes = cfg.scrollback ? std::optional<std::uint64_t>(1'000'000) : 0;
    Pair p(options);

    const style::Style pens[] = {style::Style{}, fg(1), fg(2), fg(3)};
    auto bgPen = [] {
        style::Style s;
        s.bg_color = style::Color::fromPalette(4);
        return s;
    };

    for (int step = 0; step < 60; ++step) {
        const std::size_t what = src.pick(0, 99);
        std::string op;
        if (what < 55 && ascii_bytes && src.chance(50)) {
            const std::size_t size = src.pick(0, src.chance(30) ? 4 * cfg.cols + 40 : 24);
            // Half the time the text is followed by bytes it may read but must not print, as the
            // stream gives it: controls and high bytes, which would show if they were.
            const bool padded = src.chance(50);
            std::vector<std::uint8_t> text(size + (padded ? 16 : 0));
            for (std::size_t i = 0; i < text.size(); ++i)
                text[i] = static_cast<std::uint8_t>(i < size ? src.pick(0x20, 0x7F) : src.pick(0, 1) ? 0x1B : 0xC3);
            op = "ASCII of " + std::to_string(size) + (padded ? " in a longer buffer" : "");
            for (std::size_t i = 0; i < size; ++i) {
                if (!p.ref.t.print(text[i])) ADD_FAILURE() << "print failed";
            }
            if (!p.bulk.t.printAscii(std::span(text).first(size), padded ? text.size() : 0))
                ADD_FAILURE() << "printAscii failed";
        } else if (what < 55) {
            const auto cps = src.slice(src.chance(20) ? 4 * cfg.cols : 12);
            op = "slice of " + std::to_string(cps.size());
            for (std::uint32_t cp : cps) {
                if (!p.ref.t.print(cp)) ADD_FAILURE() << "print failed";
            }
            if (!p.bulk.t.printSlice(cps)) ADD_FAILURE() << "printSlice failed";
        } else if (what < 65) {
            op = "pen";
            const style::Style pen = src.chance(20) ? bgPen() : pens[src.pick(0, std::size(pens) - 1)];
            const bool prot = src.chance(10);
            const auto content = static_cast<page::SemanticContent>(src.pick(0, 2));
            p.both([&](TestTerminal &tt) {
                tt.s().cursor.style = pen;
                ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());
                tt.s().cursor.protected_ = prot;
                tt.s().cursor.semantic_content = content;
            });
        } else if (what < 75) {
            op = "move";
            const auto x = static_cast<std::uint16_t>(src.pick(0, cfg.cols - 1));
            const auto y = static_cast<std::uint16_t>(src.pick(0, cfg.rows - 1));
            const bool pending = src.chance(10);
            p.both([&](TestTerminal &tt) {
                tt.at(x, y);
                tt.s().cursor.pending_wrap = pending;
            });
        } else if (what < 80) {
            op = "link";
            const bool on = src.chance(50);
            p.both([&](TestTerminal &tt) {
                if (on) {
                    ASSERT_TRUE(tt.s().startHyperlink("https://example.com/x", std::nullopt).has_value());
                } else {
                    tt.s().endHyperlink();
                }
            });
        } else if (what < 88) {
            op = "mode";
            const Mode choices[] = {Mode::grapheme_clustering, Mode::grapheme_clustering, Mode::auto_wrap,
                                    Mode::insert_replace};
            const Mode m = choices[src.pick(0, std::size(choices) - 1)];
            // Auto-wrap and insert mode go back to their usual state more often than not.
            const bool on = m == Mode::auto_wrap ? src.chance(80) : m == Mode::insert_replace ? src.chance(20)
                                                                                              : src.chance(50);
            p.both([&](TestTerminal &tt) { tt.t.modes.set(m, on); });
        } else if (what < 93) {
            op = "charset";
            const Charset sets[] = {Charset::utf8, Charset::ascii, Charset::british, Charset::dec_special};
            const Charset g0 = src.chance(60) ? Charset::utf8 : sets[src.pick(0, 3)];
            const Charset g2 = sets[src.pick(0, 3)];
            const bool shift = src.chance(30);
            p.both([&](TestTerminal &tt) {
                tt.s().charsets.sets[0] = g0;
                tt.s().charsets.sets[2] = g2;
                tt.s().charsets.single_shift =
                    shift ? std::optional<CharsetSlot>(CharsetSlot::G2) : std::nullopt;
            });
        } else {
            op = "margins";
            std::uint16_t left = 0, right = static_cast<std::uint16_t>(cfg.cols - 1);
            if (cfg.cols >= 2 && src.chance(60)) {
                left = static_cast<std::uint16_t>(src.pick(0, cfg.cols - 2));
                right = static_cast<std::uint16_t>(src.pick(left + 1, cfg.cols - 1));
            }
            std::uint16_t top = 0, bottom = static_cast<std::uint16_t>(cfg.rows - 1);
            if (cfg.rows >= 2 && src.chance(50)) {
                top = static_cast<std::uint16_t>(src.pick(0, cfg.rows - 2));
                bottom = static_cast<std::uint16_t>(src.pick(top + 1, cfg.rows - 1));
            }
            p.both([&](TestTerminal &tt) { tt.margins(top, bottom, left, right); });
        }

        SCOPED_TRACE(testing::Message() << "step " << step << ": " << op);
        const std::string diff = difference(p.ref.s(), p.bulk.s());
        ASSERT_EQ(diff, "");
        ASSERT_EQ(p.ref.t.previous_char, p.bulk.t.previous_char);
        ASSERT_EQ(p.ref.s().charsets, p.bulk.s().charsets);
        // The page invariants cost far more than equality; checked every few steps they still
        // catch a fault near where it happened.
        if (step % 30 == 29) {
            ASSERT_TRUE(p.ref.sound());
            ASSERT_TRUE(p.bulk.sound());
        }
    }
}

// 400 seeds in shards of 50, so the test runner spreads them over its jobs.
class PrintSliceMix : public testing::TestWithParam<std::uint32_t> {};

TEST_P(PrintSliceMix, SameAsPrintingOneByOne) {
    for (std::uint32_t seed = GetParam(); seed < GetParam() + 50; ++seed) {
        runMix(seed);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PrintSliceMix, testing::Range<std::uint32_t>(1, 401, 50));

// The same for printable ASCII printed from its bytes, in every state the mix reaches (margins,
// insert mode, charsets, a single shift, links, styled and wide old cells).
class PrintAsciiMix : public testing::TestWithParam<std::uint32_t> {};

TEST_P(PrintAsciiMix, SameAsPrintingOneByOne) {
    for (std::uint32_t seed = GetParam(); seed < GetParam() + 50; ++seed) {
        runMix(seed, true);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PrintAsciiMix, testing::Range<std::uint32_t>(1001, 1201, 50));

// The case the stream produces most: a short run, then a long one, into a wide screen.
TEST(PrintSlice, FiveLettersThenAThousand) {
    auto options = terminalOptions(80, 24);
    Pair p(options);
    std::vector<std::uint32_t> five = codepoints("hello");
    std::vector<std::uint32_t> more;
    for (int i = 0; i < 1000; ++i) more.push_back('a' + i % 26);
    for (const auto &run : {five, more}) {
        for (std::uint32_t cp : run) ASSERT_TRUE(p.ref.t.print(cp).has_value());
        ASSERT_TRUE(p.bulk.t.printSlice(run).has_value());
    }
    EXPECT_EQ(difference(p.ref.s(), p.bulk.s()), "");
    EXPECT_EQ(p.bulk.t.previous_char, std::optional<std::uint32_t>('a' + 999 % 26));
    EXPECT_EQ(p.bulk.s().cursor.y, 12); // 1005 cells: 12 full rows and 45 cells on the 13th
    EXPECT_EQ(p.bulk.s().cursor.x, 45);
    EXPECT_TRUE(p.bulk.row(0).wrap());
}

// Mixed narrow, wide and marked text along a row, at the places where the one-pass writer must
// hand over to the run writers or print: the limit, old cells it cannot overwrite as they are,
// a selector, a mark that starts a slice, regions with little room, and with clustering the
// joins it makes or leaves to print.
TEST(PrintSlice, MixedTextAtTheEdgesOfTheRowWriter) {
    struct Case {
        const char *name;
        std::uint16_t cols;
        std::uint16_t x;
        std::uint16_t left, right;
        const char *before; // printed one by one from column 0 first
        std::vector<const char *> slices;
        bool clustering = false;
    };
    const Case cases[] = {
        {"wide reaches the last column, then a mark on it", 8, 0, 0, 7, "", {"a\u4e2d\u0301b\u65e5\u0308\u6587\u0301"}},
        {"wide with one column left", 7, 0, 0, 6, "", {"\u4e2d\u65e5\u6587\u5b57x\u0301"}},
        {"old wide, styled and marked cells", 12, 0, 0, 11, "xx\u4e2dy\u0301z", {"\u65e5a\u6587\u0301\u5b57b\u0308"}},
        {"a selector and a placeholder in the row", 20, 0, 0, 19, "", {"\u2764\ufe0f\u4e2d\ufe0e\u65e5\U0010eeee\u6587"}},
        {"a mark opens the next slice", 10, 0, 0, 9, "", {"\u4e2d", "\u0301\u0308\u65e5", "\u200d"}},
        {"a right margin inside the row", 12, 1, 2, 6, "", {"\u4e2da\u0301\u65e5\u6587\u5b57"}},
        {"left of a one-column region", 6, 0, 3, 3, "", {"\u4e2da\u65e5"}},
        {"clustering: a family, a flag, letters between indicators and jamo", 20, 0, 0, 19, "",
         {"\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E6\U0001F1E8\U0001F1E6a\U0001F1E6\u1100a\u1161"}, true},
        {"clustering: indicators widen a narrow cluster", 10, 0, 0, 9, "", {"\u0436\U0001F1E6\U0001F1E8\u0301"}, true},
        {"clustering: joining the cluster before the cursor", 10, 0, 0, 9, "\U0001F468\u200D",
         {"\U0001F469\u4e2d\u0308"}, true},
        {"clustering: a mark after the only column", 1, 0, 0, 0, "", {"\u0436\u0301", "\u0301"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair p(terminalOptions(c.cols, 3));
        p.both([&](TestTerminal &tt) {
            tt.t.modes.set(Mode::grapheme_clustering, c.clustering);
            printText(tt.t, c.before);
            if (c.before[0] != '\0') {
                tt.s().cursor.style = fg(2);
                ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());
            }
            tt.margins(0, 2, c.left, c.right);
            tt.at(c.x, 0);
        });
        for (const char *slice : c.slices) {
            const auto cps = codepoints(slice);
            for (std::uint32_t cp : cps) ASSERT_TRUE(p.ref.t.print(cp).has_value());
            ASSERT_TRUE(p.bulk.t.printSlice(cps).has_value());
            ASSERT_EQ(difference(p.ref.s(), p.bulk.s()), "");
            ASSERT_EQ(p.ref.t.previous_char, p.bulk.t.previous_char);
        }
        EXPECT_TRUE(p.bulk.sound());
    }
}

// Marks on CJK and emoji past the grapheme room of a page: the room runs out in the middle of
// a row, the page is rebuilt larger, and bulk printing must get there with the same pages.
TEST(PrintSlice, MarksPastTheGraphemeRoomOfAPage) {
    Pair p(terminalOptions(120, 40));
    std::vector<std::uint32_t> text;
    for (std::uint32_t i = 0; text.size() < 20'000; ++i) {
        switch (i % 5) {
        case 0: text.push_back(0x4E00 + i % 500); break;
        case 1: text.insert(text.end(), {'a' + i % 26, 0x0301}); break;
        case 2: text.insert(text.end(), {0x1F468, 0x200D}); break;
        case 3: text.push_back(0x1F600 + i % 80); break;
        case 4: text.insert(text.end(), {'x', 0x0308, 0x0323}); break;
        }
    }
    const std::uint32_t room = p.bulk.s().cursor.pin->node->page().capacity.grapheme_bytes;
    for (std::size_t at = 0; at < text.size(); at += 4096) {
        const auto part = std::span(text).subspan(at, std::min<std::size_t>(4096, text.size() - at));
        for (std::uint32_t cp : part) ASSERT_TRUE(p.ref.t.print(cp).has_value());
        ASSERT_TRUE(p.bulk.t.printSlice(part).has_value());
        ASSERT_EQ(difference(p.ref.s(), p.bulk.s()), "") << "after " << at + part.size();
    }
    EXPECT_GT(p.bulk.s().cursor.pin->node->page().capacity.grapheme_bytes, room);
    EXPECT_TRUE(p.bulk.sound());
}

// Old cells with styles the pen does not have: the bulk write moves their references in one
// step per group and must end with the same counts.
TEST(PrintSlice, OverwritesStyledCellsWithTheSameReferenceCounts) {
    auto options = terminalOptions(20, 3);
    Pair p(options);
    p.both([](TestTerminal &tt) {
        for (std::uint8_t i = 0; i < 4; ++i) {
            tt.s().cursor.style = fg(i);
            ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());
            printText(tt.t, "abcde");
        }
        tt.s().cursor.style = fg(9);
        ASSERT_TRUE(tt.s().manualStyleUpdate().has_value());
        tt.at(2, 0);
        tt.s().cursor.pending_wrap = false;
    });
    const auto text = codepoints("XYZ\u4e2d\u65e5XYZ");
    for (std::uint32_t cp : text) ASSERT_TRUE(p.ref.t.print(cp).has_value());
    ASSERT_TRUE(p.bulk.t.printSlice(text).has_value());
    EXPECT_EQ(difference(p.ref.s(), p.bulk.s()), "");
    EXPECT_TRUE(p.bulk.sound());
    const page::Page &page = p.bulk.s().cursor.pin->node->page();
    EXPECT_EQ(page.styles.refCount(page.memory.data(), p.bulk.s().cursor.style_id), 10 + 1); // cells + cursor
}

// Insert mode shifts cells only inside the left and right margins: characters printed left of
// the left margin overwrite, those from the margin on insert, even within one run.
TEST(PrintSlice, InsertModeFromLeftOfTheLeftMargin) {
    struct Case {
        const char *name;
        std::uint16_t left, x;
        const char *text;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"narrow run into the margins", 1, 0, "XY", {"XYbcdefg", ""}},
        {"wide run into the margins", 2, 0, "\u4e2d\u65e5", {"\u4e2d\u65e5cdef", ""}},
        {"several cells left of it, then a wrap", 3, 1, "XYZWVUTS", {"aXYZWVUT", "   S"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto options = terminalOptions(8, 2);
        Pair p(options);
        p.both([&](TestTerminal &tt) {
            printText(tt.t, "abcdefgh");
            tt.margins(0, 1, c.left, 7);
            tt.t.modes.set(Mode::insert_replace, true);
            tt.at(c.x, 0);
            tt.s().cursor.pending_wrap = false;
        });
        const auto text = codepoints(c.text);
        for (std::uint32_t cp : text) ASSERT_TRUE(p.ref.t.print(cp).has_value());
        ASSERT_TRUE(p.bulk.t.printSlice(text).has_value());
        EXPECT_EQ(difference(p.ref.s(), p.bulk.s()), "");
        EXPECT_EQ(st::active(p.bulk.s()), c.rows);
        EXPECT_TRUE(p.bulk.sound());
    }
}

// Linked text past what a page's link map holds: the map grows while it can (a full map in
// the middle of a run), then refuses the rest of the cells their link. Bulk printing must get
// there through the same rebuilds and end with the same links, cell for cell.
TEST(PrintSlice, LinkedTextBeyondTheLargestLinkMap) {
    auto options = terminalOptions(300, 100);
    Pair p(options);
    p.both([](TestTerminal &tt) {
        ASSERT_TRUE(tt.s().startHyperlink("https://example.com/x", std::nullopt).has_value());
    });
    std::vector<std::uint32_t> text;
    for (int i = 0; i < 300 * 99 + 17; ++i) text.push_back(i % 7 == 0 ? 0x4E2D : 'a' + i % 26);
    for (std::size_t at = 0; at < text.size(); at += 4096) {
        const auto part = std::span(text).subspan(at, std::min<std::size_t>(4096, text.size() - at));
        for (std::uint32_t cp : part) ASSERT_TRUE(p.ref.t.print(cp).has_value());
        ASSERT_TRUE(p.bulk.t.printSlice(part).has_value());
        ASSERT_EQ(difference(p.ref.s(), p.bulk.s()), "") << "after " << at + part.size();
    }
    const page::Page &page = p.bulk.s().cursor.pin->node->page();
    const auto links = page.hyperlink_map.map(page.memory.data());
    EXPECT_TRUE(links.full());
    EXPECT_EQ(page.capacity.hyperlink_bytes, 0xFFFF);
    EXPECT_TRUE(p.ref.sound());
    EXPECT_TRUE(p.bulk.sound());
}

// Once the history is full its oldest pages are recycled: printing lines of ASCII and CJK text
// from then on asks the allocator for nothing.
TEST(PrintSlice, NoAllocationOnceTheHistoryIsFull) {
    FailingAllocator alloc;
    auto options = terminalOptions(120, 40, alloc.allocator());
    options.max_scrollback_bytes = 1;     // the least the screen allows: a few pages
    options.max_scrollback_rows = 1'000;
    TestTerminal tt(options, alloc.allocator());
    tt.t.modes.set(Mode::grapheme_clustering, true);
    const std::vector<std::uint32_t> lines[] = {
        codepoints("The quick brown fox jumps over the lazy dog; 0123456789 and so on, to column 80 or so."),
        codepoints("\u4e2d\u6587\u5b57\u7b26 \u3042\u3044\u3046 \uac00\ub098\ub2e4 mixed with ASCII"),
    };
    auto feed = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(tt.t.printSlice(lines[i % 2]).has_value());
            tt.s().cursor.pending_wrap = false;
            tt.s().cursorHorizontalAbsolute(0);
            ASSERT_TRUE(tt.t.index().has_value());
        }
    };
    feed(5'000);
    ASSERT_LT(tt.s().page_list.total_rows, 2'000u); // the oldest rows are being dropped
    const std::size_t calls = alloc.calls();
    feed(5'000);
    EXPECT_EQ(alloc.calls(), calls);
    EXPECT_TRUE(tt.sound());
}

} // namespace
} // namespace vesk::test
