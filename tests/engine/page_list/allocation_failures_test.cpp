// Every allocation of building, growing and rebuilding a page list failed in turn: the error is
// named, the list stays whole with every pin on its content, and nothing leaks.

#include <string>

#include "fixture.h"

namespace vesk::test {
namespace {

// A tracked pin together with the row label and column it had when it was taken. The label lets a
// test recognise the same row after its page has been rebuilt or its node replaced.
struct Watched {
    // Belongs to the list, which moves it along with its content; it is handed back with
    // untrackPin while the list is still alive.
    Pin *pin;
    std::uint32_t id;
    std::uint16_t x;
};

// Pins a screen would hold: one on the last row (cursor), one in history, plus the viewport.
std::vector<Watched> watch(PageList &list, Error &err, bool &failed) {
    std::vector<Watched> out;
    for (Pin at : {*list.getBottomRight(Tag::screen), *list.pin(Point::screen(3, 1))}) {
        auto p = list.trackPin(at);
        if (!p) {
            // The pins tracked so far are still returned, so the caller can check and untrack them
            // even after a failure.
            err = p.error();
            failed = true;
            return out;
        }
        // The label is read now, so rows must be labelled before they are watched.
        out.push_back({*p, rowId(at), at.x});
    }
    return out;
}

void expectOnContent(const PageList &list, const std::vector<Watched> &pins) {
    EXPECT_TRUE(pageListIsValid(list));
    for (const Watched &w : pins) {
        // Comes first because rowId reads through the node. A failed ASSERT leaves only this
        // helper, and the calling test goes on to its cleanup.
        ASSERT_TRUE(listContains(list, w.pin->node));
        // A garbage pin has lost the row it stood for, so there is no label to compare, but its
        // node must still be part of the list.
        if (w.pin->garbage) continue;
        EXPECT_EQ(rowId(*w.pin), w.id);
        EXPECT_EQ(w.pin->x, w.x);
    }
}

TEST(PageListAllocationFailures, Init) {
    struct Case {
        std::uint16_t cols, rows;
    };
    for (Case c : {Case{cols_80, 24}, Case{cols_215_rows, 1000}, Case{2000, 30}}) {
        sweepAllocationFailures([&](FailingAllocator &alloc) {
            // The same failing allocator fills both allocator parameters, so a failure can strike
            // either use and the block count covers both.
            auto list = PageList::init(alloc.allocator(), c.cols, c.rows, std::nullopt, std::nullopt, alloc.allocator());
            if (alloc.failed()) {
                ASSERT_FALSE(list.has_value());
                EXPECT_EQ(list.error(), Error::OutOfMemory);
            } else {
                ASSERT_TRUE(list.has_value());
                EXPECT_TRUE(pageListIsValid(*list));
                // Freed by hand because the result object outlives the block counts below; the
                // other tests let an inner scope end first.
                list->deinit();
            }
            EXPECT_EQ(alloc.liveBlocks(), 0u);
            EXPECT_EQ(alloc.mismatchedFrees(), 0u);
        });
    }
}

// Growth past the preheated pages, with tracked pins and a pinned viewport, under a byte limit
// that makes the list recycle, including a page with a mapping of its own.
TEST(PageListAllocationFailures, Grow) {
    sweepAllocationFailures([&](FailingAllocator &alloc) {
        {
            auto made = PageList::init(alloc.allocator(), cols_215_rows, 24, 5 * std_page_size, std::nullopt,
                                       alloc.allocator());
            if (!made) {
                EXPECT_EQ(made.error(), Error::OutOfMemory);
                EXPECT_EQ(alloc.liveBlocks(), 0u);
                return;
            }
            PageList list = std::move(*made);
            // Returns the last label used, and the loop below carries on from it so that labels
            // stay unique.
            std::uint32_t id = labelRows(list);
            Error err{};
            bool failed = false;
            std::vector<Watched> pins = watch(list, err, failed);
            // Pins the viewport near the top, in the part of the list that recycling reaches
            // first.
            list.scroll(Scroll::toRow(1));
            bool own_page = false;
            // Adds up to 215 * 8 = 1,720 rows. New pins are taken at steps 0, 200 and so on up to
            // 1,600, so pins of different ages are present when pages are recycled.
            for (int i = 0; i < 215 * 8 && !failed; ++i) {
                auto grown = list.grow();
                if (!grown) {
                    err = grown.error();
                    failed = true;
                    break;
                }
                // The new row gets its label at once, before watch may record it a few lines
                // further down.
                setRowId(*list.getBottomRight(Tag::screen), ++id);
                if (i % 200 == 0) {
                    auto more = watch(list, err, failed);
                    // Kept even if watch failed halfway, or the one pin it did track would be
                    // neither checked nor untracked.
                    pins.insert(pins.end(), more.begin(), more.end());
                }
                // Give the oldest page a mapping of its own once, so recycling has to replace it.
                if (!own_page && pageCount(list) == 3 && !failed) {
                    auto grown_page = list.increaseCapacity(list.first, PageList::IncreaseCapacity::grapheme_bytes);
                    if (!grown_page) {
                        err = grown_page.error();
                        failed = true;
                    } else {
                        own_page = true;
                        EXPECT_TRUE((*grown_page)->own_memory);
                    }
                }
            }
            // Catches both mistakes: a refused allocation that the list swallowed, and an error
            // reported although no allocation was refused.
            EXPECT_EQ(failed, alloc.failed());
            if (failed) {
                EXPECT_EQ(err, Error::OutOfMemory);
            }
            expectOnContent(list, pins);
            // The list goes on working after a refused allocation.
            EXPECT_TRUE(list.grow().has_value());
            EXPECT_TRUE(pageListIsValid(list));
            for (const Watched &w : pins) list.untrackPin(w.pin);
        }
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(alloc.mismatchedFrees(), 0u);
    });
}

TEST(PageListAllocationFailures, IncreaseCapacity) {
    using Field = PageList::IncreaseCapacity;
    // The empty optional covers the call that names no field, next to one run for each listed
    // field.
    for (std::optional<Field> field : {std::optional<Field>{}, std::optional{Field::styles},
                                       std::optional{Field::grapheme_bytes}, std::optional{Field::hyperlink_bytes},
                                       std::optional{Field::string_bytes}}) {
        sweepAllocationFailures([&](FailingAllocator &alloc) {
            {
                auto made = PageList::init(alloc.allocator(), cols_80, 24, std::nullopt, std::nullopt, alloc.allocator());
                if (!made) {
                    EXPECT_EQ(made.error(), Error::OutOfMemory);
                    EXPECT_EQ(alloc.liveBlocks(), 0u);
                    return;
                }
                PageList list = std::move(*made);
                labelRows(list);
                // Use up the preheated buffers so the rebuild must allocate.
                Error err{};
                bool failed = false;
                for (int i = 0; i < 578 * 4 && !failed; ++i) {
                    if (auto grown = list.grow(); !grown) {
                        failed = true;
                        err = grown.error();
                    }
                }
                // Read after growing and before the rebuild, so that it can tell a replaced node
                // from one left in place.
                Node *target = list.first;
                std::vector<Watched> pins;
                // The history pin is on row 1, inside the page about to be rebuilt, so it has to
                // follow its content to the new node. The pin on the last row is in a page the
                // rebuild should leave alone.
                if (!failed) pins = watch(list, err, failed);
                if (!failed) {
                    auto rebuilt = list.increaseCapacity(target, field);
                    if (!rebuilt) {
                        failed = true;
                        err = rebuilt.error();
                        EXPECT_EQ(list.first, target) << "a failed rebuild leaves the node in place";
                    } else {
                        EXPECT_NE(*rebuilt, target);
                        // The new node must take the old one's place at the head of the list, not
                        // merely exist.
                        EXPECT_EQ(list.first, *rebuilt);
                    }
                }
                EXPECT_EQ(failed, alloc.failed());
                if (failed) {
                EXPECT_EQ(err, Error::OutOfMemory);
            }
                expectOnContent(list, pins);
                for (const Watched &w : pins) list.untrackPin(w.pin);
            }
            EXPECT_EQ(alloc.liveBlocks(), 0u);
            EXPECT_EQ(alloc.mismatchedFrees(), 0u);
        });
    }
}

// A row copy that needs several rebuilds (styles, string memory, the hyperlink set) into a page
// whose preheated buffers are used up.
TEST(PageListAllocationFailures, CloneRowGrowCapacity) {
    quorvel::page::Capacity roomy = quorvel::page::std_capacity;
    roomy.string_bytes = 8'192;
    roomy.hyperlink_bytes = 48 * 16;
    // Built once with a default allocator outside the sweep, so its own allocations are never
    // refused and every run copies the same row.
    auto src = quorvel::page::Page::init({}, roomy);
    ASSERT_TRUE(src.has_value());
    src->size.cols = cols_80;
    src->size.rows = 1;
    // A different style argument per column, from 500 upwards, so the row brings many styles that
    // the target page does not have yet.
    for (std::uint16_t x = 0; x < cols_80; ++x) styleCell(*src, 0, x, paletteStyle(500u + x));
    // The 3,000-byte URI puts pressure on string memory, and three different links are one more
    // than the standard set's two ids can hold.
    linkCell(*src, 0, 9, std::string(3000, 'u'));
    linkCell(*src, 0, 10, "https://example.org/a");
    linkCell(*src, 0, 11, "https://example.org/b");

    sweepAllocationFailures([&](FailingAllocator &alloc) {
        {
            auto made = PageList::init(alloc.allocator(), cols_80, 24, std::nullopt, std::nullopt, alloc.allocator());
            if (!made) {
                EXPECT_EQ(made.error(), Error::OutOfMemory);
                EXPECT_EQ(alloc.liveBlocks(), 0u);
                return;
            }
            PageList list = std::move(*made);
            labelRows(list);
            quorvel::page::Page &p = list.first->page();
            // Fills the target with style arguments 1 to 96 (row 0 uses 1 to 4, row 23 uses 93 to
            // 96). None of them overlaps the source row's, so the copy cannot reuse these entries.
            for (std::uint16_t y = 0; y < 24; ++y)
                for (std::uint16_t x = 1; x < 5; ++x) styleCell(p, y, x, paletteStyle(y * 4u + x));
            Error err{};
            bool failed = false;
            for (int i = 0; i < 578 * 4 && !failed; ++i) {
                if (auto grown = list.grow(); !grown) {
                    failed = true;
                    err = grown.error();
                }
            }
            std::vector<Watched> pins;
            if (!failed) pins = watch(list, err, failed);
            Node *target = list.first;
            if (!failed) {
                // Row 30 is neither of the watched rows, so both pins must still find their labels
                // afterwards, however many times the page was rebuilt on the way.
                auto copied = list.cloneRowGrowCapacity(target, 30, *src, src->getRow(0));
                if (!copied) {
                    failed = true;
                    err = copied.error();
                } else {
                    // Each rebuild replaces the node, so from here on only the returned one is
                    // used and target may be stale.
                    EXPECT_EQ(list.first, *copied);
                    const auto &cells = (*copied)->page().getCells((*copied)->page().getRow(30));
                    // Column 79 is the last styled cell and column 9 holds the long URI, so
                    // together they show that the copy went through to the end with its links.
                    EXPECT_TRUE(cells[79].hasStyling());
                    EXPECT_TRUE(cells[9].hyperlink());
                }
            }
            EXPECT_EQ(failed, alloc.failed());
            if (failed) {
                EXPECT_EQ(err, Error::OutOfMemory);
            }
            expectOnContent(list, pins);
            for (const Watched &w : pins) list.untrackPin(w.pin);
        }
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(alloc.mismatchedFrees(), 0u);
    });
    // Released only after the sweep, since every run reads from this page, and with the same kind
    // of default allocator that made it.
    src->deinit({});
}

} // namespace
} // namespace vesk::test
