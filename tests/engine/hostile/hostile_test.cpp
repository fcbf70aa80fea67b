// Output a hostile or careless program could write, replayed through the engine interface in
// 4 KiB writes: the scrollback byte limit holds whatever the output, reports and erasures
// stay inside their buffers, and a full reset gives a long history's memory back.
// The recordings in inputs/ are named NAME.COLSxROWS.vt after the terminal size they need.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "engine/handler/vt_fixture.h"
#include "os/tagged_page_allocator.h"
#include "support/screen_text.h"

namespace vesk::test {
namespace {

using quorvel::os::TaggedPageAllocator;
using quorvel::page_list::std_page_size;

std::string recording(std::string_view name) {
    const std::string path = std::string(VESK_TEST_DATA_DIR) + "/inputs/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), {}};
}

// Feeds `bytes` the way a pty read loop would, calling `after` after every write.
template <typename F>
void replay(Vt &vt, std::string_view bytes, F &&after) {
    for (std::size_t i = 0; i < bytes.size(); i += 4096) {
        vt.write(bytes.substr(i, 4096));
        after();
    }
}
void replay(Vt &vt, std::string_view bytes) {
    replay(vt, bytes, [] {});
}

// History never holds more than the byte limit allows: the list is within the limit, or every
// page above the active area is gone already (pages holding active rows are never dropped).
::testing::AssertionResult withinByteLimit(const quorvel::screen::PageList &pl) {
    const std::uint64_t limit = pl.limits.effectiveBytes();
    if (pl.page_size <= limit) return ::testing::AssertionSuccess();
    const auto top = pl.getTopLeft(quorvel::point::Tag::active);
    if (top.node == pl.first) return ::testing::AssertionSuccess();
    std::size_t pages = 0;
    for (auto *n = pl.first; n; n = n->next) ++pages;
    return ::testing::AssertionFailure() << pl.page_size << " bytes in " << pages << " pages over a limit of "
                                         << limit << " with history pages left to drop";
}

TEST(Hostile, SplitPagesCannotTakeTheScrollbackPastItsByteLimit) {
    // Linked cells fill a page's largest link map; scrolling copies linked rows into it, which
    // splits it again and again.
    Vt vt(158, 50);
    const auto &pl = vt.s().page_list;
    std::size_t writes = 0;
    replay(vt, recording("scrollback_bytes_split_pages.158x50.vt"), [&] {
        ++writes;
        EXPECT_TRUE(withinByteLimit(pl)) << "after write " << writes;
    });
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

TEST(Hostile, ErasingCharactersUpToAProtectedLastCell) {
    // ECH over a row whose last cell is protected ends its last run at the row's end.
    Vt vt(80, 24);
    replay(vt, recording("erase_chars_protected_edge_80.80x24.vt"));
    EXPECT_EQ(vt.rows()[0], std::string(79, ' ') + "X");
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

TEST(Hostile, TitleReportOfAnEmptyTitle) {
    Vt vt(80, 24);
    const bool on = true;
    vt.set(QUORVEL_TERMINAL_OPT_TITLE_REPORT, &on);
    replay(vt, recording("title_report_empty_title.80x24.vt"));
    EXPECT_EQ(vt.replies, "\x1b]l\x1b\\");
}

TEST(Hostile, ALongLinkOverManyRowsStaysWithinTheByteLimit) {
    // Every page the link reaches holds a copy of its URI and grows for it; rebuilding such a
    // page copies its linked rows. (The engine interface's OSC capture keeps URIs shorter than
    // this, so the link is started on the screen itself.)
    Vt vt(80, 24);
    const std::string uri = "http://" + std::string(1 << 20, 'a');
    ASSERT_TRUE(vt.s().startHyperlink(uri, "x").has_value());
    std::string lines;
    for (int i = 0; i < 2'000; ++i) lines += "L\r\n";
    const auto &pl = vt.s().page_list;
    replay(vt, lines, [&] { EXPECT_TRUE(withinByteLimit(pl)); });
    // The last line's L carries the link.
    const auto at = *pl.pin(quorvel::point::Point::active(0, vt.cursor().y - 1));
    const auto &page = at.node->page();
    EXPECT_TRUE(page.getCells(page.getRow(at.y))[0].hyperlink());
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

// --- output that stalled the terminal ---

// A picture of the active area as runs of equal rows: {count, row}.
using Runs = std::vector<std::pair<int, std::string>>;

std::vector<std::string> expand(const Runs &runs) {
    std::vector<std::string> rows;
    for (const auto &[n, row] : runs) rows.insert(rows.end(), n, row);
    return rows;
}

struct StallCase {
    const char *file;
    std::uint16_t cols, rows;
    Runs screen;
    std::uint16_t cursor_x, cursor_y;
    // Scrolls the whole replay may make (each raises the image generation once or twice):
    // a line at a time, the 500 repeats of 65,535 characters made over 100,000; the repeats of
    // one write, held together, fill a region once.
    std::uint64_t max_scrolls;
};

class Stall : public testing::TestWithParam<StallCase> {};

TEST_P(Stall, EndsOnTheScreenOfEveryCharacterPrintedWithLittleWork) {
    const StallCase &c = GetParam();
    Vt vt(c.cols, c.rows);
    const std::uint64_t generation = vt.s().images.image_generation;
    replay(vt, recording(c.file));
    EXPECT_EQ(vt.rows(), expand(c.screen));
    EXPECT_EQ(vt.cursor().x, c.cursor_x);
    EXPECT_EQ(vt.cursor().y, c.cursor_y);
    EXPECT_LE(vt.s().images.image_generation - generation, c.max_scrolls);
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

const std::string X300(300, 'X');
// `n` copies of a two-cell character.
std::string wideRun(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\xe4\xb8\xad";
    return out;
}
INSTANTIATE_TEST_SUITE_P(
    Recordings, Stall,
    testing::Values(
        // Insert mode shifts the rest of the row once per run: rows of X either way. Every line
        // scrolls into the history, so the scrolls are all made.
        StallCase{"insert_mode_rep_slow.80x24.vt", 80, 24, {{23, std::string(80, 'X')}, {1, std::string(21, 'X')}}, 21,
                  23, 1'000'000},
        StallCase{"insert_mode_rep_slow_300.300x100.vt", 300, 100, {{99, X300}, {1, std::string(181, 'X')}}, 181, 99,
                  1'000'000},
        // Lines scrolled out of a region vanish: only those that stay are printed, once for all
        // the write's repeats.
        StallCase{"rep_link_scroll_region_slow.300x100.vt", 300, 100, {{1, ""}, {97, X300}, {1, "X"}, {1, ""}}, 1, 98,
                  20},
        // From the top of the alternate screen a line at a time to its bottom, then the same.
        StallCase{"rep_link_alt_screen.300x100.vt", 300, 100, {{99, X300}, {1, std::string(166, 'X')}}, 166, 99, 200},
        StallCase{"rep_side_margins_slow.300x100.vt", 300, 100,
                  {{1, ""}, {97, " " + std::string(298, 'X')}, {1, " " + std::string(17, 'X')}, {1, ""}}, 18, 98, 20},
        // The same with a two-cell character: 150 to a line.
        StallCase{"rep_wide_link_scroll_region.300x100.vt", 300, 100, {{1, ""}, {97, wideRun(150)}, {1, wideRun(46)}, {1, ""}},
                  92, 98, 20},
        StallCase{"rep_wide_link_alt_screen.300x100.vt", 300, 100, {{99, wideRun(150)}, {1, wideRun(31)}}, 62, 99, 200},
        // Into the history: a page's worth of lines at a time until the list is steady, then
        // only the pages that stay (222,382 lines written out).
        StallCase{"rep_wide_link_into_history.300x100.vt", 300, 100, {{99, wideRun(150)}, {1, wideRun(16)}}, 32, 99,
                  5'000}),
    [](const auto &info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

// Every row of the list, history and active area: its text, wrap flags, and which cells hold a
// link or a style; then the list's pages and bytes.
std::vector<std::string> wholeList(Vt &vt) {
    const auto &pl = vt.s().page_list;
    std::vector<std::string> out;
    std::size_t pages = 0;
    for (const auto *n = pl.first; n; n = n->next, ++pages) {
        const auto &page = n->page();
        for (std::uint16_t y = 0; y < page.size.rows; ++y) {
            const auto &row = page.getRow(y);
            std::string line = row.wrap() ? "w" : "-";
            line += row.wrapContinuation() ? "c " : "- ";
            std::string marks;
            for (const auto &cell : page.getCells(row)) {
                screen_text::appendCellText(line, page, cell);
                marks += cell.hyperlink() ? 'L' : cell.hasStyling() ? 'S' : '.';
            }
            out.push_back(line + " " + marks);
        }
    }
    out.push_back(std::to_string(pages) + " pages, " + std::to_string(pl.page_size) + " bytes, cursor " +
                  std::to_string(vt.cursor().x) + "," + std::to_string(vt.cursor().y) +
                  (vt.cursor().pending_wrap ? " wrapping" : ""));
    return out;
}

// A repeat that leaves out unseen lines against the same characters written out, which
// print line by line: the same rows, flags, links and blanks, the same cursor.
std::string difference(Vt &a, Vt &b) {
    std::ostringstream why;
    if (a.rows() != b.rows()) why << "text; ";
    const auto &ca = a.cursor();
    const auto &cb = b.cursor();
    if (ca.x != cb.x || ca.y != cb.y || ca.pending_wrap != cb.pending_wrap) why << "cursor; ";
    for (std::uint16_t y = 0; y < a.t().rows; ++y) {
        const auto pa = *a.s().page_list.pin(quorvel::point::Point::active(0, y));
        const auto pb = *b.s().page_list.pin(quorvel::point::Point::active(0, y));
        const auto &ra = pa.node->page().getRow(pa.y);
        const auto &rb = pb.node->page().getRow(pb.y);
        if (ra.wrap() != rb.wrap() || ra.wrapContinuation() != rb.wrapContinuation()) why << "row " << y << " flags; ";
        const auto cells_a = pa.node->page().getCells(ra);
        const auto cells_b = pb.node->page().getCells(rb);
        for (std::size_t x = 0; x < cells_a.size(); ++x) {
            const auto &xa = cells_a[x];
            const auto &xb = cells_b[x];
            if (xa.hyperlink() != xb.hyperlink() || xa.hasStyling() != xb.hasStyling() ||
                xa.contentTag() != xb.contentTag() || xa.wide() != xb.wide() || xa.codepoint() != xb.codepoint()) {
                why << "cell " << x << "," << y << "; ";
                break;
            }
        }
    }
    return why.str();
}

TEST(Hostile, RepeatsLeavingOutUnseenLinesMatchTheCharactersWrittenOut) {
    struct Case {
        const char *name;
        std::uint16_t cols, rows;
        std::string setup; // before the character that is repeated
        std::uint16_t count;
        std::string ch = "q";  // the character repeated
        std::string between{}; // between it and the repeat
        bool leaves_out = false; // checked to scroll less than the characters written out
    };
    const std::string wide = "\xe4\xb8\xad"; // two cells
    const std::string cluster = "\x1b[?2027h"; // grapheme clustering on
    const Case cases[] = {
        {"full-width region below the top", 20, 8, "\x1b[3;7r\x1b[7;1H", 500},
        {"region at the bottom, cursor mid-line", 20, 8, "\x1b[2;8r\x1b[8;5H", 333},
        {"side margins", 20, 8, "\x1b[2;7r\x1b[?69h\x1b[3;15s\x1b[7;3H", 400},
        {"left margin only: rows end on the last column", 20, 8, "\x1b[2;7r\x1b[?69h\x1b[4;20s\x1b[7;4H", 400},
        {"one-row region", 20, 8, "\x1b[4;4r\x1b[4;1H", 100},
        {"linked", 20, 8, "\x1b[2;7r\x1b[7;1H\x1b]8;;http://x/\x1b\\", 500},
        {"background pen and insert mode", 20, 8, "\x1b[2;7r\x1b[7;1H\x1b[44m\x1b[4h", 500},
        {"line-drawing set", 20, 8, "\x1b(0\x1b[2;7r\x1b[7;1H", 500},
        {"region from the top: into the history", 20, 8, "\x1b[1;8r\x1b[8;1H", 500},
        {"alternate screen: the whole screen", 20, 8, "\x1b[?1049h", 500},
        {"alternate screen: linked region from the top", 20, 8, "\x1b[?1049h\x1b[1;5r\x1b[5;1H\x1b]8;;http://x/\x1b\\", 500},
        {"exactly the region's lines", 20, 8, "\x1b[3;7r\x1b[7;20H", 100},
        {"origin mode", 20, 8, "\x1b[3;6r\x1b[?6h\x1b[4;1H", 300},
        {"cursor above the region", 20, 8, "\x1b[4;7r\x1b[1;5H", 500},
        {"cursor below the region", 20, 8, "\x1b[2;5r\x1b[7;3H", 500},
        {"cursor left of side margins", 20, 8, "\x1b[2;7r\x1b[?69h\x1b[5;15s\x1b[3;2H", 500},
        {"single shift of the first copy", 20, 8, "\x1b*0\x1b[3;7r\x1b[7;20H", 500, "q", "\x1bN", true},
        // Wide copies fill an even width; an odd one ends each line with a spacer head (at the
        // last column) or a blank (at a right margin) and wraps.
        {"wide, full-width region", 20, 8, "\x1b[3;7r\x1b[7;1H", 500, wide, "", true},
        {"wide, odd full width", 21, 8, "\x1b[3;7r\x1b[7;1H", 500, wide, "", true},
        {"wide, odd side margins", 20, 8, "\x1b[2;7r\x1b[?69h\x1b[3;15s\x1b[7;3H", 400, wide, "", true},
        {"wide, even side margins", 20, 8, "\x1b[2;7r\x1b[?69h\x1b[3;16s\x1b[7;3H", 400, wide, "", true},
        {"wide, odd left margin only", 20, 8, "\x1b[2;7r\x1b[?69h\x1b[4;20s\x1b[7;4H", 400, wide, "", true},
        {"wide, region of two columns", 20, 8, "\x1b[2;7r\x1b[?69h\x1b[5;6s\x1b[7;5H", 400, wide, "", true},
        {"wide, starting on the last column", 21, 8, "\x1b[3;7r\x1b[7;21H", 500, wide, "", true},
        {"wide, starting at the region end", 21, 8, "\x1b[3;7r\x1b[7;20H", 500, wide, "", true},
        {"wide, odd, linked, bg pen, insert mode", 21, 8,
         "\x1b[2;7r\x1b[7;1H\x1b]8;;http://x/\x1b\\\x1b[44m\x1b[4h", 500, wide, "", true},
        {"wide, odd alternate screen", 21, 8, "\x1b[?1049h", 500, wide, "", true},
        {"wide, clustering", 21, 8, cluster + "\x1b[3;7r\x1b[7;1H", 500, wide, "", true},
        {"wide, clustering, side margins", 20, 8, cluster + "\x1b[2;7r\x1b[?69h\x1b[3;15s\x1b[7;3H", 400, wide},
        // The first copy joins the cluster before it (a joiner after the character), later
        // ones start their own.
        {"wide, clustering, first copy joins", 21, 8, cluster + "\x1b[3;7r\x1b[7;20H", 500, "\xf0\x9f\x91\xa8",
         "\xe2\x80\x8d", true},
        // Flags pair up: every other copy joins, so lines are printed as they come.
        {"regional indicators, clustering", 21, 8, cluster + "\x1b[3;7r\x1b[7;1H", 500, "\xf0\x9f\x87\xa6"},
        {"narrow above 0xFF", 21, 8, "\x1b[3;7r\x1b[7;1H\x1b]8;;http://x/\x1b\\", 500, "\xce\xbb", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vt repeated(c.cols, c.rows);
        Vt written(c.cols, c.rows);
        const std::string before = "some text\r\nmore\x1b[H";
        repeated.write(before + c.setup + c.ch + c.between);
        written.write(before + c.setup + c.ch + c.between);
        const std::uint64_t generation = repeated.s().images.image_generation;
        repeated.write("\x1b[" + std::to_string(c.count) + "b");
        std::string copies;
        for (std::size_t i = 0; i < c.count; ++i) copies += c.ch;
        written.write(copies);
        if (c.leaves_out) {
            EXPECT_LT(repeated.s().images.image_generation - generation,
                      written.s().images.image_generation - generation);
        }
        EXPECT_EQ(difference(repeated, written), "");
        EXPECT_EQ(wholeList(repeated), wholeList(written));
        EXPECT_TRUE(screen_text::sound(repeated.s()));
    }
}

TEST(Hostile, RepeatsHeldTogetherActAsEachOnItsOwn) {
    // Repeats in a row are printed as one when the next action comes or the write ends; each
    // stream is written at once and a byte per write (where every repeat prints on its own).
    struct Case {
        const char *name;
        std::string bytes;
    };
    const auto reps = [](std::size_t n, std::uint32_t count) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += "\x1b[" + std::to_string(count) + "b";
        return out;
    };
    const Case cases[] = {
        {"region below the top", "\x1b[3;7r\x1b[7;1Hq" + reps(4, 500)},
        {"into the history", "q" + reps(6, 300)},
        {"side margins", "\x1b[2;7r\x1b[?69h\x1b[3;15s\x1b[7;3Hq" + reps(3, 400)},
        {"linked region", "\x1b[2;7r\x1b[7;1H\x1b]8;;http://x/\x1b\\q" + reps(3, 500) + "\x1b]8;;\x1b\\" + reps(2, 7)},
        {"counts 0 and 1", "q\x1b[0b\x1b[b\x1b[1b\x1b[3b"},
        {"nothing printed before", "\x1b[5b\x1b[5ba\x1b[2b"},
        {"a pen change between", "q\x1b[30b\x1b[44m\x1b[30b\x1b[0m\x1b[b"},
        {"cursor save and restore between", "\x1b[2;5Hq\x1b[9b\x1b" "7\x1b[25b\x1b" "8\x1b[3b"},
        {"controls between", "q\x1b[50b\r\x1b[5b\n\x1b[5b"},
        {"a cursor report between", "q\x1b[33b\x1b[6n\x1b[40b\x1b[6n"},
        {"insert mode", "\x1b[4hab\x1b[3b\x1b[200b"},
        {"wide, odd region", "\x1b[3;7r\x1b[?69h\x1b[3;15s\x1b[7;3H\xe4\xb8\xad" + reps(4, 300)},
        {"wide into the history", "\xe4\xb8\xad" + reps(6, 300)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vt at_once(20, 8);
        Vt bytewise(20, 8);
        const std::string before = "some text\r\nmore\x1b[H";
        at_once.write(before + c.bytes);
        for (char b : before + c.bytes) bytewise.write(std::string_view(&b, 1));
        EXPECT_EQ(wholeList(at_once), wholeList(bytewise));
        EXPECT_EQ(at_once.replies, bytewise.replies);
        EXPECT_TRUE(screen_text::sound(at_once.s()));
    }
}

TEST(Hostile, RepeatsIntoTheHistoryLeavingOutDroppedPagesMatchTheCharactersWrittenOut) {
    // Ten repeats of 65,535 scroll many pages through a history that keeps a few: the pages in
    // between are left out once the list is steady, and the list ends as it does with every
    // character written out.
    struct Case {
        const char *name;
        std::uint16_t cols, rows;
        std::string setup; // before the character that is repeated
        std::optional<std::uint64_t> bytes, rows_kept; // history limits; none: as created
        bool leaves_out;
        std::string ch = "q"; // the character repeated
    };
    const std::string wide = "\xe4\xb8\xad";
    const Case cases[] = {
        {"plain", 20, 8, "", {}, {}, true},
        {"linked: link maps grow, then saturate", 20, 8, "\x1b]8;;http://x/\x1b\\", {}, {}, true},
        {"linked, wide", 300, 30, "\x1b]8;;http://x/\x1b\\", {}, {}, true},
        {"background pen, bold, insert mode", 20, 8, "\x1b[1;44m\x1b[4h", {}, {}, true},
        {"cursor mid-line above the bottom", 20, 8, "\x1b[3;7H", {}, {}, true},
        {"line-drawing set", 20, 8, "\x1b(0", {}, {}, true},
        {"larger byte limit", 20, 8, "", 4u << 20, {}, true},
        {"row limit", 20, 8, "", std::nullopt, 5'000, true},
        {"unlimited: everything stays", 20, 8, "\x1b]8;;http://x/\x1b\\", std::nullopt, std::nullopt, false},
        {"wide, linked", 20, 8, "\x1b]8;;http://x/\x1b\\", {}, {}, true, wide},
        {"wide, odd width: spacer heads", 21, 8, "\x1b[44m", {}, {}, true, wide},
        {"wide, odd width, cursor on the last column, clustering", 21, 8, "\x1b[?2027h\x1b[5;21H", {}, {}, true, wide},
        {"wide, 300 columns linked", 300, 30, "\x1b]8;;http://x/\x1b\\", {}, {}, true, wide},
        {"wide, unlimited", 21, 8, "", std::nullopt, std::nullopt, false, wide},
        {"narrow above 0xFF, insert mode", 20, 8, "\x1b[4h", {}, {}, true, "\xce\xbb"},
    };
    const std::size_t count = 10 * 65'535;
    std::string repeats;
    for (int i = 0; i < 10; ++i) repeats += "\x1b[65535b";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vt repeated(c.cols, c.rows);
        Vt written(c.cols, c.rows);
        for (Vt *vt : {&repeated, &written}) {
            if (c.bytes || !c.leaves_out) vt->set(QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, c.bytes ? &*c.bytes : nullptr);
            if (c.rows_kept) vt->set(QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &*c.rows_kept);
            vt->write("some text\r\nmore\r\n" + c.setup);
        }
        const std::uint64_t generation = repeated.s().images.image_generation;
        repeated.write(c.ch + repeats);
        std::string copies;
        for (std::size_t i = 0; i <= count; ++i) copies += c.ch;
        written.write(copies);
        EXPECT_EQ(wholeList(repeated), wholeList(written));
        const std::uint64_t scrolls = repeated.s().images.image_generation - generation;
        const std::uint64_t all = written.s().images.image_generation - generation;
        if (c.leaves_out) EXPECT_LT(scrolls, all);
        else EXPECT_EQ(scrolls, all);
        EXPECT_TRUE(screen_text::sound(repeated.s()));
    }
}

// Page memory the process holds mapped from the kernel, as the tagged allocator counts it.
std::uint64_t mappedBytes() { return TaggedPageAllocator::stats().mapped_bytes; }

std::string lines(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += std::string(79, static_cast<char>('a' + i % 26)) + "\r\n";
    return out;
}

TEST(Hostile, FullResetUnmapsTheHistoryItDrops) {
    const std::uint64_t before_terminal = mappedBytes();
    Vt vt(80, 24);
    const std::uint64_t fresh = mappedBytes();
    vt.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, nullptr); // unlimited
    vt.write(lines(50'000));
    const std::uint64_t full = mappedBytes();
    ASSERT_GT(full - fresh, 80 * std_page_size); // about 90 pages of history

    vt.write("\x1b" "c");
    // The pool keeps what the screen's pages need and they are built from it: one buffer, less
    // than a new terminal maps with its preheated pool.
    EXPECT_LT(mappedBytes(), fresh);
    EXPECT_EQ(mappedBytes() - before_terminal, std_page_size);
    EXPECT_EQ(vt.s().page_list.pool.pages.created(), 1u);
    EXPECT_EQ(vt.rows(), std::vector<std::string>(24, ""));
    EXPECT_TRUE(screen_text::sound(vt.s()));

    // Output after the reset builds history again from the kept buffer on.
    vt.write(lines(1'000));
    EXPECT_EQ(vt.rows()[22], std::string(79, static_cast<char>('a' + 999 % 26)));
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

TEST(Hostile, PagesAddedDuringLinkedOutputStartWithTheLinkRoomTheLastOneNeeded) {
    // A page of linked lines grows its link map several times; the pages after it start that
    // large instead of growing again, also when recycled at the byte limit, and a page after
    // plain lines is standard again.
    Vt vt(80, 24);
    const std::uint64_t limit = 4 << 20;
    vt.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &limit);
    const auto &pl = vt.s().page_list;
    const auto std_links = pl.first->page().capacity.hyperlink_bytes;
    const std::string text(80, 'x');

    // Writes lines until `pages` pages were added, calling `check` with the capacity and use of
    // the last page and the capacity of the one added after it. Only the line feed adds pages;
    // printing rebuilds the last page larger.
    auto addPages = [&](int pages, auto &&check) {
        while (pages > 0) {
            vt.write(text);
            const auto *before = pl.last;
            const auto before_links = before->page().capacity.hyperlink_bytes;
            const bool before_linked = before->page().hyperlink_map.map(before->page().memory.data()).count() > 0;
            vt.write("\r\n");
            if (pl.last == before) continue;
            --pages;
            check(before_links, before_linked, pl.last->page().capacity.hyperlink_bytes);
            ASSERT_TRUE(withinByteLimit(pl));
        }
    };

    vt.write("\x1b]8;;http://example.com/\x1b\\");
    int grown = 0;
    addPages(12, [&](auto before, bool, auto added) {
        if (before == std_links) return; // the first page, grown only as it filled
        ++grown;
        EXPECT_EQ(added, before);
    });
    EXPECT_GE(grown, 10);
    EXPECT_GT(pl.last->page().capacity.hyperlink_bytes, std_links);

    vt.write("\x1b]8;;\x1b\\");
    int plain = 0;
    addPages(3, [&](auto, bool before_linked, auto added) {
        if (before_linked) return;
        ++plain;
        EXPECT_EQ(added, std_links);
    });
    EXPECT_GE(plain, 1);
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

TEST(Hostile, MemoryUsageCountsThePageKeptForReuse) {
    // With no history rows allowed, every dropped page becomes the spare for the next one.
    const std::uint64_t before_terminal = mappedBytes();
    Vt vt(80, 24);
    const std::uint64_t rows = 0;
    vt.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &rows);
    vt.write(lines(30'000));
    ASSERT_NE(vt.s().page_list.spare_node, nullptr);
    const auto usage = vt.s().memoryUsage();
    EXPECT_EQ(usage.allocated_bytes, mappedBytes() - before_terminal);
    EXPECT_EQ(usage.allocated_bytes, vt.s().page_list.pool.pages.created() * std_page_size);
}

TEST(Hostile, GrownPagesDroppedAtTheRowLimitAreReusedNotUnmapped) {
    // Linked lines fill pages with grown link maps, each a mapping of its own; the one dropped
    // at the row limit becomes the next page instead of an munmap and a fresh mmap per page.
    const std::uint64_t before_terminal = mappedBytes();
    Vt vt(80, 24);
    const std::uint64_t rows = 0;
    vt.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &rows);
    std::string linked = "\x1b]8;;http://example.com/\x1b\\";
    for (int i = 0; i < 2'000; ++i) linked += std::string(80, 'x') + "\r\n";
    vt.write(linked);
    ASSERT_NE(vt.s().page_list.spare_own_node, nullptr);

    const auto before = TaggedPageAllocator::stats();
    vt.write(linked);
    const auto after = TaggedPageAllocator::stats();
    EXPECT_EQ(after.mmap_calls, before.mmap_calls);
    EXPECT_EQ(after.munmap_calls, before.munmap_calls);
    EXPECT_EQ(vt.s().memoryUsage().allocated_bytes, mappedBytes() - before_terminal);

    // Plain output after it gets standard pages again, the kept ones counted as before.
    vt.write("\x1b]8;;\x1b\\" + lines(2'000));
    ASSERT_NE(vt.s().page_list.spare_node, nullptr);
    EXPECT_EQ(vt.s().memoryUsage().allocated_bytes, mappedBytes() - before_terminal);
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

} // namespace
} // namespace vesk::test
