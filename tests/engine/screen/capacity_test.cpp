/*
 * Exercises what a screen does when one page of its list can no longer hold what is asked of it.
 * The first group calls splitForCapacity at the cursor's pin and checks where the rows, a tracked
 * pin and the cursor's style and link end up. The second group gets there indirectly, through
 * manualStyleUpdate and clonePartialRowGrowCapacity, which must grow or split the page and then
 * carry on. FullStyleSet prepares a page that refuses both new styles and growth; the references
 * it holds belong to no cell or cursor, so the tests give them back before they call
 * screenIsValid.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using screen::Node;
using screen::Pin;
using screen::Screen;

// Goes through the pin on each call, because a split or a growth can leave the cursor on another
// node. A reference kept from before such a step may name a page the cursor has left.
page::Page &cursorPage(Screen &s) { return s.cursor.pin->node->page(); }

std::size_t nodeCount(const Screen &s) {
    std::size_t n = 0;
    for (const Node *node = s.page_list.first; node; node = node->next) ++n;
    return n;
}

// Rows named by their index, in a few styles unless `styled` is false.
void fillRows(Screen &s, std::uint16_t rows, bool styled = true) {
    // Styles repeat every seven rows: row 0 gets fgStyle(1), row 6 fgStyle(7), row 7 fgStyle(1)
    // again. A test that wants a style no row uses must pick a number above 7.
    for (std::uint16_t y = 0; y < rows; ++y)
        write(s, 0, y, "row" + std::to_string(y), Pen{styled ? fgStyle(y % 7 + 1) : style::Style{}});
    // Registers the default style for the cursor, so that it does not keep a reference to the last
    // row's style when the test proper begins.
    s.cursor.style = {};
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
}

TEST(SplitForCapacity, LighterUpperRowsStayAndTheRestMovesWithTheirPins) {
    TestScreen t(80, 100);
    Screen &s = t.screen;
    fillRows(s, 100);
    Node *p = s.page_list.first;
    // Row 50 lies below the cursor's row 10, so this pin has to follow its row into the new node.
    auto tracked = s.page_list.trackPin(Pin{p, 50, 7, false});
    ASSERT_TRUE(tracked.has_value());
    s.cursorAbsolute(3, 10);
    s.cursor.style = fgStyle(3);
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    const auto before = screenText(s);
    const auto serial = p->serial;

    ASSERT_TRUE(s.splitForCapacity(*s.cursor.pin).has_value());
    ASSERT_EQ(nodeCount(s), 2u);
    // The split falls after the cursor's row: rows 0 to 10 stay, 11 of them, and rows 11 to 99
    // make the 89 rows of the new node.
    EXPECT_EQ(p->page().size.rows, 11);
    EXPECT_EQ(p->next->page().size.rows, 89);
    // The upper part stays in node p but under a new serial, so the node pointer alone does not
    // tell that the page's contents have changed.
    EXPECT_NE(p->serial, serial);
    EXPECT_EQ(screenText(s), before); // same rows, same order
    EXPECT_EQ((*tracked)->node, p->next);
    // Row 50 less the 11 rows that stayed gives 39; the column is not affected.
    EXPECT_EQ((*tracked)->y, 39);
    EXPECT_EQ((*tracked)->x, 7);
    EXPECT_EQ(s.cursor.pin->node, p); // the cursor's row is in the lighter, upper part
    EXPECT_EQ(s.cursor.y, 10);
    EXPECT_NE(s.cursor.style_id, 0);
    EXPECT_TRUE(screenIsValid(s));
}

TEST(SplitForCapacity, CursorInTheLowerPartTakesItsRegistrationsAlong) {
    TestScreen t(80, 100);
    Screen &s = t.screen;
    fillRows(s, 100);
    s.cursorAbsolute(0, 90);
    // fgStyle(30) is used by none of the rows, so the single reference expected in the new page
    // can only be the cursor's.
    s.cursor.style = fgStyle(30);
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    ASSERT_TRUE(s.startHyperlink("https://lower.test", std::nullopt).has_value());
    Node *p = s.page_list.first;

    ASSERT_TRUE(s.splitForCapacity(*s.cursor.pin).has_value());
    ASSERT_EQ(nodeCount(s), 2u);
    // This time the given row opens the lower part: rows 0 to 89 stay and row 90 becomes row 0 of
    // the next node. The pin's y is counted within the page, while cursor.y counts within the
    // screen and stays 90.
    EXPECT_EQ(p->page().size.rows, 90);
    EXPECT_EQ(s.cursor.pin->node, p->next);
    EXPECT_EQ(s.cursor.pin->y, 0);
    EXPECT_EQ(s.cursor.y, 90);
    // No row was written with a link, so the cursor held the sole entry; a count above 0 would
    // mean its registration was left behind.
    EXPECT_EQ(p->page().hyperlink_set.count(), 0u);
    EXPECT_NE(s.cursor.hyperlink_id, 0);
    EXPECT_EQ(styleRefs(p->next->page(), s.cursor.style_id), 1);
    EXPECT_TRUE(screenIsValid(s));
}

TEST(SplitForCapacity, NothingToSplitOrTooSmall) {
    {
        // From row 0 down the rows need no more memory than row 0 alone: s is 0.
        TestScreen t(10, 3);
        ASSERT_TRUE(t.screen.splitForCapacity(*t.screen.cursor.pin).has_value());
        EXPECT_EQ(nodeCount(t.screen), 1u);
        EXPECT_EQ(t.screen.page_list.first->page().size.rows, 3);
    }
    {
        TestScreen t(10, 1);
        // A page of one row has nothing to give away, so the call reports OutOfSpace and the list
        // keeps its one node.
        EXPECT_EQ(t.screen.splitForCapacity(*t.screen.cursor.pin), Result<void>(fail(Error::OutOfSpace)));
        EXPECT_EQ(nodeCount(t.screen), 1u);
        EXPECT_TRUE(screenIsValid(t.screen));
    }
}

TEST(SplitForCapacity, AFailedAllocationLeavesTheListAsItWas) {
    std::vector<std::string> before;
    std::vector<page_list::PageBuffer *> taken;
    // The setup fills before and taken, and the operation reads them afterwards, which is why both
    // live outside the lambdas.
    sweepScreenOperation(
        80, 100, std::nullopt,
        [&](Screen &s) {
            fillRows(s, 100);
            s.cursorAbsolute(0, 90);
            before = screenText(s);
            // With the preheated buffers in use the split needs fresh page memory too.
            while (s.page_list.pool.pages.available() > 0) taken.push_back(*s.page_list.pool.pages.create());
        },
        [&](Screen &s, FailingAllocator &fa) {
            const auto r = s.splitForCapacity(*s.cursor.pin);
            if (fa.failed()) {
                // Failure has to be all or nothing: still one node, with the same text as before
                // the call.
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error(), Error::OutOfMemory);
                EXPECT_EQ(nodeCount(s), 1u);
            } else {
                EXPECT_TRUE(r.has_value());
                EXPECT_EQ(nodeCount(s), 2u);
            }
            EXPECT_EQ(screenText(s), before);
            EXPECT_TRUE(screenIsValid(s));
            // The buffers go back to the pool they were taken from while its screen still exists.
            // Emptying the list keeps stale pointers out of a later run.
            for (auto *b : taken) s.page_list.pool.pages.destroy(b);
            taken.clear();
        });
}

// A page grown to the largest style set, with every id taken by references the test holds:
// no style can be added to it and it cannot grow further.
struct FullStyleSet {
    // One entry for each successful add, so that release can undo them one for one.
    std::vector<style::Id> held;

    void fill(Screen &s) {
        // The page is looked up again on each pass, since growing may move the cursor to another
        // node. The reference below is taken once the capacity is final.
        while (cursorPage(s).capacity.styles < 65'535)
            ASSERT_TRUE(s.increaseCapacity(s.cursor.pin->node, page_list::PageList::IncreaseCapacity::styles));
        page::Page &page = cursorPage(s);
        // Spreads i over the three colour bytes, so i = 300 gives 44, 1, 0. The colours stay
        // distinct far beyond the number of ids, and the loop ends when add refuses.
        for (std::uint32_t i = 0;; ++i) {
            style::Style st;
            st.fg_color = style::Color::fromRgb({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                                 static_cast<std::uint8_t>(i >> 16)});
            st.flags = 1 << 7;
            auto id = page.styles.add(page.memory.data(), st);
            if (!id) break;
            held.push_back(*id);
        }
    }
    // Takes the page as an argument because ids are valid just in the page that issued them, and
    // the cursor may be elsewhere by now.
    void release(page::Page &page) {
        for (auto id : held) page.styles.release(page.memory.data(), id);
        held.clear();
    }
};

TEST(CapacityRecovery, AStyleSetThatCannotGrowSplitsThePageAndWritingGoesOn) {
    TestScreen t(80, 30);
    Screen &s = t.screen;
    fillRows(s, 29);
    Node *p = s.cursor.pin->node;
    FullStyleSet full;
    full.fill(s);
    p = s.cursor.pin->node;
    // An assertion that fails inside fill returns from fill alone, so the capacity is checked here
    // before the test relies on it.
    ASSERT_EQ(p->page().capacity.styles, 65'535);

    s.cursorAbsolute(0, 29);
    // This style is not among the seven that fillRows uses, so it needs a new id, which the full
    // set cannot give.
    s.cursor.style = fgStyle(200);
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    ASSERT_NE(s.cursor.style_id, 0);
    EXPECT_EQ(s.cursor.pin->node, p->next); // the cursor's row went to a page of its own
    ASSERT_TRUE(writeCell(s, 'Z'));
    full.release(p->page());

    const auto rows = activeText(s);
    for (std::uint16_t y = 0; y < 29; ++y) EXPECT_EQ(rows[y], "row" + std::to_string(y));
    EXPECT_EQ(rows[29], "Z");
    EXPECT_TRUE(screenIsValid(s));
}

TEST(CapacityRecovery, RowCopyIntoAFullStringMemoryKeepsTheCursorsStyleAndLink) {
    TestScreen src(80, 2);
    // The four links differ in their last digit, so they cannot share an entry. At 618 bytes each
    // they bring 2472 bytes of link text to the destination.
    for (int i = 0; i < 4; ++i)
        write(src.screen, static_cast<std::uint16_t>(i * 10), 0, "link",
              Pen{{}, "https://src.test/" + std::string(600, 'p') + std::to_string(i)});
    src.screen.endHyperlink();

    TestScreen dst(80, 10);
    Screen &s = dst.screen;
    s.cursorAbsolute(4, 5);
    s.cursor.style = paletteBg(3);
    ASSERT_TRUE(s.manualStyleUpdate().has_value());
    ASSERT_TRUE(s.startHyperlink("https://cursor.test", "c").has_value());
    Node *before = s.cursor.pin->node;

    const auto &sp = src.screen.page_list.first->page();
    auto copied = s.clonePartialRowGrowCapacity(before, 5, sp, sp.getRow(0), 0, 80);
    ASSERT_TRUE(copied.has_value());
    // The result is compared with the cursor's node and not with the one passed in, because
    // growing may replace the node.
    EXPECT_EQ(*copied, s.cursor.pin->node);
    EXPECT_GT(cursorPage(s).capacity.string_bytes, page::std_capacity.string_bytes);
    EXPECT_EQ(trimRight(rowText(s, activePin(s, 0, 5))), trimRight(rowText(src.screen, activePin(src.screen, 0, 0))));
    EXPECT_NE(s.cursor.style_id, 0);
    EXPECT_EQ(cursorPage(s).styles.get(cursorPage(s).memory.data(), s.cursor.style_id), paletteBg(3));
    ASSERT_NE(s.cursor.hyperlink, nullptr);
    EXPECT_NE(s.cursor.hyperlink_id, 0);
    EXPECT_EQ(s.cursor.x, 4);
    EXPECT_EQ(s.cursor.y, 5);
    EXPECT_TRUE(screenIsValid(s));
}

TEST(CapacityRecovery, RowCopyIntoAPageThatCannotGrowSplitsItAndRetriesOnce) {
    TestScreen src(80, 2);
    write(src.screen, 0, 0, "new style", Pen{fgStyle(77)});
    const auto &sp = src.screen.page_list.first->page();
    struct Case {
        std::uint16_t dst_y;
        bool copied; // the destination row lands in the new, roomy half
    } cases[] = {{20, true}, {0, false}};
    for (const auto &c : cases) {
        TestScreen dst(80, 30);
        Screen &s = dst.screen;
        // Only the held references use the style set, so moving rows away frees no id.
        fillRows(s, 30, false);
        FullStyleSet full;
        full.fill(s);
        Node *node = s.cursor.pin->node;

        auto copied = s.clonePartialRowGrowCapacity(node, c.dst_y, sp, sp.getRow(0), 0, 80);
        // The page is split in both cases, even where the retried copy fails because row 0 stays
        // in the full half.
        EXPECT_EQ(nodeCount(s), 2u) << c.dst_y;
        const auto rows = activeText(s);
        if (c.copied) {
            ASSERT_TRUE(copied.has_value());
            EXPECT_EQ(*copied, node->next);
            EXPECT_EQ(rows[c.dst_y], "new style");
        } else {
            ASSERT_FALSE(copied.has_value());
            EXPECT_EQ(copied.error(), Error::OutOfSpace);
        }
        // The destination row is left out. In the failing case that is row 0, whose contents are
        // not part of this check.
        for (std::uint16_t y = 1; y < 30; ++y)
            if (y != c.dst_y) {
                EXPECT_EQ(rows[y], "row" + std::to_string(y)) << c.dst_y;
            }
        full.release(node->page());
        EXPECT_TRUE(screenIsValid(s)) << c.dst_y;
    }
}

} // namespace
} // namespace vesk::test
