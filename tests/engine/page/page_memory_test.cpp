/*
 * Checks that a page can be moved as plain bytes, that failed allocations are reported without
 * leaks, and that the page checker itself notices damage. A shared helper fills a page with
 * styles, graphemes, links and moved cells. The tests then copy that page, build it under an
 * allocator that fails at a chosen call, or break one thing in it and read the checker's report.
 * The rows and columns the helper writes are relied on by the tests, so changing it means going
 * through them again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "page_fixture.h"
#include "support/failing_allocator.h"

namespace vesk::test {
namespace {

using page::CloneError;

style::Style fg(std::uint8_t palette) {
    style::Style s;
    s.fg_color = style::Color::fromPalette(palette);
    return s;
}

// A page with a bit of everything: styles, graphemes, links, wrapped rows, moved cells.
void fill(Page &page) {
    for (std::size_t y = 0; y < 6; ++y) {
        writeText(page, y, 0, "row " + std::to_string(y) + " of text");
        // Three styles serve six rows: rows 0 and 3 share the first one added, which gets id 1, so
        // styles with several users are covered too.
        ASSERT_TRUE(styleCells(page, y, 0, 3, fg(static_cast<std::uint8_t>(y % 3))));
        ASSERT_TRUE(page.appendGrapheme(page.getRow(y), page.getCells(page.getRow(y))[1], 0x301));
    }
    linkCells(page, 1, 4, 9, "https://example.org/one", "one");
    linkCells(page, 4, 0, 2, "https://example.org/two");
    page.getRow(2).setWrap(true);
    page.getRow(3).setWrapContinuation(true);
    // This empties row 5 and puts its text at columns 10 to 22 of row 7. Row 6 stays blank, and
    // content now reaches row 7, which is why the loops below run over 8 rows.
    page.moveCells(page.getRow(5), 0, page.getRow(7), 10, 20);
}

TEST(PageMemory, APageCopiedByteForByteIsValidInItsNewBuffer) {
    TestPage original;
    fill(original.page);
    ASSERT_TRUE(checkPage(original.page));

    auto buffer = page::allocPageMemory({}, original->memory.size());
    ASSERT_TRUE(buffer);
    // References inside a page are offsets from its start, not pointers, so the bytes stay valid
    // at another address without any fixing up.
    Page copy = original->cloneBuf(*buffer);
    EXPECT_NE(copy.memory.data(), original->memory.data());
    EXPECT_TRUE(checkPage(copy));
    for (std::size_t y = 0; y < 8; ++y)
        for (std::size_t x = 0; x < 215; ++x)
            ASSERT_EQ(copy.getCells(copy.getRow(y))[x], original.cell(x, y)) << x << "," << y;
    EXPECT_EQ(copy.lookupGrapheme(copy.getCells(copy.getRow(0))[1])->front(), 0x301u);
    const auto link = copy.lookupHyperlink(copy.getCells(copy.getRow(1))[4]);
    ASSERT_TRUE(link);
    EXPECT_EQ(copy.hyperlink_set.get(copy.memory.data(), *link).uriIn(copy.memory.data()), "https://example.org/one");

    // The copy lives on its own: changing it leaves the original alone.
    ASSERT_TRUE(copy.clonePartialRowFrom(copy, copy.getRow(1), copy.getRow(8), 0, 215));
    // The line above takes the destination row first: blank row 8 overwrites row 1 and drops the
    // copy's link there. This one lengthens a grapheme. The original must still have its link and
    // its single extra codepoint.
    ASSERT_TRUE(copy.appendGrapheme(copy.getRow(0), copy.getCells(copy.getRow(0))[1], 0x302));
    EXPECT_TRUE(checkPage(copy));
    EXPECT_TRUE(checkPage(original.page));
    EXPECT_TRUE(original.cell(4, 1).hyperlink());
    EXPECT_EQ(original->lookupGrapheme(original.cell(1, 0))->size(), 1u);
    // A Page does not free its memory when it goes out of scope, so the copy's buffer has to be
    // released by hand, with the same default allocator it came from.
    copy.deinit({});
}

// The allocator's only users here are page buffers and links held outside pages; every one of
// those allocations failing in turn must surface as OutOfMemory and leak nothing.
TEST(PageMemory, OutOfMemoryReachesTheCallerAndLeaksNothing) {
    auto body = [](FailingAllocator &fa) -> Result<void> {
        const auto alloc = fa.allocator();
        auto src = Page::init(alloc, page::std_capacity);
        if (!src) return fail(src.error());
        fill(*src);
        Capacity narrow = page::std_capacity;
        narrow.cols = 80;
        auto dst = Page::init(alloc, narrow);
        // Returning early skips the cleanup at the end, so the source page must be released here.
        if (!dst) {
            src->deinit(alloc);
            return fail(dst.error());
        }
        // The lambda returns a value, which rules out the ASSERT macros. The content written ends
        // before column 80, so the narrower page loses none of it.
        for (std::size_t y = 0; y < 8; ++y) EXPECT_TRUE(dst->cloneRowFrom(*src, dst->getRow(y), src->getRow(y)));
        EXPECT_TRUE(checkPage(*dst));

        auto link = hyperlink::Hyperlink::initExplicit(alloc, "https://example.org/cursor", "c");
        auto buffer = page::allocPageMemory(alloc, dst->memory.size());
        // The outcome is kept and not returned at once, so that whichever of the link and the
        // buffer did succeed is still freed below.
        Result<void> result;
        if (!link) {
            result = fail(link.error());
        } else if (!buffer) {
            result = fail(buffer.error());
        } else {
            // The copy is a view of the buffer and is simply discarded; the buffer itself is freed
            // once, further down.
            EXPECT_TRUE(checkPage(dst->cloneBuf(*buffer)));
        }
        if (link) link->deinit(alloc);
        if (buffer) page::freePageMemory(alloc, *buffer);
        dst->deinit(alloc);
        src->deinit(alloc);
        return result;
    };
    std::size_t failures = 0;
    sweepAllocationFailures([&](FailingAllocator &fa) {
        const auto r = body(fa);
        // Holds both ways: an injected failure must not be swallowed, and no error may appear
        // without one.
        EXPECT_EQ(r.has_value(), !fa.failed());
        if (!r) {
            ++failures;
            EXPECT_EQ(r.error(), Error::OutOfMemory);
        }
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.mismatchedFrees(), 0u);
    });
    // The count shows that the sweep reached each allocation. An allocation added to the body
    // changes this number.
    EXPECT_EQ(failures, 5u); // two pages, the link's two strings, the copy's buffer
}

TEST(PageChecker, ReportsEachKindOfBrokenPage) {
    struct Case {
        const char *name;
        std::function<void(Page &)> breakIt;
        const char *expected;
    };
    // Each case breaks one thing and leaves its surroundings in order. The stray hyperlink bit
    // goes into row 1, whose link flag is already set, so the missing map entry is what gets
    // reported. Five used rows cut off the moved text in row 7, and two used columns cut off the
    // styled column 2.
    const Case cases[] = {
        {"a clear styled flag over a styled cell", [](Page &p) { p.getRow(0).setStyled(false); }, "styled flag"},
        {"a clear grapheme flag", [](Page &p) { p.getRow(0).setGrapheme(false); }, "grapheme flag"},
        {"a clear hyperlink flag", [](Page &p) { p.getRow(1).setHyperlink(false); }, "hyperlink flag"},
        {"a placeholder in an unflagged row",
         [](Page &p) { p.getCells(p.getRow(6))[0] = Cell::withCodepoint(page::placeholder_codepoint); },
         "placeholder flag"},
        {"an extra style reference", [](Page &p) { p.styles.use(p.memory.data(), 1); }, "reference count"},
        {"an extra link reference", [](Page &p) { p.hyperlink_set.use(p.memory.data(), 1); }, "reference count"},
        {"a grapheme tag without map entry",
         [](Page &p) { p.getCells(p.getRow(0))[5].setContentTag(page::ContentTag::codepoint_grapheme); },
         "no grapheme map entry"},
        {"a hyperlink bit without map entry", [](Page &p) { p.getCells(p.getRow(1))[0].setHyperlink(true); },
         "no hyperlink map entry"},
        {"a leaked string chunk", [](Page &p) { (void)p.string_alloc.alloc<std::uint8_t>(p.memory.data(), 5); },
         "leak"},
        {"a leaked grapheme chunk", [](Page &p) { (void)p.grapheme_alloc.alloc<std::uint32_t>(p.memory.data(), 5); },
         "leak"},
        {"two rows sharing cells", [](Page &p) { p.getRow(3).setCells(p.getRow(2).cells()); }, "shares its cells"},
        {"content past the used rows", [](Page &p) { p.size.rows = 5; }, "past the used rows"},
        {"a style reference outside the used columns", [](Page &p) { p.size.cols = 2; }, "outside the used area"},
        {"bits that are always 0", [](Page &p) { p.getCells(p.getRow(0))[0].raw |= std::uint64_t{1} << 50; },
         "bits above 47"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestPage p;
        fill(p.page);
        // The page must be sound before it is broken, or the report could stem from the helper.
        ASSERT_TRUE(checkPage(p.page));
        c.breakIt(p.page);
        const auto problems = pageProblems(p.page);
        ASSERT_FALSE(problems.empty());
        // Only the first problem is compared, so the order in which the checker reports matters
        // when one break causes several.
        EXPECT_NE(problems.front().find(c.expected), std::string::npos) << problems.front();
    }

    // References held outside the cells are accounted for when the caller names them.
    TestPage p;
    fill(p.page);
    // Id 1 now has one reference more than the cells account for, and the list passed below names
    // exactly that one.
    p->styles.use(p->memory.data(), 1);
    EXPECT_FALSE(checkPage(p.page));
    EXPECT_TRUE(checkPage(p.page, {.styles = {1}, .hyperlinks = {}}));
}

} // namespace
} // namespace vesk::test
