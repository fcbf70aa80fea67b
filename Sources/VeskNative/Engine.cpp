/*
 * Creates and frees the engine record, feeds it bytes and keeps the shell activity that the engine
 * reports. The record is registered as the terminal's userdata, so the callbacks find it again and
 * write prompt state, exit code and last command into it for readers to copy out. Replies go the
 * other way: a ReplyScope around a feed or resize supplies the writer that write_pty passes bytes
 * to.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "EngineRecord.h"

using vesk::engine::ReplyScope;

// The copy in vesk_engine_activity starts at promptState and takes the size of the public struct,
// so both layouts must agree. On a common 64-bit ABI the fields sit at 0, 1, 4, 8 and 16, and the
// distance checked is 16.
static_assert(offsetof(VeskEngine, promptGeneration) - offsetof(VeskEngine, promptState) ==
                  offsetof(VeskEngineActivity, promptGeneration),
              "the activity fields are copied out as one block");

namespace {

constexpr QuorvelRGB defaultForeground{220, 224, 232};
constexpr QuorvelRGB defaultBackground{24, 27, 33};
constexpr std::uint64_t scrollbackBytes = 16 * 1024 * 1024;
constexpr std::uint64_t scrollbackRows = 10'000;
constexpr std::uint16_t graphemeClusterWidths = 2027; // DEC mode: widths by grapheme cluster

enum PromptState : std::uint8_t { unknown = 0, promptShown = 1, promptInput = 2, commandRunning = 3, commandFinished = 4 };

VeskEngine &record(void *userdata) { return *static_cast<VeskEngine *>(userdata); }

} // namespace

namespace vesk::engine {

void write_pty(QuorvelTerminal *, void *userdata, const uint8_t *bytes, size_t length) {
    VeskEngine &engine = record(userdata);
    if (engine.replyWriter && length > 0) engine.replyWriter(engine.replyContext, bytes, length);
}

void semantic_prompt(QuorvelTerminal *, void *userdata, const QuorvelSemanticPrompt *event) {
    VeskEngine &engine = record(userdata);
    if (!event || event->kind < 1 || event->kind > 4) return;
    if (event->kind == promptShown && event->detail != 0) return; // only initial prompts count
    // Counts a prompt once even when both its marks arrive: from unknown, the kinds 1, 2, 3, 4, 1
    // raise the generation at the first and the last 1, while the 2 follows a shown prompt and
    // adds nothing. A 2 straight after a 4 does count.
    if ((event->kind == promptShown || event->kind == promptInput) &&
        (engine.promptState == unknown || engine.promptState == commandRunning ||
         engine.promptState == commandFinished))
        ++engine.promptGeneration;
    engine.promptState = static_cast<std::uint8_t>(event->kind);
    ++engine.revision;
    if (event->kind == commandFinished) {
        engine.hasExitCode = event->has_exit_code ? 1 : 0;
        engine.exitCode = event->exit_code;
    } else if (event->kind == commandRunning) {
        // Cut at the limit, possibly inside a character: the text is only ever shown whole.
        const std::size_t length = std::min<std::size_t>(event->command_line.len, VESK_ENGINE_TEXT_LIMIT);
        if (length > 0) std::memcpy(engine.lastCommand, event->command_line.ptr, length);
        // The length can be exactly 4,096, so this may write index 4096: the array needs one byte
        // more than the limit.
        engine.lastCommand[length] = '\0';
        engine.lastCommandLength = length;
        engine.hasExitCode = 0;
    }
}

// Forgets the activity but not the counters: revision still rises so that a reader notices the
// reset, and promptGeneration waits for the next prompt mark, which counts because the state is
// unknown. The old command's bytes stay in place, hidden by the zero length.
void metadata_reset(QuorvelTerminal *, void *userdata) {
    VeskEngine &engine = record(userdata);
    engine.promptState = unknown;
    engine.hasExitCode = 0;
    ++engine.revision;
    engine.lastCommandLength = 0;
}

} // namespace vesk::engine

namespace {

template <typename T>
void set(QuorvelTerminal *terminal, QuorvelTerminalOption option, const T &value) {
    quorvel_terminal_set(terminal, option, &value);
}

// The function's address is itself the value here; going through set would pass the address of a
// variable holding it.
void setCallback(QuorvelTerminal *terminal, QuorvelTerminalOption option, const void *callback) {
    quorvel_terminal_set(terminal, option, callback);
}

} // namespace

extern "C" VeskEngine *vesk_engine_new(uint16_t columns, uint16_t rows) {
    // Zeroed memory means state unknown, no writer and null handles, so after a failure
    // vesk_engine_free reads null, not garbage, for objects that were never reached.
    auto *engine = static_cast<VeskEngine *>(std::calloc(1, sizeof(VeskEngine)));
    if (!engine) return nullptr;
    // The chain stops at the first failure. The terminal comes first because the search is made
    // from it.
    const bool made = quorvel_terminal_new(nullptr, &engine->terminal, columns, rows) == 0 &&
                      quorvel_render_state_new(nullptr, &engine->renderState) == 0 &&
                      quorvel_render_state_row_iterator_new(nullptr, &engine->rowIterator) == 0 &&
                      quorvel_render_state_row_cells_new(nullptr, &engine->rowCells) == 0 &&
                      quorvel_key_encoder_new(nullptr, &engine->keyEncoder) == 0 &&
                      quorvel_key_event_new(nullptr, &engine->keyEvent) == 0 &&
                      quorvel_mouse_encoder_new(nullptr, &engine->mouseEncoder) == 0 &&
                      quorvel_mouse_event_new(nullptr, &engine->mouseEvent) == 0 &&
                      quorvel_selection_gesture_new(nullptr, &engine->selectionGesture) == 0 &&
                      quorvel_search_new(nullptr, &engine->search, engine->terminal) == 0;
    if (!made) {
        vesk_engine_free(engine);
        return nullptr;
    }
    QuorvelTerminal *t = engine->terminal;
    set(t, QUORVEL_TERMINAL_OPT_FOREGROUND, defaultForeground);
    set(t, QUORVEL_TERMINAL_OPT_BACKGROUND, defaultBackground);
    set(t, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, scrollbackBytes);
    set(t, QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, scrollbackRows);
    set(t, QUORVEL_TERMINAL_OPT_MODE, QuorvelMode{graphemeClusterWidths, true});
    // Set before the callbacks, which cast this pointer back to the record. The record must
    // therefore outlive the terminal.
    quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_USERDATA, engine);
    setCallback(t, QUORVEL_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void *>(&vesk::engine::write_pty));
    setCallback(t, QUORVEL_TERMINAL_OPT_SEMANTIC_PROMPT, reinterpret_cast<const void *>(&vesk::engine::semantic_prompt));
    setCallback(t, QUORVEL_TERMINAL_OPT_RESET, reinterpret_cast<const void *>(&vesk::engine::metadata_reset));
    return engine;
}

// The selection gesture is released with the terminal's help, so it goes before the terminal does;
// the record goes last, since the handles are read from it.
extern "C" void vesk_engine_free(VeskEngine *engine) {
    if (!engine) return;
    quorvel_mouse_event_free(engine->mouseEvent);
    quorvel_mouse_encoder_free(engine->mouseEncoder);
    quorvel_search_free(engine->search);
    quorvel_selection_gesture_free(engine->selectionGesture, engine->terminal);
    quorvel_key_event_free(engine->keyEvent);
    quorvel_key_encoder_free(engine->keyEncoder);
    quorvel_render_state_row_cells_free(engine->rowCells);
    quorvel_render_state_row_iterator_free(engine->rowIterator);
    quorvel_render_state_free(engine->renderState);
    quorvel_terminal_free(engine->terminal);
    std::free(engine);
}

extern "C" void vesk_engine_activity(const VeskEngine *engine, VeskEngineActivity *out) {
    std::memcpy(out, &engine->promptState, sizeof *out);
}

extern "C" void vesk_engine_metadata(VeskEngine *engine, uint32_t kind, VeskByteCallback callback, void *context) {
    if (kind == VESK_ENGINE_METADATA_LAST_COMMAND) {
        callback(context, reinterpret_cast<const uint8_t *>(engine->lastCommand), engine->lastCommandLength);
        return;
    }
    const auto key = kind == VESK_ENGINE_METADATA_TITLE ? QUORVEL_TERMINAL_DATA_TITLE : QUORVEL_TERMINAL_DATA_PWD;
    QuorvelString text{};
    if (quorvel_terminal_get(engine->terminal, key, &text) == 0 && text.len > 0)
        callback(context, text.ptr, std::min<uint64_t>(text.len, VESK_ENGINE_TEXT_LIMIT));
}

extern "C" void vesk_engine_feed(VeskEngine *engine, const uint8_t *bytes, uint64_t length, VeskByteCallback writer,
                                 void *context) {
    // The scope needs its name: an unnamed temporary would end with this statement, before the
    // engine parses a byte.
    ReplyScope reply(*engine, writer, context);
    quorvel_terminal_vt_write(engine->terminal, bytes, length);
}

extern "C" int32_t vesk_engine_resize(VeskEngine *engine, uint16_t columns, uint16_t rows, uint32_t cellWidth,
                                      uint32_t cellHeight, VeskByteCallback writer, void *context) {
    ReplyScope reply(*engine, writer, context);
    return quorvel_terminal_resize(engine->terminal, columns, rows, cellWidth, cellHeight);
}
