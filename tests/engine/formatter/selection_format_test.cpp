// quorvel_terminal_selection_format_alloc: results, the three formats, the current selection,
// and memory that runs out.

#include <gtest/gtest.h>

#include <string>

#include "format_fixture.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

// The node pointer is borrowed from the terminal's page list, so a reference is good only while
// that terminal lives. Column comes before row here, while a Pin takes the row first.
QuorvelGridRef ref(page_list::PageList::Node *node, std::uint16_t x, std::uint16_t y) {
    return QuorvelGridRef{24, node, x, y};
}

// The first field carries the struct's own size, which the call checks: Results puts 16 there and
// gets QUORVEL_INVALID_VALUE. The selection is held by pointer, so it must outlive the call the
// options are passed to.
QuorvelFormatOptions options(std::uint32_t format, const QuorvelSelection *sel, bool unwrap = false,
                             bool trim = false) {
    return QuorvelFormatOptions{sizeof(QuorvelFormatOptions), format, unwrap, trim, sel};
}

struct Text {
    QuorvelResult result;
    std::string text;
    bool null = false;
};

Text formatSelection(Vt &vt, QuorvelFormatOptions o, const QuorvelAllocator *alloc = nullptr) {
    // Both outputs start with values no good result would leave behind. A call that failed without
    // writing them would show up as a non-null pointer or a length of 99.
    std::uint8_t *out = reinterpret_cast<std::uint8_t *>(0x1);
    std::uint64_t len = 99;
    Text t;
    t.result = quorvel_terminal_selection_format_alloc(vt.handle, alloc, &out, &len, o);
    t.null = out == nullptr;
    if (out) t.text.assign(reinterpret_cast<const char *>(out), len);
    // A null pointer must come with length 0, whether the call failed or succeeded with no text.
    if (t.null) {
        EXPECT_EQ(len, 0u);
    }
    // The text has been copied by now, so the block can go back to the allocator it came from,
    // with the length the call reported. This also runs with null and 0 when nothing was returned.
    quorvel_free(alloc, out, len);
    return t;
}

TEST(SelectionFormat, Results) {
    Vt vt(10, 4);
    vt.write("a");
    auto *node = vt.s().page_list.first;
    const QuorvelSelection sel{64, ref(node, 0, 0), ref(node, 9, 0), false};
    // Same selection, but with the end's node cleared, so only that reference can be the reason
    // for the refusal.
    QuorvelSelection no_node = sel;
    no_node.end.node = nullptr;

    // No selection given and none on the screen.
    Text t = formatSelection(vt, options(0, nullptr));
    EXPECT_EQ(t.result, QUORVEL_NO_VALUE);
    EXPECT_TRUE(t.null);

    // One bad field per case: format 3 is just past the three formats 0 to 2, the struct size is
    // 16 instead of its sizeof, and the selection's end has no node.
    const struct {
        QuorvelFormatOptions o;
        QuorvelResult expected;
    } invalid[] = {
        {options(3, &sel), QUORVEL_INVALID_VALUE},
        {QuorvelFormatOptions{16, 0, false, false, &sel}, QUORVEL_INVALID_VALUE},
        {options(0, &no_node), QUORVEL_INVALID_VALUE},
    };
    for (const auto &c : invalid) {
        t = formatSelection(vt, c.o);
        EXPECT_EQ(t.result, c.expected);
        EXPECT_TRUE(t.null);
    }
    // The length starts at 5 to prove that a null terminal still has it set to 0.
    std::uint8_t *out = nullptr;
    std::uint64_t len = 5;
    EXPECT_EQ(quorvel_terminal_selection_format_alloc(nullptr, nullptr, &out, &len, options(0, &sel)),
              QUORVEL_INVALID_VALUE);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(quorvel_terminal_selection_format_alloc(vt.handle, nullptr, nullptr, &len, options(0, &sel)),
              QUORVEL_INVALID_VALUE);

    // Only blank cells: success with no text.
    const QuorvelSelection blank{64, ref(node, 0, 2), ref(node, 9, 3), false};
    t = formatSelection(vt, options(0, &blank));
    EXPECT_EQ(t.result, QUORVEL_SUCCESS);
    EXPECT_TRUE(t.null);
}

TEST(SelectionFormat, Plain) {
    Vt vt(3, 5);
    // Three columns make "abcdef" wrap softly after "abc", filling rows 0 and 1. The cursor moves
    // then put "a" in row 2 and "b" in row 3, with a hard break between them.
    vt.write("abcdef\x1b[3;1Ha\x1b[4;1Hb");
    auto *node = vt.s().page_list.first;
    const QuorvelSelection wrapped{64, ref(node, 0, 0), ref(node, 2, 1), false};
    EXPECT_EQ(formatSelection(vt, options(0, &wrapped, true, true)).text, "abcdef");
    // Without unwrap the soft wrap becomes a newline, just as a hard break does.
    EXPECT_EQ(formatSelection(vt, options(0, &wrapped)).text, "abc\ndef");
    const QuorvelSelection two_rows{64, ref(node, 0, 2), ref(node, 2, 3), false};
    // The unwritten cells after "a" add no spaces, even though trim is off.
    EXPECT_EQ(formatSelection(vt, options(0, &two_rows)).text, "a\nb");
    // Start and end may come in either order.
    const QuorvelSelection reversed{64, ref(node, 2, 3), ref(node, 0, 2), false};
    EXPECT_EQ(formatSelection(vt, options(0, &reversed)).text, "a\nb");
}

TEST(SelectionFormat, TheScreensSelectionWhenNoneIsGiven) {
    Vt vt(10, 3);
    vt.write("hello\r\nworld");
    auto *node = vt.s().page_list.first;
    // The selection runs from column 1 of row 0 through column 2 of row 1. Both ends are included,
    // which gives "ello" and "wor".
    ASSERT_TRUE(vt.s().select(selection::Selection::init({node, 0, 1}, {node, 1, 2}, false)).has_value());
    EXPECT_EQ(formatSelection(vt, options(0, nullptr)).text, "ello\nwor");
}

TEST(SelectionFormat, VtAndHtmlCarryPaletteAndPen) {
    Vt vt(10, 3);
    // The link is opened after "hi" and no text follows, so it belongs to the cursor and not to
    // the two cells.
    vt.write("\x1b[1mhi\x1b]8;;https://e\x1b\\");
    auto *node = vt.s().page_list.first;
    const QuorvelSelection sel{64, ref(node, 0, 0), ref(node, 9, 0), false};

    const std::string v = formatSelection(vt, options(1, &sel)).text;
    EXPECT_EQ(v.rfind("\x1b]4;0;rgb:", 0), 0u);
    EXPECT_NE(v.find("\x1b]4;255;rgb:ee/ee/ee\x1b\\"), std::string::npos);
    // The first reset and bold style the text and the next reset ends it. The second reset, the
    // bold and the link then restore the cursor's pen.
    const std::string tail = "\x1b[0m\x1b[1mhi\x1b[0m\x1b[0m\x1b[1m\x1b]8;;https://e\x1b\\";
    // Stops the test when the output is shorter than the tail, because the unsigned subtraction on
    // the next line would wrap around.
    ASSERT_GE(v.size(), tail.size());
    EXPECT_EQ(v.substr(v.size() - tail.size()), tail);

    const std::string h = formatSelection(vt, options(2, &sel)).text;
    EXPECT_EQ(h.rfind("<style>:root{", 0), 0u);
    EXPECT_NE(h.find("font-weight: bold;\">hi</div></div>"), std::string::npos);
}

TEST(SelectionFormat, OutOfMemory) {
    Vt vt(10, 3);
    vt.write("\x1b[1mhello\r\nworld");
    auto *node = vt.s().page_list.first;
    const QuorvelSelection sel{64, ref(node, 0, 0), ref(node, 9, 1), false};
    for (std::uint32_t format : {0u, 1u, 2u}) {
        // Lives outside the callback so that the text of a run without a failure is still there
        // after the sweep. The check that it is not empty proves that such a run took place.
        std::string whole;
        sweepAllocationFailures([&](FailingAllocator &a) {
            std::uint8_t *out = nullptr;
            std::uint64_t len = 0;
            const QuorvelResult r =
                quorvel_terminal_selection_format_alloc(vt.handle, a.host(), &out, &len, options(format, &sel));
            if (a.failed()) {
                EXPECT_EQ(r, QUORVEL_OUT_OF_MEMORY);
                EXPECT_EQ(out, nullptr);
            } else {
                EXPECT_EQ(r, QUORVEL_SUCCESS);
                whole.assign(reinterpret_cast<const char *>(out), len);
            }
            // Runs after failures too, with the null pointer and zero length the call left. The
            // two counters after it show that a failed run kept no partial block and that the free
            // matched its allocation.
            quorvel_free(a.host(), out, len);
            EXPECT_EQ(a.liveBlocks(), 0u);
            EXPECT_EQ(a.mismatchedFrees(), 0u);
        });
        EXPECT_FALSE(whole.empty());
    }
}

} // namespace
} // namespace vesk::test
