// Erasing the history: whole pages dropped, the page shared with the active area compacted.

#include "fixture.h"

namespace vesk::test {
namespace {

TEST(PageListEraseHistory, WithoutHistoryOnlyTheViewportIsChecked) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_80, 24);
    const std::uint64_t serial = list.first->serial;
    // The garbage flag and the top viewport are set by hand; the call has to put both right even
    // when there is no row to erase.
    list.viewport_pin->garbage = true;
    list.viewport = Viewport::top;
    list.eraseHistory();
    EXPECT_EQ(list.total_rows, 24u);
    EXPECT_EQ(list.first->serial, serial);
    EXPECT_FALSE(list.viewport_pin->garbage);
    EXPECT_EQ(list.viewport, Viewport::active) << "a top viewport without history is the active area";
}

// Three pages of 215, 215 and 124 rows; the 24-row active area starts at row 100 of the third.
class ErasePages : public ::testing::Test {
protected:
    void SetUp() override {
        list = makeList(alloc, cols_215_rows, 24);
        labelRows(list);
        // Ids run from 1 at the top, so a row's id is its screen row plus one. 554 rows less 24
        // active ones put the active area at screen row 530, which is row 100 of the third page
        // after two pages of 215.
        for (std::uint32_t id = 25; id <= 554; ++id) growLabelled(list, id);
        ASSERT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 215, 124}));
        third = list.last;
        ASSERT_EQ(list.getTopLeft(Tag::active), (Pin{third, 100, 0}));
    }
    FailingAllocator alloc;
    PageList list;
    Node *third = nullptr;
};

TEST_F(ErasePages, KeepsExactlyTheActiveArea) {
    Pin *on_first = *list.trackPin(Pin{list.first, 3, 3});
    Pin *on_erased_row = *list.trackPin(Pin{third, 60, 9});
    Pin *active_row = *list.trackPin(Pin{third, 110, 9});
    Pin *cursor = *list.trackPin(Pin{third, 123, 4});
    // A selection wholly in history.
    Pin *sel_start = *list.trackPin(Pin{list.first, 10, 0});
    Pin *sel_end = *list.trackPin(Pin{list.first->next, 10, 5});
    // Screen row 300 lies in the second page, so the viewport is on a page about to be dropped.
    list.scroll(Scroll::toRow(300));
    const std::uint64_t old_serial = third->serial;
    // Cleared so that a flag found set afterwards can only come from the call.
    for (std::uint16_t y = 0; y < 124; ++y) third->page().getRow(y).setDirty(false);

    list.eraseHistory();

    EXPECT_EQ(pageRows(list), std::vector<std::uint16_t>{24});
    EXPECT_EQ(list.first, third);
    EXPECT_EQ(list.total_rows, list.rows);
    EXPECT_EQ(list.page_size, 401'408u);
    EXPECT_EQ(rowId(list, Point::screen(0, 0)), 531u) << "row 0 is the former row 100";
    EXPECT_EQ(rowId(list, Point::active(0, 23)), 554u);
    // The node stays but its rows move up by 100, and the new serial tells that apart from an
    // untouched page.
    EXPECT_NE(third->serial, old_serial);
    for (std::uint16_t y = 0; y < 24; ++y) EXPECT_TRUE(third->page().getRow(y).dirty()) << "row " << y;

    for (Pin *p : {on_first, on_erased_row, sel_start, sel_end}) {
        EXPECT_EQ(*p, (Pin{third, 0, 0}));
        EXPECT_TRUE(p->garbage);
    }
    // Kept rows lose 100 from their y and keep their column, so 110 becomes 10.
    EXPECT_EQ(*active_row, (Pin{third, 10, 9}));
    EXPECT_FALSE(active_row->garbage);
    EXPECT_EQ(*cursor, (Pin{third, 23, 4}));
    EXPECT_EQ(list.viewport, Viewport::active);
    EXPECT_FALSE(list.viewport_pin->garbage);
    EXPECT_TRUE(pageListIsValid(list));

    // The freed room is blank and the list grows on from there.
    for (std::uint32_t id = 555; id < 700; ++id) growLabelled(list, id);
    EXPECT_EQ(rowId(list, Point::active(0, 23)), 699u);
    EXPECT_TRUE(pageListIsValid(list));
}

// Erased rows of the compacted page give back what their cells held; kept rows keep theirs.
TEST_F(ErasePages, ErasedRowsReleaseStylesGraphemesAndLinks) {
    // The reference stays good across the call because the node of the third page is kept.
    quorvel::page::Page &p = third->page();
    styleCell(p, 50, 3, paletteStyle(1)); // erased
    styleCell(p, 110, 3, paletteStyle(2)); // kept
    linkCell(p, 60, 4, "https://example.org/erased");
    for (std::uint16_t y : {70, 120}) {
        auto &row = p.getRow(y);
        ASSERT_TRUE(p.appendGrapheme(row, p.getCells(row)[5], 0x301).has_value());
    }
    ASSERT_TRUE(pageListIsValid(list));
    // Counted with both graphemes in place; the one in row 70 goes and the one in row 120 stays,
    // one chunk less.
    const std::size_t chunks = p.grapheme_alloc.usedChunks(p.memory.data());

    list.eraseHistory();

    EXPECT_EQ(p.styles.count(), 1u);
    EXPECT_EQ(p.grapheme_alloc.usedChunks(p.memory.data()), chunks - 1);
    EXPECT_EQ(p.hyperlink_map.map(p.memory.data()).count(), 0u);
    EXPECT_TRUE(p.getCells(p.getRow(10))[3].hasStyling());
    EXPECT_TRUE(p.getCells(p.getRow(20))[5].hasGrapheme());
    EXPECT_TRUE(pageListIsValid(list)) << "reference counts match the cells left";
}

TEST_F(ErasePages, HistoryEndingOnAPageBoundaryDropsWholePagesOnly) {
    while (list.getTopLeft(Tag::active).y != 0) ASSERT_TRUE(list.grow().has_value());
    // 115 growths take the active area from screen row 530 to 645, the first row after three pages
    // of 215, so there is nothing to compact.
    Node *active_page = list.getTopLeft(Tag::active).node;
    const std::uint64_t serial = active_page->serial;
    // Column 1 lets the check below show that the pin's column is reset too.
    Pin *pin = *list.trackPin(Pin{list.first, 0, 1});
    list.eraseHistory();
    EXPECT_EQ(list.first, active_page);
    EXPECT_EQ(active_page->serial, serial) << "nothing in the active page moved";
    EXPECT_EQ(list.total_rows, list.rows);
    EXPECT_EQ(*pin, (Pin{active_page, 0, 0}));
    EXPECT_TRUE(pin->garbage);
    EXPECT_TRUE(pageListIsValid(list));
}

} // namespace
} // namespace vesk::test
