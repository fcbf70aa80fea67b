/*
 * Pins down how a capacity becomes one block of page memory: row words first, then cells, then the
 * style, grapheme, string and hyperlink containers. The tests compare exact sizes and offsets,
 * look at a freshly made page, and fit row counts to other widths without outgrowing the standard
 * page. They also cover containers with no room at all and a capacity too large for 32-bit
 * offsets.
 */
#include <gtest/gtest.h>

#include "page_fixture.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

TEST(PageLayout, StandardCapacityFigures) {
    const auto l = Page::Layout::init(page::std_capacity);
    const auto &m = l.meta;
    EXPECT_EQ(l.rows_start, 0u);
    // A row word and a cell take 8 bytes each: 215 × 8 = 1,720 for the rows, 72 bytes of padding,
    // then 215 × 215 × 8 = 369,800 for the cells.
    EXPECT_EQ(l.rows_size, 1720u);
    EXPECT_EQ(l.cells_start, 1792u);
    EXPECT_EQ(l.cells_size, 369'800u);

    struct Region {
        const char *name;
        std::size_t start, size;
    };
    const Region regions[] = {
        {"style set", m.styles_start, m.styles_layout.total_size},
        {"grapheme allocator", m.grapheme_alloc_start, m.grapheme_alloc_layout.total_size},
        {"grapheme map", m.grapheme_map_start, m.grapheme_map_layout.total_size},
        {"string allocator", m.string_alloc_start, m.string_alloc_layout.total_size},
        {"hyperlink set", m.hyperlink_set_start, m.hyperlink_set_layout.total_size},
        {"hyperlink map", m.hyperlink_map_start, m.hyperlink_map_layout.total_size},
    };
    // For example, the grapheme allocator is 512 chunks of 16 bytes plus 8 bitmap words, 8,192 +
    // 64 = 8,256, and the string allocator is 64 chunks of 32 bytes plus one word, 2,048 + 8 =
    // 2,056.
    const std::size_t sizes[] = {4000, 8256, 10760, 2056, 152, 900};
    // Region starts count from the start of the metadata, not of the page, so the first one is
    // expected at 0.
    std::size_t end = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(regions[i].name);
        EXPECT_EQ(regions[i].size, sizes[i]);
        EXPECT_EQ(regions[i].start, end); // every region start here is already aligned
        end = regions[i].start + regions[i].size;
    }
    EXPECT_EQ(m.styles_layout.cap, 128u);
    // A set holds fewer items than table slots, at a load of 0.8125: 128 slots give 104 items, and
    // 4 give 3.25, cut to 3.
    EXPECT_EQ(m.styles_layout.item_count, 104u);
    EXPECT_EQ(m.grapheme_alloc_layout.bitmap_count * 64, 512u);
    EXPECT_EQ(m.grapheme_map_layout.capacity, 512u);
    EXPECT_EQ(m.string_alloc_layout.bitmap_count * 64, 64u);
    EXPECT_EQ(m.hyperlink_set_layout.cap, 4u);
    EXPECT_EQ(m.hyperlink_set_layout.item_count, 3u);
    EXPECT_EQ(m.hyperlink_map_layout.capacity, 128u);
    // The cells end at 371,592 and the six regions add 26,124. The sum is then rounded up to whole
    // 4,096-byte units, 98 of them.
    EXPECT_EQ(l.meta_start + m.total_size, 397'716u);
    EXPECT_EQ(l.total_size, 401'408u);
    EXPECT_EQ(page::std_size, 98u * 4096);
}

TEST(PageLayout, NewPageHasRowWordsAndEmptyContainers) {
    TestPage p;
    EXPECT_EQ(p->memory.size(), 401'408u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p->memory.data()) % 4096, 0u);
    EXPECT_EQ(p->size, (page::Size{215, 215}));
    EXPECT_FALSE(p->dirty);
    EXPECT_EQ(p->styles.nextId(), 1);
    EXPECT_EQ(p->hyperlink_set.nextId(), 1);
    // Comparing the whole word also shows that a new row has no flag set, since the flags share
    // the word with the cell offset.
    for (std::size_t y = 0; y < 215; ++y) ASSERT_EQ(p.row(y).raw, 1792 + y * 215 * 8);
    EXPECT_TRUE(checkPage(p.page));
}

TEST(PageLayout, AdjustKeepsThePageSize) {
    struct Case {
        std::optional<size::CellCountInt> cols;
        std::optional<size::CellCountInt> rows; // none: OutOfMemory
    };
    // At 80 columns a row costs 8 + 80 × 8 = 648 bytes. With the 26,124 bytes of metadata, 579
    // rows come to 401,316, under the limit of 401,408, and only alignment padding pushes them
    // over, so 578 is the answer. One row of 46,910 columns needs 401,412 and fails outright.
    const Case cases[] = {
        {std::nullopt, 215}, {215, 217}, {80, 578}, {132, 352}, {1, 23'454}, {46'000, 1}, {46'910, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cols.value_or(0));
        const auto adjusted = page::std_capacity.adjust(c.cols);
        if (!c.rows) {
            EXPECT_EQ(adjusted.error(), Error::OutOfMemory);
            continue;
        }
        ASSERT_TRUE(adjusted);
        EXPECT_EQ(adjusted->rows, *c.rows);
        EXPECT_EQ(adjusted->cols, c.cols.value_or(215));
        EXPECT_EQ(adjusted->styles, page::std_capacity.styles);
        EXPECT_EQ(adjusted->grapheme_bytes, page::std_capacity.grapheme_bytes);
        EXPECT_LE(Page::Layout::init(*adjusted).total_size, page::std_size);
        if (!c.cols) continue; // unchanged, not fitted
        // One row more must overflow, which proves that the count is the largest that fits and not
        // merely one that does.
        Capacity one_more = *adjusted;
        ++one_more.rows;
        EXPECT_GT(Page::Layout::init(one_more).total_size, page::std_size);
    }
}

TEST(PageLayout, TinyAndEmptyContainers) {
    Capacity cap = page::std_capacity;
    cap.styles = 0;
    // One byte short of the 48 that a link entry accounts for, so the set gets no slot.
    cap.hyperlink_bytes = 47;
    const auto m = Page::MetaLayout::init(cap);
    EXPECT_EQ(m.styles_layout.total_size, 0u);
    EXPECT_EQ(m.hyperlink_set_layout.cap, 0u);
    EXPECT_EQ(m.hyperlink_set_layout.total_size, 0u);
    EXPECT_EQ(m.hyperlink_map_layout.total_size, 4u);

    TestPage p(cap);
    style::Style bold;
    bold.set(style::Style::bold, true);
    EXPECT_EQ(p->styles.add(p->memory.data(), bold).error(), Error::OutOfMemory);
    // String memory is still there, so the URI is stored before the set refuses the entry. The
    // check below would report its chunks if addLink did not free them.
    EXPECT_EQ(addLink(p.page, "https://example.org", std::nullopt).error(), Error::OutOfMemory);
    EXPECT_EQ(p->setHyperlink(p.row(0), p.cell(0, 0), 1).error(), Error::OutOfMemory);
    EXPECT_TRUE(checkPage(p.page));

    cap.styles = 1; // one table slot, no item: no style fits
    const auto one = Page::MetaLayout::init(cap);
    EXPECT_EQ(one.styles_layout.cap, 1u);
    EXPECT_EQ(one.styles_layout.item_count, 0u);
}

TEST(PageLayout, RowsStepByTheCapacityColumns) {
    TestPage p;
    p->size.cols = 80;
    // Rows are spaced by the capacity's columns, so narrowing the used size moves no cell and only
    // shortens what getCells returns.
    EXPECT_EQ(p.row(1).cells() - p.row(0).cells(), 215u * 8);
    EXPECT_EQ(p->getCells(p.row(1)).size(), 80u);
}

TEST(PageLayout, CapacityBeyondThirtyTwoBitOffsetsIsRefusedWithoutAllocating) {
    FailingAllocator fa;
    Capacity huge = page::std_capacity;
    huge.grapheme_bytes = 0xFFFF'FFFF;
    EXPECT_EQ(Page::init(fa.allocator(), huge).error(), Error::OutOfSpace);
    // The size is refused before the allocator is asked, hence a different error from the one for
    // a failed allocation.
    EXPECT_EQ(fa.calls(), 0u);
}

} // namespace
} // namespace vesk::test
