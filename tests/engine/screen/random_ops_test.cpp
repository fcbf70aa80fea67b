/*
 * Drives screens of several shapes through seeded random operations and checks the whole screen
 * after each one. step() draws a number and hands over to one operation, which starts from the
 * cursor, pen, link and pins that earlier steps left behind, so states build up that no single
 * operation would reach. All choices come from one generator, and a failed check names the seed,
 * the step and the last operation. Each run has its own counting allocator, which must hold
 * nothing once the screen is torn down.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "support/failing_allocator.h"
#include "terminal/selection.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using screen::Pin;
using screen::Screen;

struct Shape {
    std::uint16_t cols, rows;
    // Scrollback limit in bytes: empty means unlimited, and 0 means no scrollback at all.
    std::optional<std::uint64_t> max_bytes;
};

// Seeded sequences of screen operations, each followed by the full screen check, which also
// proves every reference count equal to the references cells and the cursor hold.
class RandomOps {
public:
    RandomOps(Screen &s, std::uint32_t seed) : s_(s), rng_(seed) {}

    void step() {
        // Weighted towards writing so pages fill up and must grow; splits are rare.
        const std::uint32_t k = pick(40);
        // The bounds are cumulative, so a branch's share is the gap to the bound before it:
        // writeRun() gets 8 to 17, or 10 in 40. A split needs k to be 36 and a won toss, 1 in 80;
        // a lost toss falls through to pins().
        if (k < 8) return move();
        if (k < 18) return writeRun();
        if (k < 20) return stripe();
        if (k < 24) return grapheme();
        if (k < 27) return clearRange();
        if (k < 29) return clearRows();
        if (k < 34) return scrollAbove();
        if (k < 36) return scrollRegion();
        if (k < 37 && pick(2) == 0) return split();
        return pins();
    }

    // Set first thing in each operation, so it is right even when the operation returns early.
    std::string last_op;

private:
    // Gives 0 to n - 1, both ends included. n must be at least 1, since for 0 the upper bound
    // would wrap round to the largest 32-bit value.
    std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }

    void move() {
        last_op = "move";
        s_.cursorAbsolute(static_cast<std::uint16_t>(pick(s_.page_list.cols)),
                          static_cast<std::uint16_t>(pick(s_.page_list.rows)));
    }

    void writeRun() {
        last_op = "write";
        style::Style st;
        // One run in four keeps the default style, so unstyled cells are mixed in with the styled
        // ones.
        if (pick(4) != 0) {
            // Enough distinct styles to overflow a page's style set now and then.
            const std::uint32_t k = pick(300);
            // Splitting k over two channels keeps all 300 values distinct: 299 becomes red 43,
            // green 1.
            st.fg_color = style::Color::fromRgb({static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), 1});
            if (k % 3 == 0) st.bg_color = style::Color::fromPalette(static_cast<std::uint8_t>(k));
        }
        s_.cursor.style = st;
        // writeCell() stores the cursor's style id, not the style, so the new style has to be
        // registered before the first cell is written.
        ASSERT_TRUE(s_.manualStyleUpdate().has_value());
        const std::uint32_t link = pick(8);
        if (link < 5) {
            std::optional<std::string> id;
            // Links 1 and 3 carry an explicit id, while 0, 2 and 4 have none. The filler of up to
            // 199 characters makes the link strings differ widely in length.
            if (link % 2) id = "id" + std::to_string(link);
            ASSERT_TRUE(s_.startHyperlink("https://r.test/" + std::string(pick(200), 'u') + std::to_string(link), id)
                            .has_value());
        } else {
            s_.endHyperlink();
        }
        const std::uint32_t n = 1 + pick(4);
        for (std::uint32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(writeCell(s_, 'a' + pick(26)));
            // The run ends in the last column rather than wrapping, so cursorRight() is only
            // called with a column left to enter.
            if (s_.cursor.x + 1 >= s_.page_list.cols) break;
            s_.cursorRight(1);
        }
    }

    // A run of cells each in a style of its own: a few of these fill a page's style set.
    void stripe() {
        last_op = "stripe";
        s_.endHyperlink();
        for (std::uint32_t i = 0; i < 40; ++i) {
            // Forty draws out of 5000 seldom repeat, so nearly every cell brings a new style. Only
            // the underline color is set, which keeps these styles apart from those of writeRun().
            const std::uint32_t k = pick(5000);
            style::Style st;
            st.underline_color = style::Color::fromRgb({static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), 7});
            s_.cursor.style = st;
            ASSERT_TRUE(s_.manualStyleUpdate().has_value());
            ASSERT_TRUE(writeCell(s_, 's'));
            if (s_.cursor.x + 1 >= s_.page_list.cols) break;
            s_.cursorRight(1);
        }
    }

    void grapheme() {
        last_op = "grapheme";
        // The codepoints need a base character to join, so a cell without text gets one first;
        // writeCell() leaves the cursor on it.
        if (!s_.cursor.cell->hasText()) {
            ASSERT_TRUE(writeCell(s_, 'g'));
        }
        const std::uint32_t n = 1 + pick(20);
        // The cell is read from the cursor again on each pass, because an append may grow the page
        // and so replace the cell the cursor points to.
        for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(s_.appendGrapheme(s_.cursor.cell, 0x300 + pick(100)).has_value());
    }

    void clearRange() {
        last_op = "clearCells";
        page::Page &page = s_.cursor.pin->node->page();
        const auto cells = page.getCells(*s_.cursor.row);
        const std::uint16_t x = static_cast<std::uint16_t>(pick(page.size.cols));
        // Keeps x + n within the row: with 30 columns and x at 28, n is 1 or 2.
        const std::uint16_t n = static_cast<std::uint16_t>(1 + pick(page.size.cols - x));
        s_.clearCells(page, *s_.cursor.row, &cells[x], n);
    }

    void clearRows() {
        last_op = "clearRows";
        const std::uint32_t a = pick(s_.page_list.rows);
        // b is drawn from a up to the last row, so the range is never reversed and may be a single
        // row.
        const std::uint32_t b = a + pick(s_.page_list.rows - a);
        s_.clearRows(point::Point::active(0, a), point::Point::active(0, b), pick(2) == 0);
    }

    void scrollAbove() {
        last_op = "scrollAbove";
        // Half of the calls scroll with the cursor on the last row, the others from whatever row
        // it is on.
        if (pick(2)) s_.cursorAbsolute(s_.cursor.x, static_cast<std::uint16_t>(s_.page_list.rows - 1));
        ASSERT_TRUE(s_.cursorScrollAbove().has_value());
    }

    void scrollRegion() {
        last_op = "scrollRegionUp";
        // On row 0 there is nothing above to scroll, and pick(0) below would break its
        // precondition. From row 3 the argument is 1, 2 or 3.
        if (s_.cursor.y == 0) return;
        ASSERT_TRUE(s_.cursorScrollRegionUp(static_cast<std::uint16_t>(1 + pick(s_.cursor.y))).has_value());
    }

    void split() {
        last_op = "split";
        const auto r = s_.splitForCapacity(*s_.cursor.pin);
        // A refused split is followed by the same full check as a successful one, so it must leave
        // the screen consistent too.
        if (!r) {
            ASSERT_EQ(r.error(), Error::OutOfSpace); // a one-row page
        }
    }

    void pins() {
        last_op = "pins";
        // With nothing tracked, this falls through to making a new pin, which is then either
        // tracked or used as the far end of a selection from the cursor.
        if (pick(2) && !tracked_.empty()) {
            s_.page_list.untrackPin(tracked_.back());
            tracked_.pop_back();
            return;
        }
        const auto p = s_.page_list.pin(point::Point::active(static_cast<std::uint16_t>(pick(s_.page_list.cols)),
                                                             pick(s_.page_list.rows)));
        ASSERT_TRUE(p.has_value());
        if (pick(2)) {
            auto t = s_.page_list.trackPin(*p);
            ASSERT_TRUE(t.has_value());
            tracked_.push_back(*t);
        } else {
            ASSERT_TRUE(s_.select(selection::Selection::init(*s_.cursor.pin, *p, pick(2) == 0)).has_value());
        }
    }

    Screen &s_;
    std::mt19937 rng_;
    // Pins the page list still tracks, newest last. Those left at the end are not untracked here,
    // so the screen's deinit() has to release them for the leak check to pass.
    std::vector<Pin *> tracked_;
};

class ScreenRandomOps : public ::testing::TestWithParam<Shape> {};

TEST_P(ScreenRandomOps, EveryStepLeavesAConsistentScreenAndNothingLeaks) {
    const Shape shape = GetParam();
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        FailingAllocator fa;
        {
            Screen s;
            ASSERT_TRUE(Screen::init(s, {}, fa.allocator(),
                                     TestScreen::options(shape.cols, shape.rows, shape.max_bytes, fa.allocator()))
                            .has_value());
            // Mixing in the column count gives different widths different sequences (seed 1 at 30
            // columns starts from 7949). The two 30x10 shapes share theirs and differ only in the
            // byte limit.
            RandomOps ops(s, seed * 7919 + shape.cols);
            for (int i = 0; i < 400; ++i) {
                ops.step();
                // A failed ASSERT inside an operation returns from that operation only, so the
                // test has to stop by itself.
                if (HasFatalFailure()) return;
                ASSERT_TRUE(screenIsValid(s)) << "seed " << seed << " step " << i << " after " << ops.last_op;
            }
            s.deinit();
        }
        // Counted only after deinit() and the end of the screen's scope, when no block may be
        // left.
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.mismatchedFrees(), 0u);
    }
}

// Byte limits at their floor keep the page count (and the cost of checking every page after
// every step) small while history still fills, is pruned and recycled.
INSTANTIATE_TEST_SUITE_P(Shapes, ScreenRandomOps,
                         ::testing::Values(Shape{30, 10, 1}, Shape{30, 10, 0}, Shape{500, 100, 1},
                                           Shape{1000, 50, 1}),
                         [](const auto &info) {
                             const Shape &s = info.param;
                             // Test names must be unique, and two of the shapes are 30x10, so the
                             // one with limit 0 gets a suffix.
                             return std::to_string(s.cols) + "x" + std::to_string(s.rows) +
                                    (s.max_bytes == std::optional<std::uint64_t>(0) ? "_no_scrollback" : "");
                         });

} // namespace
} // namespace vesk::test
