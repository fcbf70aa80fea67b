// The whole search against a count over the screen's text: random lines (many soft-wrapped
// across rows and pages) written in bursts while the search is fed and ticked between them.
// Once done, the matches must be exactly the occurrences in the text of every page in order,
// each reported once, newest first.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fixture.h"
#include "quorvel.h"
#include "terminal/search/c_search.h"
#include "terminal/search/page_text.h"

namespace vesk::test::search {
namespace {

using namespace quorvel;

// The text the search reads: every page's plain text, a line end after each page whose last
// row is not soft-wrapped.
std::string screenText(const PageList &list) {
    std::string out;
    for (const PageList::Node *n = list.first; n; n = n->next) {
        datastruct::ArrayList<std::uint8_t> bytes;
        datastruct::ArrayList<point::Coordinate> map;
        const lib::Allocator heap = lib::Allocator::heap();
        EXPECT_TRUE(quorvel::search::page_text::format(n->page(), heap, bytes, map));
        out.append(reinterpret_cast<const char *>(bytes.items), bytes.len);
        if (!n->page().getRow(n->page().size.rows - 1).wrap()) out += '\n';
        bytes.deinit(heap);
        map.deinit(heap);
    }
    return out;
}

std::size_t occurrences(const std::string &hay, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && std::tolower(static_cast<unsigned char>(hay[i + j])) == needle[j]) ++j;
        n += j == needle.size();
    }
    return n;
}

TEST(SearchRandomContent, MatchesEqualTheOccurrencesInTheText) {
    constexpr std::uint16_t cols = 215;
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937_64 rng(seed);
        const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
        Term t(cols, 8);
        const std::string needle = seed % 2 ? "ab a" : "b\nab";
        QuorvelSearch *s = nullptr;
        ASSERT_EQ(quorvel_search_new(nullptr, &s, t.handle()), 0);
        const QuorvelString v{reinterpret_cast<const std::uint8_t *>(needle.data()), needle.size()};
        ASSERT_EQ(quorvel_search_set(s, QUORVEL_SEARCH_OPT_NEEDLE, &v), 0);

        for (int burst = 0; burst < 12; ++burst) {
            std::string out;
            const std::size_t lines = 50 + below(400);
            for (std::size_t l = 0; l < lines; ++l) {
                const std::size_t len = below(3) == 0 ? below(2 * cols + 40) : below(30);
                for (std::size_t i = 0; i < len; ++i) out += "aAb  "[below(5)];
                out += "\r\n";
            }
            t.write(out);
            for (std::size_t step = below(4); step > 0; --step) {
                ASSERT_EQ(quorvel_search_feed(s), 0);
                ASSERT_EQ(quorvel_search_tick(s, nullptr), 0);
            }
            if (below(4) == 0) quorvel_search_set(s, QUORVEL_SEARCH_OPT_SELECT_NEXT, nullptr);
        }
        std::uint32_t st = 0;
        for (int i = 0; i < 10000 && st != QUORVEL_SEARCH_DONE; ++i) {
            ASSERT_EQ(quorvel_search_feed(s), 0);
            ASSERT_EQ(quorvel_search_tick(s, &st), 0);
        }
        ASSERT_EQ(st, QUORVEL_SEARCH_DONE);

        const std::string text = screenText(t.list());
        std::uint64_t total = 0;
        ASSERT_EQ(quorvel_search_get(s, QUORVEL_SEARCH_DATA_TOTAL, &total), 0);
        EXPECT_EQ(total, occurrences(text, needle)) << "seed " << seed;

        // Newest first, every match once.
        std::vector<QuorvelSelection> all(total);
        QuorvelSearchMatches list{all.data(), all.size(), 0};
        ASSERT_EQ(quorvel_search_get(s, QUORVEL_SEARCH_DATA_MATCHES, &list), 0);
        for (std::size_t i = 1; i < all.size(); ++i) {
            const PageList::Pin a{static_cast<PageList::Node *>(all[i - 1].start.node), all[i - 1].start.y,
                                  all[i - 1].start.x, false};
            const PageList::Pin b{static_cast<PageList::Node *>(all[i].start.node), all[i].start.y, all[i].start.x,
                                  false};
            const std::uint64_t ra = screenRow(t.list(), a), rb = screenRow(t.list(), b);
            EXPECT_TRUE(ra > rb || (ra == rb && a.x > b.x)) << "seed " << seed << " match " << i;
        }
        quorvel_search_free(s);
    }
}

} // namespace
} // namespace vesk::test::search
