// One page run: the row and cell walk of the three formats, held-back line ends and blanks,
// replacements, the point map, and what vt and html write for styles, links and blanks.

#include <gtest/gtest.h>

#include <string>

#include "format_fixture.h"

namespace vesk::test {
namespace {

using formatter::CodepointReplacement;

constexpr std::string_view wrap_open = "<div style=\"font-family: monospace; white-space: pre;\">";

std::string html(std::string_view inner) { return std::string(wrap_open) + std::string(inner) + "</div>"; }

page::Page &firstPage(Vt &vt) { return vt.s().page_list.first->page(); }

struct Case {
    const char *name;
    std::uint16_t cols;
    std::string_view input; // written to a fresh terminal of `cols` x 6
    Format format;
    bool unwrap;
    bool trim;
    std::string expected;
    std::uint64_t rows; // held back at the end
};

TEST(PageFormatter, RowsCellsAndHeldBack) {
    const Case cases[] = {
        {"blank rows at the end are held back", 10, "ab\r\ncd", Format::plain, false, false, "ab\ncd", 5},
        {"spaces only are still a content row with trim", 10, "x\r\n   \r\ny", Format::plain, false, true,
         "x\n\ny", 4},
        {"spaces are text without trim", 10, "x\r\n   \r\ny", Format::plain, false, false, "x\n   \ny", 4},
        {"inner and trailing spaces without trim", 10, "a b  ", Format::plain, false, false, "a b  ", 6},
        {"soft wrap unwrapped keeps the blanks text follows", 5, "abc  de", Format::plain, true, true, "abc  de",
         5},
        {"soft wrap without unwrap ends the line", 5, "abc  de", Format::plain, false, true, "abc\nde", 5},
        {"a grapheme writes its base then its marks", 10, "e\xcc\x81!", Format::plain, false, false,
         "e\xcc\x81!", 6},
        {"background cells are blank in plain", 10, "x\x1b[41m\x1b[2X\x1b[0m\x1b[2Cy", Format::plain, false, false,
         "x  y", 6},
        {"a row of background cells is blank in plain", 10, "\x1b[41m\x1b[2X\x1b[0m\r\nz", Format::plain, false,
         false, "\nz", 5},
        {"vt steps over blanks inside a row", 10, "a\x1b[3Cb", Format::vt, false, false, "a\x1b[3Cb", 6},
        {"html writes blanks inside a row as spaces", 10, "a\x1b[3Cb", Format::html, false, false, html("a   b"),
         5},
        {"vt writes nothing for blanks at the end", 10, "ab\x1b[3C", Format::vt, false, false, "ab", 6},
        {"vt line ends are CR LF", 10, "a\r\n\r\nb", Format::vt, false, false, "a\r\n\r\nb", 4},
        {"a style open at the end is reset", 10, "\x1b[1mab", Format::vt, false, false,
         "\x1b[0m\x1b[1mab\x1b[0m", 6},
        {"a style is closed before line ends", 10, "\x1b[1ma\r\n\x1b[0mb", Format::vt, false, false,
         "\x1b[0m\x1b[1ma\x1b[0m\r\nb", 5},
        {"background cells erase and step in vt", 10, "x\x1b[41m\x1b[3X\x1b[0m\x1b[3Cy", Format::vt, false, false,
         "x\x1b[0m\x1b[48;5;1m\x1b[3X\x1b[3C\x1b[0my", 6},
        {"a row of background cells is content in vt", 10, "\x1b[44m\x1b[2X\x1b[0m", Format::vt, false, false,
         "\x1b[0m\x1b[48;5;4m\x1b[2X\x1b[2C\x1b[0m", 6},
        {"html escapes", 20, "<a & 'b'>\"\xc3\xa9", Format::html, false, false,
         html("&lt;a &amp; &#39;b&#39;&gt;&quot;&#233;"), 5},
        {"html styles", 10, "\x1b[1;3;2;8;7;4:3;9;53;5;31;48;2;1;2;3;58;5;9mx", Format::html, false, false,
         html("<div style=\"display: inline;color: var(--vt-palette-1);background-color: rgb(1, 2, 3);"
              "text-decoration-color: var(--vt-palette-9);text-decoration-line: underline line-through overline "
              "blink;text-decoration-style: wavy;font-weight: bold;font-style: italic;opacity: 0.5;visibility: "
              "hidden;filter: invert(100%);\">x</div>"),
         5},
        {"html wide characters are written once", 10, "\xe4\xb8\xad|", Format::html, false, false,
         html("&#20013;|"), 5},
    };
    for (const Case &c : cases) {
        for (bool fast : {true, false}) {
            Vt vt(c.cols, 6);
            vt.write(c.input);
            PageFormatter pf = pageOf(vt.s(), c.format);
            pf.options.unwrap = c.unwrap;
            pf.options.trim = c.trim;
            pf.fast_runs = fast;
            const PageOutput out = runPage(pf);
            EXPECT_EQ(out.text, c.expected) << c.name << (fast ? "" : " (cell walk)");
            EXPECT_EQ(out.state.rows, c.rows) << c.name << (fast ? "" : " (cell walk)");
        }
    }
}

TEST(PageFormatter, RangeEdges) {
    Vt vt(5, 4);
    vt.write("\xe4\xb8\xad" "ab\r\nabcd\xe4\xb8\xadx");
    // Row 0: wide, tail, a, b; row 1: abcd + spacer head; row 2: wide, tail, x.
    PageFormatter pf = pageOf(vt.s());
    pf.start_x = 1; // the spacer tail: its wide character is included
    pf.end_y = 0;
    EXPECT_EQ(runPage(pf).text, "\xe4\xb8\xad" "ab");

    pf = pageOf(vt.s());
    pf.start_x = 4; // a spacer head: the row is skipped, the next row starts at column 0
    pf.start_y = 1;
    EXPECT_EQ(runPage(pf).text, "\xe4\xb8\xadx");

    // A start past the last column writes nothing and hands the carried state back.
    pf = pageOf(vt.s());
    pf.start_x = 5;
    pf.state = TrailingState{2, 3};
    PageOutput out = runPage(pf);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(out.state, (TrailingState{2, 3}));
    // So does an empty single-row range.
    pf = pageOf(vt.s());
    pf.start_x = 3;
    pf.end_x = 2;
    pf.start_y = 1;
    pf.end_y = 1;
    out = runPage(pf);
    EXPECT_EQ(out.text, "");

    // Carried line ends are written before the first content row, also in a rectangle.
    for (bool rectangle : {false, true}) {
        pf = pageOf(vt.s());
        pf.state = TrailingState{2, 0};
        pf.start_x = 2;
        pf.end_x = 3;
        pf.end_y = 1;
        pf.rectangle = rectangle;
        EXPECT_EQ(runPage(pf).text, rectangle ? "\n\nab\ncd" : "\n\nab\nabcd") << rectangle;
    }
}

TEST(PageFormatter, Replacements) {
    Vt vt(10, 2);
    vt.write("abc&");
    const CodepointReplacement reps[] = {
        CodepointReplacement::withCodepoint('a', 'z', '*'),
        CodepointReplacement::withString('b', 'b', "[\xc3\xa9]"),
        CodepointReplacement::withCodepoint('&', '&', 0xD800),
    };
    PageFormatter pf = pageOf(vt.s());
    pf.options.replacements = reps;
    EXPECT_EQ(runPage(pf).text, "*[\xc3\xa9]*\xef\xbf\xbd");
    pf.options.format = Format::html;
    EXPECT_EQ(runPage(pf).text, html("*[&#233;]*&#55296;"));
}

TEST(PageFormatter, CodepointsWithoutUtf8Form) {
    Vt vt(10, 1);
    vt.write("ab");
    *firstPage(vt).getRowAndCell(0, 0).cell = page::Cell::withCodepoint(0xD800);
    *firstPage(vt).getRowAndCell(1, 0).cell = page::Cell::withCodepoint(0x1FFFFF);
    for (bool fast : {true, false}) {
        PageFormatter pf = pageOf(vt.s());
        pf.fast_runs = fast;
        EXPECT_EQ(runPage(pf).text, "\xef\xbf\xbd\xef\xbf\xbd");
        pf.options.format = Format::html;
        EXPECT_EQ(runPage(pf).text, html("&#55296;&#2097151;"));
    }
}

TEST(PageFormatter, CarriedBlanksInVt) {
    // "abc" and two empty cells soft-wrapped onto "de": replayed, the blanks must be painted so
    // the text wraps where it did; an open style is closed first.
    Vt vt(5, 3);
    vt.write("\x1b[31mabc\x1b[0m\r\nde");
    page::Page &p = firstPage(vt);
    p.getRow(0).setWrap(true);
    p.getRow(1).setWrapContinuation(true);
    for (bool fast : {true, false}) {
        PageFormatter pf = pageOf(vt.s(), Format::vt);
        pf.options.unwrap = true;
        pf.fast_runs = fast;
        const PageOutput out = runPage(pf, true);
        EXPECT_EQ(out.text, "\x1b[0m\x1b[38;5;1mabc\x1b[0m  de");
        ASSERT_EQ(out.map.size(), out.text.size());
        // The two spaces stand for the cells at the end of row 0.
        EXPECT_EQ(out.map[out.text.size() - 4], (Coordinate{3, 0}));
        EXPECT_EQ(out.map[out.text.size() - 3], (Coordinate{4, 0}));
        EXPECT_EQ(out.map.back(), (Coordinate{1, 1}));
    }
}

TEST(PageFormatter, PointMap) {
    Vt vt(6, 5);
    vt.write("\x1b[4;1Hab\x1b[2Cc");
    PageFormatter pf = pageOf(vt.s());
    pf.start_y = 3;
    pf.end_y = 3;
    PageOutput out = runPage(pf, true);
    EXPECT_EQ(out.text, "ab  c");
    EXPECT_EQ(out.map, (std::vector<Coordinate>{{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}));

    // Line ends: the first takes the last entry, the further ones the rows they end.
    vt.write("\x1b[1;1Hx\x1b[5;3Hy");
    out = runPage(pageOf(vt.s(), Format::vt), true);
    EXPECT_EQ(out.text, "x\r\n\r\n\r\nab\x1b[2Cc\r\n\x1b[2Cy");
    ASSERT_EQ(out.map.size(), out.text.size());
    const std::vector<Coordinate> head(out.map.begin(), out.map.begin() + 7);
    EXPECT_EQ(head, (std::vector<Coordinate>{{0, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 2}, {0, 2}}));
    // A blank step maps to the first blank cell it steps over.
    EXPECT_EQ(out.map[9], (Coordinate{2, 3}));
    EXPECT_EQ(out.map[12], (Coordinate{2, 3}));
    EXPECT_EQ(out.map[out.map.size() - 2], (Coordinate{0, 4}));
    EXPECT_EQ(out.map.back(), (Coordinate{2, 4}));

    // Every byte of the vt and html prologue, styles and epilogue has its entry.
    vt.write("\x1b[1;2H\x1b[1;31mz\x1b]8;;https://e\x1b\\q\x1b]8;;\x1b\\");
    for (Format f : {Format::vt, Format::html}) {
        pf = pageOf(vt.s(), f);
        pf.options.foreground = color::RGB{1, 2, 3};
        out = runPage(pf, true);
        ASSERT_EQ(out.map.size(), out.text.size()) << static_cast<int>(f);
        EXPECT_EQ(out.map.front(), (Coordinate{0, 0}));
    }
}

TEST(PageFormatter, Prologues) {
    Vt vt(10, 2);
    vt.write("a");
    PageFormatter pf = pageOf(vt.s(), Format::vt);
    pf.options.foreground = color::RGB{255, 255, 255};
    pf.options.background = color::RGB{0, 10, 171};
    EXPECT_EQ(runPage(pf).text, "\x1b]10;rgb:ff/ff/ff\x1b\\\x1b]11;rgb:00/0a/ab\x1b\\a");
    pf.options.format = Format::html;
    EXPECT_EQ(runPage(pf).text,
              "<div style=\"font-family: monospace; white-space: pre;background-color: #000aab;color: #ffffff;\">a"
              "</div>");
    // An empty range writes no prologue.
    pf.start_y = 5;
    EXPECT_EQ(runPage(pf).text, "");
}

TEST(PageFormatter, Palette) {
    Vt vt(10, 1);
    vt.write("\x1b[31mr");
    color::Palette palette = color::builtin_palette;
    palette[1] = color::RGB{205, 0, 0};
    PageFormatter pf = pageOf(vt.s(), Format::html);
    EXPECT_EQ(runPage(pf).text, html("<div style=\"display: inline;color: var(--vt-palette-1);\">r</div>"));
    pf.options.palette = &palette;
    EXPECT_EQ(runPage(pf).text, html("<div style=\"display: inline;color: rgb(205, 0, 0);\">r</div>"));
    pf.options.format = Format::vt;
    EXPECT_EQ(runPage(pf).text, "\x1b[0m\x1b[38;2;205;0;0mr\x1b[0m");
}

TEST(PageFormatter, Hyperlinks) {
    Vt vt(20, 1);
    vt.write("\x1b]8;id=a;http://a\x1b\\A\x1b]8;id=b;http://b\x1b\\B\x1b]8;;\x1b\\ "
             "\x1b]8;;https://x/?q=1&r=\"2\"\x1b\\L\x1b]8;;\x1b\\");
    EXPECT_EQ(runPage(pageOf(vt.s(), Format::vt)).text,
              "\x1b]8;id=a;http://a\x1b\\A\x1b]8;id=b;http://b\x1b\\B\x1b]8;;\x1b\\ "
              "\x1b]8;;https://x/?q=1&r=\"2\"\x1b\\L\x1b]8;;\x1b\\");
    EXPECT_EQ(runPage(pageOf(vt.s(), Format::html)).text,
              html("<a href=\"http://a\">A</a><a href=\"http://b\">B</a> "
                   "<a href=\"https://x/?q=1&amp;r=&quot;2&quot;\">L</a>"));
}

TEST(PageFormatter, HtmlLinksOnlyForWebAndFileSchemes) {
    const struct {
        std::string_view uri;
        bool live;
    } cases[] = {
        {"http://e", true},      {"HTTPS://e", true},         {"ftp://e", true},   {"file:///tmp/x", true},
        {"mailto:a@e", true},    {"javascript:alert(1)", false}, {"JavaScript:x", false},
        {"data:text/html,x", false}, {" http://e", false},    {"vbscript:x", false},
    };
    for (const auto &c : cases) {
        Vt vt(10, 1);
        vt.write("\x1b]8;;" + std::string(c.uri) + "\x1b\\X\x1b]8;;\x1b\\");
        const std::string out = runPage(pageOf(vt.s(), Format::html)).text;
        EXPECT_EQ(out.find("<a "), c.live ? wrap_open.size() : std::string::npos) << c.uri << ": " << out;
        // vt keeps every link: a replaying terminal decides what to do with it.
        EXPECT_NE(runPage(pageOf(vt.s(), Format::vt)).text.find(c.uri), std::string::npos) << c.uri;
    }
}

TEST(PageFormatter, HtmlUriBytesThatAreNotUtf8AreKept) {
    Vt vt(10, 1);
    vt.write("\x1b]8;;http://e/\xc3\xa9\xff\xe2\x82\x1b\\X\x1b]8;;\x1b\\");
    // OSC strings arrive as bytes; put the raw bytes into the stored URI as a program could.
    const std::string out = runPage(pageOf(vt.s(), Format::html)).text;
    EXPECT_NE(out.find("<a href=\"http://e/&#233;%FF%E2%82\">X</a>"), std::string::npos) << out;
}

TEST(PageFormatter, WriteErrorsEndTheRun) {
    Vt vt(10, 3);
    vt.write("\x1b[1mab\r\ncd");
    const std::size_t whole = runPage(pageOf(vt.s(), Format::vt)).text.size();
    for (std::size_t limit = 0; limit <= whole; ++limit) {
        for (bool fast : {true, false}) {
            PageFormatter pf = pageOf(vt.s(), Format::vt);
            pf.fast_runs = fast;
            StringSink sink;
            sink.limit = limit;
            const auto r = pf.formatWithState(sink);
            EXPECT_EQ(r.has_value(), limit == whole) << limit;
            if (!r) {
                EXPECT_EQ(r.error(), Error::OutOfMemory);
            }
        }
    }
}

TEST(PageFormatter, StyledEmptyCellIsASpaceInItsStyle) {
    // A cell without text that keeps a style id (an empty cell of a styled run).
    Vt vt(10, 1);
    vt.write("a\x1b[7mX\x1b[0mb");
    page::Cell &x = *firstPage(vt).getRowAndCell(1, 0).cell;
    x.setCodepoint(0);
    for (bool fast : {true, false}) {
        PageFormatter pf = pageOf(vt.s(), Format::html);
        pf.fast_runs = fast;
        EXPECT_EQ(runPage(pf).text, html("a<div style=\"display: inline;filter: invert(100%);\"> </div>b"));
        pf.options.format = Format::vt;
        EXPECT_EQ(runPage(pf).text, "a\x1b[0m\x1b[7m \x1b[0mb");
    }
}

} // namespace
} // namespace vesk::test
