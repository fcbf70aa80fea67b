/*
 * Exercises the codepoints a cell holds beyond its first. The first stays in the cell word, while
 * the extras lie in a slice of grapheme memory that a map finds by the cell's offset in the page.
 * The tests append codepoints one at a time, read the slice back, count the chunks in use and then
 * run the page checker, so that wrong content and leaked chunks both show up.
 */
#include <gtest/gtest.h>

#include <vector>

#include "page_fixture.h"

namespace vesk::test {
namespace {

std::vector<std::uint32_t> graphemeOf(const Page &page, const Cell &cell) {
    const auto cps = page.lookupGrapheme(cell);
    return cps ? std::vector<std::uint32_t>(cps->begin(), cps->end()) : std::vector<std::uint32_t>{};
}

std::size_t graphemeChunks(const Page &page) { return page.grapheme_alloc.usedChunks(page.memory.data()); }

TEST(Grapheme, SixtyFourExtraCodepointsAreKeptAndTheSixtyFifthDropped) {
    TestPage p;
    writeText(p.page, 0, 0, "e");
    std::vector<std::uint32_t> marks;
    for (std::uint32_t i = 0; i < 65; ++i) {
        // The 65th append still reports success although its codepoint is dropped, so a caller
        // cannot learn of the limit from the result.
        ASSERT_TRUE(p->appendGrapheme(p.row(0), p.cell(0, 0), 0x300 + i)) << i;
        if (i < 64) marks.push_back(0x300 + i);
    }
    EXPECT_EQ(graphemeOf(p.page, p.cell(0, 0)), marks);
    EXPECT_EQ(p.cell(0, 0).codepoint(), 'e');
    EXPECT_TRUE(p.cell(0, 0).hasGrapheme());
    EXPECT_TRUE(p.row(0).grapheme());
    // A chunk holds four codepoints of 4 bytes each, so 64 extras take 64 / 4 = 16 chunks.
    EXPECT_EQ(graphemeChunks(p.page), 16u);
    EXPECT_TRUE(checkPage(p.page));
}

TEST(Grapheme, TheFifthCodepointMovesTheSliceToTwoChunks) {
    TestPage p;
    writeText(p.page, 0, 0, "a");
    for (std::uint32_t cp : {0x301u, 0x302u, 0x303u, 0x304u}) ASSERT_TRUE(p->appendGrapheme(p.row(0), p.cell(0, 0), cp));
    const auto one_chunk = p->grapheme_map.map(p->memory.data()).getPtr(p->offsetOf(&p.cell(0, 0)));
    // The index has to be taken before the fifth append, because that append moves the slice
    // elsewhere.
    const auto first_chunk = p->grapheme_alloc.chunkIndexOf(one_chunk->offset);
    EXPECT_EQ(graphemeChunks(p.page), 1u);

    ASSERT_TRUE(p->appendGrapheme(p.row(0), p.cell(0, 0), 0x305));
    EXPECT_EQ(graphemeOf(p.page, p.cell(0, 0)), (std::vector<std::uint32_t>{0x301, 0x302, 0x303, 0x304, 0x305}));
    EXPECT_EQ(graphemeChunks(p.page), 2u);
    // Growing does not extend the slice in place: the two chunks now in use are others, and the
    // old one has been given back.
    EXPECT_FALSE(p->grapheme_alloc.isAllocated(p->memory.data(), first_chunk));
    EXPECT_TRUE(checkPage(p.page));

    // Clearing gives the chunks back and keeps the first codepoint.
    p->clearGrapheme(p.cell(0, 0));
    EXPECT_EQ(p.cell(0, 0), Cell::withCodepoint('a'));
    EXPECT_EQ(graphemeChunks(p.page), 0u);
    EXPECT_TRUE(checkPage(p.page));
}

TEST(Grapheme, FullMemoryOrMapFailsAndLeavesTheCellAsItWas) {
    // 16 bytes of grapheme memory: one 64-chunk bitmap word, but a map of one slot.
    Capacity cap = page::std_capacity;
    cap.grapheme_bytes = 16;
    TestPage p(cap);
    writeText(p.page, 0, 0, "ab");
    ASSERT_TRUE(p->appendGrapheme(p.row(0), p.cell(0, 0), 0x301));
    EXPECT_EQ(p->appendGrapheme(p.row(0), p.cell(1, 0), 0x301).error(), Error::OutOfMemory); // map full
    EXPECT_EQ(p.cell(1, 0), Cell::withCodepoint('b'));
    // The one chunk belongs to cell 0, so the failed append holds no memory for cell 1.
    EXPECT_EQ(graphemeChunks(p.page), 1u);
    EXPECT_TRUE(checkPage(p.page));

    // Memory full when a slice must grow: the slice stays as it was.
    for (std::uint32_t cp : {0x302u, 0x303u, 0x304u}) ASSERT_TRUE(p->appendGrapheme(p.row(0), p.cell(0, 0), cp));
    std::vector<size::Slice<std::uint32_t>> filler;
    while (auto s = p->grapheme_alloc.alloc<std::uint32_t>(p->memory.data(), 4)) filler.push_back(*s);
    EXPECT_EQ(p->appendGrapheme(p.row(0), p.cell(0, 0), 0x305).error(), Error::OutOfMemory);
    EXPECT_EQ(graphemeOf(p.page, p.cell(0, 0)), (std::vector<std::uint32_t>{0x301, 0x302, 0x303, 0x304}));
    // The filler goes back before the check, because the checker reports chunks that no cell owns
    // as a leak.
    for (auto s : filler) p->grapheme_alloc.free(p->memory.data(), s);
    EXPECT_TRUE(checkPage(p.page));
}

} // namespace
} // namespace vesk::test
