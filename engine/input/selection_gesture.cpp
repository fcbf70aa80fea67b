/*
 * Presses build a click series whose count picks the selection mode, and later drags and
 * autoscroll ticks extend from the anchor set by the first press. All state lives in the caller's
 * gesture. The anchor is a pin tracked by one screen's page list, so it is stored with that
 * screen's key and generation, and both are compared before the pin is read here. Ending a series
 * and dropping its anchor are separate steps.
 */
#include "input/selection_gesture.h"

#include <cmath>

#include "terminal/selection_codepoints.h"

namespace quorvel::input::selection_gesture {

namespace {

using screen::Screen;
using screen::ScreenSet;
using selection::Selection;

// The cast needs a key below key_count; callers test that first.
ScreenSet::Key keyOf(const Gesture &g) { return static_cast<ScreenSet::Key>(g.screen_key); }

// The series ends; what it selected stays the host's.
void endSeries(Gesture &g) {
    // The anchor is left in place, so a caller that is finished with it must also call dropAnchor.
    g.last_press_time.reset();
    g.click_count = 0;
    g.mode = Mode::cell;
    g.autoscroll = Gesture::Autoscroll::none;
}

std::optional<Selection> selectAt(const Screen &s, Mode mode, Pin pin, std::span<const std::uint32_t> boundaries) {
    switch (mode) {
    case Mode::cell: return std::nullopt; // a drag makes the selection
    case Mode::word: return s.selectWord(pin, boundaries);
    case Mode::line: return s.selectLine({pin, std::span<const std::uint32_t>(selection_codepoints::default_line_whitespace), true});
    case Mode::output: return s.selectOutput(pin);
    }
    return std::nullopt;
}

selection::SelectionGesture::Drag dragOf(Pin pin, double x, double y, std::span<const std::uint32_t> boundaries,
                                         const Bounds &b, bool rectangle) {
    selection::SelectionGesture::Drag d;
    d.pin = pin;
    d.x = x;
    d.y = y;
    d.word_boundaries = boundaries;
    d.columns = b.columns;
    d.cell_width = b.cell_width;
    d.left = b.x_offset;
    d.height = b.height;
    d.rectangle = rectangle;
    return d;
}

bool isText(const page::Cell &c) {
    if (!c.hasText()) return false;
    const std::uint32_t cp = c.codepoint();
    return cp != 0 && cp != ' ' && cp != '\t';
}

} // namespace

bool anchorUsable(const Gesture &g, const terminal::Terminal &t) {
    if (!g.anchor || g.screen_key >= ScreenSet::key_count) return false;
    // The generation tells a screen from a later one under the same key. Without it, a pin from a
    // replaced screen would still look usable.
    return t.screens.active_key == keyOf(g) && t.screens.get(keyOf(g)) &&
           t.screens.generation(keyOf(g)) == g.screen_generation;
}

// The anchor's screen need not be the active one: the pin is returned to the page list that tracks
// it even after a switch to the other screen.
void dropAnchor(Gesture &g, terminal::Terminal *t) {
    if (g.anchor && t && g.screen_key < ScreenSet::key_count) {
        Screen *s = t->screens.get(keyOf(g));
        if (s && t->screens.generation(keyOf(g)) == g.screen_generation) s->page_list.untrackPin(g.anchor);
    }
    g.anchor = nullptr;
}

void reset(Gesture &g, terminal::Terminal &t) {
    endSeries(g);
    dropAnchor(g, &t);
}

Result<std::optional<Selection>> press(Gesture &g, terminal::Terminal &t, const Press &e) {
    const bool in_time = e.time && g.last_press_time &&
                         [&] {
                             // A time earlier than the last press wraps when subtracted and turns
                             // negative as a signed value, so it never counts as a repeat: 450
                             // after 500 gives -50.
                             const auto diff = static_cast<std::int64_t>(*e.time - *g.last_press_time);
                             return diff >= 0 && static_cast<std::uint64_t>(diff) <= e.repeat_interval;
                         }();
    // Distance is measured from the first press of the series, since repeats do not update press_x
    // and press_y. Small shifts therefore cannot add up over several clicks.
    const double dx = e.x - g.press_x, dy = e.y - g.press_y;
    const bool near = std::sqrt(dx * dx + dy * dy) <= e.cell_width;
    if (g.click_count > 0 && in_time && near && anchorUsable(g, t)) {
        g.last_press_time = e.time;
        g.autoscroll = Gesture::Autoscroll::none;
        // The count stops at 3, so a fourth quick press uses the third mode again. The anchor
        // stays where the first press put it.
        g.click_count = static_cast<std::uint8_t>(std::min(g.click_count + 1, 3));
        g.mode = e.click_modes[g.click_count - 1];
    } else {
        g.click_count = 0;
        g.mode = Mode::cell;
        // Must precede the new anchor: the old pin is released using the stored key and
        // generation, which are overwritten below.
        dropAnchor(g, &t);
        auto tracked = t.screen().page_list.trackPin(e.position);
        if (!tracked) {
            // The old anchor is already gone, so a failed press leaves neither a series nor an
            // anchor.
            endSeries(g);
            return fail(Error::OutOfMemory);
        }
        g.anchor = *tracked;
        g.screen_key = static_cast<std::uint32_t>(t.screens.active_key);
        g.screen_generation = t.screens.generation(t.screens.active_key);
        g.click_count = 1;
        g.mode = e.click_modes[0];
        g.press_x = e.x;
        g.press_y = e.y;
        g.last_press_time = e.time;
        g.autoscroll = Gesture::Autoscroll::none;
        g.moved = false;
    }
    // A repeated press selects around its own position, which may be a different cell from the
    // anchor's.
    return selectAt(t.screen(), g.mode, e.position, e.word_boundaries);
}

void release(Gesture &g) {
    if (g.click_count == 0) return;
    // Count, time and anchor survive the release, which is what lets the next press become a
    // double click.
    g.autoscroll = Gesture::Autoscroll::none;
}

std::optional<Selection> drag(Gesture &g, terminal::Terminal &t, const Drag &e) {
    return g.drag(t, dragOf(e.position, e.x, e.y, e.word_boundaries, e.bounds, e.rectangle));
}

std::optional<Selection> autoscroll(Gesture &g, terminal::Terminal &t, const Autoscroll &e) {
    if (g.click_count == 0 || g.autoscroll == Gesture::Autoscroll::none) return std::nullopt;
    if (!g.anchor) {
        endSeries(g);
        return std::nullopt;
    }
    if (!anchorUsable(g, t)) {
        endSeries(g);
        dropAnchor(g, &t);
        return std::nullopt;
    }
    // Scrolling comes first because the row is counted from the top of the viewport and must name
    // the cell shown after the move. The scroll stands even if no selection follows.
    t.scrollViewport(terminal::ScrollViewport::deltaRow(g.autoscroll == Gesture::Autoscroll::up ? -1 : 1));

    const auto &list = t.screen().page_list;
    if (e.column >= list.cols) return std::nullopt;
    const auto moved = list.getTopLeft(point::Tag::viewport).downOverflow(e.row);
    if (moved.tag == page_list::PageList::PinMove::Tag::overflow) return std::nullopt;
    // A page has its own column count, so the column is checked against it as well as the list's
    // before the pin is formed.
    if (e.column >= moved.pin.node->page().size.cols) return std::nullopt;
    Pin pin = moved.pin;
    pin.x = e.column;
    return g.drag(t, dragOf(pin, e.x, e.y, e.word_boundaries, e.bounds, e.rectangle));
}

std::optional<Selection> selectWord(Gesture &g, terminal::Terminal &t, std::span<const std::uint32_t> boundaries) {
    if (!anchorUsable(g, t)) return std::nullopt;
    // The word is read before the anchor is dropped, as dropping clears the pointer used here. The
    // series ends even if no word is found, but an unusable anchor leaves the gesture unchanged.
    auto word = t.screen().selectWord(*g.anchor, boundaries);
    endSeries(g);
    dropAnchor(g, &t);
    return word;
}

std::optional<Selection> selectAll(const terminal::Terminal &t) {
    const auto &list = t.screen().page_list;
    const auto textAt = [](const Pin &p) { return isText(p.node->page().getCells(p.node->page().getRow(p.y))[p.x]); };
    std::optional<Pin> first, last;
    // Two scans from opposite ends stop at the first cell with text, so cells between them are not
    // visited. If this one finds a cell, the second finds at least the same one, and a lone
    // character gives equal ends.
    for (auto it = list.cellIterator(page_list::Direction::right_down, point::Point::screen(0, 0)); auto p = it.next();)
        if (textAt(*p)) {
            first = p;
            break;
        }
    if (!first) return std::nullopt;
    for (auto it = list.cellIterator(page_list::Direction::left_up, point::Point::screen(0, 0)); auto p = it.next();)
        if (textAt(*p)) {
            last = p;
            break;
        }
    return Selection::init(*first, *last, false);
}

} // namespace quorvel::input::selection_gesture
