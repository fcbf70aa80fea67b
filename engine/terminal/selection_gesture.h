#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "terminal/page_list.h"
#include "terminal/selection.h"

namespace quorvel::terminal {
struct Terminal;
}

namespace quorvel::selection {

// A pointer selection from press to release. The embedding interface records the press; a drag
// turns the press and the pointer's current cell into the selection the drag describes.
struct SelectionGesture {
    enum class Mode : std::uint32_t { cell = 0, word = 1, line = 2, output = 3 };
    enum class Autoscroll : std::uint32_t { none = 0, up = 1, down = 2 };

    // What the pointer is over during a drag.
    struct Drag {
        Pin pin; // the cell under the pointer, untracked
        double x = 0;
        double y = 0; // pixels, relative to the terminal's surface
        std::span<const std::uint32_t> word_boundaries;
        std::uint32_t columns = 0;
        std::uint32_t cell_width = 0; // pixels
        std::uint32_t left = 0;       // x of column 0
        std::uint32_t height = 0;     // the grid's height in pixels
        bool rectangle = false;       // cell mode only
    };

    std::uint8_t click_count = 0; // 1 to 3 during a press, 0 otherwise
    Mode mode = Mode::cell;
    Pin *anchor = nullptr; // the pressed cell, tracked by the screen's page list
    double press_x = 0;
    double press_y = 0; // with press_x, where the series' first press was
    std::optional<std::uint64_t> last_press_time; // the host's clock, of the series' last press
    std::uint32_t screen_key = 0;
    std::uint64_t screen_generation = 0;
    Autoscroll autoscroll = Autoscroll::none;
    bool moved = false;

    // The selection the drag describes, or none; updates autoscroll and moved.
    std::optional<Selection> drag(const terminal::Terminal &terminal, const Drag &event);
};

} // namespace quorvel::selection
