/*
 * Fixes the bit layout of the 64-bit row and cell words and the behaviour that follows from it.
 * Fields are set through the accessors and compared with hand-built words, then read back. Further
 * tests exchange whole row words, which carry their cell offset along, and check that bulk fills
 * stay within their run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "page_fixture.h"

namespace vesk::test {
namespace {

using page::ContentTag;
using page::SemanticContent;
using page::SemanticPrompt;
using page::Wide;

constexpr std::uint64_t bit(unsigned n) { return std::uint64_t{1} << n; }

// The words are read raw by the host, so each field is checked at its exact bits.
TEST(RowAndCell, CellFieldsSitAtTheirBits) {
    // Sets the fields above the codepoint to non-zero values, so that a setter which overwrites
    // its neighbour shows in the raw word. The style id is just a bit pattern here; no style set
    // is involved.
    Cell styled_text = Cell::withCodepoint('A');
    styled_text.setStyleId(0xABCD);
    styled_text.setWide(Wide::spacer_head);
    styled_text.setProtected(true);
    styled_text.setHyperlink(true);
    styled_text.setSemanticContent(SemanticContent::prompt);
    Cell grapheme = Cell::withCodepoint(0x10FFFF);
    grapheme.setContentTag(ContentTag::codepoint_grapheme);
    // Has a style but codepoint 0: the word is not zero, yet the cell counts as having no text.
    Cell styled_blank;
    styled_blank.setStyleId(3);

    struct Case {
        const char *name;
        Cell cell;
        std::uint64_t raw;
        bool text;
    };
    // The low two bits are the content tag, and the content starts at bit 2. RGB 1, 2, 3 therefore
    // gives 3 + 4 + 2,048 + 786,432 = 788,487, with each channel 8 bits above the one before.
    const Case cases[] = {
        {"blank", Cell{}, 0, false},
        {"palette background 7", Cell::withBgPalette(7), 2 | (7u << 2), false},
        {"rgb background 1 2 3", Cell::withBgRgb({1, 2, 3}), 3 | (1u << 2) | (2u << 10) | (3u << 18), false},
        {"every field", styled_text,
         ('A' << 2) | (std::uint64_t{0xABCD} << 26) | (std::uint64_t{3} << 42) | bit(44) | bit(45) |
             (std::uint64_t{2} << 46),
         true},
        {"grapheme with the largest codepoint", grapheme, 1 | (std::uint64_t{0x10FFFF} << 2), true},
        {"codepoint 0 with a style has no text", styled_blank, std::uint64_t{3} << 26, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cell.raw, c.raw);
        EXPECT_EQ(c.cell.hasText(), c.text);
    }
    EXPECT_EQ(styled_text.codepoint(), 'A');
    EXPECT_EQ(styled_text.styleId(), 0xABCD);
    EXPECT_EQ(styled_text.wide(), Wide::spacer_head);
    EXPECT_EQ(styled_text.semanticContent(), SemanticContent::prompt);
    EXPECT_EQ(Cell::withBgRgb({1, 2, 3}).bgRgb(), (color::RGB{1, 2, 3}));
    EXPECT_EQ(Cell::withBgPalette(7).bgPalette(), 7);
    EXPECT_EQ(grapheme.codepoint(), 0x10FFFFu);
    EXPECT_TRUE(Cell::withCodepoint(page::placeholder_codepoint).isPlaceholder());
}

TEST(RowAndCell, RowFieldsSitAtTheirBits) {
    Row row;
    row.setCells(0x12345678);
    row.setWrap(true);
    row.setWrapContinuation(true);
    row.setGrapheme(true);
    row.setStyled(true);
    row.setHyperlink(true);
    row.setSemanticPrompt(SemanticPrompt::prompt_continuation);
    row.setPlaceholder(true);
    row.setDirty(true);
    // The cell offset fills the low 32 bits and the flags start at bit 32. The prompt kind takes
    // two bits, 37 and 38, which puts the placeholder flag at 39.
    EXPECT_EQ(row.raw, 0x12345678 | bit(32) | bit(33) | bit(34) | bit(35) | bit(36) | (std::uint64_t{2} << 37) |
                           bit(39) | bit(40));
    EXPECT_EQ(row.cells(), 0x12345678u);
    EXPECT_NE(row.semanticPrompt(), SemanticPrompt::prompt); // 2 is a continuation, not a start
    row.setStyled(false);
    // Going from 2 to 1 needs the old bits cleared first; merely adding the new ones would give 3.
    row.setSemanticPrompt(SemanticPrompt::prompt);
    EXPECT_EQ(row.raw & (bit(35) | (std::uint64_t{3} << 37)), std::uint64_t{1} << 37);
    EXPECT_EQ(row.cells(), 0x12345678u);
}

TEST(RowAndCell, ExchangingRowWordsKeepsEachRowsCells) {
    TestPage p;
    writeText(p.page, 0, 0, "top");
    writeText(p.page, 1, 0, "bottom");
    // Swapping two words exchanges the rows' content without copying a cell, because each word
    // holds the offset of its cells together with their flags.
    std::swap(p.row(0).raw, p.row(1).raw);
    EXPECT_EQ(p.cell(0, 0).codepoint(), 'b');
    EXPECT_EQ(p.cell(0, 1).codepoint(), 't');
    EXPECT_EQ(p.row(0).cells(), 1792u + 215 * 8);
    // Rows may refer to cells in any order, as long as no two share them.
    EXPECT_TRUE(checkPage(p.page));
}

} // namespace
// Fills take whole vector steps and a tail: every length writes exactly its cells.
TEST(RowAndCell, FillCellsWritesExactlyTheRun) {
    // Marks the cells around the run: one before it and three after. With a count of 5, cells 1 to
    // 5 take the value, while 0 and 6 to 8 must keep the mark.
    const Cell marker = Cell::withCodepoint('#');
    for (const Cell value : {Cell{}, Cell::withBgPalette(7), Cell::withCodepoint('x')}) {
        // Small counts, zero included, and an even and an odd long run cover fills with and
        // without a tail.
        for (const std::size_t count : {0u, 1u, 2u, 3u, 5u, 120u, 121u}) {
            std::vector<Cell> cells(count + 4, marker);
            page::fillCells(cells.data() + 1, count, value);
            for (std::size_t i = 0; i < cells.size(); ++i)
                EXPECT_EQ(cells[i], i >= 1 && i <= count ? value : marker) << "count " << count << " cell " << i;
        }
    }
}

} // namespace vesk::test
