/*
 * Tests how terminal text gets from cells to pixels. Cells are first grouped into runs whose
 * clusters pair a text offset with a column, then the font shapes a run's text, and the drawing
 * functions place each cluster on its column. Shaping is compared with an external command, and
 * placement is judged by looking for ink in a rendered image. The last test draws one sequence
 * through a painter and straight into images and demands equal pixels, so both drawing paths have
 * to change together.
 */
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>

#include "TerminalRendering/TerminalFont.h"
#include "TerminalRendering/TerminalTextDrawing.h"

namespace vesk {
namespace {

// Only the column and the text have to be given; the rest defaults to one white, unstyled cell in
// row 0. The background is black throughout, so a case can split a run by foreground or flags but
// not by background.
TerminalCell cell(long column, std::string text, long width = 1, std::uint16_t flags = 0, std::uint32_t fg = 0xFFFFFF,
                  long row = 0, std::optional<TerminalUnderline> underline = std::nullopt) {
    return TerminalCell(column, row, std::move(text), width, fg, 0x000000, flags, underline);
}

// The clusters stay empty for a run made of a single cell. Otherwise each one is a UTF-16 offset
// and a column: in beh, tehFatha, theh the second cell holds two units, so the third starts at
// offset 3 but in column 2, giving {3, 2}.
struct ExpectedRun {
    std::string text;
    long width;
    std::vector<TerminalTextCluster> clusters;
};

struct RunsCase {
    const char *name;
    std::vector<TerminalCell> cells;
    std::vector<ExpectedRun> runs;
};

// Arabic letters with and without a vowel mark, so that cluster offsets differ from columns.
const std::string beh = "\u0628", tehFatha = "\u062A\u064E", theh = "\u062B";

TEST(TerminalTextDrawing, RunsFromCells) {
    // Builds one cell whose text fills the byte cap exactly. The letter and each mark take two
    // bytes in UTF-8, so marks are added until they reach the cap less the two bytes of the
    // letter.
    const std::string bigMarks = beh + [] {
        std::string marks;
        while (marks.size() + 2 <= TerminalTextDrawing::maximumRunBytes - 2) marks += "\u064E";
        return marks;
    }();
    // Holds only for an even cap, as the text grows two bytes at a time. The last case depends on
    // it: the cell fits by itself, and the two bytes of the next letter are what starts a new run.
    ASSERT_EQ(bigMarks.size(), TerminalTextDrawing::maximumRunBytes);
    const RunsCase cases[] = {
        {"empty cell", {cell(0, "")}, {}},
        {"empty underlined cell", {cell(0, "", 1, TerminalCell::underlined)}, {{"", 1, {}}}},
        {"empty struck cell", {cell(0, "", 1, TerminalCell::strikethrough)}, {{"", 1, {}}}},
        {"invisible text", {cell(0, "x", 1, TerminalCell::invisible)}, {}},
        {"latin cells", {cell(0, "a"), cell(1, "b")}, {{"a", 1, {}}, {"b", 1, {}}}},
        {"wide character", {cell(0, "\u6F22", 2), cell(1, "", 0)}, {{"\u6F22", 2, {}}}},
        {"three arabic cells",
         {cell(0, beh), cell(1, tehFatha), cell(2, theh)},
         {{beh + tehFatha + theh, 3, {{0, 0}, {1, 1}, {3, 2}}}}},
        {"style change splits",
         {cell(0, beh), cell(1, tehFatha), cell(2, theh, 1, 0, 0xFF0000)},
         {{beh + tehFatha, 2, {{0, 0}, {1, 1}}}, {theh, 1, {}}}},
        {"flag change splits", {cell(0, beh), cell(1, theh, 1, TerminalCell::bold)}, {{beh, 1, {}}, {theh, 1, {}}}},
        {"arabic then latin", {cell(0, beh), cell(1, "a")}, {{beh, 1, {}}, {"a", 1, {}}}},
        {"row end ends the run",
         {cell(79, beh, 1, 0, 0xFFFFFF, 0), cell(0, theh, 1, 0, 0xFFFFFF, 1), cell(1, beh, 1, 0, 0xFFFFFF, 1)},
         {{beh, 1, {}}, {theh + beh, 2, {{0, 0}, {1, 1}}}}},
        {"gap ends the run", {cell(0, beh), cell(2, theh)}, {{beh, 1, {}}, {theh, 1, {}}}},
        {"spacer inside the run is passed over",
         {cell(0, beh, 2), cell(1, "", 0), cell(2, theh)},
         {{beh + theh, 3, {{0, 0}, {1, 2}}}}},
        {"text over the byte cap", {cell(0, bigMarks), cell(1, theh)}, {{bigMarks, 1, {}}, {theh, 1, {}}}},
    };
    for (const RunsCase &c : cases) {
        const std::vector<TerminalTextRun> runs = TerminalTextDrawing::runs(c.cells);
        // Has to stop the test on a mismatch, because the loop below indexes the expected runs by
        // the number of actual ones.
        ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].text.toStdString(), c.runs[i].text) << c.name << " run " << i;
            EXPECT_EQ(runs[i].width, c.runs[i].width) << c.name << " run " << i;
            EXPECT_EQ(runs[i].clusters, c.runs[i].clusters) << c.name << " run " << i;
        }
    }
}

TEST(TerminalTextDrawing, ContextualScripts) {
    // Several entries sit on the two sides of a boundary: U+109F is contextual and U+10A0 is not,
    // U+11000 is and U+12000 is not. One contextual character anywhere is enough, as "a" followed
    // by beh shows, and the Hebrew letter U+05D0 does not count.
    const std::pair<const char *, bool> cases[] = {
        {"", false},       {"abc", false},         {"\u05D0", false},  {"\u0600", true},
        {"a\u0628", true}, {"\u109F", true},       {"\u10A0", false},  {"\u1780", true},
        {"\uA800", true},  {"\U00011000", true},   {"\U00012000", false}, {"\u0915", true},
    };
    for (const auto &[text, contextual] : cases) EXPECT_EQ(TerminalTextDrawing::contextual(text), contextual) << text;
}

// Glyph ids and clusters as the command-line shaper gives them for the same face and text.
std::vector<std::pair<std::uint32_t, std::uint32_t>> referenceShaping(const std::string &file, const std::string &text) {
    // The direction is forced because the tool would otherwise guess right to left for Arabic and
    // list the glyphs in the opposite order. Without glyph names "g" is a number, which the pairs
    // below need.
    const std::string command = "hb-shape --output-format=json --no-glyph-names --direction=ltr '" + file + "' '" +
                                text + "'";
    // A stream from popen has to be closed with pclose, and unique_ptr skips its deleter for a
    // null pointer. If the command cannot run, the output stays empty and the JSON parser throws,
    // so the test fails instead of comparing nothing.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> glyphs;
    for (const auto &glyph : nlohmann::json::parse(output)) glyphs.emplace_back(glyph["g"], glyph["cl"]);
    return glyphs;
}

TEST(TerminalTextDrawing, ShapingAgreesWithTheReferenceShaper) {
    auto font = TerminalFont::resolve(14, "DejaVu Sans Mono");
    for (const std::string &text : {beh + tehFatha + theh, std::string("\u0644\u0627\u0645"), beh + "\u0651\u064E"}) {
        // Joining the runs drops the face each one used. Glyph indices only mean something within
        // one face, so the comparison relies on every glyph coming from the monospaced face whose
        // file the reference reads.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ours;
        for (const auto &run : font->shape(QString::fromStdString(text)).runs) {
            for (const auto &glyph : run.glyphs) ours.emplace_back(glyph.index, glyph.cluster);
        }
        // Every character here is in the BMP: character indices are UTF-16 indices.
        EXPECT_EQ(ours, referenceShaping("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", text)) << text;
    }
}

// Columns (in pixels) that hold ink, drawn unclipped in white on black.
std::vector<int> inkedColumns(const QImage &image) {
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            // Reading red alone is enough for white on black, where the channels are equal. Values
            // up to 16 count as background, which ignores the faintest antialiasing. The first
            // such pixel settles the column, so each column is listed once and in ascending order.
            if (qRed(image.pixel(x, y)) > 16) {
                columns.push_back(x);
                break;
            }
        }
    }
    return columns;
}

TEST(TerminalTextDrawing, ShapedClustersStayOnTheirColumns) {
    auto font = TerminalFont::resolve(14, "DejaVu Sans Mono");
    const double cellWidth = 9;
    const std::vector<TerminalCell> cells{cell(0, beh), cell(1, tehFatha), cell(2, theh), cell(3, beh)};
    const TerminalTextRun run = TerminalTextDrawing::runs(cells).at(0);
    ASSERT_EQ(run.clusters.size(), 4u);
    for (long stretch : {1L, 3L}) { // natural widths, then each letter stretched over three cells
        std::vector<TerminalTextCluster> clusters = run.clusters;
        // Only the columns are scaled, while the text offsets stay as they are. At stretch 3 the
        // columns 0, 1, 2, 3 become 0, 3, 6, 9 in a run 12 columns or 108 pixels wide.
        for (auto &cluster : clusters) cluster.column *= stretch;
        const long columns = run.width * stretch;
        // Room on both sides lets ink that strays out of the run show up in the image instead of
        // being cut at its edge.
        const int margin = 40;
        QImage image(int(columns * cellWidth) + 2 * margin, 24, QImage::Format_RGB32);
        // A new QImage has uninitialised pixels, which could otherwise be taken for ink.
        image.fill(Qt::black);
        QPainter painter(&image);
        TerminalTextDrawing::drawShaped(run.text, clusters, columns, cellWidth, *font, Qt::white, QPointF(margin, 0),
                                        painter);
        painter.end();
        const std::vector<int> ink = inkedColumns(image);
        ASSERT_FALSE(ink.empty());
        EXPECT_GE(ink.front(), margin - 1) << "stretch " << stretch;
        EXPECT_LE(ink.back(), margin + columns * cellWidth) << "stretch " << stretch;
        // Every cluster inks its own columns.
        for (const auto &cluster : clusters) {
            // The cluster at column 3 with stretch 3 has to leave ink between pixels 67 and 94: 40
            // of margin plus 27, then three cells of 9.
            const double left = margin + cluster.column * cellWidth;
            const bool inked = std::any_of(ink.begin(), ink.end(), [&](int x) {
                return x >= left && x < left + stretch * cellWidth;
            });
            EXPECT_TRUE(inked) << "stretch " << stretch << " column " << cluster.column;
        }
    }
}

TEST(TerminalTextDrawing, EmptyTextOrClustersDrawNothing) {
    auto font = TerminalFont::resolve(14, std::nullopt);
    QImage image(40, 24, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    // Each call leaves out one half of the input: first a cluster without text, then text without
    // clusters.
    TerminalTextDrawing::drawShaped(u"", {{0, 0}}, 1, 9, *font, Qt::white, {}, painter);
    TerminalTextDrawing::drawShaped(QString::fromStdString(beh), {}, 1, 9, *font, Qt::white, {}, painter);
    painter.end();
    EXPECT_TRUE(inkedColumns(image).empty());
}

// Runs composited straight into an image must give exactly the pixels of the painter path:
// varied backgrounds under translucent and opaque colours, glyphs cut at fractional cell edges
// and at the image's, shaped clusters squeezed, at device pixel ratios 1 and 2. (At ratio 2 the
// painter lets a glyph cut at a fractional bottom edge bleed a pixel or two past it, where
// composition stops at the edge; cuts there are compared at ratio 1 only.)
// Device pixels round halves away from zero as std::lround does, the values just below a half
// and the negative side included; far values go to the library.
TEST(TerminalTextDrawing, DevicePixelsRoundLikeTheLibrary) {
    // 0.49999999999999994 is the largest double below one half. Adding 0.5 to it rounds up to 1,
    // so a plain floor of value plus 0.5 would give 1 where lround gives 0.
    const double values[] = {0.0, 0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                             2.4999999999999996, 2147483.5, 1e9 + 0.5, -2e9 - 0.5, 123.456, -78.9};
    for (const double value : values) {
        EXPECT_EQ(TerminalTextDrawing::roundedPixel(value), std::lround(value)) << std::setprecision(17) << value;
    }
    for (int i = -20000; i <= 20000; ++i) {
        // Sweeps from -1250 to 1250 in sixteenths. The remainder takes the sign of i, so the nudge
        // points away from zero on both sides: i = 24 gives 1.5 exactly, i = 40 gives a hair above
        // 2.5.
        const double value = i * 0.0625 + (i % 3) * 1e-13; // halves, quarters and their neighbours
        ASSERT_EQ(TerminalTextDrawing::roundedPixel(value), std::lround(value)) << std::setprecision(17) << value;
    }
}

// Three targets start from the same background and receive the same calls in the same order: one
// through a painter, one composited directly, and a strip that shows the surface from a given
// origin. The order matters because translucent colours and overlapping glyphs blend with what is
// already there.
TEST(TerminalTextDrawing, ImageCompositingMatchesThePainter) {
    auto font = TerminalFont::resolve(14, "DejaVu Sans Mono");
    const double cellWidth = font->advance(u"M") * 1.02; // fractional cell edges cut some glyphs
    const double cellHeight = 17.3;
    const std::vector<TerminalTextCluster> clusters{{0, 0}, {1, 1}, {3, 3}};
    const QString arabic = QString::fromStdString(beh + tehFatha + theh);
    for (const double scale : {1.0, 2.0}) {
        const QSize size(int(std::ceil(60 * cellWidth * scale)), int(std::ceil(6 * cellHeight * scale)));
        QImage background(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            // The pattern changes from pixel to pixel, so blending against the wrong background
            // pixel alters the result.
            for (int x = 0; x < size.width(); ++x) background.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256));
        }
        // Set before the copies are made, so that they carry the ratio too. The pattern above is
        // written in device pixels.
        background.setDevicePixelRatio(scale);
        QImage painted = background.copy(), composited = background.copy();
        // A strip showing the surface from a device pixel on, as native drawing's rows do.
        const QPoint origin(5, int(2 * cellHeight * scale));
        // The strip is as large as the surface but starts at (5, 34) at scale 1, so its right and
        // bottom margins lie beyond the surface. They are left out of the comparison, which only
        // visits surface pixels.
        QImage strip = background.copy(QRect(origin, size));
        QPainter painter(&painted);
        for (int row = 0; row < 6; ++row) {
            for (int column = 0; column < 60; ++column) {
                const int i = row * 60 + column;
                // The product wraps at 32 bits and its upper 24 bits become the colour, so
                // neighbouring cells differ strongly while each run of the test stays the same.
                // The first cell gets 0x9E3779.
                QColor color = QColor::fromRgb(QRgb(0xFF000000u | (0x9E3779B9u * unsigned(i + 1) >> 8)));
                if (i % 5 == 0) color.setAlphaF(0.55f);
                const QRectF area(column * cellWidth, row * cellHeight, cellWidth, cellHeight);
                // Cycles through the 94 visible ASCII characters, from "!" to "~".
                const QString text(QChar(u'!' + i % 94));
                // Reaches ten points above and below the cell, so at ratio 2 the cell's sides
                // still cut glyphs but its fractional bottom edge does not.
                const QRectF tall(area.left(), area.top() - 10, area.width(), cellHeight + 20);
                const QRectF *clip = i % 7 == 0 ? nullptr : scale == 2 ? &tall : &area; // some glyphs unclipped
                TerminalTextDrawing::drawPlain(text, *font, color, area.topLeft(), painter, clip);
                TerminalTextDrawing::drawPlain(text, *font, color, area.topLeft(), composited, clip);
                TerminalTextDrawing::drawPlain(text, *font, color, area.topLeft(), strip, clip, origin);
            }
            const QRectF run(0.3, row * cellHeight, 5 * cellWidth, cellHeight * 3); // squeezed cut at its left edge
            TerminalTextDrawing::drawShaped(arabic, clusters, 5, cellWidth, *font, Qt::yellow, run.topLeft(), painter, &run);
            TerminalTextDrawing::drawShaped(arabic, clusters, 5, cellWidth, *font, Qt::yellow, run.topLeft(), composited,
                                            &run);
            TerminalTextDrawing::drawShaped(arabic, clusters, 5, cellWidth, *font, Qt::yellow, run.topLeft(), strip, &run,
                                            origin);
        }
        // Glyphs hanging over the image's edges are cut there.
        const QSizeF points = QSizeF(size) / scale;
        for (const QPointF at : {QPointF(-3, -6), QPointF(points.width() - 4, points.height() - 9)}) {
            TerminalTextDrawing::drawPlain(u"W", *font, Qt::white, at, painter);
            TerminalTextDrawing::drawPlain(u"W", *font, Qt::white, at, composited);
            TerminalTextDrawing::drawPlain(u"W", *font, Qt::white, at, strip, nullptr, origin);
        }
        painter.end();
        int different = 0, differentInStrip = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                different += painted.pixel(x, y) != composited.pixel(x, y);
                const QPoint shown = QPoint(x, y) - origin;
                // A surface pixel left of or above the origin has no counterpart in the strip and
                // is skipped.
                if (strip.rect().contains(shown)) differentInStrip += painted.pixel(x, y) != strip.pixel(shown);
            }
        }
        EXPECT_EQ(different, 0) << "scale " << scale;
        EXPECT_EQ(differentInStrip, 0) << "scale " << scale;
    }
}

} // namespace
} // namespace vesk
