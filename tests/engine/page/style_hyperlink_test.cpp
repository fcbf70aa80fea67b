/*
 * Checks how a page keeps styles and hyperlinks: which values count as equal, who holds
 * references, and when string memory is given back. The tests add links straight to a page's set
 * or through its cells, release or clear them, and then compare reference counts, used string
 * chunks and the result of checkPage. References that no cell holds are listed for checkPage, so
 * that its tally matches the set's counts. Larger tests use fixed-seed random steps or a second
 * page cleared cell by cell as the reference. The last ones run string copying and link creation
 * out of memory and check that nothing stays allocated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

using style::Color;
using style::Style;

Style withFg(Color c) {
    Style s;
    s.fg_color = c;
    return s;
}

TEST(Style, EqualityAndHashFollowTheColourKinds) {
    // The kind stays none while both payload fields are filled, so any code that reads the bytes
    // without looking at the kind shows up as a difference from Style{}.
    Color none_with_payload;
    none_with_payload.palette = 9;
    none_with_payload.rgb = {1, 2, 3};
    Color palette_with_rgb = Color::fromPalette(5);
    palette_with_rgb.rgb = {7, 8, 9};
    Color rgb_with_index = Color::fromRgb({1, 2, 3});
    rgb_with_index.palette = 4;
    rgb_with_index.rgb.unused = 0xFF;
    Style underlined;
    underlined.setUnderline(style::Underline::curly);
    Style bold;
    bold.set(Style::bold, true);
    Style with_bg;
    with_bg.bg_color = Color::fromPalette(0);
    Style with_underline_color;
    with_underline_color.underline_color = Color::fromRgb({0, 0, 0});

    struct Case {
        const char *name;
        Style a, b;
        bool equal;
    };
    const Case cases[] = {
        {"a none colour's payload is ignored", withFg(none_with_payload), Style{}, true},
        {"palette 5 is not rgb (5, 0, 0)", withFg(Color::fromPalette(5)), withFg(Color::fromRgb({5, 0, 0})), false},
        {"a palette colour's rgb bytes are ignored", withFg(palette_with_rgb), withFg(Color::fromPalette(5)), true},
        {"an rgb colour's index and spare byte are ignored", withFg(rgb_with_index), withFg(Color::fromRgb({1, 2, 3})),
         true},
        {"palette indices differ", withFg(Color::fromPalette(5)), withFg(Color::fromPalette(6)), false},
        {"rgb bytes differ", withFg(Color::fromRgb({1, 2, 3})), withFg(Color::fromRgb({1, 2, 4})), false},
        {"underline style differs", underlined, Style{}, false},
        {"flags differ", bold, underlined, false},
        {"a background is not the default", with_bg, Style{}, false},
        {"an underline colour is not the default", with_underline_color, Style{}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Style::eql(c.a, c.b), c.equal);
        // This goes both ways: equal styles must hash alike or the set would store them twice, and
        // the unequal pairs here must not collide. The second half holds for these fixed inputs
        // only; it is no general promise of a hash.
        EXPECT_EQ(style::Set::hash(c.a) == style::Set::hash(c.b), c.equal);
        for (const Style &s : {c.a, c.b}) EXPECT_EQ(s.isDefault(), s == Style{});
    }
    // The payloads the hash packs: red in the low byte, an index zero-extended, none as 0
    // whatever its bytes hold.
    EXPECT_EQ(Color::fromRgb({1, 2, 3}).payload(), 0x030201u);
    EXPECT_EQ(rgb_with_index.payload(), 0x030201u);
    EXPECT_EQ(palette_with_rgb.payload(), 5u);
    EXPECT_EQ(none_with_payload.payload(), 0u);
    EXPECT_TRUE(withFg(none_with_payload).isDefault());
    EXPECT_EQ(underlined.underline(), style::Underline::curly);
    // The whole flag word is compared, so setUnderline has to place the curly value at bit 8,
    // giving 0x300, and leave the other bits at zero.
    EXPECT_EQ(underlined.flags, 3 << 8);

    // Equal styles share one id in a page's set.
    TestPage p;
    Style red = withFg(Color::fromPalette(1));
    Style red_again = red;
    red_again.bg_color.palette = 200; // kind none: the payload does not count
    EXPECT_EQ(*p->styles.add(p->memory.data(), red), *p->styles.add(p->memory.data(), red_again));
}

// The allocator's bitmap lives in the page's own memory, so the count needs the base pointer of
// the same page. It counts chunks, not bytes: a one-byte string uses up a whole chunk.
std::size_t stringChunks(const Page &page) { return page.string_alloc.usedChunks(page.memory.data()); }

// Needed by tests that keep more than two different links at once; only the hyperlink size differs
// from the standard capacity.
Capacity moreLinks() {
    Capacity cap = page::std_capacity;
    cap.hyperlink_bytes = 48 * 16; // the standard set has ids 1 and 2 only
    return cap;
}

TEST(Hyperlink, EqualLinksShareAnEntryAndTheSecondCopyIsFreed) {
    TestPage p(moreLinks());
    const auto first = addLink(p.page, "https://example.org/a", "id-1");
    // Counted between the two adds, so that strings left behind by the duplicate would show as a
    // higher number afterwards.
    const std::size_t chunks = stringChunks(p.page);
    const auto second = addLink(p.page, "https://example.org/a", "id-1");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(p->hyperlink_set.refCount(p->memory.data(), *first), 2);
    EXPECT_EQ(stringChunks(p.page), chunks);
    EXPECT_EQ(chunks, 2u); // the URI and the id, one chunk each

    // An implicit id 3 and the explicit id "3" are different links.
    const auto implicit = addLink(p.page, "https://example.org/b", std::nullopt, 3);
    const auto explicit_three = addLink(p.page, "https://example.org/b", "3");
    ASSERT_TRUE(implicit && explicit_three);
    EXPECT_NE(*implicit, *explicit_three);
    // One item for each reference held outside the cells: the shared link was added twice and is
    // listed twice, the other two once each.
    EXPECT_TRUE(checkPage(p.page, {.styles = {}, .hyperlinks = {*first, *first, *implicit, *explicit_three}}));
}

TEST(Hyperlink, ClearingLinksReleasesAndTheDeadEntryKeepsItsStringsUntilReclaimed) {
    TestPage p;
    // Columns 0 and 1 of row 0 get the link, and each cell holds one reference, hence the count of
    // 2 below. The URI has 56 characters and there is no id string, so both used chunks belong to
    // the URI.
    const auto id = linkCells(p.page, 0, 0, 2, "https://example.org/long-enough-for-two-chunks-of-string");
    EXPECT_EQ(stringChunks(p.page), 2u);

    // A cell without a link: nothing happens.
    p->clearHyperlink(p.cell(5, 0));
    EXPECT_EQ(p->hyperlink_set.refCount(p->memory.data(), id), 2);

    p->clearHyperlink(p.cell(0, 0));
    EXPECT_FALSE(p.cell(0, 0).hyperlink());
    EXPECT_TRUE(p.row(0).hyperlink()); // the row flag may stay set
    p->clearHyperlink(p.cell(1, 0));
    EXPECT_EQ(p->hyperlink_set.refCount(p->memory.data(), id), 0);
    // count() covers live entries only, so it drops to 0 here although the dead entry still has
    // its id and its strings.
    EXPECT_EQ(p->hyperlink_set.count(), 0u);
    EXPECT_EQ(stringChunks(p.page), 2u); // dead, not yet removed
    EXPECT_TRUE(checkPage(p.page));

    // The next link reclaims the dead top id first, which frees its URI.
    const auto next = addLink(p.page, "https://x", std::nullopt, 1);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, id);
    // The two chunks of the old URI are gone and the short new one takes one. Had the dead entry
    // been overwritten without freeing, three would be in use.
    EXPECT_EQ(stringChunks(p.page), 1u);
    EXPECT_TRUE(checkPage(p.page, {.styles = {}, .hyperlinks = {*next}}));
}

// Links come and go in a small set, so that new ones keep landing on dead entries in their
// probe chains: whatever way an entry leaves the table (taken over, reclaimed, displaced), its
// strings go back to string memory, and the page stays sound.
TEST(Hyperlink, EntriesLeavingTheSetFreeTheirStrings) {
    // The standard fixes the output of mt19937 for a given seed, so a failing seed and step can be
    // replayed exactly.
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        TestPage p(moreLinks());
        std::mt19937 rng(seed);
        std::vector<hyperlink::Id> held; // one entry per reference
        std::size_t taken_over = 0;
        for (int step = 0; step < 3000; ++step) {
            if (rng() % 2 == 0 && !held.empty()) {
                const std::size_t k = rng() % held.size();
                p->hyperlink_set.release(p->memory.data(), held[k]);
                // The order of held has no meaning, so the last item fills the gap instead of
                // shifting the rest.
                held[k] = held.back();
                held.pop_back();
            } else {
                // One number picks both strings, so drawing the same n again gives an equal link
                // and a further reference rather than a new entry. Odd numbers use an explicit id,
                // such as "link-5" for 5, and even ones the implicit id n.
                const unsigned n = rng() % 24;
                const std::string uri = "https://example.org/" + std::to_string(n);
                const std::string id = "link-" + std::to_string(n);
                // Has to be worked out before the add, which may remove or reuse the very entry it
                // looks for. Ids start at 1, and nextId() is one past the highest in use.
                const bool dead_before = [&] {
                    for (hyperlink::Id i = 1; i < p->hyperlink_set.nextId(); ++i)
                        if (p->hyperlink_set.refCount(p->memory.data(), i) == 0) return true;
                    return false;
                }();
                const auto before_next = p->hyperlink_set.nextId();
                auto added = addLink(p.page, uri, n % 2 ? std::optional<std::string_view>(id) : std::nullopt, n);
                if (added) {
                    // Counts adds that landed below the top of the table. With before_next at 8,
                    // id 5 counts (6 < 8), but id 7 does not, since a dead top id is simply
                    // reclaimed and handed out again. A reference count of 1 rules out joining a
                    // live equal link, which would give at least 2.
                    if (dead_before && *added + 1 < before_next && p->hyperlink_set.refCount(p->memory.data(), *added) == 1)
                        ++taken_over;
                    held.push_back(*added);
                } else {
                    // Full: let every link go, as a rebuilt page would start over.
                    for (hyperlink::Id i : held) p->hyperlink_set.release(p->memory.data(), i);
                    held.clear();
                }
            }
            // Checked after every step, so a lost string or a wrong count is reported where it
            // arises and not thousands of steps later.
            ASSERT_TRUE(checkPage(p.page, {.styles = {}, .hyperlinks = held})) << "step " << step;
        }
        // Guards the test itself: a run in which no add landed below the top would pass without
        // covering that path.
        EXPECT_GT(taken_over, 0u);
    }
}

// Links every cell of rows [0, 25) of a 64x64 page whose map has 2,048 slots, two links in
// alternating stretches, and swaps row words so that rows no longer point at cells in order.
void linkMostRows(Page &page) {
    // This makes 25 * 64 = 1,600 linked cells in 2,048 slots, with 1,000 references to the first
    // link and 600 to the second.
    for (std::size_t y = 0; y < 25; ++y) {
        linkCells(page, y, 0, 40, "https://one.example/");
        linkCells(page, y, 40, 64, "https://two.example/");
    }
    // Row 30 was never linked, so the links move there and row 2 is left without. Rows 7 and 12
    // are both linked, so that swap only changes where their cells lie.
    std::swap(page.getRow(2), page.getRow(30));
    std::swap(page.getRow(7), page.getRow(12));
}

TEST(Hyperlink, ClearingManyLinksAtOnceLeavesWhatClearingEachLeaves) {
    Capacity cap{.grapheme_bytes = 0, .string_bytes = 512, .cols = 64, .rows = 64, .styles = 16,
                 .hyperlink_bytes = 48 * 100};
    // linkMostRows counts on this map size; if the layout rounds differently one day, the test
    // stops here rather than running with another load.
    ASSERT_EQ(Page::Layout::init(cap).meta.hyperlink_map_layout.capacity, 2048u);
    struct Case {
        const char *what;
        std::size_t y_start, y_end, x_start, x_end;
    };
    // Ends are exclusive. In order the ranges hold 10, 1,600, 630, 1,024 and 0 linked cells; the
    // 1,024 come from rows 10 to 24 plus the swapped row 30.
    const Case cases[] = {
        {"a few cells, one at a time", 3, 4, 10, 20},
        {"every link of the page", 0, 64, 0, 64},
        {"a block of columns over many rows", 5, 20, 8, 50},
        {"whole rows, some unlinked", 10, 40, 0, 64},
        {"rows without links", 40, 64, 0, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestPage bulk(cap), each(cap);
        linkMostRows(bulk.page);
        linkMostRows(each.page);
        bulk->clearHyperlinks(c.y_start, c.y_end, c.x_start, c.x_end);
        for (std::size_t y = c.y_start; y < c.y_end; ++y) {
            for (std::size_t x = c.x_start; x < c.x_end; ++x) each->clearHyperlink(each.cell(x, y));
            const auto cells = each->getCells(each.row(y));
            // Clearing single cells may leave the row flag set, while the bulk call is expected to
            // drop it once no cell in the row is linked. Without this step the raw row words below
            // would differ.
            if (std::none_of(cells.begin(), cells.end(), [](Cell cell) { return cell.hyperlink(); }))
                each.row(y).setHyperlink(false);
        }
        ASSERT_TRUE(checkPage(bulk.page));
        ASSERT_TRUE(checkPage(each.page));
        EXPECT_EQ(bulk->hyperlink_map.map(bulk->memory.data()).count(),
                  each->hyperlink_map.map(each->memory.data()).count());
        for (hyperlink::Id id : {1, 2})
            EXPECT_EQ(bulk->hyperlink_set.refCount(bulk->memory.data(), id),
                      each->hyperlink_set.refCount(each->memory.data(), id));
        for (std::size_t y = 0; y < 64; ++y) {
            ASSERT_EQ(bulk.row(y).raw, each.row(y).raw) << "row " << y;
            for (std::size_t x = 0; x < 64; ++x) {
                ASSERT_EQ(bulk.cell(x, y), each.cell(x, y)) << x << "," << y;
                // Equal totals could hide a cell that maps to the wrong link, so each cell is
                // looked up as well.
                ASSERT_EQ(bulk->lookupHyperlink(bulk.cell(x, y)), each->lookupHyperlink(each.cell(x, y)));
            }
        }
    }
}

TEST(Hyperlink, DupeThatRunsOutOfStringMemoryLeavesTheDestinationAsItWas) {
    TestPage src;
    TestPage dst;
    const auto id = addLink(src.page, "https://fits", "an explicit id that will not fit");
    ASSERT_TRUE(id);
    const auto &entry = src->hyperlink_set.get(src->memory.data(), *id);

    // Leave exactly one free string chunk: room for the URI, none for the id.
    std::vector<size::Slice<std::uint8_t>> filler;
    while (stringChunks(dst.page) < dst->string_alloc.chunkCount() - 1)
        filler.push_back(*dst->string_alloc.alloc<std::uint8_t>(dst->memory.data(), 1));
    const auto words = dst->string_alloc.bitmapWords(dst->memory.data());
    // The words are a view of the live bitmap, so a copy is needed to have something to compare
    // with after the failed call.
    const std::vector<std::uint64_t> before(words.begin(), words.end());

    // Whichever string got the last chunk has to give it back when the other finds no room.
    // Comparing the bitmap words, and not just a count, also shows that no other chunk was
    // touched.
    EXPECT_EQ(entry.dupe(src.page, dst.page).error(), Error::OutOfMemory);
    const auto after = dst->string_alloc.bitmapWords(dst->memory.data());
    EXPECT_EQ(std::vector<std::uint64_t>(after.begin(), after.end()), before);

    // With room it copies both strings, and an equal entry compares equal across pages.
    for (auto s : filler) dst->string_alloc.free(dst->memory.data(), s);
    const auto copy = entry.dupe(src.page, dst.page);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->uriIn(dst->memory.data()), "https://fits");
    EXPECT_EQ(copy->explicitIdIn(dst->memory.data()), "an explicit id that will not fit");
    // Strings are stored relative to their page, so each entry is passed with the memory it
    // belongs to. The hashes must agree too, or a lookup in the other page would miss an equal
    // link.
    EXPECT_TRUE(hyperlink::Set::eqlIn(src->memory.data(), entry, dst->memory.data(), *copy));
    EXPECT_EQ(hyperlink::Set::hashIn(src->memory.data(), entry), hyperlink::Set::hashIn(dst->memory.data(), *copy));
    // The copy was never put into a set, so nothing else would release its strings.
    copy->free(dst.page);
    EXPECT_EQ(stringChunks(dst.page), 0u);
}

TEST(Hyperlink, OutsideLinksOwnTheirBytes) {
    sweepAllocationFailures([](FailingAllocator &fa) {
        auto link = hyperlink::Hyperlink::initExplicit(fa.allocator(), "https://example.org", "id");
        if (!link) {
            EXPECT_EQ(link.error(), Error::OutOfMemory);
        } else {
            EXPECT_EQ(std::string_view(link->uri.data(), link->uri.size()), "https://example.org");
            link->deinit(fa.allocator());
        }
        // Holds for both outcomes: if a later allocation fails, the earlier ones have to be freed
        // before the error is returned.
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.mismatchedFrees(), 0u);
    });
}

} // namespace
} // namespace vesk::test
