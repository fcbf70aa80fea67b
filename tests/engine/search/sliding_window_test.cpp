// The sliding window: matches found across page edges and the ring's seam, case folding,
// what the window keeps between searches, and the chunks a match maps back to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "terminal/search/sliding_window.h"

namespace vesk::test::search {
namespace {

using quorvel::search::sliding_window::SlidingWindow;
using Direction = SlidingWindow::Direction;

// The value() call demands a successful init, so this helper suits tests whose allocations
// succeed. The allocation sweep calls init itself in order to look at the failure.
SlidingWindow window(std::string_view needle, Direction d = Direction::forward,
                     quorvel::lib::Allocator alloc = quorvel::lib::Allocator::heap()) {
    return SlidingWindow::init(alloc, d, needle).value();
}

// One match with its own copy of the chunk list, so it can still be examined after further next()
// calls. top_x is the match's first column in the first chunk, and bot_x is its last column,
// inclusive, in the last chunk.
struct Found {
    std::vector<Flattened::Chunk> chunks;
    std::uint16_t top_x;
    std::uint16_t bot_x;
};

// Takes matches until next() has none left, keeping the order in which the window yields them.
// This consumes them: a second drain without a new append would not see them again.
std::vector<Found> drain(SlidingWindow &w) {
    std::vector<Found> out;
    while (auto m = w.next()) out.push_back({{m->chunks, m->chunks + m->len}, m->top_x, m->bot_x});
    return out;
}

// The search resumes one byte after a match's start, not after its end, so "aa" in "aaaa" is found
// at columns 0-1, 1-2 and 2-3. Chunk rows are half-open, hence 0 to 1 for a match on row 0, while
// bot_x is inclusive.
TEST(SlidingWindow, OverlappingMatchesAllReportedInOrder) {
    FakePage page({"aaaa"}, 10, 1);
    auto w = window("aa");
    ASSERT_TRUE(w.append(page.node()));
    const auto found = drain(w);
    ASSERT_EQ(found.size(), 3u);
    for (std::uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i].top_x, i);
        EXPECT_EQ(found[i].bot_x, i + 1);
        ASSERT_EQ(found[i].chunks.size(), 1u);
        EXPECT_EQ(found[i].chunks[0].start, 0);
        EXPECT_EQ(found[i].chunks[0].end, 1);
    }
}

// Folding applies to both needle and text, as the first two cases show from either side. The last
// case guards against folding by a plain bit change: the second bytes of the two accented letters,
// A9 and 89, differ by the same 0x20 as an ASCII letter's two cases.
TEST(SlidingWindow, CaseFoldsAsciiOnly) {
    struct Case {
        std::string_view needle;
        std::string_view row;
        std::size_t matches;
    } cases[] = {
        {"HELLO", "hello HeLLo HELLO", 3},
        {"hello", "HELLO", 1},
        {"x1[", "X1[ x1[", 2},
        {"\xC3\xA9", "\xC3\xA9 \xC3\x89", 1}, // é does not fold to É
    };
    for (const Case &c : cases) {
        FakePage page({c.row}, 40, 1);
        auto w = window(c.needle);
        ASSERT_TRUE(w.append(page.node()));
        EXPECT_EQ(drain(w).size(), c.matches) << c.needle;
    }
}

// The first page ends in "hel" at columns 5 to 7 of its row 2, and the next begins with "lo". The
// failed search in between must hold on to "hel", or the second append could not complete the
// match.
TEST(SlidingWindow, MatchAcrossSoftWrappedPageEdgeHasTwoChunks) {
    FakePage top({"", "", "xxxxxhel\\"}, 8, 1);
    FakePage bottom({"lo", "rest"}, 8, 2);
    auto w = window("hello");
    ASSERT_TRUE(w.append(top.node()));
    EXPECT_FALSE(w.next());
    ASSERT_TRUE(w.append(bottom.node()));
    auto m = w.next();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->len, 2u);
    EXPECT_EQ(m->chunks[0].node, top.node());
    EXPECT_EQ(m->chunks[0].start, 2);
    EXPECT_EQ(m->chunks[0].end, 3);
    EXPECT_EQ(m->chunks[0].serial, 1u);
    EXPECT_EQ(m->chunks[1].node, bottom.node());
    EXPECT_EQ(m->chunks[1].start, 0);
    EXPECT_EQ(m->chunks[1].end, 1);
    EXPECT_EQ(m->top_x, 5);
    EXPECT_EQ(m->bot_x, 1);
    EXPECT_EQ(matchText(*m), "hello");
    EXPECT_FALSE(w.next());
}

// Blank cells after "abc" must not enter the text, because the needle needs the newline directly
// after "c". The match starts on row 0 at column 2 and ends on row 1 at column 0, so the chunk's
// exclusive end is 2.
TEST(SlidingWindow, HardLineEndIsOneNewline) {
    FakePage page({"abc", "def"}, 10, 1);
    auto w = window("c\nd");
    ASSERT_TRUE(w.append(page.node()));
    auto m = w.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->top_x, 2);
    EXPECT_EQ(m->bot_x, 0);
    EXPECT_EQ(m->chunks[0].start, 0);
    EXPECT_EQ(m->chunks[0].end, 2);
}

TEST(SlidingWindow, KeepsOnlyWhatALaterPageCanComplete) {
    // Fewer bytes than the needle: nothing found, nothing dropped.
    {
        FakePage page({"ab"}, 10, 1);
        auto w = window("abcdef");
        ASSERT_TRUE(w.append(page.node()));
        EXPECT_FALSE(w.next());
        EXPECT_EQ(w.metaLen(), 1u);
        // "ab" and the newline of its hard line end.
        EXPECT_EQ(w.dataLen(), 3u);
    }
    // A one-byte needle with no occurrence empties the window.
    {
        FakePage page({"abc"}, 10, 1);
        auto w = window("z");
        ASSERT_TRUE(w.append(page.node()));
        EXPECT_FALSE(w.next());
        EXPECT_EQ(w.dataLen(), 0u);
        EXPECT_EQ(w.metaLen(), 0u);
    }
    // A longer needle keeps its length less one byte, and the next page completes the match.
    {
        FakePage one({"one", "two", "thr\\"}, 10, 1);
        FakePage two({"ee"}, 10, 2);
        FakePage three({"x"}, 10, 3);
        auto w = window("three");
        ASSERT_TRUE(w.append(one.node()));
        EXPECT_FALSE(w.next());
        // The page holding the last four bytes stays whole; the search resumes at them.
        EXPECT_EQ(w.metaLen(), 1u);
        // The text is "one\ntwo\nthr", 11 bytes, so the search resumes at offset 7, where the kept
        // bytes "\nthr" begin. The page's earlier bytes remain, but they are not searched again.
        EXPECT_EQ(w.dataOffset(), w.dataLen() - 4);
        ASSERT_TRUE(w.append(two.node()));
        auto m = w.next();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->len, 2u);
        EXPECT_EQ(matchText(*m), "three");
        // Pages before the match's first page are released as soon as it is found.
        ASSERT_TRUE(w.append(three.node()));
        EXPECT_FALSE(w.next());
        EXPECT_LE(w.metaLen(), 2u);
    }
}

TEST(SlidingWindow, MatchAcrossRingSeamReportedOnce) {
    // The first two pages fill the ring exactly; the failed search drops the first, so the
    // third page is written around the end of the storage without growing it.
    struct Case {
        std::string_view third;
        std::uint16_t top_x;
        std::size_t first_chunk_page; // 1: the second page, 2: the third
    } cases[] = {
        {"cxyz", 2, 1}, // the match straddles the seam
        {"abc", 0, 2},  // the match lies wholly after it
    };
    for (const Case &c : cases) {
        FakePage filler({"0123456789xyzxyz"}, 20, 1);
        FakePage before({"xyab\\"}, 20, 2);
        FakePage after({c.third}, 20, 3);
        // Indexed by first_chunk_page, so the order must stay the append order.
        PageList::Node *pages[] = {filler.node(), before.node(), after.node()};
        auto w = window("abc");
        ASSERT_TRUE(w.append(pages[0]));
        ASSERT_TRUE(w.append(pages[1]));
        EXPECT_FALSE(w.next());
        // The needle's length less one is 2, so "ab" is kept and with it the second page. The
        // first page's 17 bytes become free, enough for the 5 bytes of "cxyz" and its newline.
        EXPECT_EQ(w.metaLen(), 1u);
        const std::size_t cap = w.dataCapacity();
        ASSERT_TRUE(w.append(pages[2]));
        // An unchanged capacity shows that the third page reused the freed space. Growing could
        // lay the data out anew, and the case would no longer exercise the seam.
        EXPECT_EQ(w.dataCapacity(), cap);
        const auto found = drain(w);
        ASSERT_EQ(found.size(), 1u) << c.third;
        EXPECT_EQ(found[0].top_x, c.top_x);
        EXPECT_EQ(found[0].chunks[0].node, pages[c.first_chunk_page]);
        EXPECT_EQ(found[0].chunks.back().node, pages[2]);
    }
}

// A reverse window takes its pages bottom first, so the lower page is appended before the upper
// one. A match still describes its place from top to bottom: "food" starts in the upper page at
// row 1, column 4, and ends on the "d" of the lower page.
TEST(SlidingWindow, ReverseWindowYieldsBottomUpWithTopDownChunks) {
    FakePage upper({"foo", "bar foo\\"}, 8, 1);
    FakePage lower({"d foo"}, 8, 2);
    auto w = window("food", Direction::reverse);
    auto w2 = window("foo", Direction::reverse);
    ASSERT_TRUE(w.append(lower.node()));
    EXPECT_FALSE(w.next());
    ASSERT_TRUE(w.append(upper.node()));
    auto m = w.next();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->len, 2u);
    EXPECT_EQ(m->chunks[0].node, upper.node());
    EXPECT_EQ(m->chunks[0].start, 1);
    EXPECT_EQ(m->chunks[0].end, 2);
    EXPECT_EQ(m->chunks[1].node, lower.node());
    EXPECT_EQ(m->chunks[1].end, 1);
    EXPECT_EQ(m->top_x, 4);
    EXPECT_EQ(m->bot_x, 0);
    EXPECT_EQ(matchText(*m), "food");

    ASSERT_TRUE(w2.append(lower.node()));
    ASSERT_TRUE(w2.append(upper.node()));
    std::vector<std::pair<const void *, std::uint16_t>> order;
    // Packs row and column into one number, which is unambiguous because columns stay below 8
    // here: row 1, column 4 gives 104.
    for (const Found &f : drain(w2)) order.push_back({f.chunks[0].node, f.chunks[0].start * 100 + f.top_x});
    const std::vector<std::pair<const void *, std::uint16_t>> expected = {
        {lower.node(), 2}, {upper.node(), 104}, {upper.node(), 0}};
    EXPECT_EQ(order, expected);
}

// A page without text leaves no entry in the window, yet the append still reports that its last
// row is soft-wrapped.
TEST(SlidingWindow, BlankWrappedPageAddsNothing) {
    FakePage page({"", "", "\\"}, 8, 1);
    auto w = window("x");
    auto added = w.append(page.node());
    ASSERT_TRUE(added);
    EXPECT_EQ(added->bytes, 0u);
    EXPECT_TRUE(added->wrapped);
    EXPECT_EQ(w.metaLen(), 0u);
}

// The needle spans both pages, so its single match depends on both appends succeeding. The count
// is therefore checked just for runs without a failed allocation, while the length and leak checks
// hold for failing runs too.
TEST(SlidingWindow, FailedAppendAddsNothingAndLeaksNothing) {
    sweepAllocationFailures([](FailingAllocator &fa) {
        FakePage one({"hello wor\\"}, 10, 1);
        FakePage two({"ld"}, 10, 2);
        auto made = SlidingWindow::init(fa.allocator(), Direction::forward, "world");
        if (!made) return;
        // Ownership moves to w, so the one deinit below releases the storage.
        SlidingWindow w = std::move(*made);
        std::size_t matches = 0;
        for (PageList::Node *n : {one.node(), two.node()}) {
            const std::size_t before = w.dataLen();
            auto added = w.append(n);
            if (!added) {
                // A failed append must leave the text length as it was. The loop then goes on to
                // search and append, so the window has to stay usable after the failure.
                EXPECT_EQ(w.dataLen(), before);
            }
            while (w.next()) ++matches;
        }
        if (!fa.failed()) {
            EXPECT_EQ(matches, 1u);
        }
        w.deinit();
        EXPECT_EQ(fa.liveBlocks(), 0u);
    });
}

} // namespace
} // namespace vesk::test::search
