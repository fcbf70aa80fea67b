#include "EngineRecord.h"

using vesk::engine::emptySelection;
using vesk::engine::unpacked;

namespace {

// A find-bar needle is typed text; anything longer is not a search a user means.
constexpr uint64_t needleLimit = 4096;
// Ticks per step: enough to finish a screen's worth of pages, few enough to keep the main
// thread responsive while a long history is searched.
constexpr int ticksPerStep = 4;

QuorvelResult setSelection(VeskEngine &engine, const QuorvelSelection *selection) {
    return quorvel_terminal_set(engine.terminal, QUORVEL_TERMINAL_OPT_SELECTION, selection);
}

} // namespace

extern "C" void vesk_engine_scroll(VeskEngine *engine, int32_t lines, bool toBottom) {
    QuorvelScrollViewport scroll{};
    scroll.tag = toBottom ? 1 : 2;
    scroll.value = lines;
    quorvel_terminal_scroll_viewport(engine->terminal, scroll);
}

extern "C" bool vesk_engine_has_selection(VeskEngine *engine) {
    QuorvelSelection selection = emptySelection();
    return quorvel_terminal_get(engine->terminal, QUORVEL_TERMINAL_DATA_SELECTION, &selection) == 0;
}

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
    if (length > needleLimit) return -2;
    const QuorvelString value{needle, length};
    return quorvel_search_set(engine->search, QUORVEL_SEARCH_OPT_NEEDLE, &value);
}

extern "C" int32_t vesk_engine_search_step(VeskEngine *engine, VeskSearchProgress *progress) {
    if (int32_t r = quorvel_search_feed(engine->search); r != 0) return r;
    uint32_t state = QUORVEL_SEARCH_SEARCHING;
    for (int i = 0; i < ticksPerStep; ++i) {
        if (int32_t r = quorvel_search_tick(engine->search, &state); r != 0) return r;
        if (state != QUORVEL_SEARCH_SEARCHING) break;
    }
    if (int32_t r = quorvel_search_get(engine->search, QUORVEL_SEARCH_DATA_TOTAL, &progress->total); r != 0) return r;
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
    if (moved == QUORVEL_NO_VALUE) return 0;
    if (moved != 0) return moved;
    QuorvelSelection match = emptySelection();
    if (int32_t r = quorvel_search_get(engine->search, QUORVEL_SEARCH_DATA_SELECTED, &match); r != 0) return r;
    return setSelection(*engine, &match);
}

extern "C" int32_t vesk_engine_set_colors(VeskEngine *engine, uint32_t foreground, uint32_t background) {
    const QuorvelRGB fg = unpacked(foreground);
    const QuorvelRGB bg = unpacked(background);
    if (int32_t r = quorvel_terminal_set(engine->terminal, QUORVEL_TERMINAL_OPT_FOREGROUND, &fg); r != 0) return r;
    return quorvel_terminal_set(engine->terminal, QUORVEL_TERMINAL_OPT_BACKGROUND, &bg);
}

extern "C" void vesk_engine_clear_selection(VeskEngine *engine) {
    setSelection(*engine, nullptr);
}
