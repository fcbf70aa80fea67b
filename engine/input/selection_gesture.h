#pragma once

// Pointer presses, drags and autoscroll ticks to selections: the click series (one, two or
// three presses close in time and place), the anchor it keeps in the page list, and the
// autoscroll state a drag at the surface's edge sets. The selection shapes themselves come
// from the screen (word, line, output) and from the drag.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "terminal/selection.h"
#include "terminal/selection_gesture.h"
#include "terminal/terminal.h"

namespace quorvel::input::selection_gesture {

using Gesture = selection::SelectionGesture;
using Mode = Gesture::Mode;
using screen::Pin;

struct Press {
    Pin position;
    double x = 0;
    double y = 0;
    double cell_width = 0;
    std::optional<std::uint64_t> time;
    std::uint64_t repeat_interval = 0;
    std::span<const std::uint32_t> word_boundaries;
    std::array<Mode, 3> click_modes = {Mode::cell, Mode::word, Mode::line};
};

struct Bounds {
    std::uint32_t columns = 0;
    std::uint32_t cell_width = 0;
    std::uint32_t x_offset = 0;
    std::uint32_t height = 0;
};

struct Drag {
    Pin position;
    double x = 0;
    double y = 0;
    std::span<const std::uint32_t> word_boundaries;
    Bounds bounds;
    bool rectangle = false;
};

struct Autoscroll {
    std::uint16_t column = 0;
    std::uint32_t row = 0; // from the top of the viewport
    double x = 0;
    double y = 0;
    std::span<const std::uint32_t> word_boundaries;
    Bounds bounds;
    bool rectangle = false;
};

// Whether the anchor still names a cell: its screen is the active one and was not replaced.
bool anchorUsable(const Gesture &g, const terminal::Terminal &t);
// Lets the anchor go: untracked while its screen still holds the same generation, forgotten
// when that screen was replaced (its pins went with it) or no terminal is given.
void dropAnchor(Gesture &g, terminal::Terminal *t);
// Time, count, mode and autoscroll cleared; the anchor dropped.
void reset(Gesture &g, terminal::Terminal &t);

// Each returns the selection to show, none, or OutOfMemory (a press that could not track its
// anchor; the gesture then has no series).
Result<std::optional<selection::Selection>> press(Gesture &g, terminal::Terminal &t, const Press &e);
void release(Gesture &g);
std::optional<selection::Selection> drag(Gesture &g, terminal::Terminal &t, const Drag &e);
std::optional<selection::Selection> autoscroll(Gesture &g, terminal::Terminal &t, const Autoscroll &e);
std::optional<selection::Selection> selectWord(Gesture &g, terminal::Terminal &t, std::span<const std::uint32_t> boundaries);

// From the first to the last cell of the active screen that holds text other than blanks.
std::optional<selection::Selection> selectAll(const terminal::Terminal &t);

} // namespace quorvel::input::selection_gesture
