/*
 * Drives scrolling, selection, find and colours on an engine record, each function a thin layer
 * over quorvel calls on the record's handles. A new selection takes two steps: a gesture event, a
 * search match or select-all fills a local record, and `setSelection` then installs it on the
 * terminal, where the copy and query functions find it. Find has an order: set the needle, repeat
 * the step until it reports complete, and only then move between matches. Library results mostly
 * pass through; this layer adds -2 for refused arguments and -4 for a search that is not done.
 */
#include "EngineRecord.h"

using vesk::engine::emptySelection;
using vesk::engine::unpacked;

namespace {

// A find-bar needle is typed text; anything longer is not a search a user means.
constexpr uint64_t needleLimit = 4096;
// Ticks per step: enough to finish a screen's worth of pages, few enough to keep the main
// thread responsive while a long history is searched.
constexpr int ticksPerStep = 4;

// A null `selection` clears whatever the terminal has selected.
QuorvelResult setSelection(VeskEngine &engine, const QuorvelSelection *selection) {
    return quorvel_terminal_set(engine.terminal, QUORVEL_TERMINAL_OPT_SELECTION, selection);
}

} // namespace

extern "C" void vesk_engine_scroll(VeskEngine *engine, int32_t lines, bool toBottom) {
    QuorvelScrollViewport scroll{};
    // The tag picks the kind of scroll, 1 for the bottom and 2 for a move by `lines`.
    scroll.tag = toBottom ? 1 : 2;
    scroll.value = lines;
    quorvel_terminal_scroll_viewport(engine->terminal, scroll);
}

extern "C" bool vesk_engine_has_selection(VeskEngine *engine) {
    QuorvelSelection selection = emptySelection();
    // Any non-zero result counts as no selection, so a failed query also reads as false.
    return quorvel_terminal_get(engine->terminal, QUORVEL_TERMINAL_DATA_SELECTION, &selection) == 0;
}

// Returns 0 on success, 1 when nothing is selected and -1 on any other failure. The text is freed
// right after the callback, which must copy what it wants to keep; an empty text gives 0 without a
// callback.
extern "C" int32_t vesk_engine_selection_text(VeskEngine *engine, VeskByteCallback callback, void *context) {
    QuorvelFormatOptions options{};
    options.size = sizeof options;
    options.format = QUORVEL_FORMAT_PLAIN;
    options.unwrap = true;
    options.trim = true;
    options.selection = nullptr; // the current selection
    uint8_t *text = nullptr;
    uint64_t length = 0;
    const int32_t result = quorvel_terminal_selection_format_alloc(engine->terminal, nullptr, &text, &length, options);
    if (result == QUORVEL_NO_VALUE) return 1;
    if (result != 0) return -1;
    if (length > 0) callback(context, text, length);
    quorvel_free(nullptr, text, length);
    return 0;
}

extern "C" int32_t vesk_engine_search_set(VeskEngine *engine, const uint8_t *needle, uint64_t length) {
    // 4096 bytes still pass; 4097 are refused before the search is touched, so the earlier needle
    // stays.
    if (length > needleLimit) return -2;
    const QuorvelString value{needle, length};
    return quorvel_search_set(engine->search, QUORVEL_SEARCH_OPT_NEEDLE, &value);
}

// Feeds the search, then runs at most four ticks, so one call does bounded work and the caller
// repeats it until `complete` is 1. An early error return can leave `progress` unwritten or partly
// written.
extern "C" int32_t vesk_engine_search_step(VeskEngine *engine, VeskSearchProgress *progress) {
    if (int32_t r = quorvel_search_feed(engine->search); r != 0) return r;
    uint32_t state = QUORVEL_SEARCH_SEARCHING;
    for (int i = 0; i < ticksPerStep; ++i) {
        if (int32_t r = quorvel_search_tick(engine->search, &state); r != 0) return r;
        if (state != QUORVEL_SEARCH_SEARCHING) break;
    }
    if (int32_t r = quorvel_search_get(engine->search, QUORVEL_SEARCH_DATA_TOTAL, &progress->total); r != 0) return r;
    // Having no selected match is not an error: the index is zeroed first, and `hasSelected` tells
    // that case from a real index 0.
    progress->selected = 0;
    progress->hasSelected =
        quorvel_search_get(engine->search, QUORVEL_SEARCH_DATA_SELECTED_INDEX, &progress->selected) == 0 ? 1 : 0;
    progress->complete = state == QUORVEL_SEARCH_DONE ? 1 : 0;
    return 0;
}

extern "C" int32_t vesk_engine_search_move(VeskEngine *engine, bool previous) {
    uint32_t state = 0;
    if (int32_t r = quorvel_search_get(engine->search, QUORVEL_SEARCH_DATA_STATE, &state); r != 0) return r;
    if (state != QUORVEL_SEARCH_DONE) return -4;
    const int32_t moved = quorvel_search_set(
        engine->search, previous ? QUORVEL_SEARCH_OPT_SELECT_PREVIOUS : QUORVEL_SEARCH_OPT_SELECT_NEXT, nullptr);
    // With no match to move to, the call succeeds and the terminal's selection stays as it was.
    if (moved == QUORVEL_NO_VALUE) return 0;
    if (moved != 0) return moved;
    // The match becomes the terminal's ordinary selection, so copying afterwards yields the
    // matched text.
    QuorvelSelection match = emptySelection();
    if (int32_t r = quorvel_search_get(engine->search, QUORVEL_SEARCH_DATA_SELECTED, &match); r != 0) return r;
    return setSelection(*engine, &match);
}

// Colours are 0xRRGGBB: 0x102030 becomes red 0x10, green 0x20, blue 0x30, and the top byte is
// ignored. If setting the background fails, the new foreground remains.
extern "C" int32_t vesk_engine_set_colors(VeskEngine *engine, uint32_t foreground, uint32_t background) {
    const QuorvelRGB fg = unpacked(foreground);
    const QuorvelRGB bg = unpacked(background);
    if (int32_t r = quorvel_terminal_set(engine->terminal, QUORVEL_TERMINAL_OPT_FOREGROUND, &fg); r != 0) return r;
    return quorvel_terminal_set(engine->terminal, QUORVEL_TERMINAL_OPT_BACKGROUND, &bg);
}

extern "C" void vesk_engine_clear_selection(VeskEngine *engine) {
    setSelection(*engine, nullptr);
    quorvel_selection_gesture_reset(engine->selectionGesture, engine->terminal); // the next click starts a new series
}

extern "C" int32_t vesk_engine_pointer(VeskEngine *engine, uint8_t phase, uint16_t column, uint16_t row, uint64_t time,
                                       uint64_t repeatInterval, double x, double y, uint32_t columns,
                                       uint32_t cellWidth, uint32_t screenHeight, bool rectangle) {
    // Refused before the event exists, so there is nothing to free.
    if (phase > QUORVEL_SELECTION_GESTURE_DRAG || columns == 0 || cellWidth == 0 || screenHeight == 0) return -2;
    QuorvelGridRef position{};
    position.size = sizeof position;
    if (int32_t r = quorvel_terminal_grid_ref(engine->terminal, &position, QuorvelPoint{QUORVEL_POINT_VIEWPORT, column, row});
        r != 0)
        return r;
    // Once the event is created, errors travel in `result` instead of returning early, so every
    // path reaches the free at the end.
    QuorvelSelectionGestureEvent *event = nullptr;
    if (int32_t r = quorvel_selection_gesture_event_new(nullptr, &event, phase); r != 0) return r;

    const QuorvelSurfacePoint point{x, y};
    // Options go in as untyped pointers, so the pointee's type matters: this one is passed as a
    // double, while the drag bounds take the integer width.
    const double width = cellWidth;
    const QuorvelDragBounds bounds{columns, cellWidth, 0, screenHeight};
    auto set = [event](QuorvelSelectionGestureEventOption option, const void *value) {
        return quorvel_selection_gesture_event_set(event, option, value);
    };
    int32_t result = set(QUORVEL_SELECTION_GESTURE_OPT_POSITION, &position);
    // A release carries only its grid position.
    if (result == 0 && phase != QUORVEL_SELECTION_GESTURE_RELEASE) result = set(QUORVEL_SELECTION_GESTURE_OPT_POINT, &point);
    if (phase == QUORVEL_SELECTION_GESTURE_PRESS) {
        if (result == 0) result = set(QUORVEL_SELECTION_GESTURE_OPT_TIME, &time);
        if (result == 0) result = set(QUORVEL_SELECTION_GESTURE_OPT_REPEAT_INTERVAL, &repeatInterval);
        if (result == 0) result = set(QUORVEL_SELECTION_GESTURE_OPT_CELL_WIDTH, &width);
    } else if (phase == QUORVEL_SELECTION_GESTURE_DRAG) {
        if (result == 0) result = set(QUORVEL_SELECTION_GESTURE_OPT_DRAG_BOUNDS, &bounds);
        if (result == 0) result = set(QUORVEL_SELECTION_GESTURE_OPT_RECTANGLE, &rectangle);
    }
    if (result == 0) {
        QuorvelSelection selection = emptySelection();
        result = quorvel_selection_gesture_event(engine->selectionGesture, engine->terminal, event, &selection);
        if (result == QUORVEL_NO_VALUE) {
            // A press that selects nothing starts over: the old selection goes.
            if (phase == QUORVEL_SELECTION_GESTURE_PRESS) setSelection(*engine, nullptr);
            // No selection is a normal outcome; on a drag or release the existing one is kept.
            result = 0;
        } else if (result == 0) {
            result = setSelection(*engine, &selection);
        }
    }
    quorvel_selection_gesture_event_free(event);
    return result;
}

extern "C" int32_t vesk_engine_select_all(VeskEngine *engine) {
    QuorvelSelection selection = emptySelection();
    const int32_t result = quorvel_terminal_select_all(engine->terminal, &selection);
    // Nothing to select counts as success and leaves the current selection alone.
    if (result == QUORVEL_NO_VALUE) return 0;
    if (result != 0) return result;
    return setSelection(*engine, &selection);
}
