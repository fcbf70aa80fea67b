// Region corners, point and pin conversion, pin movement and tracking.

#include "fixture.h"

namespace vesk::test {
namespace {

// Three pages of 215, 215 and 70 rows with a 24-row active area in the third page (rows 46 to
// 69), so history has 476 rows.
class ThreePages : public ::testing::Test {
protected:
    // Numbering continues from the first 24 labelled rows, so screen row y carries id y + 1 and
    // the list ends at 500 rows. Growth fills a page before adding the next, which gives 215 + 215
    // + 70.
    void SetUp() override {
        list = makeList(alloc, cols_215_rows, 24);
        labelRows(list);
        for (std::uint32_t id = 25; id <= 500; ++id) growLabelled(list, id);
        ASSERT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 215, 70}));
        a = nthNode(list, 0);
        b = nthNode(list, 1);
        c = nthNode(list, 2);
    }
    FailingAllocator alloc;
    PageList list;
    // These shortcuts hold only while no page is added, dropped or replaced. Tests that grow the
    // list look up the nodes they need again.
    Node *a = nullptr, *b = nullptr, *c = nullptr;
};

// The active area starts at screen row 500 - 24 = 476, which is row 476 - 430 = 46 of the third
// page. Bottom corners sit on the last column, 216, and history ends on the row just above the
// active area.
TEST_F(ThreePages, RegionCorners) {
    EXPECT_EQ(list.getTopLeft(Tag::screen), (Pin{a, 0, 0}));
    EXPECT_EQ(list.getTopLeft(Tag::history), (Pin{a, 0, 0}));
    EXPECT_EQ(list.getTopLeft(Tag::active), (Pin{c, 46, 0}));
    EXPECT_EQ(list.getTopLeft(Tag::viewport), (Pin{c, 46, 0}));
    EXPECT_EQ(list.getBottomRight(Tag::screen), (Pin{c, 69, 216}));
    EXPECT_EQ(list.getBottomRight(Tag::active), (Pin{c, 69, 216}));
    EXPECT_EQ(list.getBottomRight(Tag::viewport), (Pin{c, 69, 216}));
    EXPECT_EQ(list.getBottomRight(Tag::history), (Pin{c, 45, 216}));
    // The state is set directly, without scrolling. The viewport then covers the first 24 rows of
    // the list, 0 to 23.
    list.viewport = Viewport::top;
    EXPECT_EQ(list.getTopLeft(Tag::viewport), (Pin{a, 0, 0}));
    EXPECT_EQ(list.getBottomRight(Tag::viewport), (Pin{a, 23, 216}));
}

TEST_F(ThreePages, HistoryEndsOnThePreviousPageWhenTheActiveAreaStartsAPage) {
    // Grow until the active area starts at row 0 of the third page.
    while (list.getTopLeft(Tag::active).y != 0) ASSERT_TRUE(list.grow().has_value());
    // With the active area starting at row 0 of its page, the row above it is on the page before,
    // at y 214 of 215. Simply subtracting one from y would wrap around here.
    const Pin tl = list.getTopLeft(Tag::active);
    ASSERT_EQ(tl.y, 0);
    EXPECT_EQ(list.getBottomRight(Tag::history), (Pin{tl.node->prev, 214, 216}));
}

TEST(PageListPositions, ListWithoutHistory) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_80, 24);
    // A screen without history has no last history row, so the result is empty. The top left
    // corner still has a value, the same as that of the whole screen.
    EXPECT_FALSE(list.getBottomRight(Tag::history).has_value());
    EXPECT_EQ(list.getTopLeft(Tag::history), list.getTopLeft(Tag::screen));
    EXPECT_EQ(list.getTopLeft(Tag::active), (Pin{list.first, 0, 0}));
}

// A point counts rows from the top of its region and a pin counts them from the top of a page, so
// the conversion walks the pages: screen row 215 is row 0 of the second page. Only the end of the
// list and the width bound it, except in the active region, where y 24 is refused because the list
// ends there as well.
TEST_F(ThreePages, PointToPin) {
    struct Case {
        Point pt;
        std::optional<Pin> want;
    };
    const Case cases[] = {
        {Point::screen(0, 0), Pin{a, 0, 0}},
        {Point::screen(5, 215), Pin{b, 0, 5}},
        {Point::screen(216, 499), Pin{c, 69, 216}},
        {Point::screen(0, 500), std::nullopt},   // past the last row
        {Point::screen(217, 0), std::nullopt},   // x = cols
        {Point::active(3, 0), Pin{c, 46, 3}},
        {Point::active(3, 23), Pin{c, 69, 3}},
        {Point::active(3, 24), std::nullopt},
        {Point::history(0, 475), Pin{c, 45, 0}},
        {Point::history(0, 476), Pin{c, 46, 0}}, // the bottom is not checked
        {Point::viewport(1, 2), Pin{c, 48, 1}},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(list.pin(k.pt), k.want) << int(k.pt.tag) << " " << k.pt.coord.x << "," << k.pt.coord.y;
    }
    // A viewport point below the viewport's last row still exists when the list has the row.
    list.viewport = Viewport::top;
    EXPECT_EQ(list.pin(Point::viewport(0, 30)), (Pin{a, 30, 0}));
}

TEST_F(ThreePages, PinToPoint) {
    struct Case {
        Tag tag;
        Pin pin;
        // Empty when the pin lies above the region's top row, where no point can express it.
        std::optional<std::uint32_t> y;
    };
    const Case cases[] = {
        {Tag::screen, Pin{a, 7, 4}, 7},
        {Tag::screen, Pin{b, 0, 4}, 215},
        {Tag::screen, Pin{c, 69, 4}, 499},
        {Tag::active, Pin{c, 46, 4}, 0},
        {Tag::active, Pin{c, 45, 4}, std::nullopt}, // above the active area
        {Tag::active, Pin{b, 100, 4}, std::nullopt},
        {Tag::history, Pin{c, 46, 4}, 476}, // no bottom check
        {Tag::viewport, Pin{c, 45, 4}, std::nullopt},
    };
    for (const Case &k : cases) {
        auto pt = list.pointFromPin(k.tag, k.pin);
        // This has to be fatal, because the checks below read both optionals once pt has a value.
        ASSERT_EQ(pt.has_value(), k.y.has_value()) << int(k.tag) << " y=" << k.pin.y;
        if (pt) {
            EXPECT_EQ(pt->coord.y, *k.y);
            EXPECT_EQ(pt->coord.x, 4);
            EXPECT_EQ(pt->tag, k.tag);
        }
    }
    // Below the viewport: y of rows or more.
    list.viewport = Viewport::top;
    // With the viewport at the top, y is the distance from the first row, 215, although the
    // viewport shows just 24 rows.
    EXPECT_EQ(list.pointFromPin(Tag::viewport, Pin{b, 0, 0})->coord.y, 215u);
    // Round trip through every region for a row of each page.
    for (Pin p : {Pin{a, 3, 1}, Pin{b, 214, 2}, Pin{c, 60, 3}})
        for (Tag t : {Tag::screen, Tag::history})
            if (auto pt = list.pointFromPin(t, p)) {
                // Row 60 of the third page is screen row 490, past the last history row at 475. It
                // still survives the round trip through the history region, because neither
                // direction checks that region's bottom.
                EXPECT_EQ(list.pin(*pt), p);
            }
}

// The boundary is row 46 of the third page. Rows above it on the same page are history, so
// comparing nodes alone is not enough.
TEST_F(ThreePages, PinIsActive) {
    EXPECT_TRUE(list.pinIsActive(c, 46));
    EXPECT_TRUE(list.pinIsActive(c, 69));
    EXPECT_FALSE(list.pinIsActive(c, 45));
    EXPECT_FALSE(list.pinIsActive(a, 0));
    EXPECT_FALSE(list.pinIsActive(b, 214));
}

// Moving past an end stops at the first or last row and reports the rows left over. From row 60 of
// the third page, 9 rows lead to row 69, so a move of 100 leaves 91. From row 10 of the second
// page there are 225 rows above, so a move of 300 leaves 75. The column stays the same throughout,
// as these pages are equally wide.
TEST_F(ThreePages, PinMovement) {
    using T = PageList::PinMove::Tag;
    struct Case {
        const char *name;
        Pin from;
        bool down;
        std::uint64_t n;
        T tag;
        Pin to;
        std::uint64_t remaining;
    };
    const Case cases[] = {
        {"down 0", Pin{a, 5, 9}, true, 0, T::offset, Pin{a, 5, 9}, 0},
        {"down within a page", Pin{a, 5, 9}, true, 200, T::offset, Pin{a, 205, 9}, 0},
        {"down across pages", Pin{a, 5, 9}, true, 215, T::offset, Pin{b, 5, 9}, 0},
        {"down exactly to the last row", Pin{a, 0, 9}, true, 499, T::offset, Pin{c, 69, 9}, 0},
        {"down one past the last row", Pin{a, 0, 9}, true, 500, T::overflow, Pin{c, 69, 9}, 1},
        {"down far past", Pin{c, 60, 9}, true, 100, T::overflow, Pin{c, 69, 9}, 91},
        {"up 0", Pin{b, 5, 9}, false, 0, T::offset, Pin{b, 5, 9}, 0},
        {"up across pages", Pin{b, 5, 9}, false, 6, T::offset, Pin{a, 214, 9}, 0},
        {"up to row 0", Pin{c, 0, 9}, false, 430, T::offset, Pin{a, 0, 9}, 0},
        {"up from the first row", Pin{a, 0, 9}, false, 1, T::overflow, Pin{a, 0, 9}, 1},
        {"up past the first row", Pin{b, 10, 9}, false, 300, T::overflow, Pin{a, 0, 9}, 75},
    };
    for (const Case &k : cases) {
        auto m = k.down ? k.from.downOverflow(k.n) : k.from.upOverflow(k.n);
        EXPECT_EQ(m.tag, k.tag) << k.name;
        EXPECT_EQ(m.pin, k.to) << k.name;
        // For a move that fits, remaining is not read; the zeros in the table are fillers.
        if (m.tag == T::overflow) {
            EXPECT_EQ(m.remaining, k.remaining) << k.name;
        }
        auto plain = k.down ? k.from.down(k.n) : k.from.up(k.n);
        // The plain moves give a pin just when the move fits. They never return the clamped
        // position, so callers needing it have to use the overflow variants.
        EXPECT_EQ(plain.has_value(), k.tag == T::offset) << k.name;
    }
}

// One step right from the last column lands on column 0 of the next row, crossing pages if needed.
// After the last cell of the list there is nothing to wrap to.
TEST_F(ThreePages, RightWrap) {
    EXPECT_EQ(Pin(Pin{a, 3, 5}).rightWrap(), (Pin{a, 3, 6}));
    EXPECT_EQ(Pin(Pin{a, 214, 216}).rightWrap(), (Pin{b, 0, 0}));
    EXPECT_EQ(Pin(Pin{c, 69, 216}).rightWrap(), std::nullopt);
}

// Pages of different widths exist only while a resize is in progress; moving a pin into a
// narrower page clamps its column, moving within a page never does.
TEST(PageListPositions, MovingIntoANarrowerPageClampsTheColumn) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_215_rows, 300);
    // Only this page's width is changed, to imitate a half-finished resize; list.cols still has
    // the full width.
    list.last->page().size.cols = 80;
    const Pin wide{list.first, 214, 200};
    // Column 200 does not exist in a page of 80 columns, so it becomes 79. Moving from the narrow
    // page to the wide one keeps column 70.
    EXPECT_EQ(wide.down(1), (Pin{list.last, 0, 79}));
    EXPECT_EQ(wide.up(10), (Pin{list.first, 204, 200}));
    EXPECT_EQ(Pin(Pin{list.last, 0, 70}).up(1), (Pin{list.first, 214, 70}));
    // The page gets its old width back before the list goes out of scope.
    list.last->page().size.cols = cols_215_rows;
}

TEST(PageListTrackedPins, TrackAndUntrackReuseRecords) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_80, 24);
    Pin *p1 = *list.trackPin(Pin{list.first, 3, 3});
    Pin *p2 = *list.trackPin(Pin{list.first, 3, 3});
    EXPECT_NE(p1, p2) << "the same position tracked twice gives two records";
    // The third record is the list's own viewport pin, which is tracked from the start.
    EXPECT_EQ(list.tracked_pins.count(), 3u);
    list.untrackPin(p1);
    EXPECT_EQ(list.tracked_pins.count(), 2u);
    Pin *p3 = *list.trackPin(Pin{list.first, 1, 1});
    EXPECT_EQ(p3, p1) << "a returned record is handed out first";
    // A pin that is not tracked is left alone.
    Pin loose{list.first, 0, 0};
    // This pin has the same position as the viewport's pin. The count must stay at 3, which shows
    // that records are matched by address and not by value.
    list.untrackPin(&loose);
    EXPECT_EQ(list.tracked_pins.count(), 3u);
    // Both records of the same position move with their row.
    for (std::uint16_t i = 0; i < 10; ++i) ASSERT_TRUE(list.grow().has_value());
    // Ten extra rows make rows 0 to 9 history. Both records, on rows 3 and 1, lose their rows, so
    // each moves to the new first row and is marked garbage.
    list.eraseHistory();
    EXPECT_EQ(*p2, (Pin{list.first, 0, 0}));
    EXPECT_TRUE(p2->garbage);
    EXPECT_EQ(*p3, (Pin{list.first, 0, 0}));
    EXPECT_TRUE(p3->garbage);
}

} // namespace
} // namespace vesk::test
