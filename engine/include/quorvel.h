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

/* ---- Grid references and selections -------------------------------------------------------- */

/* One cell: the page that holds it and its column and row inside that page. A plain position,
   valid until the next call that may move rows (a write, resize, scrollback change or reset). */
typedef struct QuorvelGridRef {
    uint64_t size; /* 24 */
    void *node;    /* the page; NULL in a record that names no cell */
    uint16_t x;
    uint16_t y;    /* row inside the page, not inside the screen */
} QuorvelGridRef;

/* Two cells, both included, and the shape between them. */
typedef struct QuorvelSelection {
    uint64_t size; /* 64 */
    QuorvelGridRef start;
    QuorvelGridRef end;
    bool rectangle; /* a block of the same columns on every row, not running text */
} QuorvelSelection;

/* ---- Formatting ---------------------------------------------------------------------------- */

typedef enum QuorvelFormat {
    QUORVEL_FORMAT_PLAIN = 0,
    QUORVEL_FORMAT_VT = 1,   /* text with the control sequences of its styles and links */
    QUORVEL_FORMAT_HTML = 2,
} QuorvelFormat;

/* Filled by the host; `size` at least 24. */
typedef struct QuorvelFormatOptions {
    uint64_t size;
    uint32_t format;  /* QuorvelFormat */
    bool unwrap;      /* join soft-wrapped rows */
    bool trim;        /* plain: drop spaces at line ends; vt: no trailing line ends */
    const QuorvelSelection *selection; /* NULL: the active screen's current selection */
} QuorvelFormatOptions;

/* The selection's text, in a block from `allocator` (NULL: the process heap) that the host
   releases with quorvel_free and the same allocator. *out and *out_len are NULL and 0 unless
   the result is 0, and for an empty text. -2 for a NULL terminal, out or out_len, a size below
   24, a format above 2, or a selection whose start or end names no page; -4 when no selection
   is given and the active screen has none; -1 out of memory. */
QuorvelResult quorvel_terminal_selection_format_alloc(QuorvelTerminal *terminal, const QuorvelAllocator *allocator,
                                                      uint8_t **out, uint64_t *out_len, QuorvelFormatOptions options);

#ifdef __cplusplus
}
#endif

#endif
