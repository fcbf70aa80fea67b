#pragma once

#include <cstdint>
#include <optional>

#include "lib/error.h"
#include "terminal/page_list.h"

namespace quorvel::screen {
struct Screen;
}

namespace quorvel::selection {

using Pin = page_list::PageList::Pin;

// A span of screen content between two cells, both included: running text in reading order,
// or a rectangle of the same columns on every row. `start` is where the selection began and
// `end` where it was extended to; either may come first on the screen.
struct Selection {
    enum class Order : std::uint8_t {
        forward,          // start is the top-left corner
        reverse,          // end is the top-left corner
        mirrored_forward, // rectangle: start on the top row, right of end
        mirrored_reverse, // rectangle: start on the bottom row, left of end
    };

    // Untracked bounds are plain pins, valid until rows next move. Tracked bounds live in the
    // page list's tracked-pin set, so the selection follows its cells through scrolling,
    // pruning and reflow.
    struct Bounds {
        enum class Tag : std::uint8_t { untracked, tracked };
        Tag tag = Tag::untracked;
        Pin start_value;
        Pin end_value;
        Pin *start_pin = nullptr;
        Pin *end_pin = nullptr;
    };

    Bounds bounds;
    bool rectangle = false;

    static Selection init(Pin start, Pin end, bool rectangle);

    bool tracked() const { return bounds.tag == Bounds::Tag::tracked; }
    Pin start() const { return tracked() ? *bounds.start_pin : bounds.start_value; }
    Pin end() const { return tracked() ? *bounds.end_pin : bounds.end_value; }
    // Writable positions; tracked ones write through to the page list's pins.
    Pin &startRef() { return tracked() ? *bounds.start_pin : bounds.start_value; }
    Pin &endRef() { return tracked() ? *bounds.end_pin : bounds.end_value; }

    // A tracked copy whose pins the screen's page list keeps on their cells; the untracked
    // original is left as it is. On failure nothing stays tracked.
    Result<Selection> track(screen::Screen &screen) const;
    // Gives tracked pins back to the page list; an untracked selection holds nothing.
    void deinit(screen::Screen &screen);

    Order order(const screen::Screen &screen) const;
    Pin topLeft(const screen::Screen &screen) const;
    Pin bottomRight(const screen::Screen &screen) const;

    // Same cells and shape; tracked pins compare by where they are now.
    static bool eql(const Selection &a, const Selection &b);

    // The part of one row inside a selection whose corners and their absolute rows the caller
    // computed once: an untracked selection with both pins on that row, or none.
    static std::optional<Selection> containedRowCached(bool rectangle, Pin top_left, Pin bottom_right,
                                                       Pin row, std::uint16_t tl_x, std::uint64_t tl_row,
                                                       std::uint16_t br_x, std::uint64_t br_row,
                                                       std::uint64_t row_abs);
};

// The pin's row counted from the first row of its list: the rows of every page before its
// node plus its `y`.
std::uint64_t absoluteRow(const Pin &pin);

} // namespace quorvel::selection
