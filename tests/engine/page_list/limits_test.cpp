// Building a list, growing it, and keeping it within its byte and row limits.

#include "fixture.h"

namespace vesk::test {
namespace {

TEST(PageListInit, ScreenOf80By24IsOnePage) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_80, 24);
    EXPECT_EQ(pageRows(list), std::vector<std::uint16_t>{24});
    EXPECT_EQ(list.total_rows, 24u);
    EXPECT_EQ(list.page_serial, 1u);
    EXPECT_EQ(list.page_size, 401'408u);
    EXPECT_EQ(list.viewport, Viewport::active);
    EXPECT_EQ(list.limits.max_bytes, PageList::Limits::unlimited);
    EXPECT_EQ(list.limits.min_max_bytes, 802'816u);
    EXPECT_EQ(list.limits.min_max_rows, 578u);
    EXPECT_EQ(*list.viewport_pin, (Pin{list.first, 0, 0}));
    EXPECT_EQ(list.tracked_pins.count(), 1u);
    EXPECT_TRUE(pageListIsValid(list));
    list.deinit();
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(PageListInit, TallScreenSpansPages) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_215_rows, 500);
    EXPECT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 215, 70}));
    EXPECT_EQ(list.page_serial, 3u);
    EXPECT_EQ(list.page_size, 3 * 401'408u);
    EXPECT_EQ(list.limits.min_max_bytes, 1'605'632u);
    EXPECT_TRUE(pageListIsValid(list));
}

TEST(PageListInit, ColumnsTooWideForAStandardPageGetOwnMappings) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, 46'910, 2);
    ASSERT_EQ(pageCount(list), 1u);
    EXPECT_TRUE(list.first->own_memory);
    EXPECT_EQ(list.first->page().capacity.rows, 215);
    EXPECT_GT(list.page_size, 401'408u);
    EXPECT_EQ(list.page_size, list.first->page().memory.size());
    EXPECT_EQ(list.page_size % 4096, 0u);
    EXPECT_TRUE(pageListIsValid(list));
}

TEST(PageListLimits, MinimumsFollowTheScreenSize) {
    struct Case {
        std::uint16_t cols, rows;
        std::uint64_t min_bytes, min_rows;
    };
    const Case cases[] = {
        {cols_215_rows, 24, 802'816, 215},
        {cols_215_rows, 215, 802'816, 215},   // rows per page equal to the rows: still two pages
        {cols_215_rows, 216, 1'204'224, 215}, // one row more: three
        {cols_215_rows, 500, 1'605'632, 215},
        {cols_80, 24, 802'816, 578},
        {46'910, 24, 802'816, 215}, // too wide for one row: falls back to 215
    };
    for (const Case &c : cases) {
        PageList::Limits limits;
        limits.resize(c.cols, c.rows);
        EXPECT_EQ(limits.min_max_bytes, c.min_bytes) << c.cols << "x" << c.rows;
        EXPECT_EQ(limits.min_max_rows, c.min_rows) << c.cols << "x" << c.rows;
    }
}

TEST(PageListGrow, FillsTheLastPageThenAddsOne) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_215_rows, 24);
    for (int i = 24; i < 215; ++i) {
        auto grown = list.grow();
        ASSERT_TRUE(grown.has_value());
        EXPECT_EQ(*grown, nullptr);
    }
    auto grown = list.grow();
    ASSERT_TRUE(grown.has_value());
    ASSERT_NE(*grown, nullptr);
    EXPECT_EQ(*grown, list.last);
    EXPECT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 1}));
    EXPECT_EQ(list.last->serial, 1u);
    EXPECT_EQ(list.page_serial, 2u);
    EXPECT_EQ(list.total_rows, 216u);
    EXPECT_TRUE(pageListIsValid(list));
}

// An explicit byte limit of 1 leaves the minimum (two pages for 24 rows) in force: the third
// page is never allocated, the oldest one is recycled instead.
TEST(PageListGrow, TinyByteLimitRecyclesTheOldestPage) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_215_rows, 24, /*max_bytes=*/1);
    std::uint32_t id = labelRows(list);
    while (pageCount(list) < 2) growLabelled(list, ++id);
    // Pins on the first page: one arbitrary, one the screen cursor would be.
    Pin *old = *list.trackPin(Pin{list.first, 100, 7});
    list.scroll(Scroll::toRow(50)); // pinned with a known offset below the first page's rows
    ASSERT_EQ(list.viewport, Viewport::pin);
    while (list.last->page().size.rows < 215) growLabelled(list, ++id);
    const std::size_t pages_made = list.pool.pages.created();
    const std::uint64_t bytes = list.page_size;

    Node *recycled = list.first;
    auto grown = list.grow();
    ASSERT_TRUE(grown.has_value());
    setRowId(*list.getBottomRight(Tag::screen), ++id);
    EXPECT_EQ(*grown, recycled) << "the oldest page comes back as the newest";
    EXPECT_EQ(list.last, recycled);
    EXPECT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 1}));
    EXPECT_EQ(list.page_size, bytes);
    EXPECT_EQ(list.pool.pages.created(), pages_made);
    EXPECT_EQ(*old, (Pin{list.first, 0, 0}));
    EXPECT_TRUE(old->garbage);
    EXPECT_EQ(list.viewport, Viewport::top);
    EXPECT_FALSE(list.viewport_pin->garbage);
    EXPECT_TRUE(pageListIsValid(list));

    // Steady state: many more pages' worth of rows, never a third page nor a new buffer.
    for (int i = 0; i < 5000; ++i) {
        growLabelled(list, ++id);
        ASSERT_LE(pageCount(list), 2u);
    }
    EXPECT_EQ(list.pool.pages.created(), pages_made);
    EXPECT_EQ(rowId(*list.getBottomRight(Tag::screen)), id);
    EXPECT_EQ(rowId(list, Point::active(0, 0)), id - 23);
    EXPECT_TRUE(pageListIsValid(list));
    list.deinit();
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

// When recycling the oldest page would leave fewer rows than the active area needs, a new page
// is made past the byte limit.
TEST(PageListGrow, KeepsTheOldestPageWhileTheActiveAreaNeedsIt) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_215_rows, 300, /*max_bytes=*/1);
    list.limits.min_max_bytes = 0; // as small as a limit can be
    while (pageCount(list) < 2 || list.last->page().size.rows < 215) ASSERT_TRUE(list.grow().has_value());
    ASSERT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 215}));
    Node *oldest = list.first;
    auto grown = list.grow();
    ASSERT_TRUE(grown.has_value());
    EXPECT_EQ(list.first, oldest);
    EXPECT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 215, 1}));
    EXPECT_TRUE(pageListIsValid(list));
}

// Recycling a page that held all of the history parks a viewport pinned there on the new
// first row, which is then the active area's top: the viewport shows the active area.
TEST(PageListGrow, RecyclingAllOfTheHistoryLeavesNoPinnedViewport) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_215_rows, 216, /*max_bytes=*/1);
    list.limits.min_max_bytes = 0;
    while (list.last->page().size.rows < 215) ASSERT_TRUE(list.grow().has_value());
    ASSERT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 215}));
    list.scroll(Scroll::toPin(Pin{list.first, 5, 0}));
    ASSERT_EQ(list.viewport, Viewport::pin);
    ASSERT_FALSE(list.viewport_pin_row_offset.has_value());
    ASSERT_TRUE(list.grow().has_value());
    EXPECT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 1}));
    EXPECT_EQ(list.total_rows, list.rows);
    EXPECT_EQ(list.viewport, Viewport::active);
    EXPECT_TRUE(pageListIsValid(list));
}

// With an explicit row limit of 0 the effective limit is one page of history rows; pages go
// whole, and never the page holding the active area's top row.
TEST(PageListLimits, RowLimitKeepsOneStandardPageOfHistory) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_215_rows, 24, std::nullopt, /*max_rows=*/0);
    std::uint32_t id = labelRows(list);
    for (int i = 0; i < 215 * 4; ++i) {
        growLabelled(list, ++id);
        // A page goes as soon as the history passes the limit, and it can always go: no page
        // holds more active rows than the 24 the screen has.
        ASSERT_LE(list.total_rows - list.rows, 215u);
        ASSERT_TRUE(pageListIsValid(list));
    }
    // The history dropped whole pages: it starts at the top of a page's worth of rows.
    EXPECT_EQ(rowId(list, Point::screen(0, 0)) % 215, 1u);
    EXPECT_EQ(rowId(list, Point::active(0, 23)), id);
}

// Pages dropped at the row limit come back as the next pages: no new buffers, a byte count
// that matches the pages in the list, and every new page the same bytes as a freshly made one
// even when the dropped page held styles, links and text.
TEST(PageListLimits, PagesDroppedAtTheRowLimitComeBackBlank) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_215_rows, 24, std::nullopt, /*max_rows=*/215);
    std::uint32_t id = labelRows(list);
    std::size_t buffers = 0;
    int checked = 0;
    for (int i = 0; i < 215 * 8; ++i) {
        quorvel::page::Page &lp = list.last->page();
        if (lp.size.rows == lp.capacity.rows) {
            styleCell(lp, 3, 5, paletteStyle(40 + i));
            linkCell(lp, 7, 9, "https://example.test/dropped");
            textCell(lp, lp.capacity.rows - 1, lp.capacity.cols - 1, 'z');
            Node *before = list.last;
            auto grown = list.grow();
            ASSERT_TRUE(grown.has_value());
            ASSERT_NE(*grown, before);
            auto fresh = quorvel::page::Page::init(quorvel::lib::Allocator{}, (*grown)->page().capacity);
            ASSERT_TRUE(fresh.has_value());
            fresh->size.rows = 1;
            const auto &made = (*grown)->page();
            ASSERT_EQ(made.memory.size(), fresh->memory.size());
            EXPECT_EQ(0, std::memcmp(made.memory.data(), fresh->memory.data(), made.memory.size())) << "grow " << i;
            fresh->deinit(quorvel::lib::Allocator{});
            setRowId(*list.getBottomRight(Tag::screen), ++id);
            ++checked;
            if (checked == 3) buffers = list.pool.pages.created();
            if (checked > 3) {
                EXPECT_EQ(list.pool.pages.created(), buffers);
            }
        } else {
            growLabelled(list, ++id);
        }
        ASSERT_EQ(list.page_size, pageCount(list) * std_page_size);
        ASSERT_TRUE(pageListIsValid(list));
    }
    EXPECT_GT(checked, 5);
    EXPECT_EQ(rowId(list, Point::active(0, 23)), id);
    list.deinit();
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(PageListLimits, EnforceByBytesDropsPagesAndMarksTheirPins) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_215_rows, 24);
    std::uint32_t id = labelRows(list);
    while (pageCount(list) < 5) growLabelled(list, ++id);
    Pin *on_first = *list.trackPin(Pin{list.first, 10, 3});
    Pin *on_third = *list.trackPin(Pin{nthNode(list, 2), 10, 3});
    const std::uint32_t third_id = rowId(*on_third);
    list.scroll(Scroll::toRow(5));
    list.limits.max_bytes = 3 * 401'408;
    PageList::Limits::enforce(list, LimitKind::bytes);
    EXPECT_EQ(pageCount(list), 3u);
    EXPECT_EQ(list.page_size, 3 * 401'408u);
    EXPECT_EQ(*on_first, (Pin{list.first, 0, 0}));
    EXPECT_TRUE(on_first->garbage);
    EXPECT_FALSE(on_third->garbage);
    EXPECT_EQ(rowId(*on_third), third_id);
    // The viewport's row went with the first page.
    EXPECT_EQ(list.viewport, Viewport::top);
    EXPECT_EQ(list.viewport_pin->node, list.first);
    EXPECT_FALSE(list.viewport_pin->garbage);
    EXPECT_TRUE(pageListIsValid(list));
}

TEST(PageListLimits, EnforceNeverDropsActiveRows) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_215_rows, 300);
    list.limits.max_bytes = 0;
    list.limits.min_max_bytes = 0;
    PageList::Limits::enforce(list, LimitKind::bytes);
    EXPECT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 85}));
    for (int i = 0; i < 215; ++i) ASSERT_TRUE(list.grow().has_value());
    PageList::Limits::enforce(list, LimitKind::bytes);
    // The first page's 215 rows are history now; the second page holds the active top row.
    EXPECT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 85}));
    EXPECT_EQ(list.total_rows, 300u);
    EXPECT_TRUE(pageListIsValid(list));
}

TEST(PageListErasePage, PinsMoveToTheNeighbour) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_215_rows, 300);
    Pin *top = *list.trackPin(Pin{list.first, 5, 5});
    Pin *bottom = *list.trackPin(Pin{list.last, 5, 5});
    Node *second = list.last;
    list.erasePage(list.first);
    list.total_rows -= 215;
    EXPECT_EQ(*top, (Pin{second, 0, 0}));
    EXPECT_FALSE(top->garbage) << "erasePage leaves the garbage flag to its caller";
    EXPECT_EQ(list.page_size, 401'408u);
    (void)bottom;
}

} // namespace
} // namespace vesk::test
