/*
 * Turns a recorded press and the pointer's current place into a selection. drag first checks that
 * the pressed screen is still the active one, then picks by mode: single cells with a threshold
 * inside the cell, or whole words, lines or command output joined from the press to the pointer.
 * The results are untracked, so a caller that keeps one across changes has to track it.
 */
#include "terminal/selection_gesture.h"

#include <algorithm>
#include <cmath>

#include "terminal/selection_codepoints.h"
#include "terminal/terminal.h"

namespace quorvel::selection {

namespace {

using screen::Screen;
using screen::ScreenSet;

bool sameCell(const Pin &a, const Pin &b) { return a.node == b.node && a.y == b.y && a.x == b.x; }

// Screen order: row first, then column.
bool before(const Pin &a, const Pin &b) {
    const std::uint64_t ra = absoluteRow(a), rb = absoluteRow(b);
    return ra < rb || (ra == rb && a.x < b.x);
}

// A pointer's offset inside its cell.
std::uint32_t cellOffset(double v, const SelectionGesture::Drag &e) {
    // With left 4 and cells 10 wide, x = 27.8 becomes 27, then 23, and the offset is 3. A pointer
    // past the right edge is held to the last pixel of the last column, giving 9.
    double px = v > 0 ? std::floor(v) : 0;
    px = px > e.left ? px - e.left : 0;
    const double max = static_cast<double>(std::uint64_t{e.columns} * e.cell_width - 1);
    px = std::min(px, max);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(px) % e.cell_width);
}

// Stepping back from column 0 lands on the last column of the row above, using that row's own page
// width; the first cell of the list has none.
std::optional<Pin> prevCell(const Pin &p) {
    if (p.x > 0) return Pin{p.node, p.y, static_cast<std::uint16_t>(p.x - 1), false};
    auto up = p.up(1);
    if (!up) return std::nullopt;
    up->x = static_cast<std::uint16_t>(up->node->page().size.cols - 1);
    return up;
}

// The neighbouring cell in a direction, staying put at the screen's ends; a rectangle's
// neighbour stays on the row.
Pin neighbour(const Pin &p, bool forward, bool rectangle) {
    const auto last = static_cast<std::uint16_t>(p.node->page().size.cols - 1);
    if (rectangle) {
        Pin q = p;
        if (forward && q.x < last) ++q.x;
        if (!forward && q.x > 0) --q.x;
        return q;
    }
    const auto n = forward ? p.rightWrap() : prevCell(p);
    return n ? *n : p;
}

std::optional<Selection> cellSelection(const SelectionGesture &g, const SelectionGesture::Drag &e) {
    // Zero columns or a zero width would break the maximum and the modulo in cellOffset.
    if (e.columns == 0 || e.cell_width == 0) return std::nullopt;
    const Pin anchor = *g.anchor;
    const std::uint32_t px = cellOffset(e.x, e), ax = cellOffset(g.press_x, e);
    // A cell counts once the drag covers its side of a line at about 60% of its width: pixel 6 in
    // a cell 10 wide.
    const auto t = static_cast<std::uint32_t>(std::lround(0.6 * e.cell_width));

    bool forward;
    // Within one cell the pixel offsets give the direction. A rectangle goes by column alone,
    // whichever row the pointer is on.
    if (sameCell(e.pin, anchor))
        forward = !(px < ax);
    else if (e.rectangle)
        forward = e.pin.x > anchor.x || (e.pin.x == anchor.x && !(px < ax));
    else
        forward = !before(e.pin, anchor);

    // Dragging forward, a press at offset 2 takes the pressed cell in, while one at offset 8
    // starts at the next cell. Backwards the test is reversed.
    const bool anchor_in = forward ? ax < t : ax >= t;
    const bool pointer_in = forward ? px >= t : px < t;
    const Pin start = anchor_in ? anchor : neighbour(anchor, forward, e.rectangle);
    const Pin end = pointer_in ? e.pin : neighbour(e.pin, !forward, e.rectangle);

    auto same = [&](const Pin &a, const Pin &b) { return e.rectangle ? a.x == b.x : sameCell(a, b); };
    // Leaving out an end cell can leave nothing between the two. A press at offset 8 and a pointer
    // at offset 3 of the next cell would otherwise produce a swapped pair.
    if (!anchor_in && (same(e.pin, anchor) || same(end, anchor))) return std::nullopt;
    if (!pointer_in && same(start, e.pin)) return std::nullopt;
    return Selection::init(start, end, e.rectangle);
}

// From the earlier selection's start to the later one's end.
Selection span(const Selection &pointer_side, const Selection &anchor_side, bool pointer_first) {
    return pointer_first ? Selection::init(pointer_side.start(), anchor_side.end(), false)
                         : Selection::init(anchor_side.start(), pointer_side.end(), false);
}

} // namespace

std::optional<Selection> SelectionGesture::drag(const terminal::Terminal &terminal, const Drag &e) {
    if (click_count == 0 || !anchor) return std::nullopt;
    const auto key = static_cast<ScreenSet::Key>(screen_key);
    if (screen_key >= ScreenSet::key_count || terminal.screens.active_key != key) return std::nullopt;
    const Screen *screen = terminal.screens.get(key);
    // The anchor pin belongs to the pressed screen's page list, so it must not be read before the
    // generation is known to match.
    if (!screen || terminal.screens.generation(key) != screen_generation) return std::nullopt;

    if (!sameCell(e.pin, *anchor)) moved = true;
    // The edge bands are about one pixel deep: for a height of 600, y = 599.5 scrolls down and y =
    // 599 does not.
    autoscroll = e.y <= 1.0 ? Autoscroll::up : e.y > static_cast<double>(e.height) - 1 ? Autoscroll::down : Autoscroll::none;

    const bool pointer_first = before(e.pin, *anchor);
    switch (mode) {
    case Mode::cell: {
        auto s = cellSelection(*this, e);
        if (s) moved = true;
        return s;
    }
    case Mode::word: {
        // The same pair is searched from both ends, giving one word on the anchor's side and one
        // on the pointer's; span then joins their outer ends.
        auto a = screen->selectWordBetween(*anchor, e.pin, e.word_boundaries);
        auto c = screen->selectWordBetween(e.pin, *anchor, e.word_boundaries);
        if (!a || !c) return std::nullopt;
        return span(*c, *a, pointer_first);
    }
    case Mode::line: {
        const std::span<const std::uint32_t> ws = selection_codepoints::default_line_whitespace;
        auto c = screen->selectLine({e.pin, ws, true});
        auto a = screen->selectLine({*anchor, ws, true});
        // Trimming can leave nothing of a blank pressed line, so it is tried again untrimmed to
        // keep the drag anchored.
        if (!a) a = screen->selectLine({*anchor, std::nullopt, true});
        if (!a || !c) return std::nullopt;
        return span(*c, *a, pointer_first);
    }
    case Mode::output: {
        auto a = screen->selectOutput(*anchor);
        if (!a) return std::nullopt;
        auto c = screen->selectOutput(e.pin);
        // Over a place without output the selection falls back to the pressed output instead of
        // vanishing.
        if (!c) return a;
        return span(*c, *a, pointer_first);
    }
    }
    return std::nullopt;
}

} // namespace quorvel::selection
