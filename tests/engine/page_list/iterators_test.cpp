// Page, row, cell and prompt iterators.

#include <string>

#include "fixture.h"

namespace vesk::test {
namespace {

using Chunk = PageList::PageIterator::Chunk;

// Screen rows of a pin, for readable expectations.
std::uint32_t screenRow(const PageList &list, Pin p) { return list.pointFromPin(Tag::screen, p)->coord.y; }

struct ChunkRows {
    std::uint32_t first, end; // screen rows, end exclusive
    friend bool operator==(const ChunkRows &, const ChunkRows &) = default;
};

// The iterator is taken by value, so the caller's copy does not move. Adding the screen row of the
// page's first row turns page rows into screen rows: rows 46 to 70 of the third page, which starts
// at 430, become 476 to 500.
std::vector<ChunkRows> drain(const PageList &list, PageList::PageIterator it) {
    std::vector<ChunkRows> out;
    while (auto c = it.next()) {
        const std::uint32_t base = screenRow(list, Pin{c->node, 0, 0});
        out.push_back({base + c->start, base + c->end});
    }
    return out;
}

// 217 columns: pages of 215 rows. 500 rows in all, 24 of them active.
class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        list = makeList(alloc, cols_215_rows, 24);
        // 476 growths on top of 24 rows make 500; two pages of 215 leave 70 for the third, and the
        // active area begins at screen row 476.
        for (int i = 24; i < 500; ++i) ASSERT_TRUE(list.grow().has_value());
        ASSERT_EQ(pageRows(list), (std::vector<std::uint16_t>{215, 215, 70}));
    }
    FailingAllocator alloc;
    PageList list;
};

TEST_F(Pages, PageIteratorChunks) {
    using D = Direction;
    struct Case {
        const char *name;
        D dir;
        Point start;
        // Inclusive, with its column ignored; without it the range runs to the end of the area
        // that the start point names, which for the history is row 475.
        std::optional<Point> end;
        std::vector<ChunkRows> want;
    };
    // The start is the upper bound and the end the lower one in both directions. Going up only
    // reverses the order of the chunks; inside a chunk start stays below end. The limit at row 300
    // therefore gives 301 as the exclusive end either way.
    const std::vector<Case> cases = {
        {"whole screen down", D::right_down, Point::screen(0, 0), std::nullopt, {{0, 215}, {215, 430}, {430, 500}}},
        {"whole screen up", D::left_up, Point::screen(0, 0), std::nullopt, {{430, 500}, {215, 430}, {0, 215}}},
        {"history down", D::right_down, Point::history(0, 0), std::nullopt, {{0, 215}, {215, 430}, {430, 476}}},
        {"active", D::right_down, Point::active(0, 0), std::nullopt, {{476, 500}}},
        {"limit mid-page down", D::right_down, Point::screen(0, 10), Point::screen(3, 300), {{10, 215}, {215, 301}}},
        {"limit mid-page up", D::left_up, Point::screen(0, 10), Point::screen(3, 300), {{215, 301}, {10, 215}}},
        {"one row", D::right_down, Point::screen(0, 220), Point::screen(0, 220), {{220, 221}}},
        {"one row up", D::left_up, Point::screen(0, 220), Point::screen(0, 220), {{220, 221}}},
        {"end on a page's first row", D::right_down, Point::screen(0, 200), Point::screen(0, 215), {{200, 215}, {215, 216}}},
    };
    for (const Case &k : cases) EXPECT_EQ(drain(list, list.pageIterator(k.dir, k.start, k.end)), k.want) << k.name;
}

TEST_F(Pages, PageIteratorCountLimit) {
    using LimitTag = PageList::PageIterator::Limit::Tag;
    struct Case {
        Direction dir;
        std::uint32_t from;
        std::uint64_t count;
        std::vector<ChunkRows> want;
    };
    // The count is in rows, the starting row included, and is spent across pages. Going up 10 rows
    // from 220 takes the six rows 215 to 220 of the second page and then four more, 211 to 214, of
    // the first. A count larger than what is left ends at the edge of the list.
    const Case cases[] = {
        {Direction::right_down, 200, 20, {{200, 215}, {215, 220}}},
        {Direction::right_down, 490, 50, {{490, 500}}}, // runs out of rows first
        {Direction::left_up, 220, 10, {{215, 221}, {211, 215}}},
        {Direction::left_up, 5, 50, {{0, 6}}},
    };
    for (const Case &k : cases) {
        PageList::PageIterator it;
        it.direction = k.dir;
        it.row = list.pin(Point::screen(0, k.from));
        it.limit.tag = LimitTag::count;
        it.limit.count = k.count;
        EXPECT_EQ(drain(list, it), k.want) << k.from << " " << k.count;
    }
}

TEST(PageListIterators, HistoryOfAListWithoutHistoryIsEmpty) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_80, 24);
    EXPECT_FALSE(list.pageIterator(Direction::right_down, Point::history(0, 0)).next().has_value());
    EXPECT_FALSE(list.rowIterator(Direction::left_up, Point::history(0, 0)).next().has_value());
    EXPECT_FALSE(list.cellIterator(Direction::right_down, Point::history(0, 0)).next().has_value());
}

TEST_F(Pages, RowIteratorVisitsEveryRowOnceInOrder) {
    for (Direction dir : {Direction::right_down, Direction::left_up}) {
        auto it = list.rowIterator(dir, Point::screen(0, 0));
        std::vector<std::uint32_t> seen;
        while (auto p = it.next()) {
            EXPECT_EQ(p->x, 0);
            seen.push_back(screenRow(list, *p));
        }
        ASSERT_EQ(seen.size(), 500u);
        for (std::uint32_t i = 0; i < 500; ++i)
            ASSERT_EQ(seen[i], dir == Direction::right_down ? i : 499 - i) << "at " << i;
    }
    // Bounded both ways inside one page and across a page start.
    for (auto [from, to] : {std::pair{3u, 7u}, std::pair{210u, 220u}}) {
        // Both get the upper row first and the lower row second; the direction decides which end
        // the walk begins at. Rows 210 to 220 cross from the first page, which ends at 214, into
        // the second.
        auto down = list.rowIterator(Direction::right_down, Point::screen(0, from), Point::screen(0, to));
        auto up = list.rowIterator(Direction::left_up, Point::screen(0, from), Point::screen(0, to));
        for (std::uint32_t y = from; y <= to; ++y) {
            EXPECT_EQ(screenRow(list, *down.next()), y);
            // Mirrors y within the range: between 3 and 7, a y of 3 expects row 7 and a y of 7
            // expects row 3.
            EXPECT_EQ(screenRow(list, *up.next()), from + to - y);
        }
        EXPECT_FALSE(down.next().has_value());
        EXPECT_FALSE(up.next().has_value());
    }
}

TEST(PageListIterators, CellIteratorHonoursOnlyTheFirstRowsColumn) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, 10, 3);
    auto cells = [&](Direction dir, Point start, std::optional<Point> end) {
        std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
        auto it = list.cellIterator(dir, start, end);
        while (auto p = it.next()) out.push_back({screenRow(list, *p), p->x});
        return out;
    };
    // The start's column counts but the end's does not: five cells from column 5 on in row 0, then
    // all ten of row 1 although the end names column 2.
    auto down = cells(Direction::right_down, Point::screen(5, 0), Point::screen(2, 1));
    ASSERT_EQ(down.size(), 15u) << "columns 5 to 9 of row 0, then all of row 1";
    EXPECT_EQ(down.front(), (std::pair<std::uint32_t, std::uint16_t>{0, 5}));
    EXPECT_EQ(down[5], (std::pair<std::uint32_t, std::uint16_t>{1, 0}));
    EXPECT_EQ(down.back(), (std::pair<std::uint32_t, std::uint16_t>{1, 9}));

    // Upwards the walk begins at the end point, so now column 2 of row 1 counts, for three cells,
    // and column 5 of the upper point is ignored, for ten more.
    auto up = cells(Direction::left_up, Point::screen(5, 0), Point::screen(2, 1));
    ASSERT_EQ(up.size(), 13u) << "columns 2 to 0 of row 1, then all of row 0";
    EXPECT_EQ(up.front(), (std::pair<std::uint32_t, std::uint16_t>{1, 2}));
    EXPECT_EQ(up[3], (std::pair<std::uint32_t, std::uint16_t>{0, 9}));
    EXPECT_EQ(up.back(), (std::pair<std::uint32_t, std::uint16_t>{0, 0}));

    EXPECT_EQ(cells(Direction::right_down, Point::screen(0, 0), std::nullopt).size(), 30u);
}

// Rows marked by a string: '0' none, '1' prompt, '2' continuation. The iterator starts at
// `start` (a screen row) with an optional limit row; the expected screen rows it yields.
struct PromptCase {
    const char *marks;
    Direction dir;
    std::uint32_t start;
    std::optional<std::uint32_t> limit;
    std::vector<std::uint32_t> want;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the case in a failure
// message.
void PrintTo(const PromptCase &c, std::ostream *os) {
    *os << c.marks << (c.dir == Direction::right_down ? " down from " : " up from ") << c.start;
    if (c.limit) *os << " limit " << *c.limit;
}

class PromptIteration : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptIteration, Yields) {
    const PromptCase &k = GetParam();
    const std::string marks = k.marks;
    FailingAllocator alloc;
    // One row for each mark and none beyond, so an index into the string is also the screen row.
    PageList list = makeList(alloc, 10, static_cast<std::uint16_t>(marks.size()));
    for (std::uint32_t y = 0; y < marks.size(); ++y) setPrompt(*list.pin(Point::screen(0, y)), marks[y] - '0');
    std::optional<Pin> limit;
    if (k.limit) limit = list.pin(Point::screen(0, *k.limit));
    // The start column does not matter to the limit.
    auto it = PageList::promptIterator(*list.pin(Point::screen(4, k.start)), limit, k.dir);
    std::vector<std::uint32_t> got;
    while (auto p = it.next()) {
        EXPECT_EQ(p->x, 0);
        got.push_back(screenRow(list, *p));
        // Stops an iterator that would go on forever: it cannot yield more prompts than there are
        // rows.
        ASSERT_LE(got.size(), marks.size());
    }
    EXPECT_EQ(got, k.want);
}

constexpr auto down = Direction::right_down;
constexpr auto up = Direction::left_up;

// A prompt is reported once, at its prompt row, and its continuation rows are passed over, so
// 12201 gives 0 and 4 whichever way. In a run without a prompt row the top row stands in for it,
// as row 1 of 022. When the walk up reaches the top of the list or the limit before it finds where
// the run begins, the row where it entered the run is given instead: row 1 for 22, row 3 for 1222
// with limit 2.
INSTANTIATE_TEST_SUITE_P(Marks, PromptIteration,
                         ::testing::Values(
                             // A prompt with its continuation, an empty row, another prompt.
                             PromptCase{"12201", down, 0, std::nullopt, {0, 4}},
                             PromptCase{"12201", up, 4, std::nullopt, {4, 0}},
                             // A prompt directly below another one begins a new one.
                             PromptCase{"1221", down, 0, std::nullopt, {0, 3}},
                             PromptCase{"1221", up, 3, std::nullopt, {3, 0}},
                             // Continuation rows with no prompt row above them.
                             PromptCase{"022", up, 2, std::nullopt, {1}},
                             PromptCase{"022", down, 0, std::nullopt, {1}},
                             PromptCase{"22", up, 1, std::nullopt, {1}},
                             // Up from a continuation row finds its prompt row.
                             PromptCase{"0122", up, 3, std::nullopt, {1}},
                             PromptCase{"0000", down, 0, std::nullopt, {}},
                             PromptCase{"0000", up, 3, std::nullopt, {}},
                             // Limits: inclusive, on rows.
                             PromptCase{"1000", down, 0, 0, {0}},
                             PromptCase{"1000", up, 0, 0, {0}},
                             PromptCase{"0001", down, 0, 2, {}},
                             PromptCase{"1001", up, 3, 1, {3}},
                             PromptCase{"1222", up, 3, 2, {3}},
                             PromptCase{"12201", down, 0, 2, {0}},
                             PromptCase{"10101", down, 1, 4, {2, 4}}));

TEST_F(Pages, PromptIteratorCrossesPages) {
    // The prompt is split over the page border: its first row ends the first page and its two
    // continuation rows open the second.
    const Pin last_of_first{list.first, 214, 0};
    setPrompt(last_of_first, 1);
    setPrompt(Pin{list.first->next, 0, 0}, 2);
    setPrompt(Pin{list.first->next, 1, 0}, 2);
    auto it_down = PageList::promptIterator(Pin{list.first, 0, 0}, std::nullopt, Direction::right_down);
    EXPECT_EQ(it_down.next(), last_of_first);
    // The continuation rows on the second page must not count as a prompt of their own.
    EXPECT_EQ(it_down.next(), std::nullopt);
    auto it_up = PageList::promptIterator(*list.getBottomRight(Tag::screen), std::nullopt, Direction::left_up);
    EXPECT_EQ(it_up.next(), last_of_first);
    EXPECT_EQ(it_up.next(), std::nullopt);
    // Begins inside the continuation, at column 7; the result has column 0 again.
    auto from_continuation = PageList::promptIterator(Pin{list.first->next, 1, 7}, std::nullopt, Direction::left_up);
    EXPECT_EQ(from_continuation.next(), last_of_first);
}

} // namespace
} // namespace vesk::test
