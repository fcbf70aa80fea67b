#pragma once

// The engine half of the native layer: one record per terminal holding every engine object
// the terminal needs, and plain functions over it. Output leaves only through callbacks with
// a context pointer. No locks: one call at a time per record. The engine's own header stays
// behind this one, so its callers never see an engine type.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeskEngine VeskEngine;

// Encoded bytes and replies. Called only with a length above 0 unless a function says
// otherwise.
typedef void (*VeskByteCallback)(void *context, const uint8_t *bytes, uint64_t length);

// One cell of a frame: colours 0xRRGGBB; width 1, 2 or 0 (spacer); underline 0 none to 5
// dashed. The codepoints are valid only during the call.
typedef void (*VeskCellCallback)(void *context, uint16_t column, uint16_t row, const uint32_t *codepoints,
                                 uint32_t count, uint8_t width, uint32_t foreground, uint32_t background,
                                 uint16_t flags, uint8_t underline, uint32_t underlineColor);

// The shell-integration activity, copied out whole.
typedef struct VeskEngineActivity {
    uint8_t promptState; // 0 unknown, 1 prompt shown, 2 prompt input, 3 command running, 4 finished
    uint8_t hasExitCode;
    int32_t exitCode;
    uint64_t revision;         // every accepted prompt mark and every reset
    uint64_t promptGeneration; // prompts that began after a command, a reset or at the start
} VeskEngineActivity;

typedef struct VeskFrameInfo {
    uint16_t columns;
    uint16_t rows;
    uint16_t cursorColumn;
    uint16_t cursorRow;
    uint8_t cursorVisible;
    uint8_t cursorBlinking;
    uint8_t cursorStyle; // 0 bar, 1 block, 2 underline, 3 hollow block
    uint32_t background;
    uint32_t foreground;
} VeskFrameInfo;

typedef struct VeskSearchProgress {
    uint64_t total;
    uint64_t selected;
    uint8_t hasSelected;
    uint8_t complete;
} VeskSearchProgress;

enum {
    VESK_ENGINE_METADATA_TITLE = 0,
    VESK_ENGINE_METADATA_WORKING_DIRECTORY = 1,
    VESK_ENGINE_METADATA_LAST_COMMAND = 2,
};

// Longest command line and metadata text handed out.
enum { VESK_ENGINE_TEXT_LIMIT = 4096 };

// Results are the engine's: 0 success, -1 out of memory, -2 invalid value, -3 out of space,
// -4 no value, unless a function says otherwise.

// NULL when the record or any engine object could not be made (nothing stays allocated).
VeskEngine *vesk_engine_new(uint16_t columns, uint16_t rows);
void vesk_engine_free(VeskEngine *engine);

void vesk_engine_activity(const VeskEngine *engine, VeskEngineActivity *out);
// Kind 2 always calls back once (also when empty); the title (0) and the working directory
// (any other kind) only when set, with at most 4,096 bytes.
void vesk_engine_metadata(VeskEngine *engine, uint32_t kind, VeskByteCallback callback, void *context);

// Replies the engine makes during the call go to `writer`, and only then.
void vesk_engine_feed(VeskEngine *engine, const uint8_t *bytes, uint64_t length, VeskByteCallback writer,
                      void *context);
int32_t vesk_engine_resize(VeskEngine *engine, uint16_t columns, uint16_t rows, uint32_t cellWidth,
                           uint32_t cellHeight, VeskByteCallback writer, void *context);

// Fills the header and calls back once per visible cell, rows top to bottom.
int32_t vesk_engine_frame(VeskEngine *engine, VeskFrameInfo *header, VeskCellCallback callback, void *context);

// `code` is the platform's virtual key code (0 to 126 mapped; the rest is the unidentified key).
int32_t vesk_engine_key(VeskEngine *engine, uint16_t code, uint16_t modifiers, uint16_t consumedModifiers,
                        uint32_t unshifted, const uint8_t *text, uint64_t textLength, bool isRepeat, bool isRelease,
                        VeskByteCallback callback, void *context);
// 0 sent, 1 refused as unsafe, -1 failed.
int32_t vesk_engine_paste(VeskEngine *engine, const uint8_t *text, uint64_t length, bool allowUnsafe,
                          VeskByteCallback writer, void *context);
void vesk_engine_scroll(VeskEngine *engine, int32_t lines, bool toBottom);

int32_t vesk_engine_pointer(VeskEngine *engine, uint8_t phase, uint16_t column, uint16_t row, uint64_t time,
                            uint64_t repeatInterval, double x, double y, uint32_t columns, uint32_t cellWidth,
                            uint32_t screenHeight, bool rectangle);
int32_t vesk_engine_select_all(VeskEngine *engine);
bool vesk_engine_has_selection(VeskEngine *engine);
void vesk_engine_clear_selection(VeskEngine *engine);
// 0 delivered (no call for an empty text), 1 no selection, -1 failed.
int32_t vesk_engine_selection_text(VeskEngine *engine, VeskByteCallback callback, void *context);

int32_t vesk_engine_search_set(VeskEngine *engine, const uint8_t *needle, uint64_t length);
int32_t vesk_engine_search_step(VeskEngine *engine, VeskSearchProgress *progress);
int32_t vesk_engine_search_move(VeskEngine *engine, bool previous);

int32_t vesk_engine_set_colors(VeskEngine *engine, uint32_t foreground, uint32_t background);
bool vesk_engine_mouse_tracking(VeskEngine *engine);
int32_t vesk_engine_mouse(VeskEngine *engine, uint8_t action, uint8_t button, uint16_t modifiers, uint32_t columns,
                          uint32_t rows, uint32_t cellWidth, uint32_t cellHeight, bool anyButtonPressed,
                          VeskByteCallback callback, void *context, float x, float y);

#ifdef __cplusplus
}
#endif
