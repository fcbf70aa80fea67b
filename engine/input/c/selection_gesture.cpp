// The selection gesture and its event records in the engine interface, and select all.

#include <algorithm>
#include <array>
#include <span>

#include "input/c/handle.h"
#include "input/selection_gesture.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/c/terminal.h"
#include "terminal/selection_codepoints.h"

namespace sg = quorvel::input::selection_gesture;
using quorvel::lib::Allocator;
using quorvel::screen::Pin;

// The state can hold an anchor that belongs to a terminal, which is why releasing and resetting
// this record also take the terminal.
struct QuorvelSelectionGesture {
    Allocator allocator;
    sg::Gesture state;
};

// A reusable record: the action is fixed at creation, the options are set one by one, and running
// the event does not change it. The optional members let a missing value be refused instead of
// being taken for zero.
struct QuorvelSelectionGestureEvent {
    Allocator allocator;
    QuorvelSelectionGestureAction action = QUORVEL_SELECTION_GESTURE_PRESS;
    std::optional<Pin> position;
    QuorvelSurfacePoint point{0, 0};
    double cell_width = 0;
    std::optional<std::uint64_t> time;
    std::uint64_t repeat_interval = 0;
    // The event's own copy of a host list; none: the default list.
    std::optional<std::span<std::uint32_t>> boundaries;
    std::array<sg::Mode, 3> click_modes = {sg::Mode::cell, sg::Mode::word, sg::Mode::line};
    bool rectangle = false;
    std::optional<sg::Bounds> bounds;
    std::optional<QuorvelViewportCell> viewport_cell;

    // There are three cases: no list gives the default boundaries, an empty list means no boundary
    // codepoints, and a filled one is the event's copy. The span is valid only until the list is
    // next replaced or released.
    std::span<const std::uint32_t> wordBoundaries() const {
        if (boundaries) return *boundaries;
        return quorvel::selection_codepoints::default_word_boundaries;
    }
    void releaseBoundaries() {
        if (boundaries) allocator.freeArray(*boundaries);
        // Emptied right after the release, so a second call frees nothing twice and the event
        // falls back to the default list.
        boundaries.reset();
    }
};

namespace {

using quorvel::input::c::valueAs;

constexpr std::string_view log_scope = "selection_gesture_c";
// The bound for option numbers and the length of the table below. A new option needs this raised,
// a row added and a case in setOption.
constexpr std::uint32_t option_count = 10;
// A codepoint above this is not one at all.
constexpr std::uint32_t max_codepoint = 0x1FFFFF;

// Which actions read each option, one bit per action.
constexpr std::uint8_t bit(QuorvelSelectionGestureAction a) { return std::uint8_t(1u << a); }
// Indexed by the option's number, so the rows must stay in that order. The action numbered 2 has
// bit 4, for example. Release appears only in the first row and word selection only in the sixth.
constexpr std::array<std::uint8_t, option_count> accepted = {
    std::uint8_t(bit(QUORVEL_SELECTION_GESTURE_PRESS) | bit(QUORVEL_SELECTION_GESTURE_RELEASE) |
                 bit(QUORVEL_SELECTION_GESTURE_DRAG)),
    std::uint8_t(bit(QUORVEL_SELECTION_GESTURE_PRESS) | bit(QUORVEL_SELECTION_GESTURE_DRAG) |
                 bit(QUORVEL_SELECTION_GESTURE_AUTOSCROLL)),
    bit(QUORVEL_SELECTION_GESTURE_PRESS),
    bit(QUORVEL_SELECTION_GESTURE_PRESS),
    bit(QUORVEL_SELECTION_GESTURE_PRESS),
    std::uint8_t(bit(QUORVEL_SELECTION_GESTURE_PRESS) | bit(QUORVEL_SELECTION_GESTURE_DRAG) |
                 bit(QUORVEL_SELECTION_GESTURE_AUTOSCROLL) | bit(QUORVEL_SELECTION_GESTURE_SELECT_WORD)),
    bit(QUORVEL_SELECTION_GESTURE_PRESS),
    std::uint8_t(bit(QUORVEL_SELECTION_GESTURE_DRAG) | bit(QUORVEL_SELECTION_GESTURE_AUTOSCROLL)),
    std::uint8_t(bit(QUORVEL_SELECTION_GESTURE_DRAG) | bit(QUORVEL_SELECTION_GESTURE_AUTOSCROLL)),
    bit(QUORVEL_SELECTION_GESTURE_AUTOSCROLL),
};

// Null brings back the default list, while a list with count 0 sets an empty one. The host's array
// is copied, so it may go away after the call.
QuorvelResult setBoundaries(QuorvelSelectionGestureEvent &e, const QuorvelWordBoundaries *list) {
    if (!list) {
        e.releaseBoundaries();
        return QUORVEL_SUCCESS;
    }
    // This refusal comes before the release and so keeps the earlier list.
    if (list->count > 0 && !list->codepoints) return QUORVEL_INVALID_VALUE;
    // From here on the earlier list is gone: a refused codepoint or a failed allocation leaves the
    // event with the default list.
    e.releaseBoundaries();
    const std::span<const std::uint32_t> given(list->codepoints, list->count);
    // 0x1FFFFF passes and 0x200000 is refused. One bad entry refuses the whole list.
    if (std::any_of(given.begin(), given.end(), [](std::uint32_t c) { return c > max_codepoint; }))
        return QUORVEL_INVALID_VALUE;
    // Handled apart because an empty span from the allocator is read as failure below. Storing an
    // empty span also keeps the optional filled, which sets this case apart from the default list.
    if (given.empty()) {
        e.boundaries = std::span<std::uint32_t>();
        return QUORVEL_SUCCESS;
    }
    const auto copy = e.allocator.allocArray<std::uint32_t>(given.size());
    if (copy.empty()) return QUORVEL_OUT_OF_MEMORY;
    std::copy(given.begin(), given.end(), copy.begin());
    e.boundaries = copy;
    return QUORVEL_SUCCESS;
}

// A null value puts the option back to its default. Values that can be invalid are checked before
// they are stored, so apart from the boundary list a refused set leaves the event unchanged. The
// caller has already matched the option with the event's action.
QuorvelResult setOption(QuorvelSelectionGestureEvent &e, std::uint32_t option, const void *value) {
    switch (option) {
    case QUORVEL_SELECTION_GESTURE_OPT_POSITION: {
        if (!value) {
            e.position.reset();
            return QUORVEL_SUCCESS;
        }
        const auto &ref = valueAs<QuorvelGridRef>(value);
        if (!ref.node) return QUORVEL_INVALID_VALUE;
        // The pin takes the row before the column, and it keeps the host's node pointer as given.
        // The position must therefore still be valid when the event is run, not only when it is
        // set.
        e.position = Pin{static_cast<quorvel::page_list::PageList::Node *>(ref.node), ref.y, ref.x, false};
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_SELECTION_GESTURE_OPT_POINT:
        e.point = value ? valueAs<QuorvelSurfacePoint>(value) : QuorvelSurfacePoint{0, 0};
        return QUORVEL_SUCCESS;
    case QUORVEL_SELECTION_GESTURE_OPT_CELL_WIDTH:
        e.cell_width = value ? valueAs<double>(value) : 0;
        return QUORVEL_SUCCESS;
    case QUORVEL_SELECTION_GESTURE_OPT_TIME:
        e.time = value ? std::optional(valueAs<std::uint64_t>(value)) : std::nullopt;
        return QUORVEL_SUCCESS;
    case QUORVEL_SELECTION_GESTURE_OPT_REPEAT_INTERVAL:
        e.repeat_interval = value ? valueAs<std::uint64_t>(value) : 0;
        return QUORVEL_SUCCESS;
    case QUORVEL_SELECTION_GESTURE_OPT_WORD_BOUNDARIES:
        // The null test comes first because valueAs dereferences its argument; a null is passed on
        // as the request for the default list.
        return setBoundaries(e, value ? &valueAs<QuorvelWordBoundaries>(value) : nullptr);
    case QUORVEL_SELECTION_GESTURE_OPT_CLICK_MODES: {
        if (!value) {
            e.click_modes = {sg::Mode::cell, sg::Mode::word, sg::Mode::line};
            return QUORVEL_SUCCESS;
        }
        const auto &modes = valueAs<QuorvelClickModes>(value);
        // All three modes are checked before the first is stored, so a list of 0, 1 and 9 changes
        // none of them.
        if (std::any_of(std::begin(modes.modes), std::end(modes.modes), [](std::uint32_t m) { return m > 3; }))
            return QUORVEL_INVALID_VALUE;
        for (std::size_t i = 0; i < 3; ++i) e.click_modes[i] = static_cast<sg::Mode>(modes.modes[i]);
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_SELECTION_GESTURE_OPT_RECTANGLE:
        e.rectangle = value ? valueAs<bool>(value) : false;
        return QUORVEL_SUCCESS;
    case QUORVEL_SELECTION_GESTURE_OPT_DRAG_BOUNDS: {
        if (!value) {
            e.bounds.reset();
            return QUORVEL_SUCCESS;
        }
        const auto &b = valueAs<QuorvelDragBounds>(value);
        // The x offset is the one field that may be zero.
        if (b.columns == 0 || b.cell_width == 0 || b.height == 0) return QUORVEL_INVALID_VALUE;
        e.bounds = sg::Bounds{b.columns, b.cell_width, b.x_offset, b.height};
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_SELECTION_GESTURE_OPT_VIEWPORT_CELL:
        e.viewport_cell = value ? std::optional(valueAs<QuorvelViewportCell>(value)) : std::nullopt;
        return QUORVEL_SUCCESS;
    }
    return QUORVEL_INVALID_VALUE;
}

// Keeps two outcomes apart: no selection leaves out untouched and gives QUORVEL_NO_VALUE, while a
// selection succeeds even with a null out, so a host can ask only whether there is one.
QuorvelResult answer(const std::optional<quorvel::selection::Selection> &sel, QuorvelSelection *out) {
    if (!sel) return QUORVEL_NO_VALUE;
    if (out) *out = quorvel::c::terminal::selectionRecordOf(*sel);
    return QUORVEL_SUCCESS;
}

} // namespace

using quorvel::input::c::create;

extern "C" QuorvelResult quorvel_selection_gesture_new(const QuorvelAllocator *allocator, QuorvelSelectionGesture **gesture) {
    return create(allocator, gesture);
}

extern "C" void quorvel_selection_gesture_free(QuorvelSelectionGesture *gesture, QuorvelTerminal *terminal) {
    if (!gesture) return;
    // Done before the record is released, because the anchor is reached through its state. The
    // terminal may be null here, unlike in reset, so a gesture can still be freed without one.
    sg::dropAnchor(gesture->state, terminal ? terminal->terminal : nullptr);
    quorvel::input::c::destroy(gesture);
}

extern "C" void quorvel_selection_gesture_reset(QuorvelSelectionGesture *gesture, QuorvelTerminal *terminal) {
    if (!gesture || !terminal) return;
    sg::reset(gesture->state, *terminal->terminal);
}

extern "C" QuorvelResult quorvel_selection_gesture_event_new(const QuorvelAllocator *allocator,
                                                             QuorvelSelectionGestureEvent **event, int32_t action) {
    if (!event) return QUORVEL_INVALID_VALUE;
    // The output is set to null on a bad action, as create does when allocation fails, so the host
    // is not left with an old pointer.
    if (action < 0 || action > QUORVEL_SELECTION_GESTURE_SELECT_WORD) {
        *event = nullptr;
        return QUORVEL_INVALID_VALUE;
    }
    const QuorvelResult r = create(allocator, event);
    // create leaves the default action, press. The real one is stored only after success, since
    // *event is null otherwise.
    if (r == QUORVEL_SUCCESS) (*event)->action = static_cast<QuorvelSelectionGestureAction>(action);
    return r;
}

extern "C" void quorvel_selection_gesture_event_free(QuorvelSelectionGestureEvent *event) {
    if (!event) return;
    // The copied list must go first: destroy releases just the record, and the allocator and the
    // list's span are lost with it.
    event->releaseBoundaries();
    quorvel::input::c::destroy(event);
}

extern "C" QuorvelResult quorvel_selection_gesture_event_set(QuorvelSelectionGestureEvent *event, uint32_t option,
                                                             const void *value) {
    // Must precede the table lookup below, which would otherwise read past the last row. It also
    // logs a bad option before the event is looked at.
    if (option >= option_count) {
        quorvel::log::warn(log_scope, "selection_gesture_event_set invalid option value=", static_cast<std::int64_t>(option));
        return QUORVEL_INVALID_VALUE;
    }
    if (!event) return QUORVEL_INVALID_VALUE;
    // An option the action has no use for is refused, not ignored: a drag event given an option
    // whose row holds only the press bit gets 0 from this test and stays unchanged.
    if (!(accepted[option] & bit(event->action))) return QUORVEL_INVALID_VALUE;
    return setOption(*event, option, value);
}

extern "C" QuorvelResult quorvel_selection_gesture_event(QuorvelSelectionGesture *gesture, QuorvelTerminal *terminal,
                                                         const QuorvelSelectionGestureEvent *event, QuorvelSelection *out) {
    if (!gesture || !terminal || !event) return QUORVEL_INVALID_VALUE;
    sg::Gesture &g = gesture->state;
    quorvel::terminal::Terminal &t = *terminal->terminal;
    const QuorvelSelectionGestureEvent &e = *event;
    switch (e.action) {
    case QUORVEL_SELECTION_GESTURE_PRESS: {
        // A position that was never set is refused, because the next statement dereferences it.
        if (!e.position) return QUORVEL_INVALID_VALUE;
        const sg::Press press{*e.position,  e.point.x,         e.point.y,        e.cell_width,
                              e.time,       e.repeat_interval, e.wordBoundaries(), e.click_modes};
        auto sel = sg::press(g, t, press);
        // The result has two layers. An empty outer one means memory ran out; an empty inner one
        // is a press that selects nothing, which answer turns into QUORVEL_NO_VALUE.
        if (!sel) return QUORVEL_OUT_OF_MEMORY;
        return answer(*sel, out);
    }
    case QUORVEL_SELECTION_GESTURE_RELEASE:
        sg::release(g);
        // A release yields no selection, so this value is its normal result and not a failure.
        return QUORVEL_NO_VALUE;
    case QUORVEL_SELECTION_GESTURE_DRAG:
        // Both optionals are dereferenced in the call below, so a drag without bounds is refused
        // even when its position is set.
        if (!e.position || !e.bounds) return QUORVEL_INVALID_VALUE;
        return answer(sg::drag(g, t, {*e.position, e.point.x, e.point.y, e.wordBoundaries(), *e.bounds, e.rectangle}), out);
    case QUORVEL_SELECTION_GESTURE_AUTOSCROLL:
        // Autoscroll works from a viewport column and row instead of a pin, so it asks for the
        // viewport cell where a drag asks for the position.
        if (!e.viewport_cell || !e.bounds) return QUORVEL_INVALID_VALUE;
        return answer(sg::autoscroll(g, t,
                                     {e.viewport_cell->column, e.viewport_cell->row, e.point.x, e.point.y,
                                      e.wordBoundaries(), *e.bounds, e.rectangle}),
                      out);
    case QUORVEL_SELECTION_GESTURE_SELECT_WORD: return answer(sg::selectWord(g, t, e.wordBoundaries()), out);
    }
    return QUORVEL_INVALID_VALUE;
}

extern "C" QuorvelResult quorvel_terminal_select_all(QuorvelTerminal *terminal, QuorvelSelection *out) {
    // Here out is required, although answer itself would accept null.
    if (!terminal || !out) return QUORVEL_INVALID_VALUE;
    return answer(sg::selectAll(*terminal->terminal), out);
}
