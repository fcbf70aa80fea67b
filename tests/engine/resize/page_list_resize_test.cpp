/*
 * Resizes page lists in the ways a terminal window can change and checks where text, row flags,
 * tracked pins and the viewport end up. Small helpers write rows from short strings, in which '#'
 * stands for a wide character, and read them back in the same notation. The first group changes
 * the size without reflow, where rows are cut or padded in place; the second rewraps lines at the
 * new width. Tests build a list, resize it, compare rows by text or label and finish by checking
 * that the list is still valid.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/page_list/fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using page::Cell;
using page::Wide;
using Resize = PageList::Resize;

// The point must exist in the list, as the pin is used without a check. The reference points into
// page memory, so fetch it again after a resize, which may replace the page.
page::Cell &cellAt(PageList &list, Point pt) {
    const Pin p = *list.pin(pt);
    auto &page = p.node->page();
    return page.getCells(page.getRow(p.y))[p.x];
}
page::Row &rowAt(PageList &list, Point pt) {
    const Pin p = *list.pin(pt);
    return p.node->page().getRow(p.y);
}

// ASCII into a row from a column; '#' is a wide character with its spacer tail.
void put(PageList &list, Point pt, std::string_view text) {
    // The point is a copy, so moving it along does not affect the caller. "abcd#xyz" from column 0
    // puts the wide character in column 4, its tail in 5 and x in 6.
    for (char ch : text) {
        Cell &c = cellAt(list, pt);
        if (ch == '#') {
            c = Cell::withCodepoint(0x4E2D);
            c.setWide(Wide::wide);
            // Steps onto the tail's column; the increment at the end of the loop then moves past
            // it.
            ++pt.coord.x;
            Cell tail;
            tail.setWide(Wide::spacer_tail);
            cellAt(list, pt) = tail;
        } else {
            // A space becomes an empty cell, not a cell holding a space character, so it counts as
            // blank in a reflow.
            c = ch == ' ' ? Cell{} : Cell::withCodepoint(static_cast<unsigned char>(ch));
        }
        ++pt.coord.x;
    }
}

// A row's text in the screen space: '#' for a wide character, '>' for a spacer head, blanks as
// spaces, trailing ones dropped.
std::string text(const PageList &list, std::uint32_t screen_y) {
    const Pin p = *list.pin(Point::screen(0, screen_y));
    const auto &page = p.node->page();
    std::string out;
    for (const Cell &c : page.getCells(page.getRow(p.y))) {
        // A spacer tail adds nothing, so a wide character is one letter in the string although it
        // covers two columns.
        switch (c.wide()) {
        case Wide::spacer_tail: continue;
        case Wide::spacer_head: out += '>'; continue;
        case Wide::wide: out += '#'; continue;
        case Wide::narrow: out += c.hasText() ? static_cast<char>(c.codepoint()) : ' ';
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A missing dimension stays as it is. History pulling and the cursor keep their defaults unless
// the test sets them.
Resize request(std::optional<std::uint16_t> cols, std::optional<std::uint16_t> rows, bool reflow) {
    Resize r;
    r.cols = cols;
    r.rows = rows;
    r.reflow = reflow;
    return r;
}

// --- without reflow ---

TEST(PageListResize, NarrowingCutsAWideCharacterAndClampsPins) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, 10, 3);
    // The new edge at five columns falls between the wide character in column 4 and its tail in
    // column 5. Half a wide character cannot stay, so column 4 becomes blank. The pin on z in
    // column 8 is clamped to 4, the last column left.
    put(list, Point::active(0, 0), "abcd#xyz");
    auto pin = list.trackPin(*list.pin(Point::active(8, 0)));
    ASSERT_TRUE(pin.has_value());
    ASSERT_TRUE(list.resize(request(5, std::nullopt, false)).has_value());
    EXPECT_EQ(text(list, 0), "abcd");
    EXPECT_TRUE(cellAt(list, Point::active(4, 0)).isBlank());
    EXPECT_EQ((*pin)->x, 4);
    EXPECT_TRUE(pageListIsValid(list));

    // Widening back leaves the cut cells blank.
    ASSERT_TRUE(list.resize(request(10, std::nullopt, false)).has_value());
    EXPECT_EQ(text(list, 0), "abcd");
    for (std::uint16_t x = 4; x < 10; ++x) EXPECT_TRUE(cellAt(list, Point::active(x, 0)).isBlank()) << x;
    EXPECT_TRUE(pageListIsValid(list));
}

TEST(PageListResize, WideningInPlaceKeepsTheSerialUnlessASpacerHeadSitsAtTheEdge) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, 20, 3);
    // Narrowing from 20 first leaves the page with room to spare, so the step from 10 to 15 can
    // happen in place. The serial is read after this, since it is the widening that must not
    // change it.
    ASSERT_TRUE(list.resize(request(10, std::nullopt, false)).has_value());
    const std::uint64_t serial = list.first->serial;
    ASSERT_TRUE(list.resize(request(15, std::nullopt, false)).has_value());
    EXPECT_EQ(list.first->serial, serial);
    EXPECT_EQ(list.first->page().size.cols, 15);

    ASSERT_TRUE(list.resize(request(10, std::nullopt, false)).has_value());
    Cell head;
    head.setWide(Wide::spacer_head);
    // Column 9 is the last one at this width, where a spacer head belongs. At 15 columns it is no
    // longer the edge, so the head turns into a normal cell and the serial changes with the
    // content.
    cellAt(list, Point::active(9, 1)) = head;
    ASSERT_TRUE(list.resize(request(15, std::nullopt, false)).has_value());
    EXPECT_NE(list.first->serial, serial);
    EXPECT_EQ(cellAt(list, Point::active(9, 1)).wide(), Wide::narrow);
    EXPECT_TRUE(pageListIsValid(list));
}

TEST(PageListResize, WideningRebuildsPagesAndKeepsRowsFlagsAndPins) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, 80, 10);
    for (int i = 0; i < 1500; ++i) growLabelled(list, static_cast<std::uint32_t>(i + 100));
    rowAt(list, Point::screen(0, 700)).setWrap(true);
    auto pin = list.trackPin(*list.pin(Point::screen(5, 1200)));
    ASSERT_TRUE(pin.has_value());
    // The label belongs to the row, so finding the same one through the pin afterwards shows that
    // the pin moved with its row into the rebuilt page.
    const std::uint32_t id = rowId(**pin);
    const std::uint64_t total = list.total_rows;
    ASSERT_TRUE(list.resize(request(300, std::nullopt, false)).has_value());
    EXPECT_EQ(list.total_rows, total);
    EXPECT_EQ(rowId(**pin), id);
    EXPECT_EQ((*pin)->x, 5);
    EXPECT_TRUE(rowAt(list, Point::screen(0, 700)).wrap());
    EXPECT_TRUE(pageListIsValid(list));
}

TEST(PageListResize, FewerRowsTrimBlankRowsFirst) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, 10, 5);
    put(list, Point::active(0, 0), "a");
    put(list, Point::active(0, 1), "b");
    put(list, Point::active(0, 2), "c");
    ASSERT_TRUE(list.resize(request(std::nullopt, 2, false)).has_value());
    // The two blank rows at the bottom go first, leaving a, b and c. Two rows are active, so a
    // becomes history and active row 0 is screen row 1.
    EXPECT_EQ(list.total_rows, 3u);
    EXPECT_EQ(list.rows, 2);
    EXPECT_EQ(text(list, 0), "a"); // history now
    EXPECT_EQ(*list.pin(Point::active(0, 0)), *list.pin(Point::screen(0, 1)));
    EXPECT_TRUE(pageListIsValid(list));

    // A tracked pin (the cursor's) on the blank last row stops the trim there.
    PageList other = makeList(alloc, 10, 5);
    put(other, Point::active(0, 0), "a");
    auto cursor = other.trackPin(*other.pin(Point::active(0, 4)));
    ASSERT_TRUE(cursor.has_value());
    ASSERT_TRUE(other.resize(request(std::nullopt, 2, false)).has_value());
    // The pinned row 4 may not be trimmed, so the five rows stay and three of them turn into
    // history. The active area is then rows 3 and 4, which puts the cursor on active row 1.
    EXPECT_EQ(other.total_rows, 5u);
    EXPECT_EQ(*other.pin(Point::active(0, 1)), **cursor);
    EXPECT_TRUE(pageListIsValid(other));
}

TEST(PageListResize, MoreRowsPullHistoryOnlyWhenAskedAndTheCursorIsAtTheBottom) {
    struct Case {
        bool pull;
        std::uint16_t cursor_y;
        bool pulled;
    };
    for (const Case &c : {Case{true, 9, true}, Case{true, 3, false}, Case{false, 9, false}}) {
        SCOPED_TRACE(std::to_string(c.pull) + " " + std::to_string(c.cursor_y));
        FailingAllocator alloc;
        PageList list = makeList(alloc, 10, 10);
        for (int i = 0; i < 100; ++i) growLabelled(list, static_cast<std::uint32_t>(i + 1000));
        const std::uint32_t top = rowId(list, Point::active(0, 0));
        Resize r = request(std::nullopt, 20, false);
        r.pull_history = c.pull;
        // The cursor's row counts within the active area, so 9 is the bottom of ten rows and 3 is
        // not.
        r.cursor = Resize::Cursor{nullptr, 0, c.cursor_y};
        ASSERT_TRUE(list.resize(r).has_value());
        if (c.pulled) {
            // The list held 110 rows, 10 at first and 100 grown. Pulling history reuses them, so
            // the active area starts ten rows higher and the old top is now active row 10.
            // Otherwise ten new rows are added below, giving 120, and the top stays put.
            EXPECT_EQ(list.total_rows, 110u);
            EXPECT_EQ(rowId(list, Point::active(0, 10)), top);
        } else {
            EXPECT_EQ(list.total_rows, 120u);
            EXPECT_EQ(rowId(list, Point::active(0, 0)), top);
        }
        EXPECT_TRUE(pageListIsValid(list));
    }
}

TEST(PageListResize, SameColumnsWithReflowOnlyChangeRows) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, 10, 5);
    put(list, Point::active(0, 0), "0123456789");
    rowAt(list, Point::active(0, 0)).setWrap(true);
    put(list, Point::active(0, 1), "ab");
    const std::uint64_t serial = list.first->serial;
    ASSERT_TRUE(list.resize(request(10, 8, true)).has_value());
    // Rewrapping at the same width would give the same text, so the unchanged serial is what shows
    // that the page was not rebuilt.
    EXPECT_EQ(list.first->serial, serial);
    EXPECT_EQ(text(list, 0), "0123456789");
    EXPECT_EQ(list.rows, 8);
}

// --- reflow ---

TEST(PageListReflow, RowsRewrapAtTheNewWidth) {
    // The first two lists describe the rows before the resize, and the last two the rows expected
    // from the top of the screen after it.
    struct Case {
        const char *name;
        std::uint16_t from, to;
        std::vector<std::string> rows;
        std::vector<bool> wrapped;
        std::vector<std::string> expect;
        std::vector<bool> expect_wrap;
    };
    // Twelve letters at width 6 fill two rows. In "abcde#xyz" the wide character would start in
    // column 5 and need column 6 too, so a spacer head fills column 5 and the character moves
    // down. A wrapped row of 80 columns counts with its blanks and becomes two rows of 40, while
    // an unwrapped one ends after its text. At width 1 a wide character cannot fit at all, and its
    // place stays blank.
    const Case cases[] = {
        {"a line of two rows", 10, 6, {"abcdefghij", "kl"}, {true, false}, {"abcdef", "ghijkl"}, {true, false}},
        {"a wide character at the wrap point leaves a spacer head", 10, 6, {"abcde#xyz"}, {true}, {"abcde>", "#xyz"},
         {true, false}},
        {"trailing blanks of an unwrapped row are not copied", 80, 40, {"hello"}, {false}, {"hello"}, {false}},
        {"a wrapped row keeps its blanks", 80, 40, {"hello"}, {true}, {"hello", ""}, {true, false}},
        {"widening joins the pair", 6, 12, {"abcdef", "ghi"}, {true, false}, {"abcdefghi"}, {false}},
        {"a wide character in one column keeps no text", 4, 1, {"#a"}, {false}, {"", "a"}, {true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FailingAllocator alloc;
        PageList list = makeList(alloc, c.from, 4);
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            put(list, Point::active(0, static_cast<std::uint32_t>(i)), c.rows[i]);
            rowAt(list, Point::active(0, static_cast<std::uint32_t>(i))).setWrap(c.wrapped[i]);
            // A row that follows a wrapped one carries the continuation flag, so the two flags
            // have to be set as a pair.
            if (i > 0 && c.wrapped[i - 1])
                rowAt(list, Point::active(0, static_cast<std::uint32_t>(i))).setWrapContinuation(true);
        }
        ASSERT_TRUE(list.resize(request(c.to, std::nullopt, true)).has_value());
        EXPECT_EQ(list.cols, c.to);
        for (std::size_t i = 0; i < c.expect.size(); ++i) {
            EXPECT_EQ(text(list, static_cast<std::uint32_t>(i)), c.expect[i]) << i;
            const page::Row &row = rowAt(list, Point::screen(0, static_cast<std::uint32_t>(i)));
            EXPECT_EQ(row.wrap(), c.expect_wrap[i]) << i;
            EXPECT_EQ(row.wrapContinuation(), i > 0 && c.expect_wrap[i - 1]) << i;
        }
        EXPECT_TRUE(pageListIsValid(list));
    }
}

TEST(PageListReflow, BlankRowsArePromisedAndPromptRowsWritten) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, 20, 6);
    put(list, Point::active(0, 0), "one");
    // Row 1 blank, row 2 blank with a prompt mark, row 3 text, rows 4-5 blank.
    setPrompt(*list.pin(Point::active(0, 2)), 1);
    put(list, Point::active(0, 3), "two");
    ASSERT_TRUE(list.resize(request(10, std::nullopt, true)).has_value());
    EXPECT_EQ(text(list, 0), "one");
    EXPECT_EQ(text(list, 1), "");
    // The prompt mark keeps its place between the blank row and "two", although its row has no
    // text.
    EXPECT_EQ(rowAt(list, Point::screen(0, 2)).semanticPrompt(), page::SemanticPrompt::prompt);
    EXPECT_EQ(text(list, 3), "two");
    EXPECT_EQ(list.total_rows, 6u); // trailing blanks dropped, then grown back to the active area
    EXPECT_TRUE(pageListIsValid(list));
}

TEST(PageListReflow, APinInTheTrailingBlanksEndsOnTheLastColumnItCanReach) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, 80, 3);
    put(list, Point::active(0, 0), "hello");
    auto pin = list.trackPin(*list.pin(Point::active(70, 0)));
    ASSERT_TRUE(pin.has_value());
    ASSERT_TRUE(list.resize(request(40, std::nullopt, true)).has_value());
    // The blanks after "hello" are not copied, so there is no second row for the pin to land on.
    // It stops at column 39 instead of wrapping to 70 - 40 = 30 on a row below.
    EXPECT_EQ((*pin)->x, 39);
    EXPECT_EQ(*list.pointFromPin(Tag::screen, **pin), Point::screen(39, 0));
    EXPECT_EQ(text(list, 1), "");
    EXPECT_FALSE(rowAt(list, Point::screen(0, 0)).wrap());
    EXPECT_TRUE(pageListIsValid(list));
}

TEST(PageListReflow, GraphemesAreCutAt64AndFullStyleSetsGrow) {
    FailingAllocator alloc;
    // Two pages of 200 columns, each with 90 styles of its own: one page of 100 columns takes
    // both pages' rows and must grow its style set.
    PageList list = makeList(alloc, 200, 400);
    ASSERT_EQ(pageCount(list), 2u);
    Node *second = list.first->next;
    for (Node *n : {list.first, second}) {
        auto &page = n->page();
        // The pages use palette entries 0 to 89 and 100 to 189, so their styles do not overlap and
        // the merged page needs 180 of them.
        const unsigned base = n == second ? 100 : 0;
        for (std::uint16_t x = 0; x < 90; ++x) {
            textCell(page, 1, x, 'x');
            styleCell(page, 1, x, paletteStyle(base + x));
        }
    }
    auto &page = list.first->page();
    page::Row &row = page.getRow(0);
    page::Cell &cell = page.getCells(row)[0];
    cell = Cell::withCodepoint('e');
    // Appends more code points than a reflow keeps; the resize cuts the 70 down to 64.
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(page.appendGrapheme(row, cell, 0x301).has_value());
    // Read before the resize replaces the page. Row 1 of the second page is screen row first_rows
    // + 1, and it stays there because 90 used columns still fit in one row of 100.
    const std::uint16_t first_rows = list.first->page().size.rows;

    ASSERT_TRUE(list.resize(request(100, std::nullopt, true)).has_value());
    const Pin first = *list.pin(Point::screen(0, 0));
    auto cps = first.node->page().lookupGrapheme(first.node->page().getCells(first.node->page().getRow(0))[0]);
    ASSERT_TRUE(cps.has_value());
    EXPECT_EQ(cps->size(), 64u);
    for (std::uint32_t y : {1u, first_rows + 1u}) {
        const unsigned base = y == 1 ? 0 : 100;
        for (std::uint16_t x = 0; x < 90; ++x) {
            const Pin p = *list.pin(Point::screen(x, y));
            const auto &pg = p.node->page();
            const Cell &c = pg.getCells(pg.getRow(p.y))[p.x];
            ASSERT_TRUE(c.hasStyling()) << x;
            // Style ids belong to a page's own set, so the comparison looks up the style itself
            // and not the id.
            EXPECT_EQ(pg.styles.get(pg.memory.data(), c.styleId()), paletteStyle(base + x)) << x;
        }
    }
    EXPECT_GT(list.first->page().capacity.styles, page::std_capacity.styles);
    EXPECT_TRUE(pageListIsValid(list));
}

TEST(PageListReflow, AViewportPinnedInTheActiveAreaBecomesActive) {
    FailingAllocator alloc;
    PageList list = makeList(alloc, 10, 5);
    for (int i = 0; i < 20; ++i) growLabelled(list, static_cast<std::uint32_t>(i + 1));
    // Row 3 lies in history, so the viewport is held by a pin, and the reflow has to keep it on
    // the same labelled row.
    list.scroll(Scroll::toRow(3));
    ASSERT_EQ(list.viewport, Viewport::pin);
    const std::uint32_t id = rowId(*list.viewport_pin);
    ASSERT_TRUE(list.resize(request(7, std::nullopt, true)).has_value());
    EXPECT_EQ(list.viewport, Viewport::pin);
    EXPECT_EQ(rowId(*list.viewport_pin), id);

    // Pins the viewport on the row just above the active area.
    list.scroll(Scroll::toRow(list.total_rows - list.rows - 1));
    ASSERT_EQ(list.viewport, Viewport::pin);
    // Widening brings no rows back: the pinned row ends in the active area once it grows.
    Resize r = request(7, 30, true);
    r.pull_history = true;
    ASSERT_TRUE(list.resize(r).has_value());
    // The five original rows and the 20 grown ones are fewer than the 30 now shown, so the pinned
    // row falls inside the active area and the viewport goes back to following it.
    EXPECT_EQ(list.viewport, Viewport::active);
    EXPECT_TRUE(pageListIsValid(list));
}

} // namespace
} // namespace vesk::test
