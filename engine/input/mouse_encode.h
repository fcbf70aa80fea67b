#pragma once

// Pointer events to mouse reports, in the terminal's tracking mode and report format. The
// encoder converts surface pixels to cells itself, so the host passes positions as it gets
// them. Encoding allocates nothing.

#include <cstdint>
#include <optional>

#include "input/sink.h"
#include "terminal/terminal.h"

namespace quorvel::input::mouse_encode {

using Tracking = terminal::MouseTracking;
using Format = terminal::MouseFormat;

enum class Action : std::uint32_t { press = 0, release = 1, motion = 2 };

enum class Button : std::uint32_t {
    unknown = 0,
    left = 1,
    right = 2,
    middle = 3,
    button_4 = 4,
    button_5 = 5,
    button_6 = 6,
    button_7 = 7,
    button_8 = 8,
    button_9 = 9,
    button_10 = 10,
    button_11 = 11,
};

struct Event {
    Action action = Action::press;
    std::optional<Button> button; // none: motion without a button
    float x = 0;                  // surface pixels from the top-left corner
    float y = 0;
    std::uint16_t mods = 0;
};

// The surface and its grid, in pixels. Cell sizes are never 0.
struct Size {
    std::uint32_t screen_width = 1;
    std::uint32_t screen_height = 1;
    std::uint32_t cell_width = 1;
    std::uint32_t cell_height = 1;
    std::uint32_t padding_top = 0;
    std::uint32_t padding_bottom = 0;
    std::uint32_t padding_right = 0;
    std::uint32_t padding_left = 0;
};

struct Cell {
    std::uint32_t column = 0;
    std::uint32_t row = 0;
    friend bool operator==(const Cell &, const Cell &) = default;
};

struct Options {
    Tracking tracking = Tracking::none;
    Format format = Format::x10;
    Size size;
    bool any_button_pressed = false;
    bool track_last_cell = false;
};

// The cell under a surface position, clamped into the grid.
Cell cellAt(const Size &size, float x, float y);

// Writes the report for `event`, or nothing when the tracking mode does not report it.
// `last_cell` is read and updated only while options.track_last_cell is on.
void encode(const Event &event, const Options &options, std::optional<Cell> &last_cell, Sink &out);

} // namespace quorvel::input::mouse_encode
