// Scrolling the viewport through the history and scrolling the screen into history.

#include "fixture.h"

namespace vesk::test {
namespace {

// Builds a page list, grows history above a 24-row active area, sends scroll requests and checks
// which of three modes the viewport ends in: active, top or pin. Tests compare both the mode and
// the screen row of the viewport's first line, which this helper gets by turning the viewport's
// top-left pin into a screen point. The offset cached beside a pin is checked separately, because
// some requests know it and others leave it unset. Later tests scroll by prompt marks and push the
// screen's content into history with scrollClear.
std::uint32_t viewportTop(const PageList &list) {
    return list.pointFromPin(Tag::screen, list.getTopLeft(Tag::viewport))->coord.y;
}

struct ScrollCase {
    const char *name;
    std::uint32_t history;       // rows above a 24-row active area, 80 columns
    std::vector<Scroll> before;  // requests that set the starting state
    Scroll request;
    // Mode after the request. The row alone is not enough: row 0 can be Viewport::top or a pin
    // that happens to sit on row 0.
    Viewport want;
    std::uint32_t want_top;      // screen row of the viewport's first row
    // An empty value is itself an expectation for pinned cases: the list must then hold no offset.
    // For top and active it is not compared.
    std::optional<std::uint64_t> want_offset; // checked while pinned
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is shown by its
// name.
void PrintTo(const ScrollCase &c, std::ostream *os) { *os << c.name; }

class ScrollRequests : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScrollRequests, MoveTheViewport) {
    const ScrollCase &k = GetParam();
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_80, 24);
    // Growing comes before any scrolling, so the history count is fixed and the active area starts
    // at screen row k.history.
    for (std::uint32_t i = 0; i < k.history; ++i) ASSERT_TRUE(list.grow().has_value());
    for (const Scroll &s : k.before) list.scroll(s);
    list.scroll(k.request);
    EXPECT_EQ(list.viewport, k.want);
    EXPECT_EQ(viewportTop(list), k.want_top);
    if (k.want == Viewport::pin) {
        EXPECT_EQ(list.viewport_pin_row_offset, k.want_offset);
    }
    EXPECT_TRUE(pageListIsValid(list));
}

const Scroll to_active = Scroll::toActive();
const Scroll to_top = Scroll::toTop();
Scroll row(std::uint64_t v) { return Scroll::toRow(v); }
Scroll delta(std::int64_t d) { return Scroll::deltaRow(d); }

// With 100 history rows the active area starts at row 100, so 90 + 10 and row(100) both give
// active. An offset is known after a row request and follows later deltas, 40 - 10 = 30; a delta
// from active or top pins without one, 100 - 5 = 95. From a pin at 10, -11 passes the first row
// and gives top, while -10 lands on row 0 and stays pinned with offset 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ScrollRequests,
    ::testing::Values(
        ScrollCase{"row pins with a known offset", 100, {}, row(40), Viewport::pin, 40, 40},
        ScrollCase{"delta after row keeps the offset", 100, {row(40)}, delta(-10), Viewport::pin, 30, 30},
        ScrollCase{"delta past the history is active", 100, {row(40), delta(-10)}, delta(200), Viewport::active, 100,
                   std::nullopt},
        ScrollCase{"row from pinned is relative", 100, {row(40)}, row(70), Viewport::pin, 70, 70},
        ScrollCase{"row 0 is top", 100, {}, row(0), Viewport::top, 0, std::nullopt},
        ScrollCase{"row at the history's end is active", 100, {row(40)}, row(100), Viewport::active, 100, std::nullopt},
        ScrollCase{"row near the end walks from the end", 100, {}, row(99), Viewport::pin, 99, 99},
        ScrollCase{"up past the first row is top", 3, {}, delta(-5), Viewport::top, 0, std::nullopt},
        ScrollCase{"up from active pins", 100, {}, delta(-5), Viewport::pin, 95, std::nullopt},
        ScrollCase{"down from active does nothing", 100, {}, delta(5), Viewport::active, 100, std::nullopt},
        ScrollCase{"down from top without history", 0, {to_top}, delta(1), Viewport::active, 0, std::nullopt},
        ScrollCase{"down from top pins", 100, {to_top}, delta(7), Viewport::pin, 7, std::nullopt},
        ScrollCase{"up from top does nothing", 100, {to_top}, delta(-7), Viewport::top, 0, std::nullopt},
        ScrollCase{"up from pinned past the top", 100, {row(10)}, delta(-11), Viewport::top, 0, std::nullopt},
        ScrollCase{"up from pinned to row 0 stays pinned", 100, {row(10)}, delta(-10), Viewport::pin, 0, 0},
        ScrollCase{"down from pinned into the active area", 100, {row(90)}, delta(10), Viewport::active, 100,
                   std::nullopt},
        ScrollCase{"top and active", 100, {row(50), to_top}, to_active, Viewport::active, 100, std::nullopt}));

TEST(PageListScroll, PinRequests) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_80, 24);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(list.grow().has_value());
    // A pin at the first screen cell becomes top and one inside the active area becomes active;
    // only a pin between them stays a pin.
    list.scroll(Scroll::toPin(*list.pin(Point::screen(0, 0))));
    EXPECT_EQ(list.viewport, Viewport::top);
    list.scroll(Scroll::toPin(*list.pin(Point::screen(3, 60))));
    EXPECT_EQ(list.viewport, Viewport::pin);
    EXPECT_EQ(viewportTop(list), 60u);
    // Unlike a row request, a pin request names no row number, so the offset stays unset.
    EXPECT_FALSE(list.viewport_pin_row_offset.has_value());
    list.scroll(Scroll::toPin(*list.pin(Point::active(0, 5))));
    EXPECT_EQ(list.viewport, Viewport::active);
}

TEST(PageListScroll, NoHistoryMeansAlwaysActive) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_80, 24, /*max_bytes=*/0);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(list.grow().has_value());
    // The list of requests is built once before the loop, so its pin is taken while the viewport
    // is still active.
    for (Scroll s : {Scroll::toTop(), Scroll::toRow(5), Scroll::deltaRow(-3), Scroll::deltaPrompt(-1),
                     Scroll::toPin(*list.pin(Point::screen(0, 1)))}) {
        list.scroll(s);
        EXPECT_EQ(list.viewport, Viewport::active);
    }
}

// Members are destroyed in reverse order, so the list goes before the allocator it was made with;
// keep alloc declared first.
class PromptScroll : public ::testing::Test {
protected:
    void SetUp() override {
        list = makeList(alloc, cols_80, 24);
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(list.grow().has_value());
    }
    // The tests use mark 1 for a prompt's first row and 2 for rows that continue it; only rows
    // marked 1 are landed on.
    void mark(std::uint32_t screen_row, std::uint8_t m) { setPrompt(*list.pin(Point::screen(0, screen_row)), m); }
    FailingAllocator alloc;
    PageList list;
};

TEST_F(PromptScroll, UpToTheOnePromptInHistory) {
    mark(40, 1);
    list.scroll(Scroll::deltaPrompt(-1));
    EXPECT_EQ(list.viewport, Viewport::pin);
    EXPECT_EQ(viewportTop(list), 40u);
    EXPECT_FALSE(list.viewport_pin_row_offset.has_value());
    list.scroll(Scroll::deltaPrompt(-1));
    EXPECT_EQ(viewportTop(list), 40u) << "no prompt further up: nothing changes";
}

TEST_F(PromptScroll, DownSkipsTheCurrentPromptsContinuation) {
    mark(10, 1);
    mark(11, 2);
    mark(12, 2);
    mark(30, 1);
    mark(31, 2);
    list.scroll(Scroll::toRow(10));
    // From row 10 the rows 11 and 12 continue the same prompt, so one step down must reach 30 and
    // not 11.
    list.scroll(Scroll::deltaPrompt(1));
    EXPECT_EQ(list.viewport, Viewport::pin);
    EXPECT_EQ(viewportTop(list), 30u);
    list.scroll(Scroll::deltaPrompt(1));
    EXPECT_EQ(viewportTop(list), 30u) << "no further prompt: nothing changes";
    list.scroll(Scroll::deltaPrompt(-1));
    EXPECT_EQ(viewportTop(list), 10u);
}

TEST_F(PromptScroll, SeveralPromptsAtOnceAndIntoTheActiveArea) {
    for (std::uint32_t y : {5u, 20u, 35u, 110u}) mark(y, 1);
    // The active viewport starts at row 100, so the search upward meets 35, then 20; the prompt at
    // 110 is below the start.
    list.scroll(Scroll::deltaPrompt(-2));
    EXPECT_EQ(viewportTop(list), 20u) << "prompts below the viewport's top do not count";
    list.scroll(Scroll::deltaPrompt(-5));
    EXPECT_EQ(viewportTop(list), 5u) << "as far as there are prompts";
    // From row 5 the steps down are 20, 35 and 110. Row 110 is past 100, so the viewport becomes
    // active instead of pinned.
    list.scroll(Scroll::deltaPrompt(3));
    EXPECT_EQ(list.viewport, Viewport::active) << "the third prompt down lies in the active area";
}

TEST(PageListScrollClear, MovesTheScreensContentIntoHistory) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, cols_80, 24);
    // Stores the cell straight into the page's memory; page must stay a reference, or the write
    // would go to a copy.
    auto write = [&](std::uint32_t active_row, std::uint16_t x, quorvel::page::Cell c) {
        const Pin p = *list.pin(Point::active(x, active_row));
        auto &page = p.node->page();
        page.getCells(page.getRow(p.y))[x] = c;
    };

    ASSERT_TRUE(list.scrollClear().has_value());
    EXPECT_EQ(list.total_rows, 24u) << "a blank screen stays as it is";

    write(9, 5, quorvel::page::Cell::withCodepoint('x'));
    ASSERT_TRUE(list.scrollClear().has_value());
    // The last row with content is active row 9, so rows 0 to 9 move up and ten new rows are
    // added: 24 + 10 = 34.
    EXPECT_EQ(list.total_rows, 34u);
    // There was no history before, so active row 9 is now history row 9 and the column is
    // unchanged.
    const Pin moved = *list.pin(Point::history(5, 9));
    EXPECT_EQ(moved.node->page().getCells(moved.node->page().getRow(moved.y))[5].codepoint(),
              static_cast<std::uint32_t>('x'));

    // A background colour is content; a style alone is not.
    quorvel::page::Cell styled;
    styled.setStyleId(1);
    write(23, 0, styled);
    ASSERT_TRUE(list.scrollClear().has_value());
    EXPECT_EQ(list.total_rows, 34u);
    write(23, 0, quorvel::page::Cell{}); // the style id names no style in the page
    write(2, 0, quorvel::page::Cell::withBgPalette(7));
    ASSERT_TRUE(list.scrollClear().has_value());
    EXPECT_EQ(list.total_rows, 34u + 3u) << "rows 3 to 23 were blank";
    EXPECT_TRUE(pageListIsValid(list));
}

} // namespace
} // namespace vesk::test
