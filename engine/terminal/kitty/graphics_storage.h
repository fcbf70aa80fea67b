#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "datastruct/dense_map.h"
#include "datastruct/wyhash.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/kitty/graphics_image.h"
#include "terminal/page_list.h"

namespace quorvel::screen {
struct Screen;
}
namespace quorvel::terminal {
struct Terminal;
}

namespace quorvel::kitty::graphics_storage {

using graphics_image::Image;
using graphics_image::LoadingImage;

// Every storage that changes draws its generation from this one counter, so a value seen by
// the renderer is unique across all screens of the process and never 0.
std::uint64_t nextGeneration();

// How image loading may receive pixel data on this screen (the terminal options set it).
using LoadingLimits = graphics_image::LoadingImage::Limits;

struct PlacementKey {
    // internal: drawn from next_placement_id; external: the client's placement id.
    enum class Tag : std::uint8_t { internal = 0, external = 1 };

    std::uint32_t image_id = 0;
    Tag tag = Tag::internal;
    std::uint32_t id = 0;

    static constexpr PlacementKey internal(std::uint32_t image, std::uint32_t id) { return {image, Tag::internal, id}; }
    static constexpr PlacementKey external(std::uint32_t image, std::uint32_t id) { return {image, Tag::external, id}; }
    friend bool operator==(const PlacementKey &, const PlacementKey &) = default;
};

struct PlacementKeyHash {
    std::size_t operator()(const PlacementKey &k) const {
        const std::uint64_t packed = (std::uint64_t{k.image_id} << 32) | k.id;
        return static_cast<std::size_t>(datastruct::Wyhash::hash(static_cast<std::uint64_t>(k.tag), &packed, sizeof packed));
    }
};

struct ImageIdHash {
    std::size_t operator()(std::uint32_t id) const { return static_cast<std::size_t>(datastruct::Wyhash::hash32(id)); }
};

struct GridSize {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    friend bool operator==(const GridSize &, const GridSize &) = default;
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize &, const PixelSize &) = default;
};

struct Placement {
    struct Location {
        enum class Tag : std::uint8_t { pin = 0, virtual_ = 1, parent = 2 };
        Tag tag = Tag::virtual_;
        page_list::PageList::Pin *pin = nullptr; // pin: tracked by the screen's page list
        PlacementKey key;                         // parent: the parent placement
        std::int32_t x = 0;                       // parent: cell offsets from the parent
        std::int32_t y = 0;

        static Location atPin(page_list::PageList::Pin *p) { return {Tag::pin, p, {}, 0, 0}; }
        static Location virtualPlacement() { return {}; }
        static Location parent(PlacementKey key, std::int32_t x, std::int32_t y) { return {Tag::parent, nullptr, key, x, y}; }
    };

    // Pins of the grid cells a pinned placement covers, first and last.
    struct Rect {
        page_list::PageList::Pin top_left;
        page_list::PageList::Pin bottom_right;
    };

    Location location;
    std::uint32_t x_offset = 0;
    std::uint32_t y_offset = 0;
    std::uint32_t source_x = 0;
    std::uint32_t source_y = 0;
    std::uint32_t source_width = 0;  // 0: to the right edge of the image
    std::uint32_t source_height = 0; // 0: to the bottom edge
    std::uint32_t columns = 0;       // 0: derived from the pixel size
    std::uint32_t rows = 0;
    std::int32_t z = 0;

    PixelSize pixelSize(std::uint32_t image_width, std::uint32_t image_height, const terminal::Terminal &t) const;
    GridSize gridSize(const Image &image, const terminal::Terminal &t) const;
    std::optional<Rect> rect(const Image &image, const terminal::Terminal &t) const;
    // Cut `cut` of the placement's `grid` rows off its top (bottom); false when nothing would
    // be left, and then the placement is unchanged.
    bool clipTop(std::uint32_t image_width, std::uint32_t image_height, const terminal::Terminal &t, std::uint32_t cut,
                 std::uint32_t grid);
    bool clipBottom(std::uint32_t image_width, std::uint32_t image_height, const terminal::Terminal &t,
                    std::uint32_t cut, std::uint32_t grid);
};

// The pixel size of one cell; 0 when the text area has fewer pixels than cells.
struct CellSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static CellSize of(const terminal::Terminal &t);
};

// The size an image holds in the storage's budget: its pixels and every animation frame.
std::uint64_t byteSize(const Image &image);
// The placements of an image are counted in its flags word, above the two bits of its own.
inline std::uint32_t placementCount(const Image &image) { return image.flags >> Image::placement_count_shift; }

// The images and placements of one screen, within a byte budget.
struct ImageStorage {
    static constexpr std::uint64_t default_total_limit = 320'000'000;
    static constexpr std::uint32_t first_implicit_image_id = 2'147'483'647;
    // Parent chains longer than this are refused; they would only be walked for nothing.
    static constexpr std::uint32_t max_chain_parent_steps = 7;

    using ImageMap = datastruct::DenseMap<std::uint32_t, Image, ImageIdHash>;
    using PlacementMap = datastruct::DenseMap<PlacementKey, Placement, PlacementKeyHash>;

    // The storage's revision: raised by every change of placements and by screen operations
    // that move rows under them; the renderer lays the placements out again when it differs
    // from the value it saw last.
    std::uint64_t image_generation = 0;
    // The value last drawn from nextGeneration(); 0 until the storage first changes.
    std::uint64_t generation = 0;
    ImageMap images;
    PlacementMap placements;
    LoadingImage *loading = nullptr; // the one chunked transfer in progress, owned
    LoadingLimits loading_limits;
    std::uint64_t total_bytes = 0;
    std::uint64_t total_limit = default_total_limit;
    std::uint32_t next_image_id = first_implicit_image_id;
    std::uint32_t next_placement_id = 0;

    ImageStorage() = default;
    ImageStorage(ImageStorage &&) = default;
    ImageStorage &operator=(ImageStorage &&) = default;

    // Takes the image over on success (its id already chosen); on failure it stays the
    // caller's. Evicts other images when the budget demands it.
    Result<void> addImage(lib::Allocator alloc, screen::Screen &screen, Image &image);
    // By id; with id 0 the newest image (highest generation) carrying that number.
    Image *imagePtrByIdOrNumber(std::uint32_t id, std::uint32_t number);
    // A new byte budget. A lower limit evicts images and 0 frees them all.
    void setLimit(lib::Allocator alloc, screen::Screen &screen, std::uint64_t limit);
    // Counts bytes of an animation canvas being built against the budget, evicting other
    // images than `spare_id` when needed.
    Result<void> reserveAnimationBytes(lib::Allocator alloc, screen::Screen &screen, std::uint32_t spare_id,
                                       std::uint64_t bytes);
    // Evicts whole images, unplaced and oldest first, until `needed` bytes are freed.
    bool evictImageExcept(lib::Allocator alloc, screen::Screen &screen, std::uint64_t needed, std::uint32_t spare_id,
                          bool spare);
    // Stores a placement of a stored image under `key`, replacing (and untracking the pin of)
    // one already there. Does not mark the storage changed.
    Result<void> putPlacement(lib::Allocator alloc, screen::Screen &screen, const PlacementKey &key,
                              const Placement &placement);
    // Turns an image's own pixels into RGBA (frames are RGBA already), keeping the byte total.
    Result<void> convertImageToRgba(lib::Allocator alloc, Image &image);
    // Removes one placement, untracking its pin. Does not mark the storage changed.
    void removePlacement(screen::Screen &screen, const PlacementKey &key);
    void removePlacementAt(screen::Screen &screen, std::size_t index);
    void deleteIfUnused(lib::Allocator alloc, std::uint32_t image_id);
    // Removes parent-relative placements whose parent is gone, repeatedly; with an allocator
    // also the images they leave without placements.
    void removeOrphans(screen::Screen &screen, std::optional<lib::Allocator> alloc);
    // Removes placements whose page was dropped from the page list.
    void reapGarbagePlacements(screen::Screen &screen);
    // Deletes the placements that start in the scrollback.
    void eraseHistory(screen::Screen &screen);
    // Deletes the placements visible in the active area, then every image left unplaced.
    void clearScreen(lib::Allocator alloc, terminal::Terminal &terminal);
    void deleteVisiblePlacements(lib::Allocator alloc, terminal::Terminal &terminal, bool free_emptied_images);
    // Frees every image and placement and untracks the placements' pins.
    void deinit(lib::Allocator alloc, screen::Screen &screen);
    // Deletion (graphics_delete.cpp): runs one delete command's selector. A cell position is a
    // column and a row of the active area.
    void delete_(lib::Allocator alloc, terminal::Terminal &terminal, const graphics_command::Delete &selector);
    void deleteById(lib::Allocator alloc, screen::Screen &screen, std::uint32_t image_id, std::uint32_t placement_id,
                    bool delete_images);
    void deleteIntersecting(lib::Allocator alloc, terminal::Terminal &terminal, std::uint16_t col, std::uint32_t row,
                            bool delete_images, std::optional<std::int32_t> z);

    // Drops the parked chunked transfer, if any.
    void discardLoading(lib::Allocator alloc);

    struct ResolvedPlacement {
        PlacementKey key; // the chain's root
        Placement placement;
        std::int32_t x = 0; // cell offsets summed along the chain
        std::int32_t y = 0;
    };
    std::optional<ResolvedPlacement> resolveChain(PlacementKey start, std::int32_t x, std::int32_t y) const;

    // Whether any placement exists; scroll operations take their cheaper path when not.
    bool hasPlacements() const { return !placements.empty(); }

    // Gives the storage a fresh generation after a change of images or placements.
    void markChanged() {
        ++image_generation;
        generation = nextGeneration();
    }

    // Placement pins to put back after a scroll inside margins: each is moved to its recorded
    // row of the active area (counted from its top) and column once the scroll is done.
    struct ScrollMargins {
        struct Saved {
            page_list::PageList::Pin *pin = nullptr;
            std::uint32_t row = 0;
            std::uint16_t x = 0;
        };

        screen::Screen *screen = nullptr;
        lib::Allocator alloc;
        std::span<Saved> saved; // capacity; the first `saved_len` are in use
        std::size_t saved_len = 0;
        bool active = false;

        // Records one pin; the list grows by half its length plus 8 entries.
        Result<void> save(Saved entry);
        // Moves the saved pins (skipping a column off the screen or a row that does not exist),
        // then frees the list.
        void end();
    };

    // Before a scroll of `delta` rows (negative: up) inside the margins: clips or removes the
    // placements the scroll pushes out of the region and records where every pinned one goes.
    static ScrollMargins beginScrollMargins(terminal::Terminal &terminal, std::int64_t delta, bool region_only);

private:
    void deleteAnimationFrame(lib::Allocator alloc, screen::Screen &screen, const graphics_command::Delete &selector);
    // Removes every placement for which pick(key, placement) holds, then frees its image when
    // that is asked for and the image is left unplaced.
    template <typename Pick>
    void removePlacementsWhere(lib::Allocator alloc, screen::Screen &screen, bool free_emptied, Pick &&pick);
    void addPlacementCount(std::uint32_t image_id, std::int32_t delta);
    void freeImageAt(lib::Allocator alloc, std::size_t index);
};

} // namespace quorvel::kitty::graphics_storage
