/*
 * Gives storage tests a small terminal whose image store can be filled without sending any escape
 * sequences. Images go in through add; placements are built by place, placeVirtual and placeChild,
 * which hand them to put for a key and the insertion. An image should be added before a test
 * counts its placements, and the key returned for a parent is what placeChild needs. The id lists
 * come back sorted, so a test need not know the order in which the maps yield their entries.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/terminal/terminal_fixture.h"
#include "terminal/kitty/graphics_storage.h"

namespace vesk::test {

namespace gs = quorvel::kitty::graphics_storage;

// A terminal of 20 x 10 cells of 10 x 20 pixels, with helpers that store images and placements
// directly in its active screen's storage.
struct StorageFixture {
    TestTerminal term{terminalOptions(20, 10)};

    StorageFixture() {
        // 20 columns of 10 pixels and 10 rows of 20 both come to 200.
        term.t.width_px = 200;
        term.t.height_px = 200;
    }

    quorvel::screen::Screen &s() { return term.s(); }
    gs::ImageStorage &st() { return s().images; }
    quorvel::lib::Allocator alloc() { return s().allocator; }

    // An image of `bytes` pixel bytes (width x height only matters for geometry).
    quorvel::Result<void> add(std::uint32_t id, std::size_t bytes, std::uint32_t number = 0, std::uint32_t flags = 0,
                              std::uint32_t width = 100, std::uint32_t height = 50) {
        gs::Image image;
        image.id = id;
        image.number = number;
        image.flags = flags;
        image.width = width;
        image.height = height;
        image.data.owned = alloc().allocArray<std::uint8_t>(bytes);
        std::fill(image.data.owned.begin(), image.data.owned.end(), std::uint8_t{0});
        auto r = st().addImage(alloc(), s(), image);
        // On success the storage holds the pixel buffer; after a refusal it still belongs to this
        // function and would leak without this call.
        if (!r) image.deinit(alloc());
        return r;
    }

    // A placement at active cell (x, y), under the client id `pid` (internal when 0).
    gs::PlacementKey place(std::uint32_t image, std::uint32_t pid, std::uint16_t x, std::uint32_t y,
                           std::uint32_t cols = 1, std::uint32_t rows = 1, std::int32_t z = 0) {
        // Both results are dereferenced unchecked, so (x, y) must lie inside the 20 x 10 active
        // area.
        auto *pin = *s().page_list.trackPin(*s().page_list.pin(quorvel::point::Point::active(x, y)));
        gs::Placement p;
        p.location = gs::Placement::Location::atPin(pin);
        p.columns = cols;
        p.rows = rows;
        p.z = z;
        return put(image, pid, p);
    }
    gs::PlacementKey placeVirtual(std::uint32_t image, std::uint32_t pid) { return put(image, pid, gs::Placement{}); }
    gs::PlacementKey placeChild(std::uint32_t image, std::uint32_t pid, gs::PlacementKey parent, std::int32_t x = 0,
                                std::int32_t y = 0) {
        gs::Placement p;
        p.location = gs::Placement::Location::parent(parent, x, y);
        return put(image, pid, p);
    }
    gs::PlacementKey put(std::uint32_t image, std::uint32_t pid, const gs::Placement &p) {
        // A pid of 0 takes the next number from a counter shared by all images, so repeated calls
        // never reuse an internal key.
        const auto key = pid ? gs::PlacementKey::external(image, pid) : gs::PlacementKey::internal(image, next_internal++);
        EXPECT_TRUE(st().putPlacement(alloc(), s(), key, p).has_value());
        return key;
    }

    std::vector<std::uint32_t> imageIds() {
        std::vector<std::uint32_t> ids;
        for (const auto &e : st().images.entries()) ids.push_back(e.key);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::vector<std::uint32_t> placementIds() {
        std::vector<std::uint32_t> ids;
        for (const auto &e : st().placements.entries()) ids.push_back(e.key.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The image must exist, since the lookup is dereferenced directly.
    std::uint32_t placementCountOf(std::uint32_t image) { return gs::placementCount(*st().images.get(image)); }

    std::uint32_t next_internal = 0;
};

} // namespace vesk::test
