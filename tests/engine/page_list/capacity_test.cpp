// Rebuilding a page with more room, and copying rows into a page whatever room they need.

#include <cstring>
#include <string>

#include "fixture.h"
#include "support/page_checker.h"

namespace vesk::test {
namespace {

using Field = PageList::IncreaseCapacity;
using quorvel::page::Capacity;
using quorvel::page::Cell;
using quorvel::page::Page;
using quorvel::page::Row;
using quorvel::style::Style;

// What a row shows, cell by cell, independent of ids: text, graphemes, style, link.
std::string describeRow(const Page &page, std::uint16_t y) {
    std::string out;
    // A plain 'a' reads as 97, with U+0301 attached as 97+769, and a style or link adds its
    // palette indexes or its URI. The style and link ids themselves stay out of the text because a
    // page may hand out other ids for the same content when its rows are copied.
    const Row &row = page.getRow(y);
    for (const Cell &c : page.getCells(row)) {
        out += std::to_string(c.codepoint());
        if (auto g = page.lookupGrapheme(c))
            for (std::uint32_t cp : *g) out += "+" + std::to_string(cp);
        if (c.hasStyling()) {
            const Style &s = page.styles.get(page.memory.data(), c.styleId());
            out += "/s" + std::to_string(s.fg_color.palette) + "." + std::to_string(s.bg_color.palette);
        }
        if (auto link = page.lookupHyperlink(c))
            out += "/l" + std::string(page.hyperlink_set.get(page.memory.data(), *link).uriIn(page.memory.data()));
        out += ' ';
    }
    return out;
}

// Walks the rows in use, not the capacity, so a page and its larger rebuild give equal vectors
// when their content is the same.
std::vector<std::string> describePage(const Page &page) {
    std::vector<std::string> rows;
    for (std::uint16_t y = 0; y < page.size.rows; ++y) rows.push_back(describeRow(page, y));
    return rows;
}

// With no usage given the growth rule stands alone: zero goes to a starting figure, anything else
// doubles, and a double that the field cannot hold becomes the field's maximum. For styles 32,767
// gives 65,534, while 32,768 would give 65,536, one more than 16 bits hold, and so ends at 65,535.
// From there no growth is left.
TEST(PageListGrownCapacity, FieldFigures) {
    Capacity base = quorvel::page::std_capacity;
    struct Case {
        const char *name;
        Field field;
        std::uint32_t from;
        std::optional<std::uint32_t> to; // none: OutOfSpace
    };
    const Case cases[] = {
        {"styles from 0", Field::styles, 0, 16},
        {"styles double", Field::styles, 128, 256},
        {"styles just below half", Field::styles, 32'767, 65'534},
        {"styles from half", Field::styles, 32'768, 65'535},
        {"styles from 40,000", Field::styles, 40'000, 65'535},
        {"styles at the ceiling", Field::styles, 65'535, std::nullopt},
        {"hyperlink bytes from 0", Field::hyperlink_bytes, 0, 192},
        {"hyperlink bytes double", Field::hyperlink_bytes, 192, 384},
        {"hyperlink bytes at the ceiling", Field::hyperlink_bytes, 65'535, std::nullopt},
        {"string bytes from 0", Field::string_bytes, 0, 2'048},
        {"string bytes double", Field::string_bytes, 2'048, 4'096},
        {"grapheme bytes from 0", Field::grapheme_bytes, 0, 1'024},
        {"grapheme bytes double", Field::grapheme_bytes, 8'192, 16'384},
        // Past half of 32 bits the field goes to its maximum, whose page would be 4 GiB or more.
        {"grapheme bytes near the ceiling", Field::grapheme_bytes, 2'147'483'648u, std::nullopt},
        {"string bytes near the ceiling", Field::string_bytes, 3'000'000'000u, std::nullopt},
    };
    for (const Case &k : cases) {
        Capacity cap = base;
        switch (k.field) {
        case Field::styles: cap.styles = static_cast<std::uint16_t>(k.from); break;
        case Field::hyperlink_bytes: cap.hyperlink_bytes = static_cast<std::uint16_t>(k.from); break;
        case Field::string_bytes: cap.string_bytes = k.from; break;
        case Field::grapheme_bytes: cap.grapheme_bytes = k.from; break;
        }
        // Nothing in use over zero rows leaves nothing to project from, so the result is the plain
        // growth of the field.
        auto grown = PageList::grownCapacity(cap, k.field, 0, 0);
        if (!k.to) {
            ASSERT_FALSE(grown.has_value()) << k.name;
            EXPECT_EQ(grown.error(), Error::OutOfSpace) << k.name;
            continue;
        }
        ASSERT_TRUE(grown.has_value()) << k.name;
        // Starting from the input makes the comparison below fail too when a field other than the
        // one asked for has changed.
        Capacity want = cap;
        switch (k.field) {
        case Field::styles: want.styles = static_cast<std::uint16_t>(*k.to); break;
        case Field::hyperlink_bytes: want.hyperlink_bytes = static_cast<std::uint16_t>(*k.to); break;
        case Field::string_bytes: want.string_bytes = *k.to; break;
        case Field::grapheme_bytes: want.grapheme_bytes = *k.to; break;
        }
        EXPECT_EQ(*grown, want) << k.name;
    }
}

// The usage is scaled from the rows in use to the 215 rows of the page, a quarter is added, and
// the result is held between twice and 32 times the present figure. For 4,800 grapheme bytes over
// 50 rows that is 20,640 plus 5,160, or 25,800. Ten styles over 200 rows project only 12, so the
// doubling to 256 wins; 5,000 styles in one row project over a million and stop at 4,096.
TEST(PageListGrownCapacity, ProjectionForAFullPage) {
    Capacity cap = quorvel::page::std_capacity;
    struct Case {
        const char *name;
        Field field;
        std::uint64_t used;
        std::uint16_t used_rows;
        std::uint32_t want;
    };
    const Case cases[] = {
        // 128 in use over 100 of 215 rows: 275, plus a quarter 343, below 32 x 128.
        {"styles projected", Field::styles, 128, 100, 343},
        {"styles projection below the doubling", Field::styles, 10, 200, 256},
        {"styles bounded by 32 times", Field::styles, 5'000, 1, 4'096},
        {"nothing in use: doubled", Field::grapheme_bytes, 0, 100, 16'384},
        {"grapheme projected", Field::grapheme_bytes, 4'800, 50, 25'800},
        {"grapheme bounded by 32 times", Field::grapheme_bytes, 8'000, 1, 262'144},
    };
    for (const Case &k : cases) {
        auto grown = PageList::grownCapacity(cap, k.field, k.used, k.used_rows);
        ASSERT_TRUE(grown.has_value()) << k.name;
        EXPECT_EQ(k.field == Field::styles ? grown->styles : grown->grapheme_bytes, k.want) << k.name;
    }
}

// A list of 80 columns whose first page holds styled, linked and grapheme text in 50 rows.
class Rebuild : public ::testing::Test {
protected:
    void SetUp() override {
        list = makeList(alloc, cols_80, 50);
        Page &p = list.first->page();
        for (std::uint16_t y = 0; y < 50; ++y) {
            // Text goes in first because textCell replaces the whole cell: done after styleCell it
            // would wipe the style id while the style set still counted the reference.
            for (std::uint16_t x = 0; x < 80; ++x) textCell(p, y, x, 'a' + (x + y) % 26);
            styleCell(p, y, 1, paletteStyle(y));
            // Columns 1 and 2 take the numbers 0 to 49 and 50 to 99, which makes 100 different
            // styles with one cell each, the usage that the projected figures below start from.
            styleCell(p, y, 2, paletteStyle(y + 50));
        }
        for (std::uint16_t y = 0; y < 10; ++y)
            for (std::uint16_t x = 10; x < 40; ++x) ASSERT_TRUE(p.appendGrapheme(p.getRow(y), p.getCells(p.getRow(y))[x], 0x301));
        linkCell(p, 3, 5, "https://example.org/three");
        linkCell(p, 4, 6, "https://example.org/four");
        p.dirty = true;
        ASSERT_TRUE(pageListIsValid(list));
        before = describePage(p);
    }
    FailingAllocator alloc;
    PageList list;
    std::vector<std::string> before;
};

TEST_F(Rebuild, EachFieldKeepsContentAndPins) {
    struct Case {
        std::optional<Field> field;
        std::uint16_t styles;
        std::uint32_t grapheme_bytes;
        std::uint16_t hyperlink_bytes;
        std::uint32_t string_bytes;
    };
    // 100 styles over 50 of 578 rows project 1,445; 300 grapheme chunks (4,800 bytes) project
    // 69,360.
    const Case cases[] = {
        {std::nullopt, 128, 8'192, 192, 2'048},
        {Field::styles, 1'445, 8'192, 192, 2'048},
        {Field::grapheme_bytes, 1'445, 69'360, 192, 2'048},
        {Field::hyperlink_bytes, 1'445, 69'360, 384, 2'048},
        {Field::string_bytes, 1'445, 69'360, 384, 4'096},
    };
    // One pin sits inside the page and one on the last cell in use, row 49 and column 79. They are
    // tracked once and must follow the page through all five rebuilds.
    Pin *pin = *list.trackPin(Pin{list.first, 42, 17});
    Pin *cursor = *list.trackPin(Pin{list.first, 49, 79});
    // The cases build on one another: each starts from the page the previous one left, so a figure
    // raised once stays raised in the later rows of the table.
    for (const Case &k : cases) {
        Node *old = list.first;
        // The list's counter is read before the call because the new node takes this value as its
        // serial.
        const std::uint64_t serial = list.page_serial;
        auto rebuilt = list.increaseCapacity(old, k.field);
        ASSERT_TRUE(rebuilt.has_value());
        Node *n = *rebuilt;
        // A new node is expected even when no field grows, so the old pointer must not be followed
        // after the call.
        EXPECT_NE(n, old);
        EXPECT_EQ(list.first, n);
        EXPECT_EQ(n->serial, serial);
        const Capacity &cap = n->page().capacity;
        EXPECT_EQ(cap.styles, k.styles);
        EXPECT_EQ(cap.grapheme_bytes, k.grapheme_bytes);
        EXPECT_EQ(cap.hyperlink_bytes, k.hyperlink_bytes);
        EXPECT_EQ(cap.string_bytes, k.string_bytes);
        EXPECT_EQ(cap.rows, 578);
        EXPECT_EQ(n->page().size.rows, 50);
        EXPECT_TRUE(n->page().dirty);
        EXPECT_EQ(describePage(n->page()), before);
        EXPECT_EQ(*pin, (Pin{n, 42, 17}));
        EXPECT_EQ(*cursor, (Pin{n, 49, 79}));
        EXPECT_FALSE(pin->garbage);
        // own_memory has to be set exactly when the page is larger than a standard one; the growth
        // adds up until it is, as the check after the loop requires.
        EXPECT_EQ(n->own_memory, n->page().memory.size() > std_page_size);
        EXPECT_TRUE(pageListIsValid(list));
    }
    EXPECT_TRUE(list.first->own_memory);
    list.deinit();
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST_F(Rebuild, StylesUpToTheSixteenBitCeiling) {
    Node *n = list.first;
    std::vector<std::uint16_t> seen;
    while (true) {
        // The first step projects 1,445 from the 100 styles in 50 rows. That projection stays the
        // same afterwards, so doubling takes over up to 46,240, whose double no longer fits in 16
        // bits and becomes 65,535. The eighth call fails.
        auto rebuilt = list.increaseCapacity(n, Field::styles);
        if (!rebuilt) {
            EXPECT_EQ(rebuilt.error(), Error::OutOfSpace);
            break;
        }
        n = *rebuilt;
        seen.push_back(n->page().capacity.styles);
        ASSERT_LT(seen.size(), 20u);
    }
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{1'445, 2'890, 5'780, 11'560, 23'120, 46'240, 65'535}));
    EXPECT_EQ(list.first, n) << "OutOfSpace leaves the page where it was";
    EXPECT_EQ(describePage(n->page()), before);
    EXPECT_TRUE(pageListIsValid(list));
}

// A row that needs more room than the destination page has: the page is rebuilt larger, as
// often as it takes, and the row lands whole.
TEST_F(Rebuild, CloneRowGrowsTheDestination) {
    Capacity roomy = quorvel::page::std_capacity;
    roomy.string_bytes = 8'192;
    auto src = Page::init({}, roomy);
    ASSERT_TRUE(src.has_value());
    Page &s = *src;
    s.size.cols = 80;
    s.size.rows = 1;
    // 80 new styles do not fit in the 103 ids of the destination, which uses 100; a long link
    // does not fit its string memory.
    for (std::uint16_t x = 0; x < 80; ++x) {
        textCell(s, 0, x, 'A' + x % 26);
        // Numbers from 1,000 up set the background index to 3 or 4, while the destination's styles
        // all have 0 there, so none of the 80 can share an id that already exists.
        styleCell(s, 0, x, paletteStyle(1000u + x));
    }
    linkCell(s, 0, 9, std::string(3000, 'u'));
    const std::string want = describeRow(s, 0);

    Node *old = list.first;
    Pin *pin = *list.trackPin(Pin{old, 20, 3});
    auto result = list.cloneRowGrowCapacity(old, 20, s, s.getRow(0));
    ASSERT_TRUE(result.has_value());
    Node *n = *result;
    EXPECT_NE(n, old);
    EXPECT_EQ(list.first, n);
    EXPECT_EQ(describeRow(n->page(), 20), want);
    EXPECT_GT(n->page().capacity.styles, 128);
    EXPECT_GT(n->page().capacity.string_bytes, 2'048u);
    EXPECT_EQ(*pin, (Pin{n, 20, 3}));
    for (std::uint16_t y = 0; y < 50; ++y) {
        if (y == 20) continue;
        EXPECT_EQ(describeRow(n->page(), y), before[y]) << "row " << y;
    }
    EXPECT_TRUE(pageListIsValid(list));
    s.deinit({});
}

TEST_F(Rebuild, CloneRowIntoARoomyPageKeepsTheNode) {
    Node *old = list.first;
    const std::uint64_t serial = old->serial;
    // Copy a row of the list's own page into another list's page.
    FailingAllocator other_alloc;
    PageList other = makeList(other_alloc, cols_80, 24);
    // Row 7 brings two styles and 30 graphemes but no link, which an almost empty standard page
    // takes without a rebuild.
    auto result = other.cloneRowGrowCapacity(other.first, 0, old->page(), old->page().getRow(7));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, other.first);
    EXPECT_EQ(describeRow(other.first->page(), 0), before[7]);
    EXPECT_EQ(old->serial, serial);
    EXPECT_TRUE(pageListIsValid(other));
}

// The copy's failure comes back when the page cannot be rebuilt: the row is not reported copied.
TEST_F(Rebuild, CloneRowReportsARebuildThatFails) {
    auto src = Page::init({}, quorvel::page::std_capacity);
    ASSERT_TRUE(src.has_value());
    Page &s = *src;
    s.size.cols = 80;
    s.size.rows = 1;
    for (std::uint16_t x = 0; x < 80; ++x) styleCell(s, 0, x, paletteStyle(2000u + x));
    // Set only now, when the fixture's list and the source page are already built, so that the
    // first allocation to fail is one the rebuild asks for.
    alloc.failAt(0, /*sticky=*/true);
    Node *old = list.first;
    auto result = list.cloneRowGrowCapacity(old, 20, s, s.getRow(0));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::OutOfMemory);
    EXPECT_EQ(list.first, old);
    EXPECT_TRUE(pageListIsValid(list));
    alloc.failAt(FailingAllocator::never);
    s.deinit({});
}

} // namespace
} // namespace vesk::test
