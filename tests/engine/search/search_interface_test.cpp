// The search handle through the engine interface: its results and refusals, the state it
// reports through feeds and ticks, selections and the viewport, screens that appear and are
// replaced during a search, and a terminal freed before its search.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "quorvel.h"
#include "terminal/search/c_search.h"

namespace vesk::test::search {
namespace {

QuorvelString str(std::string_view s) { return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()}; }

class Search {
public:
    explicit Search(QuorvelTerminal *t, const QuorvelAllocator *alloc = nullptr) {
        EXPECT_EQ(quorvel_search_new(alloc, &s_, t), 0);
    }
    ~Search() { quorvel_search_free(s_); }
    QuorvelSearch *get() const { return s_; }

    QuorvelResult needle(std::string_view n) const {
        const QuorvelString v = str(n);
        return quorvel_search_set(s_, QUORVEL_SEARCH_OPT_NEEDLE, &v);
    }
    std::uint32_t state() const {
        std::uint32_t st = 99;
        EXPECT_EQ(quorvel_search_get(s_, QUORVEL_SEARCH_DATA_STATE, &st), 0);
        return st;
    }
    // The host's loop: feed, then tick while searching (four ticks at most per step).
    void runToDone() const {
        for (int step = 0; step < 100000 && state() != QUORVEL_SEARCH_DONE; ++step) {
            ASSERT_EQ(quorvel_search_feed(s_), 0);
            std::uint32_t st = 0;
            for (int i = 0; i < 4 && st == QUORVEL_SEARCH_SEARCHING; ++i) ASSERT_EQ(quorvel_search_tick(s_, &st), 0);
        }
        ASSERT_EQ(state(), QUORVEL_SEARCH_DONE);
    }
    std::uint64_t total() const {
        std::uint64_t n = 99;
        EXPECT_EQ(quorvel_search_get(s_, QUORVEL_SEARCH_DATA_TOTAL, &n), 0);
        return n;
    }
    QuorvelResult next() const { return quorvel_search_set(s_, QUORVEL_SEARCH_OPT_SELECT_NEXT, nullptr); }
    QuorvelResult prev() const { return quorvel_search_set(s_, QUORVEL_SEARCH_OPT_SELECT_PREVIOUS, nullptr); }
    std::optional<std::uint64_t> index() const {
        std::uint64_t i = 0;
        if (quorvel_search_get(s_, QUORVEL_SEARCH_DATA_SELECTED_INDEX, &i) != 0) return std::nullopt;
        return i;
    }
    std::optional<QuorvelSelection> selected() const {
        QuorvelSelection sel{};
        if (quorvel_search_get(s_, QUORVEL_SEARCH_DATA_SELECTED, &sel) != 0) return std::nullopt;
        return sel;
    }
    std::vector<QuorvelSelection> matches(std::uint32_t key = QUORVEL_SEARCH_DATA_MATCHES) const {
        QuorvelSearchMatches list{nullptr, 0, 0};
        const QuorvelResult r = quorvel_search_get(s_, key, &list);
        std::vector<QuorvelSelection> out(list.count);
        if (r == QUORVEL_SUCCESS) return out;
        EXPECT_EQ(r, QUORVEL_OUT_OF_SPACE);
        list.items = out.data();
        list.capacity = out.size();
        EXPECT_EQ(quorvel_search_get(s_, key, &list), 0);
        return out;
    }

private:
    QuorvelSearch *s_ = nullptr;
};

// The text of a row of the selection's start page, from the start column.
std::string textAt(const QuorvelGridRef &ref, std::size_t len) {
    const auto *node = static_cast<const PageList::Node *>(ref.node);
    const auto &page = node->page();
    auto cells = page.getCells(page.getRow(ref.y));
    std::string out;
    for (std::size_t x = ref.x; x < ref.x + len && x < cells.size(); ++x)
        out += static_cast<char>(cells[x].codepoint() ? cells[x].codepoint() : ' ');
    return out;
}

// The viewport's top row, counted from the top of the list.
std::uint64_t viewportTop(const Term &t) {
    return screenRow(t.list(), t.list().getTopLeft(quorvel::point::Tag::viewport));
}

struct LogCapture {
    static inline std::vector<std::string> lines;
    static void sink(void *, uint32_t, QuorvelString scope, QuorvelString text) {
        lines.push_back(std::string(reinterpret_cast<const char *>(scope.ptr), scope.len) + ": " +
                        std::string(reinterpret_cast<const char *>(text.ptr), text.len));
    }
    LogCapture() {
        lines.clear();
        quorvel_log_set_sink(&sink, nullptr);
    }
    ~LogCapture() { quorvel_log_set_sink(nullptr, nullptr); }
};

TEST(SearchInterface, RefusalsAndResults) {
    Term t(20, 5);
    QuorvelSearch *s = reinterpret_cast<QuorvelSearch *>(0x8);
    EXPECT_EQ(quorvel_search_new(nullptr, nullptr, t.handle()), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_search_new(nullptr, &s, nullptr), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(s, nullptr);
    quorvel_search_free(nullptr);

    Search search(t.handle());
    QuorvelSearch *h = search.get();
    std::uint64_t u64 = 0;
    QuorvelString needle{};
    {
        LogCapture log;
        EXPECT_EQ(quorvel_search_get(h, 8, nullptr), QUORVEL_INVALID_VALUE);
        EXPECT_EQ(quorvel_search_set(h, 4, nullptr), QUORVEL_INVALID_VALUE);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"search_c: search_get invalid data value=8",
                                                       "search_c: search_set invalid option value=4"}));
    }
    EXPECT_EQ(quorvel_search_get(h, QUORVEL_SEARCH_DATA_TOTAL, nullptr), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_search_get(nullptr, QUORVEL_SEARCH_DATA_TOTAL, &u64), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_search_feed(nullptr), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_search_tick(nullptr, nullptr), QUORVEL_INVALID_VALUE);

    // Without a needle: done, nothing to select, empty lists.
    EXPECT_EQ(search.state(), QUORVEL_SEARCH_DONE);
    EXPECT_EQ(quorvel_search_get(h, QUORVEL_SEARCH_DATA_NEEDLE, &needle), QUORVEL_NO_VALUE);
    EXPECT_EQ(search.total(), 0u);
    EXPECT_EQ(search.next(), QUORVEL_NO_VALUE);
    EXPECT_TRUE(search.matches().empty());
    EXPECT_TRUE(search.matches(QUORVEL_SEARCH_DATA_VIEWPORT_MATCHES).empty());
    EXPECT_EQ(quorvel_search_feed(h), 0);

    // Values the options refuse.
    const QuorvelString bad{nullptr, 3};
    EXPECT_EQ(quorvel_search_set(h, QUORVEL_SEARCH_OPT_NEEDLE, &bad), QUORVEL_INVALID_VALUE);
    const std::uint32_t two = 2, one = 1;
    EXPECT_EQ(quorvel_search_set(h, QUORVEL_SEARCH_OPT_KEEP_VIEWPORT, &two), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_search_set(h, QUORVEL_SEARCH_OPT_KEEP_VIEWPORT, &one), 0);
    std::uint32_t keep = 0;
    EXPECT_EQ(quorvel_search_get(h, QUORVEL_SEARCH_DATA_KEEP_VIEWPORT, &keep), 0);
    EXPECT_EQ(keep, 1u);
    EXPECT_EQ(quorvel_search_set(h, QUORVEL_SEARCH_OPT_KEEP_VIEWPORT, nullptr), 0);
    EXPECT_EQ(quorvel_search_get(h, QUORVEL_SEARCH_DATA_KEEP_VIEWPORT, &keep), 0);
    EXPECT_EQ(keep, 0u);
    EXPECT_EQ(quorvel_search_set(h, QUORVEL_SEARCH_OPT_SELECT_NEXT, &one), QUORVEL_INVALID_VALUE);

    // A needle with no occurrence anywhere.
    t.lines({"alpha", "beta"});
    ASSERT_EQ(search.needle("gamma"), 0);
    ASSERT_EQ(quorvel_search_get(h, QUORVEL_SEARCH_DATA_NEEDLE, &needle), 0);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char *>(needle.ptr), needle.len), "gamma");
    search.runToDone();
    EXPECT_EQ(search.next(), QUORVEL_NO_VALUE);
    EXPECT_EQ(search.index(), std::nullopt);
    EXPECT_EQ(quorvel_search_get(h, QUORVEL_SEARCH_DATA_SELECTED, &u64), QUORVEL_NO_VALUE);

    // Match lists: too small a buffer gives the count; none where matches exist is refused.
    ASSERT_EQ(search.needle("a"), 0);
    search.runToDone();
    EXPECT_EQ(search.total(), 3u);
    QuorvelSearchMatches list{nullptr, 0, 0};
    EXPECT_EQ(quorvel_search_get(h, QUORVEL_SEARCH_DATA_MATCHES, &list), QUORVEL_OUT_OF_SPACE);
    EXPECT_EQ(list.count, 3u);
    list.capacity = 3;
    EXPECT_EQ(quorvel_search_get(h, QUORVEL_SEARCH_DATA_MATCHES, &list), QUORVEL_INVALID_VALUE);
    const auto all = search.matches();
    ASSERT_EQ(all.size(), 3u);
    // Newest first: "beta" (row 1) then the two of "alpha", right to left.
    EXPECT_EQ(all[0].start.x, 3);
    EXPECT_EQ(all[1].start.x, 4);
    EXPECT_EQ(all[2].start.x, 0);
    for (const QuorvelSelection &m : all) {
        EXPECT_EQ(m.size, 64u);
        EXPECT_EQ(m.start.size, 24u);
        EXPECT_EQ(m.end.size, 24u);
        EXPECT_FALSE(m.rectangle);
    }
    // The viewport shows the same three, top of the screen first.
    const auto visible = search.matches(QUORVEL_SEARCH_DATA_VIEWPORT_MATCHES);
    ASSERT_EQ(visible.size(), 3u);
    EXPECT_EQ(visible[0].start.x, 0);
    EXPECT_EQ(visible[2].start.x, 3);

    // An empty needle clears the search.
    const QuorvelString empty{nullptr, 0};
    EXPECT_EQ(quorvel_search_set(h, QUORVEL_SEARCH_OPT_NEEDLE, &empty), 0);
    EXPECT_EQ(search.state(), QUORVEL_SEARCH_DONE);
    EXPECT_EQ(search.total(), 0u);
}

TEST(SearchInterface, FailingAllocatorLeaksNothing) {
    sweepAllocationFailures([](FailingAllocator &fa) {
        Term t(20, 5);
        t.lines({"one needle", "two needle"});
        QuorvelSearch *s = nullptr;
        const QuorvelResult made = quorvel_search_new(fa.host(), &s, t.handle());
        if (made != 0) {
            EXPECT_EQ(made, QUORVEL_OUT_OF_MEMORY);
            EXPECT_EQ(s, nullptr);
            return;
        }
        const QuorvelString v = str("needle");
        const QuorvelResult set = quorvel_search_set(s, QUORVEL_SEARCH_OPT_NEEDLE, &v);
        EXPECT_TRUE(set == 0 || set == QUORVEL_OUT_OF_MEMORY);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(quorvel_search_feed(s), 0);
            EXPECT_EQ(quorvel_search_tick(s, nullptr), 0);
        }
        const QuorvelResult sel = quorvel_search_set(s, QUORVEL_SEARCH_OPT_SELECT_NEXT, nullptr);
        EXPECT_TRUE(sel == 0 || sel == QUORVEL_OUT_OF_MEMORY || sel == QUORVEL_NO_VALUE) << sel;
        if (!fa.failed()) {
            EXPECT_EQ(sel, 0);
        }
        quorvel_search_free(s);
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.mismatchedFrees(), 0u);
    });
}

TEST(SearchInterface, StateThroughFeedsAndTicks) {
    Term t(40, 5);
    for (int i = 0; i < 3000; ++i) t.lines({"line with a needle in it"});
    Search s(t.handle());
    ASSERT_EQ(s.needle("needle"), 0);
    EXPECT_EQ(s.state(), QUORVEL_SEARCH_NEED_FEED); // no screen search yet
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    EXPECT_EQ(s.state(), QUORVEL_SEARCH_SEARCHING);
    std::uint32_t st = 99;
    ASSERT_EQ(quorvel_search_tick(s.get(), &st), 0);
    EXPECT_EQ(st, QUORVEL_SEARCH_NEED_FEED); // history window exhausted: feed more
    std::vector<std::uint32_t> seen;
    for (int step = 0; step < 1000 && st != QUORVEL_SEARCH_DONE; ++step) {
        ASSERT_EQ(quorvel_search_feed(s.get()), 0);
        seen.push_back(s.state());
        ASSERT_EQ(quorvel_search_tick(s.get(), &st), 0);
        seen.push_back(st);
    }
    EXPECT_EQ(st, QUORVEL_SEARCH_DONE);
    EXPECT_GT(seen.size(), 4u); // the history took several feeds
    for (std::size_t i = 0; i + 2 < seen.size(); i += 2) {
        EXPECT_EQ(seen[i], QUORVEL_SEARCH_SEARCHING);
        EXPECT_EQ(seen[i + 1], QUORVEL_SEARCH_NEED_FEED);
    }
    EXPECT_EQ(s.total(), 3000u);
}

TEST(SearchInterface, SameNeedleInOtherCaseKeepsSelection) {
    Term t(20, 5);
    t.lines({"Foo", "foo", "FOO"});
    Search s(t.handle());
    ASSERT_EQ(s.needle("foo"), 0);
    s.runToDone();
    ASSERT_EQ(s.next(), 0);
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.index(), 1u);
    ASSERT_EQ(s.needle("FoO"), 0);
    EXPECT_EQ(s.index(), 1u);
    EXPECT_EQ(s.total(), 3u);
    QuorvelString held{};
    ASSERT_EQ(quorvel_search_get(s.get(), QUORVEL_SEARCH_DATA_NEEDLE, &held), 0);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char *>(held.ptr), held.len), "foo");
    // Another needle starts over.
    ASSERT_EQ(s.needle("fo"), 0);
    EXPECT_EQ(s.index(), std::nullopt);
}

TEST(SearchInterface, SelectionWalksAndWrapsNewestFirst) {
    Term t(20, 5);
    t.lines({"m1", "m2", "m3"});
    Search s(t.handle());
    ASSERT_EQ(s.needle("m"), 0);
    // Selecting before any feed works: the selection feeds first.
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.index(), 0u);
    EXPECT_EQ(textAt(s.selected()->start, 2), "m3");
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(textAt(s.selected()->start, 2), "m2");
    ASSERT_EQ(s.next(), 0);
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.index(), 0u); // wrapped
    ASSERT_EQ(s.prev(), 0);
    EXPECT_EQ(s.index(), 2u);
    EXPECT_EQ(textAt(s.selected()->start, 2), "m1");
}

TEST(SearchInterface, SelectionScrollsViewportOnlyWhenNeeded) {
    Term t(30, 5);
    t.lines({"target here"});
    for (int i = 0; i < 200; ++i) t.lines({"filler"});
    t.lines({"near target"});
    Search s(t.handle());
    ASSERT_EQ(s.needle("target"), 0);
    s.runToDone();
    ASSERT_EQ(s.total(), 2u);
    const std::uint64_t active_top = viewportTop(t);

    // The newest match is visible: the viewport stays.
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(viewportTop(t), active_top);
    // The old one is not: its row becomes the top row shown.
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(viewportTop(t), 0u);
    EXPECT_EQ(textAt(s.selected()->start, 6), "target");
    // Back to the newest: it is in the active area, so the viewport returns there.
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(t.list().viewport, PageList::Viewport::active);

    // With keep_viewport the viewport never moves.
    const std::uint32_t one = 1;
    ASSERT_EQ(quorvel_search_set(s.get(), QUORVEL_SEARCH_OPT_KEEP_VIEWPORT, &one), 0);
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.index(), 1u);
    EXPECT_EQ(t.list().viewport, PageList::Viewport::active);
}

TEST(SearchInterface, SelectionFollowsOutputAndDropsWithPrunedText) {
    Term t(30, 4);
    t.lines({"old mark"});
    Search s(t.handle());
    ASSERT_EQ(s.needle("mark"), 0);
    s.runToDone();
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.index(), 0u);

    // New matches arrive below: the selection stays on its text, its index grows.
    t.lines({"new mark", "newer mark"});
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    s.runToDone();
    EXPECT_EQ(s.total(), 3u);
    EXPECT_EQ(s.index(), 2u);
    EXPECT_EQ(textAt(s.selected()->start, 4), "mark");
    EXPECT_EQ(s.selected()->start.x, 4);

    // Enough output to push it into the history: it stays selected there.
    for (int i = 0; i < 50; ++i) t.lines({"x"});
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    s.runToDone();
    EXPECT_EQ(s.total(), 3u);
    ASSERT_TRUE(s.selected());
    EXPECT_EQ(textAt(s.selected()->start, 4), "mark");

    // A small history limit prunes the page holding it: nothing is selected any more.
    const std::uint64_t rows = 10;
    ASSERT_EQ(quorvel_terminal_set(t.handle(), QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &rows), 0);
    const std::uint64_t bytes = 1;
    ASSERT_EQ(quorvel_terminal_set(t.handle(), QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &bytes), 0);
    const std::uint16_t per_page = PageList::rowsPerPage(30);
    for (int i = 0; i < 4 * per_page; ++i) t.lines({"y"});
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    s.runToDone();
    EXPECT_EQ(s.selected(), std::nullopt);
    EXPECT_EQ(s.total(), 0u);
    EXPECT_EQ(s.next(), QUORVEL_NO_VALUE);
}

TEST(SearchInterface, AlternateScreenAppearsAndIsReplaced) {
    Term t(30, 5);
    t.lines({"primary word"});
    Search s(t.handle());
    ASSERT_EQ(s.needle("word"), 0);
    s.runToDone();
    const auto *ts = &*s.get()->search;
    EXPECT_NE(ts->screens[0], nullptr);
    EXPECT_EQ(ts->screens[1], nullptr); // never used: one screen search

    t.write("\x1b[?1049h");
    t.lines({"word one", "word two"});
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    ASSERT_NE(ts->screens[1], nullptr);
    s.runToDone();
    EXPECT_EQ(s.total(), 2u); // the active screen's matches
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(textAt(s.selected()->start, 8), "word two");

    // Back on the primary screen the counts are the primary's.
    t.write("\x1b[?1049l");
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    s.runToDone();
    EXPECT_EQ(s.total(), 1u);

    // A full reset replaces the alternate screen: its search goes at the next feed, and a
    // fresh one starts once the screen exists again.
    t.write("\x1b[?1049h\x1b" "c");
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    EXPECT_EQ(ts->screens[1], nullptr);
    t.write("\x1b[?1049h");
    t.lines({"new word"});
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    ASSERT_NE(ts->screens[1], nullptr);
    s.runToDone();
    EXPECT_EQ(s.total(), 1u);
    EXPECT_EQ(s.index(), std::nullopt);
}

TEST(SearchInterface, TerminalFreedFirstLeavesSearchInert) {
    auto t = std::make_unique<Term>(20, 5);
    t->lines({"abc abc"});
    Search s(t->handle());
    ASSERT_EQ(s.needle("abc"), 0);
    s.runToDone();
    ASSERT_EQ(s.next(), 0);
    t.reset();

    const QuorvelString v = str("b");
    EXPECT_EQ(quorvel_search_feed(s.get()), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_search_tick(s.get(), nullptr), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_search_set(s.get(), QUORVEL_SEARCH_OPT_NEEDLE, &v), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(s.next(), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(s.prev(), QUORVEL_INVALID_VALUE);
    const std::uint32_t one = 1;
    EXPECT_EQ(quorvel_search_set(s.get(), QUORVEL_SEARCH_OPT_KEEP_VIEWPORT, &one), 0);
    EXPECT_EQ(s.state(), QUORVEL_SEARCH_DONE);
    EXPECT_EQ(s.total(), 2u);
    EXPECT_EQ(s.index(), 0u);
    // The handle is freed at the end of the test without touching the freed page lists.
}

} // namespace
} // namespace vesk::test::search

namespace vesk::test::search {
namespace {

// A line of `cols` + 6 characters whose "needle" straddles its soft wrap, on the last row of
// the first page: the match runs from that page into the next.
void writeAcrossFirstPage(const Term &t, std::uint16_t cols) {
    const std::uint16_t per_page = PageList::rowsPerPage(cols);
    t.write("\x1b[H");
    for (int i = 0; i + 1 < per_page; ++i) t.lines({"x"});
    t.lines({std::string(cols - 3, '.') + "needle..."});
}

TEST(SearchInterface, MatchAcrossPageEdgeInActiveAreaAndHistory) {
    constexpr std::uint16_t cols = 215;
    Term t(cols, 6);
    writeAcrossFirstPage(t, cols);
    ASSERT_NE(t.list().first, t.list().last);
    Search s(t.handle());
    ASSERT_EQ(s.needle("needle"), 0);
    s.runToDone();
    ASSERT_EQ(s.total(), 1u);
    const auto in_active = s.matches()[0];
    EXPECT_EQ(in_active.start.node, t.list().first);
    EXPECT_EQ(in_active.start.x, cols - 3);
    EXPECT_EQ(in_active.end.node, t.list().first->next);
    EXPECT_EQ(in_active.end.y, 0);
    EXPECT_EQ(in_active.end.x, 2);

    // Pushed far into the history, it is found there the same way.
    for (int i = 0; i < 3 * PageList::rowsPerPage(cols); ++i) t.lines({"y"});
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    s.runToDone();
    ASSERT_EQ(s.total(), 1u);
    const auto in_history = s.matches()[0];
    EXPECT_EQ(in_history.start.node, in_active.start.node);
    EXPECT_EQ(in_history.start.x, in_active.start.x);
    EXPECT_EQ(in_history.end.node, in_active.end.node);
    EXPECT_EQ(in_history.end.x, 2);

    // A fresh search over the same history finds it too, and once only when the active area
    // begins on the page the match runs into.
    Term u(cols, 6);
    writeAcrossFirstPage(u, cols);
    for (int i = 0; i < 5; ++i) u.lines({"y"});
    ASSERT_EQ(quorvel::search::screen::topActivePage(u.list()).node, u.list().first->next);
    Search edge(u.handle());
    ASSERT_EQ(edge.needle("needle"), 0);
    edge.runToDone();
    EXPECT_EQ(edge.total(), 1u);

    // A fresh search over the same history finds it too.
    Search fresh(t.handle());
    ASSERT_EQ(fresh.needle("NEEDLE"), 0);
    fresh.runToDone();
    EXPECT_EQ(fresh.total(), 1u);
}

TEST(SearchInterface, ActiveSelectionMovingIntoHistorySelectsNewest) {
    constexpr std::uint16_t cols = 215;
    const std::uint16_t per_page = PageList::rowsPerPage(cols);
    Term t(cols, 6);
    for (int i = 0; i + 3 < per_page; ++i) t.lines({"x"});
    t.lines({"hit first"});
    Search s(t.handle());
    ASSERT_EQ(s.needle("hit"), 0);
    s.runToDone();
    ASSERT_EQ(s.next(), 0);
    ASSERT_EQ(textAt(s.selected()->start, 9), "hit first");

    // A few rows of output move rows within the top active page: the selection holds.
    t.lines({"hit second"});
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    s.runToDone();
    EXPECT_EQ(s.index(), 1u);
    EXPECT_EQ(textAt(s.selected()->start, 9), "hit first");

    // Enough output to move its whole page out of the active area: it became a history
    // match, and the reload selects the newest match instead.
    for (int i = 0; i < per_page; ++i) t.lines({"z"});
    t.lines({"hit third"});
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    s.runToDone();
    EXPECT_EQ(s.total(), 3u);
    EXPECT_EQ(s.index(), 0u);
    EXPECT_EQ(textAt(s.selected()->start, 9), "hit third");
}

TEST(SearchInterface, SelectionWhoseCellsWentAwaySelectsOldest) {
    Term t(30, 5);
    t.lines({"hit a", "hit b"});
    Search s(t.handle());
    ASSERT_EQ(s.needle("hit"), 0);
    s.runToDone();
    ASSERT_EQ(s.next(), 0);
    // A full reset gives every page back: the selection's pins lose their cells.
    t.write("\x1b" "c");
    t.lines({"hit c", "hit d", "hit e"});
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    s.runToDone();
    EXPECT_EQ(s.total(), 3u);
    EXPECT_EQ(s.index(), 2u);
    EXPECT_EQ(textAt(s.selected()->start, 5), "hit c");
}

} // namespace
} // namespace vesk::test::search

namespace vesk::test::search {
namespace {

TEST(SearchInterface, ResizeStartsTheScreenSearchOver) {
    Term t(30, 5);
    for (int i = 0; i < 20; ++i) t.lines({"row with key"});
    Search s(t.handle());
    ASSERT_EQ(s.needle("key"), 0);
    s.runToDone();
    ASSERT_EQ(s.total(), 20u);
    ASSERT_EQ(s.next(), 0);
    ASSERT_EQ(s.next(), 0);
    const auto *before = s.get()->search->screens[0];
    const std::uint16_t rows_before = before->rows;

    quorvel::terminal::ResizeSize size;
    size.cols = 40;
    size.rows = 8;
    ASSERT_TRUE(t.terminal().resize(t.terminal().allocator, size));
    ASSERT_EQ(quorvel_search_feed(s.get()), 0);
    const auto *after = s.get()->search->screens[0];
    EXPECT_EQ(after->cols, 40);
    EXPECT_NE(after->rows, rows_before);
    // Matches and selection start over: the active matches are found again at once, the
    // history search begins anew.
    EXPECT_EQ(s.index(), std::nullopt);
    s.runToDone();
    EXPECT_EQ(s.total(), 20u);
    ASSERT_EQ(s.next(), 0);
    EXPECT_EQ(s.index(), 0u);
}

} // namespace
} // namespace vesk::test::search
