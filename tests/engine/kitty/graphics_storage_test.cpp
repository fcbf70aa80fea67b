// The image storage: its byte budget and eviction order, placement geometry, parent chains and
// what happens to placements when rows scroll, are erased or are cleared.

#include <gtest/gtest.h>

#include "graphics_fixture.h"
#include "support/failing_allocator.h"
#include "support/log_capture.h"

namespace vesk::test {
namespace {

using namespace quorvel;

// With three images of 300 bytes under a limit of 1000, a fourth makes 1200. That is 200 too many,
// so exactly one image has to go, and each case tells which one.
struct EvictionCase {
    const char *name;
    std::uint32_t flags1, flags2, flags3; // flag bit 0 of images 1 to 3, stored in that order
    bool place1;                          // image 1 has a placement
    std::vector<std::uint32_t> left;      // ids stored after a fourth image arrives
};

// Unplaced images go before placed ones; among the unplaced, those with flag bit 0 go first, and
// age decides the rest. In the last case image 1 has the bit but is placed, so image 2, the oldest
// unplaced one, is evicted.
TEST(GraphicsStorage, EvictsUnplacedDisposableOldestFirst) {
    const EvictionCase cases[] = {
        {"oldest goes", 0, 0, 0, false, {2, 3, 4}},
        {"placed image stays", 0, 0, 0, true, {1, 3, 4}},
        {"flag bit 0 goes first even when newer", 0, 0, 1, false, {1, 2, 4}},
        {"unplaced before placed even with flag bit 0", 1, 0, 0, true, {1, 3, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StorageFixture f;
        f.st().setLimit(f.alloc(), f.s(), 1000);
        ASSERT_TRUE(f.add(1, 300, 0, c.flags1));
        ASSERT_TRUE(f.add(2, 300, 0, c.flags2));
        ASSERT_TRUE(f.add(3, 300, 0, c.flags3));
        if (c.place1) f.place(1, 1, 0, 0);
        // Capturing starts after the first three images are in, so the two lines, a summary and
        // one for the evicted image, come from the fourth.
        CapturedLog log;
        ASSERT_TRUE(f.add(4, 300));
        EXPECT_EQ(f.imageIds(), c.left);
        EXPECT_EQ(f.st().total_bytes, 900u);
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[0], "kitty_gfx: evicting images to make space for 200 bytes");
        // rfind with position 0 tests for a prefix. The id is left out because it differs between
        // the cases.
        EXPECT_EQ(log.lines()[1].rfind("kitty_gfx: evicting image id=", 0), 0u);
        EXPECT_NE(log.lines()[1].find(" bytes=300"), std::string::npos);
    }
}

TEST(GraphicsStorage, AddingRefusesWhatTheBudgetCannotHold) {
    StorageFixture f;
    f.st().setLimit(f.alloc(), f.s(), 1000);
    // An image larger than the whole limit is refused outright, since no eviction could make it
    // fit.
    EXPECT_EQ(f.add(1, 1001).error(), Error::OutOfMemory);
    ASSERT_TRUE(f.add(1, 600));
    f.place(1, 1, 0, 0);
    ASSERT_TRUE(f.add(2, 300));
    // The unplaced image goes first, and when that is not enough the placed one follows.
    EXPECT_TRUE(f.add(3, 900));
    // 900 bytes stored plus 900 new is 800 over the limit. Evicting image 2 frees 300, which is
    // not enough, so image 1 goes too and takes its placement with it.
    EXPECT_EQ(f.imageIds(), (std::vector<std::uint32_t>{3}));
    EXPECT_TRUE(f.placementIds().empty());

    // Replacing an image never evicts the old one for room: its bytes are swapped.
    ASSERT_TRUE(f.add(3, 1000));
    // The old 900 bytes are subtracted as the new 1000 are added, so an image may be replaced by
    // one that fills the limit exactly.
    EXPECT_EQ(f.st().total_bytes, 1000u);
    f.place(3, 5, 0, 0);
    // Replacing an image also drops the placements of the old one and resets its placement count,
    // even though the id stays the same.
    ASSERT_TRUE(f.add(3, 10));
    EXPECT_EQ(f.st().total_bytes, 10u);
    EXPECT_TRUE(f.placementIds().empty());
    EXPECT_EQ(f.placementCountOf(3), 0u);
}

TEST(GraphicsStorage, StampsAndFindsImages) {
    StorageFixture f;
    ASSERT_TRUE(f.add(1, 4, 0, 1 | 2));
    // The pointer leads into the storage, so it is used before further images are added.
    const auto *one = f.st().images.get(1);
    EXPECT_EQ(one->generation, f.st().generation);
    EXPECT_EQ(one->storage_generation, f.st().generation);
    EXPECT_EQ(one->flags, 3u); // the image's own flag bits survive
    ASSERT_TRUE(f.add(2, 4, 7));
    ASSERT_TRUE(f.add(3, 4, 7));
    ASSERT_TRUE(f.add(4, 4));
    // Images 2 and 3 share the number 7, and the newer one is found.
    EXPECT_EQ(f.st().imagePtrByIdOrNumber(0, 7)->id, 3u);
    EXPECT_EQ(f.st().imagePtrByIdOrNumber(0, 0)->id, 4u); // the newest without a number
    // A nonzero id decides alone; the number 99, which no image has, is ignored.
    EXPECT_EQ(f.st().imagePtrByIdOrNumber(2, 99)->id, 2u);
    EXPECT_EQ(f.st().imagePtrByIdOrNumber(0, 8), nullptr);
}

TEST(GraphicsStorage, LimitZeroEmptiesAndRefusesFromThenOn) {
    StorageFixture f;
    ASSERT_TRUE(f.add(1, 100));
    f.place(1, 1, 2, 2);
    // A limit of zero removes placed images as well, and after it even a single byte is refused
    // until the limit is raised again.
    f.st().setLimit(f.alloc(), f.s(), 0);
    EXPECT_TRUE(f.imageIds().empty());
    EXPECT_EQ(f.st().total_bytes, 0u);
    EXPECT_EQ(f.st().image_generation, 1u);
    EXPECT_EQ(f.add(2, 1).error(), Error::OutOfMemory);

    f.st().setLimit(f.alloc(), f.s(), 1000);
    ASSERT_TRUE(f.add(1, 400));
    ASSERT_TRUE(f.add(2, 400));
    CapturedLog log;
    // 800 bytes are stored, so 300 must go. The oldest image is removed whole, which frees 400;
    // the log reports the 300 required, not the bytes freed.
    f.st().setLimit(f.alloc(), f.s(), 500);
    EXPECT_EQ(f.imageIds(), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(log.lines()[0], "kitty_gfx: evicting images to lower limit, evicting=300");
}

TEST(GraphicsStorage, AnimationReservationsEvictOthers) {
    StorageFixture f;
    f.st().setLimit(f.alloc(), f.s(), 1000);
    ASSERT_TRUE(f.add(1, 400));
    ASSERT_TRUE(f.add(2, 400));
    // The reserved bytes count towards the total at once: 800 + 100 = 900 still fits, so nothing
    // is evicted.
    EXPECT_TRUE(f.st().reserveAnimationBytes(f.alloc(), f.s(), 1, 100));
    EXPECT_EQ(f.st().total_bytes, 900u);
    CapturedLog log;
    EXPECT_TRUE(f.st().reserveAnimationBytes(f.alloc(), f.s(), 1, 300));
    // 900 + 300 is 200 over the limit. Image 1 is older but is the one being animated, so it is
    // spared and image 2 goes: 900 - 400 + 300 = 800.
    EXPECT_EQ(f.imageIds(), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(f.st().total_bytes, 800u);
    EXPECT_EQ(log.lines()[0], "kitty_gfx: evicting images for animation frame, evicting=200");
    // Only the spared image is left: nothing more can go.
    EXPECT_FALSE(f.st().reserveAnimationBytes(f.alloc(), f.s(), 1, 300));
    EXPECT_EQ(log.lines().back(), "kitty_gfx: failed to evict enough images for animation frame");
    // This reservation exceeds the limit by itself. Neither failed call may change the total, or
    // the budget would count bytes that were never granted.
    EXPECT_FALSE(f.st().reserveAnimationBytes(f.alloc(), f.s(), 1, 1001));
    EXPECT_EQ(f.st().total_bytes, 800u);
}

TEST(GraphicsStorage, PlacementGeometry) {
    // A zero in cols or rows leaves that side to be derived from the image, and a zero in source_w
    // or source_h means the image's full width or height.
    struct Case {
        std::uint32_t cols, rows, x_offset, source_w, source_h;
        gs::PixelSize px;
        gs::GridSize grid;
    };
    // Cells are 10 x 20 pixels; the image is 100 x 50.
    const Case cases[] = {
        {0, 0, 0, 0, 0, {100, 50}, {10, 3}},
        {0, 3, 0, 0, 0, {120, 60}, {12, 3}},
        {4, 0, 0, 0, 0, {40, 20}, {4, 1}},
        {4, 2, 0, 0, 0, {40, 40}, {4, 2}},
        {4, 2, 15, 0, 0, {31, 40}, {4, 2}},   // an offset of 15 counts as 9
        {0, 0, 15, 0, 0, {100, 50}, {11, 3}}, // the offset widens the grid
        {0, 0, 0, 30, 10, {30, 10}, {3, 1}},
        {0, 2, 0, 0, 1, {4000, 40}, {400, 2}},
    };
    StorageFixture f;
    ASSERT_TRUE(f.add(1, 4));
    const auto &image = *f.st().images.get(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << " off " << c.x_offset);
        gs::Placement p;
        p.columns = c.cols;
        p.rows = c.rows;
        p.x_offset = c.x_offset;
        p.source_width = c.source_w;
        p.source_height = c.source_h;
        // pixelSize is handed the image size, while gridSize takes it from the stored image, so
        // the fixture's image has to be 100 x 50 for the two to agree.
        EXPECT_EQ(p.pixelSize(100, 50, f.term.t), c.px);
        EXPECT_EQ(p.gridSize(image, f.term.t), c.grid);
    }
}

TEST(GraphicsStorage, RectEndsAtTheLastColumnAndRow) {
    StorageFixture f;
    ASSERT_TRUE(f.add(1, 4));
    // Five columns from 18 and four rows from 8 would end at (22, 11); the rectangle stops at (19,
    // 9).
    const auto key = f.place(1, 1, 18, 8, 5, 4);
    const auto r = f.st().placements.get(key)->rect(*f.st().images.get(1), f.term.t);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bottom_right, *f.s().page_list.pin(point::Point::active(19, 9)));
    // A virtual placement has no position of its own, so it yields no rectangle.
    EXPECT_FALSE(f.st().placements.get(f.placeVirtual(1, 2))->rect(*f.st().images.get(1), f.term.t));
}

TEST(GraphicsStorage, ResolvesParentChainsOfAtMostEightPlacements) {
    StorageFixture f;
    ASSERT_TRUE(f.add(1, 4));
    const auto root = f.place(1, 100, 3, 3);
    std::vector<gs::PlacementKey> chain{root};
    // chain[i] is a chain of i + 1 placements including the root, and each link adds (1, -2). From
    // chain[7] the seven links sum to (7, -14).
    for (std::uint32_t i = 1; i <= 8; ++i) chain.push_back(f.placeChild(1, 100 + i, chain.back(), 1, -2));
    const auto seventh = f.st().resolveChain(chain[7], 0, 0); // 8 placements
    ASSERT_TRUE(seventh);
    // The result names the root and the summed offset; the root's own cell (3, 3) is not added in.
    EXPECT_EQ(seventh->key, root);
    EXPECT_EQ(seventh->x, 7);
    EXPECT_EQ(seventh->y, -14);
    EXPECT_FALSE(f.st().resolveChain(chain[8], 0, 0)); // 9 placements

    // A loop never resolves.
    const auto a = gs::PlacementKey::external(1, 50), b = gs::PlacementKey::external(1, 51);
    f.placeChild(1, 50, b);
    // The first placement names a parent that does not exist yet, and this one closes the loop.
    // The walk has to end with no result instead of running on.
    f.placeChild(1, 51, a);
    EXPECT_FALSE(f.st().resolveChain(a, 0, 0));
    // Offsets saturate.
    const auto far = f.placeChild(1, 60, root, INT32_MAX, 0);
    // The starting offset of 5 is added to INT32_MAX, which would overflow a signed integer if the
    // sum did not saturate.
    EXPECT_EQ(f.st().resolveChain(far, 5, 0)->x, INT32_MAX);
}

TEST(GraphicsStorage, OrphansGoWithTheirParents) {
    StorageFixture f;
    ASSERT_TRUE(f.add(1, 4));
    ASSERT_TRUE(f.add(2, 4));
    const auto root = f.place(1, 1, 0, 0);
    const auto child = f.placeChild(2, 1, root);
    f.placeChild(2, 2, child);
    // Removing a placement does not touch its children; that takes the separate removeOrphans
    // call. It has to follow the chain, because the grandchild's parent disappears only during
    // that pass.
    f.st().removePlacement(f.s(), root);
    f.st().removeOrphans(f.s(), f.alloc());
    EXPECT_TRUE(f.placementIds().empty());
    // Image 2 is freed with its last placement, removed as an orphan. Image 1 also has no
    // placement left but stays, because its placement was removed directly.
    EXPECT_EQ(f.imageIds(), (std::vector<std::uint32_t>{1})); // image 1 was not an orphan's
}

TEST(GraphicsStorage, ErasingHistoryRemovesPlacementsStartingThere) {
    StorageFixture f;
    ASSERT_TRUE(f.add(1, 4));
    f.place(1, 1, 0, 8, 1, 5); // starts in the scrollback, reaches into the active area
    f.place(1, 2, 0, 9);
    f.placeVirtual(1, 3);
    f.term.at(0, 9);
    // Nine scrolls put row 8 into the scrollback and make row 9 the top active row. Placement 1
    // therefore starts in the history and placement 2 just below it.
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(f.s().cursorScrollAbove());
    // Read after the scrolling, so that the later comparison shows a change made by eraseHistory
    // itself.
    const auto rev = f.st().image_generation;
    f.st().eraseHistory(f.s());
    EXPECT_EQ(f.placementIds(), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(f.imageIds(), (std::vector<std::uint32_t>{1}));
    EXPECT_GT(f.st().image_generation, rev);
}

TEST(GraphicsStorage, ClearingTheScreenFreesUnplacedImages) {
    StorageFixture f;
    ASSERT_TRUE(f.add(1, 4)); // shown on the screen
    ASSERT_TRUE(f.add(2, 4)); // never displayed
    ASSERT_TRUE(f.add(3, 4)); // virtual placement only
    f.place(1, 1, 0, 0);
    f.placeVirtual(3, 1);
    f.st().clearScreen(f.alloc(), f.term.t);
    // Clearing drops the placement of image 1, which leaves it as unplaced as image 2, and both
    // are freed. A virtual placement has no place on the screen and survives, so it keeps image 3.
    EXPECT_EQ(f.imageIds(), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(f.st().total_bytes, 4u);
}

TEST(GraphicsStorage, ScrollInsideMarginsClipsOrRemoves) {
    struct Case {
        std::uint32_t rows; // of a placement at row 5, 1 column wide
        bool kept;
        std::uint32_t source_y, source_h, rows_after, row_after;
    };
    // Region rows 5 to 10 (of 12) scrolls up by 2.
    const Case cases[] = {
        {2, false, 0, 0, 0, 0},
        {3, true, 33, 17, 1, 5}, // two thirds of 50 source rows cut
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows);
        TestTerminal term(terminalOptions(20, 12));
        // 200 pixels over 20 columns and 240 over 12 rows give cells of 10 x 20 pixels.
        term.t.width_px = 200;
        term.t.height_px = 240;
        auto &s = term.s();
        gs::Image image;
        image.id = 1;
        image.width = 100;
        image.height = 50;
        image.data.owned = s.allocator.allocArray<std::uint8_t>(4);
        ASSERT_TRUE(s.images.addImage(s.allocator, s, image));
        // The pin is tracked so that it moves with its row when the screen scrolls.
        auto *pin = *s.page_list.trackPin(*s.page_list.pin(point::Point::active(0, 5)));
        gs::Placement p;
        p.location = gs::Placement::Location::atPin(pin);
        p.columns = 1;
        p.rows = c.rows;
        ASSERT_TRUE(s.images.putPlacement(s.allocator, s, gs::PlacementKey::external(1, 1), p));
        term.margins(5, 10, 0, 19);
        term.at(0, 5);
        // Two rows leave the top of the region. A placement of 2 rows is gone entirely; one of 3
        // rows keeps its last row, so the source starts at 50 * 2 / 3 = 33 and 17 lines remain.
        ASSERT_TRUE(term.t.scrollUp(2));
        const auto *left = s.images.placements.get(gs::PlacementKey::external(1, 1));
        ASSERT_EQ(left != nullptr, c.kept);
        // The check above has already confirmed that the removal was expected, and there is
        // nothing further to read.
        if (!left) continue;
        EXPECT_EQ(left->source_y, c.source_y);
        EXPECT_EQ(left->source_height, c.source_h);
        EXPECT_EQ(left->rows, c.rows_after);
        // The pin stays at the region's top row 5; it must not follow the cut-off rows to row 3,
        // outside the margins.
        EXPECT_EQ(s.page_list.pointFromPin(point::Tag::active, *left->location.pin)->coord.y, c.row_after);
    }
}

TEST(GraphicsStorage, FailedAllocationsLeaveNothingBehind) {
    // Any allocation in this body may fail, so each step skips ahead on failure instead of
    // asserting, and the count of live blocks at the end is the real check.
    sweepAllocationFailures([](FailingAllocator &fa) {
        const lib::Allocator a = fa.allocator();
        terminal::Terminal t;
        if (!terminal::Terminal::init(t, {}, a, terminalOptions(10, 5, a))) return;
        auto &s = t.screen();
        for (std::uint32_t id = 1; id <= 3; ++id) {
            gs::Image image;
            image.id = id;
            image.data.owned = a.allocArray<std::uint8_t>(8);
            if (image.data.owned.empty()) continue;
            // A refused image still belongs to the caller, so its bytes are released here; once
            // accepted, they belong to the storage.
            if (!s.images.addImage(a, s, image)) image.deinit(a);
            auto pin = s.page_list.trackPin(*s.page_list.pin(point::Point::active(0, 0)));
            if (!pin) continue;
            gs::Placement p;
            p.location = gs::Placement::Location::atPin(*pin);
            // The image may be absent because adding it failed or because it was evicted. In that
            // case, or when the placement is refused, the pin was not taken over and has to be
            // untracked here.
            if (!s.images.images.get(id) || !s.images.putPlacement(a, s, gs::PlacementKey::internal(id, id), p))
                s.page_list.untrackPin(*pin);
        }
        t.deinit();
        // The count is taken after deinit, so whatever the storage, the pins or the terminal still
        // held would show up.
        EXPECT_EQ(fa.liveBlocks(), 0u);
    });
}

} // namespace
} // namespace vesk::test
