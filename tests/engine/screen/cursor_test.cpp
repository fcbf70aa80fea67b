/*
 * Moves a screen's cursor within a page, across pages and back from history, and checks what has
 * to follow it: the pin, the cached row and cell pointers, the dirty marks, and the style and link
 * registered in its page. Ids belong to the page that issued them, so a move to another page has
 * to release them there and register again in the new one. Screens of 500 columns put that page
 * border inside the active area. A randomized test holds the fast moves against
 * cursorAbsoluteReference, and the last test makes registration fail during a crossing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "lib/log.h"
#include "screen_fixture.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using screen::Screen;

// 500 columns give pages of 93 rows, so a 100-row active area spans two pages.
constexpr std::uint16_t wide_cols = 500;
// While there is no history, this is also the active row that opens the second page: row 92 is the
// last of the first page and row 93 is row 0 of the next.
constexpr std::uint16_t page_rows = 93;

// Walks the pages and not the active area, so rows in history are reset as well.
void clearDirty(Screen &s) {
    for (auto *n = s.page_list.first; n; n = n->next) {
        auto &p = n->page();
        for (std::uint16_t y = 0; y < p.size.rows; ++y) p.getRow(y).setDirty(false);
    }
}

// Lists active rows in ascending order, so the result can be compared with a literal list. Rows in
// history are not looked at.
std::vector<std::uint32_t> dirtyRows(Screen &s) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t y = 0; y < s.page_list.rows; ++y)
        if (activeRow(s, y).dirty()) out.push_back(y);
    return out;
}

TEST(CursorMovement, DirtyRowsAndRegistrationsWithinOnePage) {
    TestScreen t(80, 24);
    Screen &s = t.screen;
    s.cursor.style = fgStyle(3);
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    ASSERT_TRUE(s.startHyperlink("https://example.com", std::nullopt).has_value());
    const auto style_id = s.cursor.style_id, link_id = s.cursor.hyperlink_id;
    // The move itself marks rows, so the marks are cleared after it and the checks below start
    // from none.
    s.cursorAbsolute(4, 2);
    clearDirty(s);

    s.cursorAbsolute(4, 2); // where it already is
    EXPECT_TRUE(dirtyRows(s).empty());
    EXPECT_EQ(s.cursor.style_id, style_id);

    s.cursorAbsolute(10, 7);
    // Both the row the cursor leaves and the row it reaches are marked.
    EXPECT_EQ(dirtyRows(s), (std::vector<std::uint32_t>{2, 7}));
    EXPECT_EQ(s.cursor.style_id, style_id);
    EXPECT_EQ(s.cursor.hyperlink_id, link_id);
    // Still one reference: a move inside the page neither registers the style again nor releases
    // it.
    EXPECT_EQ(styleRefs(s.page_list.first->page(), style_id), 1);
    EXPECT_TRUE(screenIsValid(s));

    // Relative moves change only the column.
    clearDirty(s);
    // From column 10 the cursor goes to 15, then 12, then 40, without marking its row.
    s.cursorRight(5);
    s.cursorLeft(3);
    s.cursorHorizontalAbsolute(40);
    EXPECT_EQ(s.cursor.x, 40);
    EXPECT_TRUE(dirtyRows(s).empty());
    s.cursorDown(3);
    EXPECT_EQ(s.cursor.y, 10);
    EXPECT_EQ(dirtyRows(s), (std::vector<std::uint32_t>{7, 10}));
    EXPECT_TRUE(screenIsValid(s));
}

TEST(CursorMovement, CrossingAPageMovesTheStyleAndLinkRegistrations) {
    TestScreen t(wide_cols, 100);
    Screen &s = t.screen;
    // The test means nothing unless the active area really spans two pages, so that is made sure
    // first.
    ASSERT_NE(s.page_list.first, s.page_list.last);
    s.cursor.style = fgStyle(9);
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    ASSERT_TRUE(s.startHyperlink("https://a.test", std::nullopt).has_value());
    ASSERT_EQ(s.cursor.hyperlink->implicit_id, 0u);
    auto &first = s.page_list.first->page();
    auto &second = s.page_list.last->page();
    const auto old_id = s.cursor.style_id;
    ASSERT_EQ(styleRefs(first, old_id), 1);

    // Row 95 is the third row of the second page.
    s.cursorAbsolute(3, page_rows + 2);
    EXPECT_EQ(s.cursor.pin->node, s.page_list.last);
    EXPECT_EQ(styleRefs(first, old_id), 0);
    // The cursor was the style's one user in the first page, so the style itself must go and not
    // just the reference.
    EXPECT_EQ(first.styles.count(), 0u);
    EXPECT_EQ(first.hyperlink_set.count(), 0u);
    ASSERT_NE(s.cursor.style_id, 0);
    EXPECT_EQ(styleRefs(second, s.cursor.style_id), 1);
    // The id may have another value here than in the first page, so the style is looked up and
    // compared by value.
    EXPECT_EQ(second.styles.get(second.memory.data(), s.cursor.style_id), fgStyle(9));
    ASSERT_NE(s.cursor.hyperlink, nullptr);
    EXPECT_EQ(s.cursor.hyperlink->implicit_id, 1u); // a link without an id gets a fresh one
    EXPECT_EQ(second.hyperlink_set.count(), 1u);
    EXPECT_TRUE(screenIsValid(s));

    // An explicit id is kept.
    ASSERT_TRUE(s.startHyperlink("https://b.test", "doc").has_value());
    s.cursorAbsolute(0, 0);
    ASSERT_NE(s.cursor.hyperlink, nullptr);
    EXPECT_EQ(s.cursor.hyperlink->id_kind, hyperlink::IdKind::explicit_id);
    EXPECT_EQ(std::string(s.cursor.hyperlink->explicit_id.data(), s.cursor.hyperlink->explicit_id.size()), "doc");
    // The way back works the same: the second page gives up its entry when the cursor returns to
    // the first.
    EXPECT_EQ(second.hyperlink_set.count(), 0u);
    EXPECT_TRUE(screenIsValid(s));
}

// cursorAbsolute (and cursorDown through it) changes only the row index for a move within the
// cursor's page; the reference walks pins and repins. The same random moves (with history, a styled and linked pen, rows
// written in between, some moves onto the same row or cell) on two screens must leave the same
// pages byte for byte and the same cursor.
TEST(CursorMovement, AbsoluteMovesMatchTheReferencePath) {
    TestScreen ta(wide_cols, 100), tb(wide_cols, 100);
    Screen &a = ta.screen, &b = tb.screen;
    // A fixed seed gives the same sequence of moves in each run, so a step that fails can be
    // reproduced.
    std::mt19937 rng(13);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint16_t>(rng() % n); };
    const auto same = [&](const char *after) {
        SCOPED_TRACE(after);
        ASSERT_EQ(a.cursor.x, b.cursor.x);
        ASSERT_EQ(a.cursor.y, b.cursor.y);
        ASSERT_EQ(a.cursor.pin->y, b.cursor.pin->y);
        ASSERT_EQ(a.cursor.pin->x, b.cursor.pin->x);
        ASSERT_EQ(a.cursor.pin->garbage, b.cursor.pin->garbage);
        ASSERT_EQ(a.cursor.style_id, b.cursor.style_id);
        ASSERT_EQ(a.cursor.hyperlink_id, b.cursor.hyperlink_id);
        const auto *na = a.page_list.first, *nb = b.page_list.first;
        // The nodes are walked in pairs. The cursor must sit on the same node of both lists, and
        // the checks after the loop make sure that neither list is longer.
        for (; na && nb; na = na->next, nb = nb->next) {
            ASSERT_EQ(na == a.cursor.pin->node, nb == b.cursor.pin->node);
            const page::Page &pa = na->page(), &pb = nb->page();
            ASSERT_EQ(pa.size, pb.size);
            // Compares the page memory over the whole laid-out size, so a difference outside the
            // visible text counts too.
            ASSERT_EQ(std::memcmp(pa.memory.data(), pb.memory.data(), pa.layout().total_size), 0);
        }
        ASSERT_EQ(na, nullptr);
        ASSERT_EQ(nb, nullptr);
        page::Page &page = a.cursor.pin->node->page();
        // The row and cell pointers are cached beside the pin. A move that changed the pin's row
        // but left them alone would make the next write land in the old row.
        ASSERT_EQ(a.cursor.row, &page.getRow(a.cursor.pin->y));
        ASSERT_EQ(a.cursor.cell, &page.getCells(*a.cursor.row)[a.cursor.x]);
    };
    for (int step = 0; step < 3000; ++step) {
        // One number picks the action: 0 changes the pen, 1 scrolls, 2 writes, 3 moves down, 4 and
        // 5 use cursorTo, and 6 to 19 use cursorAbsolute. A 3 drawn on the last row cannot go down
        // and falls through to cursorTo.
        const std::uint16_t what = pick(20);
        if (what == 0) {
            // Pen and link are drawn once, before the loop over the screens; drawing inside it
            // would give the two screens different pens.
            const style::Style pen = pick(3) ? fgStyle(static_cast<std::uint8_t>(pick(8))) : style::Style{};
            const bool link = pick(2);
            for (Screen *s : {&a, &b}) {
                s->cursor.style = pen;
                ASSERT_TRUE(s->manualStyleUpdate().has_value());
                if (link) {
                    ASSERT_TRUE(s->startHyperlink("https://m.test", std::nullopt).has_value());
                } else {
                    s->endHyperlink();
                }
            }
            continue;
        }
        if (what == 1) {
            // A line into history now and then, so the active area starts anywhere in a page.
            for (Screen *s : {&a, &b}) {
                // The scroll starts from row 99, the last of the 100 active rows, on both screens.
                s->cursorAbsolute(0, 99);
                ASSERT_TRUE(s->cursorScrollAbove().has_value());
            }
            same("scroll");
            continue;
        }
        if (what == 2) {
            for (Screen *s : {&a, &b}) ASSERT_TRUE(writeCell(*s, 'w'));
            // The rows as a frame leaves them, so that a dirty mark too many shows.
            if (pick(2) == 0) {
                for (Screen *s : {&a, &b}) {
                    for (auto *node = s->page_list.first; node; node = node->next) {
                        page::Page &page = node->page();
                        for (std::size_t row = 0; row < page.size.rows; ++row) page.getRow(row).setDirty(false);
                    }
                }
            }
            continue;
        }
        // Near moves stay on the page more often than not; far ones cross it.
        const int near = std::clamp(a.cursor.y + pick(7) - 3, 0, 99);
        // Numbers up to 9 use the near row, which is at most three rows away and clamped to the
        // screen: from row 1, a step of -3 ends on row 0. Higher numbers draw from all 100 rows.
        const std::uint16_t y = what < 10 ? static_cast<std::uint16_t>(near) : pick(100);
        if (what == 3 && a.cursor.y < 99) {
            // From row 96 this gives 1 to 3, so the target never passes row 99. The condition
            // above also keeps the argument of pick from being 0, which would divide by zero.
            const auto n = static_cast<std::uint16_t>(1 + pick(99 - a.cursor.y));
            // The target is worked out before a moves, because b is sent to it as an absolute
            // position.
            const std::uint16_t x = a.cursor.x, down = static_cast<std::uint16_t>(a.cursor.y + n);
            a.cursorDown(n);
            b.cursorAbsoluteReference(x, down);
            same("down");
            continue;
        }
        const std::uint16_t x = pick(4) == 0 ? a.cursor.x : pick(wide_cols);
        if (what < 6) {
            // A cursor sequence's move: one along the row marks nothing dirty.
            const std::uint16_t to_y = what == 4 ? a.cursor.y : y;
            a.cursorTo(x, to_y);
            // b has not moved yet and still stands where a stood, so its row tells whether this
            // move stays on the line. If so, the expected result is a change of column alone.
            if (to_y == b.cursor.y)
                b.cursorHorizontalAbsolute(x);
            else
                b.cursorAbsoluteReference(x, to_y);
            same("to");
            // An assertion that fails inside the lambda returns from the lambda alone. Asking here
            // ends the test at the first step where the screens differ.
            if (HasFatalFailure()) return;
            continue;
        }
        a.cursorAbsolute(x, y);
        b.cursorAbsoluteReference(x, y);
        same("move");
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(screenIsValid(a));
    EXPECT_TRUE(screenIsValid(b));
}

TEST(CursorMovement, ReloadFromScrollbackGoesToTheActiveTopLeft) {
    TestScreen t(80, 5);
    Screen &s = t.screen;
    s.cursorAbsolute(7, 1);
    // Three new rows push the top of the active area down by three, so the cursor's row 1 ends up
    // two rows above it.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.page_list.grow().has_value());
    // The pin stayed on its row, now history.
    EXPECT_FALSE(s.page_list.pinIsActive(*s.cursor.pin));
    s.cursorReload();
    EXPECT_EQ(s.cursor.x, 0);
    EXPECT_EQ(s.cursor.y, 0);
    EXPECT_EQ(*s.cursor.pin, s.page_list.getTopLeft(point::Tag::active));
    EXPECT_TRUE(screenIsValid(s));

    // A pin still in the active area only refreshes x and y.
    s.cursorAbsolute(2, 4);
    ASSERT_TRUE(s.page_list.grow().has_value());
    s.cursorReload();
    EXPECT_EQ(s.cursor.x, 2);
    // One new row moves the active area down by one, so the same pin is now on row 3 and not 4.
    EXPECT_EQ(s.cursor.y, 3);
    EXPECT_TRUE(screenIsValid(s));
}

TEST(CursorMovement, ResetWrap) {
    TestScreen t(10, 3);
    Screen &s = t.screen;
    // Nine letters leave column 9 free for the spacer head. Together with the wrap flag here and
    // the continuation flag on the next row it forms the state that a reset has to undo in full.
    write(s, 0, 0, "abcdefghi");
    activeCell(s, 9, 0).setWide(page::Wide::spacer_head);
    activeRow(s, 0).setWrap(true);
    activeRow(s, 1).setWrapContinuation(true);
    s.cursorAbsolute(3, 0);
    s.cursor.pending_wrap = true;
    s.cursorResetWrap();
    EXPECT_FALSE(s.cursor.pending_wrap);
    EXPECT_FALSE(activeRow(s, 0).wrap());
    EXPECT_FALSE(activeRow(s, 1).wrapContinuation());
    EXPECT_EQ(activeCell(s, 9, 0).raw, 0u);
    EXPECT_EQ(trimRight(rowText(s, activePin(s, 0, 0))), "abcdefghi");

    // Without a wrap only the pending wrap goes.
    activeRow(s, 2).setWrapContinuation(true);
    // Row 1 does not wrap, so the flag on row 2 is not tied to it and must survive the reset.
    s.cursorAbsolute(0, 1);
    s.cursor.pending_wrap = true;
    s.cursorResetWrap();
    EXPECT_FALSE(s.cursor.pending_wrap);
    EXPECT_TRUE(activeRow(s, 2).wrapContinuation());
}

TEST(CursorMovement, CellEndOfPrevCrossesToThePreviousPage) {
    TestScreen t(wide_cols, 100);
    Screen &s = t.screen;
    auto &first = s.page_list.first->page();
    auto &last_cell = first.getCells(first.getRow(page_rows - 1))[wide_cols - 1];
    // The cursor is on row 0 of the second page, so the cell before it is in the other page: row
    // 92, column 499.
    s.cursorAbsolute(0, page_rows);
    ASSERT_EQ(s.cursor.pin->y, 0);
    EXPECT_EQ(s.cursorCellEndOfPrev(), &last_cell);
    s.cursorAbsolute(5, 4);
    EXPECT_EQ(s.cursorCellEndOfPrev(), &first.getCells(first.getRow(3))[wide_cols - 1]);
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        // The sink gets this object's address as its user data, so the object must stay in place
        // while it is installed.
        quorvel::log::setSink(
            [](void *ud, std::uint32_t level, std::string_view scope, std::string_view text) {
                // The text arrives as views, which need not outlive the call, so it is copied into
                // a string of the form "level scope text".
                static_cast<LogCapture *>(ud)->lines.push_back(std::to_string(level) + " " + std::string(scope) + " " +
                                                               std::string(text));
            },
            this);
    }
    // Removes the sink before lines is destroyed, so that a later message cannot be written into a
    // dead object.
    ~LogCapture() { quorvel::log::setSink(nullptr, nullptr); }
};

TEST(CursorMovement, ARegistrationThatFailsInTheNewPageIsLoggedAndDropped) {
    // Declared outside the inner block so that it outlives the screen and can still count the
    // blocks left at the end.
    FailingAllocator fa;
    {
        Screen s;
        ASSERT_TRUE(
            Screen::init(s, {}, fa.allocator(), TestScreen::options(wide_cols, 100, std::nullopt, fa.allocator()))
                .has_value());
        // The second page's style set is full, so the cursor's style needs a rebuilt page there.
        for (std::uint16_t i = 0; i < 103; ++i) {
            s.cursorAbsolute(i, page_rows);
            s.cursor.style = fgStyle(static_cast<std::uint8_t>(i + 1));
            ASSERT_TRUE(s.manualStyleUpdate().has_value());
            // The written cell keeps a reference to its style after the cursor has moved on to the
            // next one, so the 103 styles add up in the page.
            ASSERT_TRUE(writeCell(s, 'x'));
        }
        s.cursorAbsolute(0, 0);
        s.cursor.style = paletteBg(200);
        ASSERT_TRUE(s.manualStyleUpdate().has_value());
        ASSERT_TRUE(s.startHyperlink("https://kept.test", std::nullopt).has_value());

        // Created after the setup, so that it records the messages of the crossing alone.
        LogCapture log;
        // The failure is armed for this one move and disarmed right after it, before the checks.
        fa.failAt(0, true);
        s.cursorAbsolute(0, page_rows + 1);
        fa.failAt(FailingAllocator::never - fa.calls());
        // The move itself goes through. The cursor falls back to the default style and no link,
        // since ids from the first page would mean nothing in the second.
        EXPECT_EQ(s.cursor.style_id, 0);
        EXPECT_TRUE(s.cursor.style.isDefault());
        EXPECT_EQ(s.cursor.hyperlink, nullptr);
        EXPECT_EQ(log.lines, (std::vector<std::string>{
                                 "0 screen failed to update style on cursor change err=error.OutOfMemory",
                                 "0 screen failed to update hyperlink on cursor change err=error.OutOfMemory"}));
        EXPECT_TRUE(screenIsValid(s));
        // The screen hands its memory back here, so that the count below shows whether the failed
        // crossing left a block behind.
        s.deinit();
    }
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

} // namespace
} // namespace vesk::test
