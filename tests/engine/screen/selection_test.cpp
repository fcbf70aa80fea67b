/*
 * Checks how a selection orders its two ends, finds its corners, clips itself to a single row and
 * follows its text. Most tests state positions as active row and column, turn them into pins to
 * build the selection, and turn the resulting pins back for comparison. The last test goes through
 * the screen's own selection, whose ends are tracked pins that the page list moves on a scroll and
 * marks as garbage when their rows are erased.
 */
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "terminal/selection.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using screen::Pin;
using screen::Screen;
using selection::Selection;
using Order = Selection::Order;

// Row comes first here, while activePin takes the column first; the helper at swaps them.
struct RC {
    std::uint32_t row;
    std::uint16_t col;
};

Pin at(const Screen &s, RC rc) { return activePin(s, rc.col, rc.row); }
// Expects the pin to lie in the active area, as the coordinates are counted from its top row.
RC rcOf(const Screen &s, const Pin &p) {
    const auto pt = s.page_list.pointFromPin(point::Tag::active, p);
    EXPECT_TRUE(pt.has_value());
    return {pt->coord.y, pt->coord.x};
}
bool operator==(RC a, RC b) { return a.row == b.row && a.col == b.col; }
// Lets a failed EXPECT_EQ print the position as (3, 5) instead of raw bytes.
std::ostream &operator<<(std::ostream &o, RC rc) { return o << "(" << rc.row << ", " << rc.col << ")"; }

// A plain selection's corners are its two ends put in reading order, so the top left may have the
// larger column, as in (1, 70) to (3, 5). A rectangle takes the smaller and larger of rows and
// columns separately: from (2, 10) to (5, 3) the corners are (2, 3) and (5, 10), neither of them
// an end. Such a rectangle is called mirrored; on a single row leftwards it is simply reverse.
TEST(Selection, OrderAndCorners) {
    struct Case {
        const char *name;
        RC start, end;
        bool rectangle;
        Order order;
        RC top_left, bottom_right;
    } cases[] = {
        {"one cell", {4, 4}, {4, 4}, false, Order::forward, {4, 4}, {4, 4}},
        {"plain forward", {1, 70}, {3, 5}, false, Order::forward, {1, 70}, {3, 5}},
        {"plain, end a row above", {3, 5}, {2, 70}, false, Order::reverse, {2, 70}, {3, 5}},
        {"plain, same row leftwards", {2, 9}, {2, 3}, false, Order::reverse, {2, 3}, {2, 9}},
        {"rectangle reverse", {5, 10}, {2, 3}, true, Order::reverse, {2, 3}, {5, 10}},
        {"rectangle mirrored reverse", {5, 3}, {2, 10}, true, Order::mirrored_reverse, {2, 3}, {5, 10}},
        {"rectangle mirrored forward", {2, 10}, {5, 3}, true, Order::mirrored_forward, {2, 3}, {5, 10}},
        {"rectangle one row leftwards", {2, 10}, {2, 3}, true, Order::reverse, {2, 3}, {2, 10}},
        {"across the page break", {95, 1}, {20, 7}, false, Order::reverse, {20, 7}, {95, 1}},
        {"rectangle across the page break", {20, 9}, {97, 2}, true, Order::mirrored_forward, {20, 2}, {97, 9}},
    };
    // 500 columns give 93 rows a page; rows 93 and on are on the second page.
    TestScreen t(500, 100);
    const Screen &s = t.screen;
    for (const auto &c : cases) {
        const auto sel = Selection::init(at(s, c.start), at(s, c.end), c.rectangle);
        EXPECT_EQ(sel.order(s), c.order) << c.name;
        EXPECT_EQ(rcOf(s, sel.topLeft(s)), c.top_left) << c.name;
        EXPECT_EQ(rcOf(s, sel.bottomRight(s)), c.bottom_right) << c.name;
    }
}

TEST(Selection, EqualityComparesCellsAndShape) {
    TestScreen t(80, 10);
    Screen &s = t.screen;
    const auto plain = Selection::init(at(s, {1, 2}), at(s, {3, 4}), false);
    const auto rect = Selection::init(at(s, {1, 2}), at(s, {3, 4}), true);
    EXPECT_TRUE(Selection::eql(plain, plain));
    EXPECT_FALSE(Selection::eql(plain, rect));
    // The same cells with start and end swapped count as different, so equality keeps the
    // direction.
    EXPECT_FALSE(Selection::eql(plain, Selection::init(at(s, {3, 4}), at(s, {1, 2}), false)));
    auto tracked = plain.track(s);
    ASSERT_TRUE(tracked.has_value());
    EXPECT_TRUE(tracked->tracked());
    // Tracking changes how the ends are held, not which cells they name, so the tracked copy still
    // equals the plain one.
    EXPECT_TRUE(Selection::eql(*tracked, plain));
    // The screen is passed in because its list holds the two pins to be given back.
    tracked->deinit(s);
    EXPECT_FALSE(tracked->tracked());
    EXPECT_EQ(s.page_list.tracked_pins.count(), 2u); // the viewport's and the cursor's
}

// In a plain selection only the first and last rows are cut: (1, 70) to (3, 5) on 80 columns gives
// 70 to 79, then 0 to 79, then 0 to 5. A rectangle gives the same columns on every row it covers.
// A row outside gives no value.
TEST(Selection, ContainedRowClipsToEachRow) {
    TestScreen t(80, 10);
    const Screen &s = t.screen;
    struct Case {
        const char *name;
        bool rectangle;
        RC tl, br;
        std::uint32_t row;
        std::optional<std::pair<std::uint16_t, std::uint16_t>> columns;
    } cases[] = {
        {"first row from its column", false, {1, 70}, {3, 5}, 1, std::pair<std::uint16_t, std::uint16_t>{70, 79}},
        {"middle row whole", false, {1, 70}, {3, 5}, 2, std::pair<std::uint16_t, std::uint16_t>{0, 79}},
        {"last row to its column", false, {1, 70}, {3, 5}, 3, std::pair<std::uint16_t, std::uint16_t>{0, 5}},
        {"below", false, {1, 70}, {3, 5}, 4, std::nullopt},
        {"above", false, {1, 70}, {3, 5}, 0, std::nullopt},
        {"one row", false, {2, 4}, {2, 9}, 2, std::pair<std::uint16_t, std::uint16_t>{4, 9}},
        {"rectangle", true, {1, 3}, {6, 10}, 4, std::pair<std::uint16_t, std::uint16_t>{3, 10}},
    };
    for (const auto &c : cases) {
        const Pin tl = at(s, c.tl), br = at(s, c.br), row = at(s, {c.row, 0});
        // Corners and row are passed twice, as pins and as plain coordinates, and the two forms
        // must describe the same cells.
        const auto part = Selection::containedRowCached(c.rectangle, tl, br, row, c.tl.col, c.tl.row, c.br.col,
                                                        c.br.row, c.row);
        ASSERT_EQ(part.has_value(), c.columns.has_value()) << c.name;
        if (!part) continue;
        EXPECT_EQ(part->rectangle, c.rectangle) << c.name;
        EXPECT_EQ(rcOf(s, part->start()), (RC{c.row, c.columns->first})) << c.name;
        EXPECT_EQ(rcOf(s, part->end()), (RC{c.row, c.columns->second})) << c.name;
    }
    // A corner column beyond the page's width is clamped to the row's last column.
    const auto wide = Selection::containedRowCached(true, at(s, {1, 0}), at(s, {5, 79}), at(s, {3, 0}), 200, 1, 200,
                                                    5, 3);
    ASSERT_TRUE(wide.has_value());
    // Both corner columns are 200, so start and end both land on column 79 and the part is one
    // cell wide.
    EXPECT_EQ(wide->start().x, 79);
    EXPECT_EQ(wide->end().x, 79);
}

TEST(Selection, TrackedSelectionFollowsScrolledContentAndErasedHistory) {
    TestScreen t(80, 5);
    Screen &s = t.screen;
    for (std::uint16_t y = 0; y < 5; ++y) write(s, 0, y, "line" + std::to_string(y));
    ASSERT_TRUE(s.select(Selection::init(at(s, {1, 0}), at(s, {2, 3}), false)).has_value());
    EXPECT_TRUE(s.dirty.selection);
    // On the bottom row, so that the scroll lifts all five rows and the selected text moves with
    // them.
    s.cursorAbsolute(0, 4);
    ASSERT_TRUE(s.cursorScrollAbove().has_value());
    EXPECT_EQ(trimRight(rowText(s, s.selection->start())), "line1");
    EXPECT_EQ(rcOf(s, s.selection->start()), (RC{0, 0}));

    // Five scrolls in all push line0 to line4 into history, so both ends of the selection lie in
    // what is erased next.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(s.cursorScrollAbove().has_value());
    s.page_list.eraseHistory();
    // The history was erased on the list directly, so the cursor is brought up to date before the
    // screen is used again.
    s.cursorReload();
    EXPECT_TRUE(s.selection->start().garbage);
    EXPECT_TRUE(s.selection->end().garbage);
    // Even garbage pins stay registered until the selection is cleared, which the count of 2
    // confirms.
    s.clearSelection();
    EXPECT_FALSE(s.selection.has_value());
    EXPECT_EQ(s.page_list.tracked_pins.count(), 2u);
    EXPECT_TRUE(screenIsValid(s));
}

} // namespace
} // namespace vesk::test
