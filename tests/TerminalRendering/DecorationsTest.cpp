/*
 * Asks TerminalDecorations::segments for the lines of one cell at a time and checks the
 * rectangles, colours and alpha it gives back. A cell built by decorated goes in with its
 * rectangle, a font and a device scale; the tests then look at the segments in order, by column,
 * or joined across a cell border. Rectangles are in points, so a check on device pixels multiplies
 * by the scale first. The expected patterns depend on the metrics of the one font family that is
 * resolved here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "TerminalRendering/TerminalDecorations.h"

namespace vesk {
namespace {

// Text, background and underline get three different colours, so the colour of a segment tells
// which of them it was taken from.
TerminalCell decorated(std::uint16_t flags, TerminalUnderline underline, long width = 1) {
    return TerminalCell(0, 0, "x", width, 0x112233, 0x000000, flags, underline, 0x445566);
}

std::shared_ptr<const TerminalFont> font(double size = 14) { return TerminalFont::resolve(size, "DejaVu Sans Mono"); }

TEST(TerminalDecorations, OrderColoursAndAlpha) {
    const QRectF rect(10, 10, 9, 20);
    const auto all = decorated(TerminalCell::strikethrough | TerminalCell::overline, TerminalUnderline::single);
    // The order is part of the contract: strikethrough is segment 0, overline 1 and underline 2,
    // and the indices below rely on it.
    const auto segments = TerminalDecorations::segments(all, rect, *font(), 1);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_LT(segments[1].rect.top(), segments[0].rect.top()); // overline above strikethrough
    EXPECT_GT(segments[2].rect.top(), segments[0].rect.top()); // underline below it
    EXPECT_EQ(segments[0].color, 0x112233u);
    EXPECT_EQ(segments[2].color, 0x445566u);
    for (const auto &s : segments) EXPECT_EQ(s.alpha, 1.0);

    // Selection replaces the underline's own 0x445566 as well as the text colour, while faint
    // changes nothing but the alpha.
    auto selectedFaint = all;
    selectedFaint.flags |= TerminalCell::selected | TerminalCell::faint;
    for (const auto &s : TerminalDecorations::segments(selectedFaint, rect, *font(), 1)) {
        EXPECT_EQ(s.color, 0xFFFFFFu);
        EXPECT_EQ(s.alpha, 0.55);
    }
}

// Three separate reasons for an empty result: the invisible flag outweighs a strikethrough and a
// curly underline, a cell of width 0 draws nothing despite its underline, and a plain cell has
// nothing to draw.
TEST(TerminalDecorations, NoneForInvisibleOrZeroWidthCells) {
    const auto f = font();
    auto invisible = decorated(TerminalCell::invisible | TerminalCell::strikethrough, TerminalUnderline::curly);
    EXPECT_TRUE(TerminalDecorations::segments(invisible, QRectF(0, 0, 9, 20), *f, 1).empty());
    EXPECT_TRUE(TerminalDecorations::segments(decorated(0, TerminalUnderline::single, 0), QRectF(0, 0, 9, 20), *f, 1).empty());
    EXPECT_TRUE(TerminalDecorations::segments(decorated(0, TerminalUnderline::none), QRectF(0, 0, 9, 20), *f, 1).empty());
}

TEST(TerminalDecorations, LinesAreWholeDevicePixelsAtLeastOneThick) {
    for (double scale : {1.0, 2.0}) {
        for (double size : {6.0, 14.0, 28.0}) { // 6 pt rounds the face's thickness to 0 pixels
            const auto segments =
                TerminalDecorations::segments(decorated(0, TerminalUnderline::single), QRectF(10.5, 10, 9, 20), *font(size), scale);
            ASSERT_EQ(segments.size(), 1u);
            const QRectF r = segments[0].rect;
            // At scale 2 a height of 0.5 points is one whole device pixel, hence the
            // multiplication before each check.
            EXPECT_GE(r.height() * scale, 1.0);
            EXPECT_DOUBLE_EQ(std::round(r.height() * scale), r.height() * scale);
            EXPECT_DOUBLE_EQ(std::round(r.top() * scale), r.top() * scale);
        }
    }
}

TEST(TerminalDecorations, UnderlinesStayInsideSmallCells) {
    const QRectF small(0, 0, 9, 8);
    for (double scale : {1.0, 2.0}) {
        const double one = 1 / scale;
        const auto two = TerminalDecorations::segments(decorated(0, TerminalUnderline::double_), small, *font(), scale);
        ASSERT_EQ(two.size(), 2u);
        // The lower line leaves one device pixel free beneath it: in a cell 8 points high it ends
        // by 7 at scale 1 and by 7.5 at scale 2.
        EXPECT_LE(two[1].rect.bottom(), small.bottom() - one + 1e-9);
        EXPECT_LT(two[0].rect.bottom(), two[1].rect.top() + 1e-9); // apart, upper first
        EXPECT_GE(two[0].rect.top(), small.top());
        for (const auto &s : TerminalDecorations::segments(decorated(0, TerminalUnderline::curly), small, *font(), scale)) {
            // A curl may touch the bottom edge of the cell but not cross it.
            EXPECT_LE(s.rect.top(), small.bottom() - s.rect.height() + 1e-9);
        }
    }
}

// Neighbouring rectangles on one line joined, so that a column split at a cell border compares
// equal to the same column drawn whole.
std::vector<QRectF> joined(std::vector<TerminalDecoration> segments) {
    // Looks back at the last rectangle alone, so segments must come from left to right. Edges may
    // differ by rounding, top and height may not: 10 to 18.5 and 18.5 to 19 on one line become 10
    // to 19.
    std::vector<QRectF> result;
    for (const auto &s : segments) {
        if (!result.empty() && std::abs(result.back().right() - s.rect.left()) < 1e-9 &&
            result.back().top() == s.rect.top() && result.back().height() == s.rect.height()) {
            result.back().setRight(s.rect.right());
        } else {
            result.push_back(s.rect);
        }
    }
    return result;
}

std::set<double> columnsOf(const std::vector<TerminalDecoration> &segments) {
    std::set<double> xs;
    for (const auto &s : segments) xs.insert(s.rect.left());
    return xs;
}

TEST(TerminalDecorations, PatternsContinueAcrossCells) {
    const auto f = font();
    for (auto kind : {TerminalUnderline::dashed, TerminalUnderline::dotted, TerminalUnderline::curly}) {
        for (double scale : {1.0, 2.0}) {
            const double cw = 8.5;
            auto left = TerminalDecorations::segments(decorated(0, kind), QRectF(10, 0, cw, 20), *f, scale);
            auto right = TerminalDecorations::segments(decorated(0, kind), QRectF(10 + cw, 0, cw, 20), *f, scale);
            auto both = TerminalDecorations::segments(decorated(0, kind, 2), QRectF(10, 0, 2 * cw, 20), *f, scale);
            // The right cell's segments go behind the left cell's, which lets joined close the
            // seam at 18.5. That border falls inside a device pixel at scale 1 and on a pixel edge
            // at scale 2.
            left.insert(left.end(), right.begin(), right.end());
            EXPECT_EQ(joined(left), joined(both)) << int(kind) << " at " << scale;
        }
    }
}

TEST(TerminalDecorations, DottedAtScaleTwoDrawsEveryThirdPoint) {
    // 14 pt DejaVu Sans Mono: the line is one pixel thick at scale 2, so the unit is one point.
    const auto segments = TerminalDecorations::segments(decorated(0, TerminalUnderline::dotted), QRectF(0, 0, 10, 20), *font(), 2);
    std::vector<double> xs;
    for (const auto &s : segments) xs.push_back(s.rect.left());
    // Each dot is two columns of half a point, followed by a gap of two points. Comparing a vector
    // also proves the order and that no column is drawn twice.
    EXPECT_EQ(xs, (std::vector<double>{0, 0.5, 3, 3.5, 6, 6.5, 9, 9.5}));
    EXPECT_EQ(segments[0].rect.height(), 0.5);
    const auto dashed = TerminalDecorations::segments(decorated(0, TerminalUnderline::dashed), QRectF(0, 0, 10, 20), *font(), 2);
    // Four points on and three off, so the second dash starts at 7 and the cell's edge at 10 cuts
    // it to three points.
    EXPECT_EQ(columnsOf(dashed), (std::set<double>{0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 7, 7.5, 8, 8.5, 9, 9.5}));
}

} // namespace
} // namespace vesk
