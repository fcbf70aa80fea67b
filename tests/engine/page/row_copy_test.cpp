#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "page_fixture.h"

namespace vesk::test {
namespace {

using page::CloneError;
using page::Wide;
using style::Color;
using style::Style;

Style fg(std::uint8_t palette) {
    Style s;
    s.fg_color = Color::fromPalette(palette);
    return s;
}

template <typename Alloc>
std::size_t chunks(const Page &p, const Alloc &a) {
    return a.usedChunks(p.memory.data());
}

// Row y of `page`: "hello" in style fg(1) with two combining marks on the h, "world" in
// fg(2) linked to https://w (id "w"), a graphics placeholder in column 12.
void writeRichRow(Page &page, std::size_t y) {
    writeText(page, y, 0, "hello world");
    ASSERT_TRUE(styleCells(page, y, 0, 5, fg(1)));
    ASSERT_TRUE(styleCells(page, y, 6, 11, fg(2)));
    Row &row = page.getRow(y);
    ASSERT_TRUE(page.appendGrapheme(row, page.getCells(row)[0], 0x301));
    ASSERT_TRUE(page.appendGrapheme(row, page.getCells(row)[0], 0x302));
    linkCells(page, y, 6, 11, "https://w", "w");
    page.getCells(row)[12] = Cell::withCodepoint(page::placeholder_codepoint);
    row.setPlaceholder(true);
}

// Cell x of row y in `b` shows what cell x of row y in `a` shows: text, style, grapheme, link.
void expectSameCell(const Page &a, std::size_t ya, const Page &b, std::size_t yb, std::size_t x) {
    SCOPED_TRACE("column " + std::to_string(x));
    const Cell &ca = a.getCells(a.getRow(ya))[x];
    const Cell &cb = b.getCells(b.getRow(yb))[x];
    EXPECT_EQ(ca.codepoint(), cb.codepoint());
    EXPECT_EQ(ca.contentTag(), cb.contentTag());
    EXPECT_EQ(ca.wide(), cb.wide());
    ASSERT_EQ(ca.hasStyling(), cb.hasStyling());
    if (ca.hasStyling()) {
        EXPECT_EQ(a.styles.get(a.memory.data(), ca.styleId()), b.styles.get(b.memory.data(), cb.styleId()));
    }
    const auto ga = a.lookupGrapheme(ca);
    const auto gb = b.lookupGrapheme(cb);
    ASSERT_EQ(ga.has_value(), gb.has_value());
    if (ga) {
        EXPECT_TRUE(std::equal(ga->begin(), ga->end(), gb->begin(), gb->end()));
    }
    const auto la = a.lookupHyperlink(ca);
    const auto lb = b.lookupHyperlink(cb);
    ASSERT_EQ(la.has_value(), lb.has_value());
    if (la) {
        EXPECT_TRUE(hyperlink::Set::eqlIn(a.memory.data(), a.hyperlink_set.get(a.memory.data(), *la), b.memory.data(),
                                          b.hyperlink_set.get(b.memory.data(), *lb)));
    }
}

TEST(RowCopy, StylesGraphemesAndLinksFollowARowIntoAnotherPage) {
    TestPage src;
    TestPage dst;
    writeRichRow(src.page, 3);
    ASSERT_TRUE(dst->cloneRowFrom(src.page, dst.row(7), src.row(3)));
    for (std::size_t x = 0; x < 215; ++x) expectSameCell(src.page, 3, dst.page, 7, x);
    EXPECT_TRUE(dst.row(7).grapheme() && dst.row(7).styled() && dst.row(7).hyperlink() && dst.row(7).placeholder());
    EXPECT_EQ(dst->styles.count(), 2u);
    EXPECT_EQ(dst->hyperlink_set.count(), 1u);
    EXPECT_TRUE(checkPage(src.page));
    EXPECT_TRUE(checkPage(dst.page));

    // Copying it again over itself in the destination replaces, not accumulates.
    ASSERT_TRUE(dst->cloneRowFrom(src.page, dst.row(7), src.row(3)));
    EXPECT_EQ(chunks(dst.page, dst->grapheme_alloc), 1u);
    EXPECT_TRUE(checkPage(dst.page));
}

TEST(RowCopy, StyleIdsSurviveWhereTheDestinationHasThemDead) {
    TestPage src;
    for (std::uint8_t n = 1; n <= 7; ++n) ASSERT_EQ(*styleCells(src.page, 0, n, n + 1, fg(n)), n);
    // Row 1 uses ids 3 and 7 only.
    writeText(src.page, 1, 0, "ab");
    ASSERT_EQ(*styleCells(src.page, 1, 0, 1, fg(3)), 3);
    ASSERT_EQ(*styleCells(src.page, 1, 1, 2, fg(7)), 7);

    // Into an empty page: the same styles, under the ids the empty set hands out first.
    TestPage empty;
    ASSERT_TRUE(empty->cloneRowFrom(src.page, empty.row(0), src.row(1)));
    expectSameCell(src.page, 1, empty.page, 0, 0);
    expectSameCell(src.page, 1, empty.page, 0, 1);
    EXPECT_EQ(empty.cell(0, 0).styleId(), 1);
    EXPECT_EQ(empty.cell(1, 0).styleId(), 2);

    // Into a copy of the source page whose cells with ids 3 and 7 were blanked: the ids are
    // dead there, and the copy brings them back under the same numbers.
    auto buffer = page::allocPageMemory({}, src->memory.size());
    ASSERT_TRUE(buffer);
    Page copy = src->cloneBuf(*buffer);
    ASSERT_TRUE(copy.clonePartialRowFrom(copy, copy.getRow(1), copy.getRow(2), 0, 2));
    ASSERT_TRUE(copy.clonePartialRowFrom(copy, copy.getRow(0), copy.getRow(2), 3, 4));
    ASSERT_TRUE(copy.clonePartialRowFrom(copy, copy.getRow(0), copy.getRow(2), 7, 8));
    EXPECT_EQ(copy.styles.refCount(copy.memory.data(), 3), 0);
    EXPECT_EQ(copy.styles.refCount(copy.memory.data(), 7), 0);
    ASSERT_TRUE(copy.cloneRowFrom(src.page, copy.getRow(5), src.row(1)));
    EXPECT_EQ(copy.getCells(copy.getRow(5))[0].styleId(), 3);
    EXPECT_EQ(copy.getCells(copy.getRow(5))[1].styleId(), 7);
    EXPECT_TRUE(checkPage(copy));
    copy.deinit({});
}

TEST(RowCopy, ColumnCountsOfTheTwoPagesLimitTheCopy) {
    Capacity wide_cap = page::std_capacity;
    wide_cap.cols = 100;
    Capacity narrow_cap = page::std_capacity;
    narrow_cap.cols = 80;
    TestPage wide(wide_cap);
    TestPage narrow(narrow_cap);

    // 100 columns into 80: 80 cells.
    for (std::size_t x = 0; x < 100; ++x) wide.cell(x, 0) = Cell::withCodepoint('a' + x % 26);
    ASSERT_TRUE(narrow->cloneRowFrom(wide.page, narrow.row(0), wide.row(0)));
    for (std::size_t x = 0; x < 80; ++x) ASSERT_EQ(narrow.cell(x, 0), wide.cell(x, 0));

    // 80 into 100: the spacer head that ended the narrow row becomes a blank narrow cell, also
    // when the copied range starts in the middle of the row.
    narrow.cell(79, 1).setWide(Wide::spacer_head);
    for (std::size_t start : {0u, 30u}) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(wide->clonePartialRowFrom(narrow.page, wide.row(1), narrow.row(1), start, 100));
        EXPECT_EQ(wide.cell(79, 1), Cell{});
        EXPECT_EQ(wide.cell(80, 1), Cell{});
    }
    EXPECT_EQ(narrow.cell(79, 1).wide(), Wide::spacer_head);
    EXPECT_TRUE(checkPage(wide.page));
}

TEST(RowCopy, RowWordOfAPartialAndOfAWholeCopy) {
    TestPage p;
    Row &src = p.row(0);
    src.setSemanticPrompt(page::SemanticPrompt::prompt);
    src.setDirty(true);
    struct Case {
        const char *name;
        std::size_t x_start, x_end;
        bool wrap, continuation;
    };
    const Case cases[] = {
        {"a partial copy keeps the destination's wrap flags", 0, 10, true, true},
        {"a whole copy takes the source's", 0, 215, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Row &dst = p.row(1);
        dst.setWrap(true);
        dst.setWrapContinuation(true);
        dst.setDirty(false);
        ASSERT_TRUE(p->clonePartialRowFrom(p.page, dst, src, c.x_start, c.x_end));
        EXPECT_EQ(dst.wrap(), c.wrap);
        EXPECT_EQ(dst.wrapContinuation(), c.continuation);
        EXPECT_EQ(dst.semanticPrompt(), page::SemanticPrompt::prompt);
        EXPECT_TRUE(dst.dirty());
        EXPECT_EQ(dst.cells(), 1792u + 215 * 8);
    }
}

TEST(RowCopy, WithinOnePageReferencesAreSharedAndGraphemesCopied) {
    TestPage p;
    writeRichRow(p.page, 0);
    const std::byte *b = p->memory.data();
    ASSERT_TRUE(p->cloneRowFrom(p.page, p.row(1), p.row(0)));
    for (std::size_t x = 0; x < 215; ++x) expectSameCell(p.page, 0, p.page, 1, x);
    EXPECT_EQ(p->styles.refCount(b, p.cell(0, 0).styleId()), 10);
    EXPECT_EQ(p->hyperlink_set.refCount(b, *p->lookupHyperlink(p.cell(6, 0))), 10);
    EXPECT_EQ(p.cell(6, 1).styleId(), p.cell(6, 0).styleId());
    EXPECT_EQ(chunks(p.page, p->grapheme_alloc), 2u);
    EXPECT_NE(p->lookupGrapheme(p.cell(0, 0))->data(), p->lookupGrapheme(p.cell(0, 1))->data());
    EXPECT_TRUE(checkPage(p.page));

    // A row copied onto itself stays as it is.
    ASSERT_TRUE(p->cloneRowFrom(p.page, p.row(1), p.row(1)));
    expectSameCell(p.page, 0, p.page, 1, 0);
    EXPECT_TRUE(checkPage(p.page));
}

TEST(RowCopy, OverwritingPartOfARowClearsAFlagOnlyWhenNoCellNeedsIt) {
    TestPage p;
    writeText(p.page, 0, 10, "x");
    linkCells(p.page, 0, 0, 1, "https://a");
    linkCells(p.page, 0, 10, 11, "https://a");
    ASSERT_TRUE(styleCells(p.page, 0, 10, 11, fg(4)));
    ASSERT_TRUE(p->appendGrapheme(p.row(0), p.cell(10, 0), 0x301));
    const Row &row = p.row(0);

    ASSERT_TRUE(p->clonePartialRowFrom(p.page, p.row(0), p.row(1), 0, 5));
    EXPECT_TRUE(row.hyperlink() && row.styled() && row.grapheme());
    EXPECT_FALSE(p.cell(0, 0).hyperlink());
    EXPECT_TRUE(checkPage(p.page));

    ASSERT_TRUE(p->clonePartialRowFrom(p.page, p.row(0), p.row(1), 5, 15));
    EXPECT_FALSE(row.hyperlink() || row.styled() || row.grapheme());
    EXPECT_EQ(p->hyperlink_set.count(), 0u);
    EXPECT_TRUE(checkPage(p.page));
}

TEST(RowCopy, EachFullDestinationContainerHasItsNamedError) {
    struct Case {
        const char *name;
        std::function<void(Capacity &)> capacity;
        std::function<void(Page &)> prepare; // fills the destination
        std::function<void(Page &)> source;  // writes source row 0
        CloneError expected;
    };
    auto twoGraphemes = [](Page &s) {
        writeText(s, 0, 0, "ab");
        ASSERT_TRUE(s.appendGrapheme(s.getRow(0), s.getCells(s.getRow(0))[0], 0x301));
        ASSERT_TRUE(s.appendGrapheme(s.getRow(0), s.getCells(s.getRow(0))[1], 0x301));
    };
    auto oneLink = [](Page &s) { linkCells(s, 0, 0, 3, "https://example.org"); };
    // Ids 1 and 2 handed out, id 1 dead again: no id left, and too few living for OutOfMemory.
    auto exhaustStyles = [](Page &d) {
        ASSERT_TRUE(styleCells(d, 9, 0, 1, fg(100)));
        ASSERT_TRUE(styleCells(d, 9, 1, 2, fg(101)));
        ASSERT_TRUE(d.clonePartialRowFrom(d, d.getRow(9), d.getRow(10), 0, 1));
    };
    auto exhaustLinks = [](Page &d) {
        linkCells(d, 9, 0, 1, "https://one");
        linkCells(d, 9, 1, 2, "https://two");
        d.clearHyperlink(d.getCells(d.getRow(9))[0]);
    };
    // Source styles with id 2, so they are not placed under the dead id 1.
    auto secondStyle = [](Page &s) {
        ASSERT_TRUE(styleCells(s, 5, 0, 1, fg(50)));
        ASSERT_TRUE(styleCells(s, 0, 0, 3, fg(51)));
    };
    auto secondLink = [](Page &s) {
        linkCells(s, 5, 0, 1, "https://first");
        linkCells(s, 0, 0, 3, "https://second");
    };
    auto none = [](Page &) {};
    const Case cases[] = {
        {"no grapheme memory", [](Capacity &c) { c.grapheme_bytes = 0; }, none, twoGraphemes,
         CloneError::GraphemeAllocOutOfMemory},
        {"a one-slot grapheme map", [](Capacity &c) { c.grapheme_bytes = 16; }, none, twoGraphemes,
         CloneError::GraphemeMapOutOfMemory},
        {"no string memory", [](Capacity &c) { c.string_bytes = 0; }, none, oneLink,
         CloneError::StringAllocOutOfMemory},
        {"a hyperlink set without items", [](Capacity &c) { c.hyperlink_bytes = 48; }, none, oneLink,
         CloneError::HyperlinkSetOutOfMemory},
        {"hyperlink ids exhausted", [](Capacity &c) { c.hyperlink_bytes = 192; }, exhaustLinks, secondLink,
         CloneError::HyperlinkSetNeedsRehash},
        {"no style set", [](Capacity &c) { c.styles = 0; }, none, secondStyle, CloneError::StyleSetOutOfMemory},
        {"style ids exhausted", [](Capacity &c) { c.styles = 4; }, exhaustStyles, secondStyle,
         CloneError::StyleSetNeedsRehash},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestPage src;
        c.source(src.page);
        Capacity cap = page::std_capacity;
        c.capacity(cap);
        TestPage dst(cap);
        c.prepare(dst.page);
        const std::size_t strings_before = chunks(dst.page, dst->string_alloc);
        const auto r = dst->cloneRowFrom(src.page, dst.row(0), src.row(0));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected) << page::errorName(r.error());
        // The copy stopped at a cell boundary: the page is sound, nothing is leaked, and the
        // cells after the failing one are blank.
        EXPECT_TRUE(checkPage(dst.page));
        EXPECT_EQ(chunks(dst.page, dst->string_alloc), strings_before);
        EXPECT_EQ(dst.cell(2, 0), Cell{});
    }
}

TEST(RowCopy, CopyErrorsAreLoggedByName) {
    std::string seen;
    log::setSink([](void *ud, std::uint32_t, std::string_view, std::string_view text) {
        static_cast<std::string *>(ud)->append(text);
    }, &seen);
    log::err("page_list", "increaseCapacity clone failed err=", CloneError::HyperlinkSetNeedsRehash);
    log::setSink(nullptr, nullptr);
    EXPECT_EQ(seen, "increaseCapacity clone failed err=error.HyperlinkSetNeedsRehash");
}

TEST(RowCopy, AFullHyperlinkMapFailsBeforeAnyStringIsCopied) {
    TestPage src;
    linkCells(src.page, 0, 0, 1, "https://new");
    Capacity cap = page::std_capacity;
    cap.hyperlink_bytes = 3 * 48; // 64 map slots: full at 51 linked cells
    TestPage dst(cap);
    linkCells(dst.page, 1, 0, 51, "https://old");
    ASSERT_TRUE(dst->hyperlink_map.map(dst->memory.data()).full());
    const std::size_t strings = chunks(dst.page, dst->string_alloc);

    EXPECT_EQ(dst->cloneRowFrom(src.page, dst.row(0), src.row(0)).error(), CloneError::HyperlinkMapOutOfMemory);
    EXPECT_EQ(chunks(dst.page, dst->string_alloc), strings);
    EXPECT_EQ(dst->hyperlink_set.count(), 1u);
    EXPECT_TRUE(checkPage(dst.page));
}

// A rebuild copies all rows at once, carrying the link map over entry by entry; row by row
// through cloneRowInto is its slow twin. Rows swapped in the source, several links (more than
// the id cache holds, interleaved in the map) and styled, grapheme cells: both copies show the
// same cells, both pages are sound, and the rebuilt rows keep their cells where they were.
TEST(RowCopy, ARebuildOfAllRowsShowsWhatCopyingEachRowShows) {
    Capacity cap = page::std_capacity;
    cap.hyperlink_bytes = 48 * 400;
    cap.string_bytes = 64 * 1024;
    TestPage src(cap);
    for (std::size_t y = 0; y < 12; ++y) writeRichRow(src.page, y);
    for (std::size_t y = 12; y < 20; ++y) {
        for (std::size_t x = 0; x < 215; x += 15) {
            const std::string uri = "https://example.com/" + std::to_string(y * 1000 + x);
            linkCells(src.page, y, x, std::min<std::size_t>(x + 15, 215), uri);
        }
    }
    std::swap(src.row(1), src.row(200));
    std::swap(src.row(13), src.row(4));
    src->size.rows = 210;
    ASSERT_TRUE(checkPage(src.page));

    Capacity bigger = cap;
    bigger.hyperlink_bytes = 48 * 800;
    TestPage all(bigger), each(bigger);
    all->size = src->size;
    each->size = src->size;
    ASSERT_TRUE(all->cloneAllRowsFrom(src.page));
    page::Page::CloneIds ids;
    for (std::size_t y = 0; y < src->size.rows; ++y) ASSERT_TRUE(each->cloneRowInto(src.page, each.row(y), src.row(y), ids));

    EXPECT_TRUE(checkPage(all.page));
    EXPECT_TRUE(checkPage(each.page));
    for (std::size_t y = 0; y < src->size.rows; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        EXPECT_EQ(all.row(y).cells(), src.row(y).cells());
        EXPECT_EQ(all.row(y).raw, src.row(y).raw);
        for (std::size_t x = 0; x < 215; ++x) {
            expectSameCell(each.page, y, all.page, y, x);
            if (HasFailure()) return;
        }
    }
    EXPECT_EQ(all->hyperlink_set.count(), each->hyperlink_set.count());

    // A map too small for the source's links is refused before any is copied.
    Capacity small = page::std_capacity;
    small.string_bytes = cap.string_bytes;
    TestPage cramped(small);
    cramped->size = src->size;
    EXPECT_EQ(cramped->cloneAllRowsFrom(src.page).error(), CloneError::HyperlinkMapOutOfMemory);
}

// A rebuild at the same size of a page whose style set has run out of ids, in blocks, against
// the cell-by-cell rebuild: styles that died and came back, rows swapped in the source, plain
// and styled rows, a placeholder in a styled row. The two pages must be the same bytes, with
// the same set counters. Graphemes and links are left to the clone.
TEST(RowCopy, ASameSizeRebuildInBlocksIsTheCloneByteForByte) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TestPage src;
        std::uint32_t r = seed;
        const auto next = [&](std::uint32_t n) {
            r = r * 1103515245u + 12345u;
            return (r >> 8) % n;
        };
        // Row 1 takes the cells of a row past the used ones, which gets row 1's.
        src->size.rows = 200;
        std::swap(src.row(1), src.row(150));
        src->size.rows = static_cast<std::uint16_t>(20 + seed);
        for (std::size_t y = 0; y < src->size.rows; ++y) writeText(src.page, y, 0, "plain text " + std::to_string(y));
        *src.page.getRowAndCell(100, 2).cell = Cell::withCodepoint(page::placeholder_codepoint);
        ASSERT_TRUE(styleCells(src.page, 2, 100, 101, fg(7)));
        src.row(2).setPlaceholder(true);
        // New styles over random cells of a few rows, most of them overwritten again, until the
        // set has no id left.
        for (std::uint32_t k = 0;; ++k) {
            const std::size_t y = next(6), x = next(40);
            Style s = fg(static_cast<std::uint8_t>(k));
            s.flags = static_cast<std::uint16_t>(k >> 8);
            const auto added = styleCells(src.page, y, x, x + 1 + next(15), s);
            if (!added) {
                ASSERT_EQ(added.error(), Error::NeedsRehash);
                break;
            }
        }
        std::swap(src.row(4), src.row(5));
        ASSERT_TRUE(checkPage(src.page));

        TestPage clone, blocks;
        clone->size = blocks->size = src->size;
        ASSERT_TRUE(clone->cloneAllRowsFrom(src.page));
        ASSERT_TRUE(blocks->canCloneAllRowsInBlocks(src.page));
        ASSERT_TRUE(blocks->cloneAllRowsInBlocks(src.page));
        EXPECT_EQ(0, std::memcmp(clone->memory.data(), blocks->memory.data(), clone->memory.size()));
        EXPECT_EQ(clone->styles.count(), blocks->styles.count());
        EXPECT_EQ(clone->styles.nextId(), blocks->styles.nextId());
        EXPECT_EQ(clone->styles.maxPsl(), blocks->styles.maxPsl());
        EXPECT_EQ(clone->styles.pslStats(), blocks->styles.pslStats());
        EXPECT_LT(blocks->styles.nextId(), src->styles.nextId());
        EXPECT_TRUE(checkPage(blocks.page));
    }

    // Graphemes, links, another capacity or a page already written go the clone's way.
    TestPage rich;
    rich->size.rows = 2;
    writeRichRow(rich.page, 0);
    TestPage fresh;
    fresh->size = rich->size;
    EXPECT_FALSE(fresh->canCloneAllRowsInBlocks(rich.page));
    TestPage plain;
    plain->size.rows = 2;
    ASSERT_TRUE(styleCells(plain.page, 0, 0, 3, fg(1)));
    Capacity other_cap = page::std_capacity;
    other_cap.styles = 256;
    TestPage other(other_cap);
    other->size = plain->size;
    EXPECT_FALSE(other->canCloneAllRowsInBlocks(plain.page));
    TestPage used;
    used->size = plain->size;
    ASSERT_TRUE(used->cloneAllRowsFrom(plain.page));
    EXPECT_FALSE(used->canCloneAllRowsInBlocks(plain.page));
}

TEST(MoveCells, MovesWhatCellsReferToAndClearsAWholeSourceRow) {
    struct Case {
        const char *name;
        std::size_t src_x, dst_x, len;
        bool source_flags_after;
    };
    const Case cases[] = {
        {"the whole row", 0, 0, 215, false},
        {"part of the row", 0, 100, 20, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestPage p;
        writeRichRow(p.page, 0);
        TestPage reference;
        writeRichRow(reference.page, 0);
        const std::byte *b = p->memory.data();
        const auto style_id = p.cell(0, 0).styleId();
        p->moveCells(p.row(0), c.src_x, p.row(4), c.dst_x, c.len);

        for (std::size_t i = 0; i < std::min<std::size_t>(c.len, 13); ++i) {
            SCOPED_TRACE(i);
            const Cell &moved = p.cell(c.dst_x + i, 4);
            const Cell &orig = reference.cell(c.src_x + i, 0);
            EXPECT_EQ(moved.codepoint(), orig.codepoint());
            EXPECT_EQ(moved.styleId(), orig.styleId());
            EXPECT_EQ(p->lookupGrapheme(moved).has_value(), reference->lookupGrapheme(orig).has_value());
            EXPECT_EQ(p->lookupHyperlink(moved).has_value(), orig.hyperlink());
            EXPECT_EQ(p.cell(c.src_x + i, 0), Cell{});
        }
        const Row &dst = p.row(4);
        EXPECT_TRUE(dst.grapheme() && dst.styled() && dst.hyperlink() && dst.placeholder());
        const Row &src = p.row(0);
        EXPECT_EQ(src.grapheme() || src.styled() || src.hyperlink() || src.placeholder(), c.source_flags_after);
        EXPECT_EQ(p->styles.refCount(b, style_id), 5); // references move, they do not change
        EXPECT_TRUE(checkPage(p.page));
    }
}

TEST(ExactRowCapacity, MeasuresWhatTheRowsUse) {
    TestPage p;
    writeText(p.page, 0, 0, "plain text");
    auto plain = p->exactRowCapacity(0, 2);
    EXPECT_EQ(plain, (Capacity{.grapheme_bytes = 0, .string_bytes = 0, .cols = 215, .rows = 2, .styles = 0,
                               .hyperlink_bytes = 0}));

    ASSERT_TRUE(styleCells(p.page, 1, 0, 30, fg(9)));
    EXPECT_EQ(p->exactRowCapacity(0, 2).styles, 3); // ceil(2 / 0.8125)

    // 17 cells of one link: 48 × max(ceil(17 / 16), ceil(2 / 0.8125)).
    linkCells(p.page, 2, 0, 17, "https://example.org/a-uri-longer-than-32-bytes", "id");
    writeText(p.page, 3, 0, "e");
    for (std::uint32_t cp = 0x300; cp < 0x305; ++cp) ASSERT_TRUE(p->appendGrapheme(p.row(3), p.cell(0, 3), cp));
    const auto rich = p->exactRowCapacity(2, 4);
    EXPECT_EQ(rich.rows, 2);
    EXPECT_EQ(rich.hyperlink_bytes, 144);
    EXPECT_EQ(rich.string_bytes, 64u + 32u);
    EXPECT_EQ(rich.grapheme_bytes, 32u); // five codepoints: 20 bytes, two chunks
    EXPECT_EQ(rich.styles, 0);

    // A page built to that capacity takes the rows.
    TestPage exact(rich);
    for (std::size_t y = 0; y < 2; ++y) ASSERT_TRUE(exact->cloneRowFrom(p.page, exact.row(y), p.row(2 + y)));
    EXPECT_TRUE(checkPage(exact.page));
}

} // namespace
} // namespace vesk::test
