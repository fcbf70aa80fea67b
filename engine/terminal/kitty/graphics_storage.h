#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/kitty/graphics_image.h"
#include "terminal/page_list.h"

namespace quorvel::screen {
struct Screen;
}

namespace quorvel::kitty::graphics_storage {

// Every storage that changes draws its generation from this one counter, so a value seen by
// the renderer is unique across all screens of the process and never 0.
std::uint64_t nextGeneration();

// How image loading may receive pixel data on this screen (the terminal options set it).
using LoadingLimits = graphics_image::LoadingImage::Limits;

// The images and placements of one screen. Until image transmission exists the storage never
// holds an image, so every hook below has nothing to act on; the screen calls them where rows
// move or go so that filling in the storage changes nothing on the screen's side.
struct ImageStorage {
    static constexpr std::uint64_t default_total_limit = 320'000'000;

    // Raised by screen operations that move rows under placements; the renderer lays the
    // placements out again when it differs from the value it saw last.
    std::uint64_t image_generation = 0;
    // The value last drawn from nextGeneration(); 0 until the storage first changes.
    std::uint64_t generation = 0;
    LoadingLimits loading_limits;
    std::uint64_t total_bytes = 0;
    std::uint64_t total_limit = default_total_limit;

    // A new byte budget. A lower limit evicts images and 0 frees them all.
    void setLimit(lib::Allocator alloc, screen::Screen &screen, std::uint64_t limit);
    // Frees every image and placement and untracks the placements' pins.
    void deinit(lib::Allocator alloc, screen::Screen &screen);
    // Deletes the placements that lie in the scrollback.
    void eraseHistory(screen::Screen &screen);
    // Deletes the placements that lie in the active area of the terminal's active screen.
    template <typename Terminal>
    void clearScreen(lib::Allocator alloc, Terminal &terminal) {
        (void)alloc;
        (void)terminal;
    }
    // Deletes images that no placement refers to any more.
    void removeOrphans(lib::Allocator alloc);
    // Whether any placement exists; scroll operations take their cheaper path when not.
    bool hasPlacements() const { return false; }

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
};

} // namespace quorvel::kitty::graphics_storage
