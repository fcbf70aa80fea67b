/* The terminal engine's exported interface: plain functions on opaque handles. */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's allocator. The engine keeps the pointer, never a copy, so the record and its
   table must outlive every object created with it. `alignment` is log2 of the byte alignment. */
typedef struct QuorvelAllocatorVtable {
    void *(*alloc)(void *ctx, size_t len, uint8_t alignment, uintptr_t return_address);
    bool (*resize)(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len,
                   uintptr_t return_address);
    void *(*remap)(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len,
                   uintptr_t return_address);
    void (*free)(void *ctx, void *memory, size_t len, uint8_t alignment, uintptr_t return_address);
} QuorvelAllocatorVtable;

typedef struct QuorvelAllocator {
    void *ctx;
    const QuorvelAllocatorVtable *vtable;
} QuorvelAllocator;

typedef int32_t QuorvelResult;
enum {
    QUORVEL_SUCCESS = 0,
    QUORVEL_OUT_OF_MEMORY = -1,
    QUORVEL_INVALID_VALUE = -2,
    QUORVEL_OUT_OF_SPACE = -3,
    QUORVEL_NO_VALUE = -4,
};

typedef struct QuorvelString {
    const uint8_t *ptr;
    size_t len;
} QuorvelString;

/* ---- Terminal ------------------------------------------------------------------------------ */

/* One terminal with the stream that feeds it. Made by quorvel_terminal_new, released by
   quorvel_terminal_free; the host never looks inside. */
typedef struct QuorvelTerminal QuorvelTerminal;

/* Filled by the host's size callback. */
typedef struct QuorvelSizeReport {
    uint16_t rows;
    uint16_t columns;
    uint32_t cell_width;  /* pixels */
    uint32_t cell_height; /* pixels */
} QuorvelSizeReport;

/* Filled by the host's device-attributes callback. */
typedef struct QuorvelDeviceAttributes {
    uint16_t conformance_level;
    uint16_t features[64];
    uint64_t feature_count; /* values above 64 count as 64 */
    uint16_t device_type;
    uint16_t firmware_version;
    uint16_t rom_cartridge;
    uint32_t unit_id;
} QuorvelDeviceAttributes;

typedef struct QuorvelDesktopNotification {
    uint64_t size; /* 40 */
    QuorvelString title;
    QuorvelString body;
} QuorvelDesktopNotification;

typedef struct QuorvelProgressReport {
    uint64_t size;    /* 16 */
    uint32_t state;   /* 0 remove, 1 set, 2 error, 3 indeterminate, 4 pause */
    uint8_t progress; /* 0 to 100, 255 when the sequence gave none */
} QuorvelProgressReport;

typedef struct QuorvelResizeWindow {
    uint32_t kind;     /* 0: a size in character cells */
    uint32_t reserved; /* puts rows at 8-byte alignment */
    uint16_t rows;     /* 0 where the sequence gave none */
    uint16_t columns;
} QuorvelResizeWindow;

/* Host callbacks: each receives the terminal that called it and the user data (option 0). */
typedef void (*QuorvelWritePtyFn)(QuorvelTerminal *terminal, void *userdata, const uint8_t *data, size_t len);
typedef void (*QuorvelBellFn)(QuorvelTerminal *terminal, void *userdata);
typedef QuorvelString (*QuorvelEnquiryFn)(QuorvelTerminal *terminal, void *userdata);
typedef QuorvelString (*QuorvelXtversionFn)(QuorvelTerminal *terminal, void *userdata);
typedef void (*QuorvelTitleChangedFn)(QuorvelTerminal *terminal, void *userdata);
typedef bool (*QuorvelSizeFn)(QuorvelTerminal *terminal, void *userdata, QuorvelSizeReport *out);
typedef bool (*QuorvelColorSchemeFn)(QuorvelTerminal *terminal, void *userdata, uint32_t *out);
typedef bool (*QuorvelDeviceAttributesFn)(QuorvelTerminal *terminal, void *userdata, QuorvelDeviceAttributes *out);
typedef void (*QuorvelPwdChangedFn)(QuorvelTerminal *terminal, void *userdata);
typedef void (*QuorvelDesktopNotificationFn)(QuorvelTerminal *terminal, void *userdata,
                                             const QuorvelDesktopNotification *notification);
typedef void (*QuorvelProgressReportFn)(QuorvelTerminal *terminal, void *userdata, const QuorvelProgressReport *report);
typedef void (*QuorvelRenderHoldFn)(QuorvelTerminal *terminal, void *userdata, bool holding);
typedef void (*QuorvelResetFn)(QuorvelTerminal *terminal, void *userdata);
typedef void (*QuorvelResizeWindowFn)(QuorvelTerminal *terminal, void *userdata, const QuorvelResizeWindow *request);

/* Options of quorvel_terminal_set. The value points to the option's type; NULL is the
   option's default. Callback options take the function pointer itself as the value. */
typedef enum QuorvelTerminalOption {
    QUORVEL_TERMINAL_OPT_USERDATA = 0,              /* pointer */
    QUORVEL_TERMINAL_OPT_WRITE_PTY = 1,             /* QuorvelWritePtyFn */
    QUORVEL_TERMINAL_OPT_BELL = 2,                  /* QuorvelBellFn */
    QUORVEL_TERMINAL_OPT_ENQUIRY = 3,               /* QuorvelEnquiryFn */
    QUORVEL_TERMINAL_OPT_XTVERSION = 4,             /* QuorvelXtversionFn */
    QUORVEL_TERMINAL_OPT_TITLE_CHANGED = 5,         /* QuorvelTitleChangedFn */
    QUORVEL_TERMINAL_OPT_SIZE = 6,                  /* QuorvelSizeFn */
    QUORVEL_TERMINAL_OPT_COLOR_SCHEME = 7,          /* QuorvelColorSchemeFn */
    QUORVEL_TERMINAL_OPT_DEVICE_ATTRIBUTES = 8,     /* QuorvelDeviceAttributesFn */
    QUORVEL_TERMINAL_OPT_TITLE = 9,                 /* QuorvelString */
    QUORVEL_TERMINAL_OPT_PWD = 10,                  /* QuorvelString */
    QUORVEL_TERMINAL_OPT_FOREGROUND = 11,           /* 3 bytes r, g, b */
    QUORVEL_TERMINAL_OPT_BACKGROUND = 12,           /* 3 bytes r, g, b */
    QUORVEL_TERMINAL_OPT_CURSOR_COLOR = 13,         /* 3 bytes r, g, b */
    QUORVEL_TERMINAL_OPT_PALETTE = 14,              /* 256 x 3 bytes */
    QUORVEL_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT = 15,
    QUORVEL_TERMINAL_OPT_KITTY_FILE_MEDIUM = 16,
    QUORVEL_TERMINAL_OPT_KITTY_TEMP_DIR = 17,
    QUORVEL_TERMINAL_OPT_KITTY_SHM_MEDIUM = 18,
    QUORVEL_TERMINAL_OPT_APC_MAX_BYTES = 19,
    QUORVEL_TERMINAL_OPT_KITTY_GRAPHICS_MAX_BYTES = 20,
    QUORVEL_TERMINAL_OPT_SELECTION = 21,
    QUORVEL_TERMINAL_OPT_CURSOR_STYLE = 22,         /* uint32_t 0 bar, 1 block, 2 underline, 3 hollow block */
    QUORVEL_TERMINAL_OPT_CURSOR_BLINK = 23,         /* bool */
    QUORVEL_TERMINAL_OPT_GLYPH_PROTOCOL = 24,
    QUORVEL_TERMINAL_OPT_PWD_CHANGED = 25,          /* QuorvelPwdChangedFn */
    QUORVEL_TERMINAL_OPT_CLIPBOARD_WRITE = 26,
    QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES = 27,     /* uint64_t bytes; NULL: unlimited */
    QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT = 28,     /* uint64_t rows; NULL: unlimited */
    QUORVEL_TERMINAL_OPT_DESKTOP_NOTIFICATION = 29, /* QuorvelDesktopNotificationFn */
    QUORVEL_TERMINAL_OPT_PROGRESS_REPORT = 30,      /* QuorvelProgressReportFn */
    QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES = 31,
    QUORVEL_TERMINAL_OPT_TITLE_REPORT = 32,         /* bool */
    QUORVEL_TERMINAL_OPT_MODE = 33,
    QUORVEL_TERMINAL_OPT_MODE_CURRENT = 34,
    QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE = 35,
    QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE_MAX_BYTES = 36,
    QUORVEL_TERMINAL_OPT_TERM_NAME = 37,            /* QuorvelString, at most 128 bytes */
    QUORVEL_TERMINAL_OPT_CLIPBOARD_READ = 38,
    QUORVEL_TERMINAL_OPT_KITTY_CLIPBOARD_MAX_BYTES = 39, /* uint64_t; NULL: 64 MiB */
    QUORVEL_TERMINAL_OPT_FLAGS_BIT_12 = 40,         /* bool; NULL: true */
    QUORVEL_TERMINAL_OPT_RENDER_HOLD = 41,          /* QuorvelRenderHoldFn */
    QUORVEL_TERMINAL_OPT_SEMANTIC_PROMPT = 42,
    QUORVEL_TERMINAL_OPT_RESET = 43,                /* QuorvelResetFn */
    QUORVEL_TERMINAL_OPT_CHECKSUM_REPORT = 44,      /* bool */
    QUORVEL_TERMINAL_OPT_CHECKSUM_FLAGS = 45,       /* uint8_t at most 31 */
    QUORVEL_TERMINAL_OPT_PROGRAM_STATUS = 46,
    QUORVEL_TERMINAL_OPT_RESIZE_WINDOW = 47,        /* QuorvelResizeWindowFn */
} QuorvelTerminalOption;

/* Keys of quorvel_terminal_get; `out` points to storage of the key's type. */
typedef enum QuorvelTerminalData {
    QUORVEL_TERMINAL_DATA_COLS = 1,                /* uint16_t */
    QUORVEL_TERMINAL_DATA_ROWS = 2,                /* uint16_t */
    QUORVEL_TERMINAL_DATA_CURSOR_X = 3,            /* uint16_t, 0-based */
    QUORVEL_TERMINAL_DATA_CURSOR_Y = 4,            /* uint16_t, 0-based within the active area */
    QUORVEL_TERMINAL_DATA_CURSOR_PENDING_WRAP = 5, /* bool */
    QUORVEL_TERMINAL_DATA_ACTIVE_SCREEN = 6,       /* uint32_t 0 primary, 1 alternate */
    QUORVEL_TERMINAL_DATA_CURSOR_VISIBLE = 7,      /* bool */
    QUORVEL_TERMINAL_DATA_KITTY_KEYBOARD_FLAGS = 8, /* uint8_t */
    QUORVEL_TERMINAL_DATA_TITLE = 12,              /* QuorvelString */
    QUORVEL_TERMINAL_DATA_PWD = 13,                /* QuorvelString */
    QUORVEL_TERMINAL_DATA_TOTAL_ROWS = 14,         /* uint64_t */
    QUORVEL_TERMINAL_DATA_SCROLLBACK_ROWS = 15,    /* uint64_t */
    QUORVEL_TERMINAL_DATA_HANDLER_ERROR = 33,      /* bool */
    QUORVEL_TERMINAL_DATA_SCROLLBACK_BYTES = 34,   /* uint64_t; -4 when unlimited */
    QUORVEL_TERMINAL_DATA_SCROLLBACK_LIMIT = 35,   /* uint64_t; -4 when unlimited */
    QUORVEL_TERMINAL_DATA_STREAM_IDLE = 38,        /* bool */
    QUORVEL_TERMINAL_DATA_MOUSE_SHAPE = 41,        /* uint32_t */
} QuorvelTerminalData;

/* A new terminal of cols x rows cells. -2 for a zero size, -1 out of memory; on failure
   *terminal is NULL and nothing stays allocated. A NULL allocator is the process heap. */
QuorvelResult quorvel_terminal_new(const QuorvelAllocator *allocator, QuorvelTerminal **terminal, uint16_t cols,
                                   uint16_t rows);
/* Releases the terminal and everything it owns; NULL does nothing. */
void quorvel_terminal_free(QuorvelTerminal *terminal);
/* The child's output. Never fails: an action that cannot be applied sets the handler-error
   flag (key 33) and the bytes after it are still processed. NULL does nothing. */
void quorvel_terminal_vt_write(QuorvelTerminal *terminal, const uint8_t *data, size_t len);
QuorvelResult quorvel_terminal_set(QuorvelTerminal *terminal, uint32_t option, const void *value);

/* Where to move the active screen's viewport. */
typedef struct QuorvelScrollViewport {
    uint32_t tag; /* 0 top, 1 bottom, 2 row delta, 3 absolute row, 4 prompt delta */
    int64_t value; /* rows or prompts, negative towards the history; ignored by 0 and 1 */
} QuorvelScrollViewport;

/* Moves the viewport; NULL does nothing. Tags above 4 are outside the contract. */
void quorvel_terminal_scroll_viewport(QuorvelTerminal *terminal, QuorvelScrollViewport behavior);

/* Releases a block the engine allocated for the host, through the allocator the host passed
   when it obtained it (NULL: the process heap). NULL memory or a length of 0 does nothing. */
void quorvel_free(const QuorvelAllocator *allocator, uint8_t *memory, size_t len);
QuorvelResult quorvel_terminal_get(QuorvelTerminal *terminal, uint32_t key, void *out);

/* ---- Key and mouse encoding ------------------------------------------------------------------ */

/* Modifiers of key and mouse events. Higher bits are carried and ignored. */
typedef uint16_t QuorvelMods;
enum {
    QUORVEL_MODS_SHIFT = 1 << 0,
    QUORVEL_MODS_CTRL = 1 << 1,
    QUORVEL_MODS_ALT = 1 << 2,
    QUORVEL_MODS_SUPER = 1 << 3,
    QUORVEL_MODS_CAPS_LOCK = 1 << 4,
    QUORVEL_MODS_NUM_LOCK = 1 << 5,
};

typedef uint32_t QuorvelKeyAction;
enum { QUORVEL_KEY_ACTION_RELEASE = 0, QUORVEL_KEY_ACTION_PRESS = 1, QUORVEL_KEY_ACTION_REPEAT = 2 };

/* Physical keys, by their place on a standard keyboard. */
typedef uint32_t QuorvelKey;
enum {
    QUORVEL_KEY_UNIDENTIFIED = 0, QUORVEL_KEY_BACKQUOTE = 1, QUORVEL_KEY_BACKSLASH = 2,
    QUORVEL_KEY_BRACKET_LEFT = 3, QUORVEL_KEY_BRACKET_RIGHT = 4, QUORVEL_KEY_COMMA = 5,
    QUORVEL_KEY_DIGIT_0 = 6, QUORVEL_KEY_DIGIT_1 = 7, QUORVEL_KEY_DIGIT_2 = 8,
    QUORVEL_KEY_DIGIT_3 = 9, QUORVEL_KEY_DIGIT_4 = 10, QUORVEL_KEY_DIGIT_5 = 11,
    QUORVEL_KEY_DIGIT_6 = 12, QUORVEL_KEY_DIGIT_7 = 13, QUORVEL_KEY_DIGIT_8 = 14,
    QUORVEL_KEY_DIGIT_9 = 15, QUORVEL_KEY_EQUAL = 16, QUORVEL_KEY_INTL_BACKSLASH = 17,
    QUORVEL_KEY_INTL_RO = 18, QUORVEL_KEY_INTL_YEN = 19, QUORVEL_KEY_A = 20,
    QUORVEL_KEY_B = 21, QUORVEL_KEY_C = 22, QUORVEL_KEY_D = 23,
    QUORVEL_KEY_E = 24, QUORVEL_KEY_F = 25, QUORVEL_KEY_G = 26,
    QUORVEL_KEY_H = 27, QUORVEL_KEY_I = 28, QUORVEL_KEY_J = 29,
    QUORVEL_KEY_K = 30, QUORVEL_KEY_L = 31, QUORVEL_KEY_M = 32,
    QUORVEL_KEY_N = 33, QUORVEL_KEY_O = 34, QUORVEL_KEY_P = 35,
    QUORVEL_KEY_Q = 36, QUORVEL_KEY_R = 37, QUORVEL_KEY_S = 38,
    QUORVEL_KEY_T = 39, QUORVEL_KEY_U = 40, QUORVEL_KEY_V = 41,
    QUORVEL_KEY_W = 42, QUORVEL_KEY_X = 43, QUORVEL_KEY_Y = 44,
    QUORVEL_KEY_Z = 45, QUORVEL_KEY_MINUS = 46, QUORVEL_KEY_PERIOD = 47,
    QUORVEL_KEY_QUOTE = 48, QUORVEL_KEY_SEMICOLON = 49, QUORVEL_KEY_SLASH = 50,
    QUORVEL_KEY_ALT_LEFT = 51, QUORVEL_KEY_ALT_RIGHT = 52, QUORVEL_KEY_BACKSPACE = 53,
    QUORVEL_KEY_CAPS_LOCK = 54, QUORVEL_KEY_CONTEXT_MENU = 55, QUORVEL_KEY_CONTROL_LEFT = 56,
    QUORVEL_KEY_CONTROL_RIGHT = 57, QUORVEL_KEY_ENTER = 58, QUORVEL_KEY_SUPER_LEFT = 59,
    QUORVEL_KEY_SUPER_RIGHT = 60, QUORVEL_KEY_SHIFT_LEFT = 61, QUORVEL_KEY_SHIFT_RIGHT = 62,
    QUORVEL_KEY_SPACE = 63, QUORVEL_KEY_TAB = 64, QUORVEL_KEY_CONVERT = 65,
    QUORVEL_KEY_KANA_MODE = 66, QUORVEL_KEY_NON_CONVERT = 67, QUORVEL_KEY_DELETE = 68,
    QUORVEL_KEY_END = 69, QUORVEL_KEY_HELP = 70, QUORVEL_KEY_HOME = 71,
    QUORVEL_KEY_INSERT = 72, QUORVEL_KEY_PAGE_DOWN = 73, QUORVEL_KEY_PAGE_UP = 74,
    QUORVEL_KEY_ARROW_DOWN = 75, QUORVEL_KEY_ARROW_LEFT = 76, QUORVEL_KEY_ARROW_RIGHT = 77,
    QUORVEL_KEY_ARROW_UP = 78, QUORVEL_KEY_NUM_LOCK = 79, QUORVEL_KEY_NUMPAD_0 = 80,
    QUORVEL_KEY_NUMPAD_1 = 81, QUORVEL_KEY_NUMPAD_2 = 82, QUORVEL_KEY_NUMPAD_3 = 83,
    QUORVEL_KEY_NUMPAD_4 = 84, QUORVEL_KEY_NUMPAD_5 = 85, QUORVEL_KEY_NUMPAD_6 = 86,
    QUORVEL_KEY_NUMPAD_7 = 87, QUORVEL_KEY_NUMPAD_8 = 88, QUORVEL_KEY_NUMPAD_9 = 89,
    QUORVEL_KEY_NUMPAD_ADD = 90, QUORVEL_KEY_NUMPAD_BACKSPACE = 91, QUORVEL_KEY_NUMPAD_CLEAR = 92,
    QUORVEL_KEY_NUMPAD_CLEAR_ENTRY = 93, QUORVEL_KEY_NUMPAD_COMMA = 94, QUORVEL_KEY_NUMPAD_DECIMAL = 95,
    QUORVEL_KEY_NUMPAD_DIVIDE = 96, QUORVEL_KEY_NUMPAD_ENTER = 97, QUORVEL_KEY_NUMPAD_EQUAL = 98,
    QUORVEL_KEY_NUMPAD_HASH = 99, QUORVEL_KEY_NUMPAD_MEMORY_ADD = 100, QUORVEL_KEY_NUMPAD_MEMORY_CLEAR = 101,
    QUORVEL_KEY_NUMPAD_MEMORY_RECALL = 102, QUORVEL_KEY_NUMPAD_MEMORY_STORE = 103, QUORVEL_KEY_NUMPAD_MULTIPLY = 104,
    QUORVEL_KEY_NUMPAD_PAREN_LEFT = 105, QUORVEL_KEY_NUMPAD_PAREN_RIGHT = 106, QUORVEL_KEY_NUMPAD_SUBTRACT = 107,
    QUORVEL_KEY_NUMPAD_SEPARATOR = 108, QUORVEL_KEY_NUMPAD_UP = 109, QUORVEL_KEY_NUMPAD_DOWN = 110,
    QUORVEL_KEY_NUMPAD_RIGHT = 111, QUORVEL_KEY_NUMPAD_LEFT = 112, QUORVEL_KEY_NUMPAD_BEGIN = 113,
    QUORVEL_KEY_NUMPAD_HOME = 114, QUORVEL_KEY_NUMPAD_END = 115, QUORVEL_KEY_NUMPAD_INSERT = 116,
    QUORVEL_KEY_NUMPAD_DELETE = 117, QUORVEL_KEY_NUMPAD_PAGE_UP = 118, QUORVEL_KEY_NUMPAD_PAGE_DOWN = 119,
    QUORVEL_KEY_ESCAPE = 120, QUORVEL_KEY_F1 = 121, QUORVEL_KEY_F2 = 122,
    QUORVEL_KEY_F3 = 123, QUORVEL_KEY_F4 = 124, QUORVEL_KEY_F5 = 125,
    QUORVEL_KEY_F6 = 126, QUORVEL_KEY_F7 = 127, QUORVEL_KEY_F8 = 128,
    QUORVEL_KEY_F9 = 129, QUORVEL_KEY_F10 = 130, QUORVEL_KEY_F11 = 131,
    QUORVEL_KEY_F12 = 132, QUORVEL_KEY_F13 = 133, QUORVEL_KEY_F14 = 134,
    QUORVEL_KEY_F15 = 135, QUORVEL_KEY_F16 = 136, QUORVEL_KEY_F17 = 137,
    QUORVEL_KEY_F18 = 138, QUORVEL_KEY_F19 = 139, QUORVEL_KEY_F20 = 140,
    QUORVEL_KEY_F21 = 141, QUORVEL_KEY_F22 = 142, QUORVEL_KEY_F23 = 143,
    QUORVEL_KEY_F24 = 144, QUORVEL_KEY_F25 = 145, QUORVEL_KEY_FN = 146,
    QUORVEL_KEY_FN_LOCK = 147, QUORVEL_KEY_PRINT_SCREEN = 148, QUORVEL_KEY_SCROLL_LOCK = 149,
    QUORVEL_KEY_PAUSE = 150, QUORVEL_KEY_BROWSER_BACK = 151, QUORVEL_KEY_BROWSER_FAVORITES = 152,
    QUORVEL_KEY_BROWSER_FORWARD = 153, QUORVEL_KEY_BROWSER_HOME = 154, QUORVEL_KEY_BROWSER_REFRESH = 155,
    QUORVEL_KEY_BROWSER_SEARCH = 156, QUORVEL_KEY_BROWSER_STOP = 157, QUORVEL_KEY_EJECT = 158,
    QUORVEL_KEY_LAUNCH_APP_1 = 159, QUORVEL_KEY_LAUNCH_APP_2 = 160, QUORVEL_KEY_LAUNCH_MAIL = 161,
    QUORVEL_KEY_MEDIA_PLAY_PAUSE = 162, QUORVEL_KEY_MEDIA_SELECT = 163, QUORVEL_KEY_MEDIA_STOP = 164,
    QUORVEL_KEY_MEDIA_TRACK_NEXT = 165, QUORVEL_KEY_MEDIA_TRACK_PREVIOUS = 166, QUORVEL_KEY_POWER = 167,
    QUORVEL_KEY_SLEEP = 168, QUORVEL_KEY_AUDIO_VOLUME_DOWN = 169, QUORVEL_KEY_AUDIO_VOLUME_MUTE = 170,
    QUORVEL_KEY_AUDIO_VOLUME_UP = 171, QUORVEL_KEY_WAKE_UP = 172, QUORVEL_KEY_COPY = 173,
    QUORVEL_KEY_CUT = 174, QUORVEL_KEY_PASTE = 175,
};

/* What happened at the keyboard. The text is borrowed: it must stay valid and unchanged until
   the last encode of the event. */
typedef struct QuorvelKeyEvent QuorvelKeyEvent;
/* The terminal's keyboard state, copied in before each encode. */
typedef struct QuorvelKeyEncoder QuorvelKeyEncoder;

QuorvelResult quorvel_key_event_new(const QuorvelAllocator *allocator, QuorvelKeyEvent **event);
void quorvel_key_event_free(QuorvelKeyEvent *event);
/* Values outside 0 to 2 (actions) and 0 to 175 (keys) leave the event as it was. */
void quorvel_key_event_set_action(QuorvelKeyEvent *event, QuorvelKeyAction action);
void quorvel_key_event_set_key(QuorvelKeyEvent *event, QuorvelKey key);
void quorvel_key_event_set_mods(QuorvelKeyEvent *event, QuorvelMods mods);
/* The modifiers the layout used up to produce the text. */
void quorvel_key_event_set_consumed_mods(QuorvelKeyEvent *event, QuorvelMods mods);
void quorvel_key_event_set_composing(QuorvelKeyEvent *event, bool composing);
/* NULL sets the empty text whatever the length. */
void quorvel_key_event_set_utf8(QuorvelKeyEvent *event, const uint8_t *text, size_t len);
/* The codepoint the key gives without modifiers; 0 when unknown. Low 21 bits kept. */
void quorvel_key_event_set_unshifted_codepoint(QuorvelKeyEvent *event, uint32_t codepoint);

QuorvelResult quorvel_key_encoder_new(const QuorvelAllocator *allocator, QuorvelKeyEncoder **encoder);
void quorvel_key_encoder_free(QuorvelKeyEncoder *encoder);
/* Replaces the encoder's options with the terminal's current modes and keyboard flags. */
void quorvel_key_encoder_setopt_from_terminal(QuorvelKeyEncoder *encoder, QuorvelTerminal *terminal);
/* Writes the event's bytes into buf and their count to *len. -3 when they do not fit: *len is
   then the length needed (a NULL buf counts as capacity 0). Allocates nothing. */
QuorvelResult quorvel_key_encoder_encode(const QuorvelKeyEncoder *encoder, const QuorvelKeyEvent *event,
                                         uint8_t *buf, size_t capacity, size_t *len);

typedef uint32_t QuorvelMouseAction;
enum { QUORVEL_MOUSE_ACTION_PRESS = 0, QUORVEL_MOUSE_ACTION_RELEASE = 1, QUORVEL_MOUSE_ACTION_MOTION = 2 };

/* 4 to 7 are the wheel's directions, 8 and 9 the side buttons. */
typedef uint32_t QuorvelMouseButton;
enum {
    QUORVEL_MOUSE_BUTTON_UNKNOWN = 0, QUORVEL_MOUSE_BUTTON_LEFT = 1, QUORVEL_MOUSE_BUTTON_RIGHT = 2,
    QUORVEL_MOUSE_BUTTON_MIDDLE = 3, QUORVEL_MOUSE_BUTTON_4 = 4, QUORVEL_MOUSE_BUTTON_5 = 5,
    QUORVEL_MOUSE_BUTTON_6 = 6, QUORVEL_MOUSE_BUTTON_7 = 7, QUORVEL_MOUSE_BUTTON_8 = 8,
    QUORVEL_MOUSE_BUTTON_9 = 9, QUORVEL_MOUSE_BUTTON_10 = 10, QUORVEL_MOUSE_BUTTON_11 = 11,
};

typedef uint32_t QuorvelMouseTracking;
enum {
    QUORVEL_MOUSE_TRACKING_NONE = 0, QUORVEL_MOUSE_TRACKING_X10 = 1, QUORVEL_MOUSE_TRACKING_NORMAL = 2,
    QUORVEL_MOUSE_TRACKING_BUTTON = 3, QUORVEL_MOUSE_TRACKING_ANY = 4,
};

typedef uint32_t QuorvelMouseFormat;
enum {
    QUORVEL_MOUSE_FORMAT_X10 = 0, QUORVEL_MOUSE_FORMAT_UTF8 = 1, QUORVEL_MOUSE_FORMAT_SGR = 2,
    QUORVEL_MOUSE_FORMAT_URXVT = 3, QUORVEL_MOUSE_FORMAT_SGR_PIXELS = 4,
};

/* Pointer position in surface pixels, origin at the top-left corner. */
typedef struct QuorvelMousePosition {
    float x;
    float y;
} QuorvelMousePosition;

/* The surface and its grid in pixels: the grid starts padding_left from the left and
   padding_top from the top. Filled by the host; size 40 or more. */
typedef struct QuorvelMouseEncoderSize {
    uint64_t size;
    uint32_t screen_width;
    uint32_t screen_height;
    uint32_t cell_width;  /* not 0 */
    uint32_t cell_height; /* not 0 */
    uint32_t padding_top;
    uint32_t padding_bottom;
    uint32_t padding_right;
    uint32_t padding_left;
} QuorvelMouseEncoderSize;

/* Options of quorvel_mouse_encoder_setopt; NULL changes nothing. */
typedef enum QuorvelMouseEncoderOption {
    QUORVEL_MOUSE_ENCODER_OPT_TRACKING = 0,           /* int32_t, 0 to 4 */
    QUORVEL_MOUSE_ENCODER_OPT_FORMAT = 1,             /* int32_t, 0 to 4 */
    QUORVEL_MOUSE_ENCODER_OPT_SIZE = 2,               /* QuorvelMouseEncoderSize */
    QUORVEL_MOUSE_ENCODER_OPT_ANY_BUTTON_PRESSED = 3, /* bool */
    QUORVEL_MOUSE_ENCODER_OPT_TRACK_LAST_CELL = 4,    /* bool: motion within the last cell is not reported */
} QuorvelMouseEncoderOption;

typedef struct QuorvelMouseEvent QuorvelMouseEvent;
typedef struct QuorvelMouseEncoder QuorvelMouseEncoder;

QuorvelResult quorvel_mouse_event_new(const QuorvelAllocator *allocator, QuorvelMouseEvent **event);
void quorvel_mouse_event_free(QuorvelMouseEvent *event);
void quorvel_mouse_event_set_action(QuorvelMouseEvent *event, QuorvelMouseAction action);
void quorvel_mouse_event_set_button(QuorvelMouseEvent *event, QuorvelMouseButton button);
/* Motion without a button. */
void quorvel_mouse_event_clear_button(QuorvelMouseEvent *event);
void quorvel_mouse_event_set_mods(QuorvelMouseEvent *event, QuorvelMods mods);
void quorvel_mouse_event_set_position(QuorvelMouseEvent *event, QuorvelMousePosition position);

QuorvelResult quorvel_mouse_encoder_new(const QuorvelAllocator *allocator, QuorvelMouseEncoder **encoder);
void quorvel_mouse_encoder_free(QuorvelMouseEncoder *encoder);
void quorvel_mouse_encoder_setopt(QuorvelMouseEncoder *encoder, uint32_t option, const void *value);
/* Copies the terminal's tracking mode and report format. */
void quorvel_mouse_encoder_setopt_from_terminal(QuorvelMouseEncoder *encoder, QuorvelTerminal *terminal);
/* Writes the report into buf (length 0 when the event is not reported). -2 for a NULL handle;
   -3 when it does not fit, with *len the length needed and the encoder unchanged. */
QuorvelResult quorvel_mouse_encoder_encode(QuorvelMouseEncoder *encoder, const QuorvelMouseEvent *event,
                                           uint8_t *buf, size_t capacity, size_t *len);

#ifdef __cplusplus
}
#endif

#endif
