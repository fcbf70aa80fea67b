/* The terminal engine's exported interface: plain functions on opaque handles.

   Conventions shared by every function below:
   - Handles are made by a `_new` function (allocator or NULL for the process heap) and
     released by the matching `_free`; `_free(NULL)` does nothing.
   - Fallible functions return a QuorvelResult.
   - Records that may grow begin with a uint64_t `size`. Records the engine hands out carry the
     engine's size and are written whole; records the host fills carry the host's size, which
     the engine checks against the fields it needs and never changes.
   - Options and keys are numbers in a table; a number beyond the table is refused with -2 and
     logged as a warning under the object's scope.
   - Everything of one terminal (and of the objects tied to it) is called from one thread at a
     time; callbacks run on that thread, inside the call that caused them.
   Modules append their own sections at the end, before the closing of the extern "C" block. */
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ==== Conventions ============================================================================ */

/* The host's allocator. The engine keeps the pointer, never a copy, so the record and its
   table must outlive every object created with it; the record must be 8-byte aligned.
   `alignment` is log2 of the byte alignment; `return_address` is for diagnostics only. Memory
   is always freed with the length and alignment it was allocated with. */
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
    QUORVEL_OUT_OF_MEMORY = -1, /* an allocation failed; the object is as each call states */
    QUORVEL_INVALID_VALUE = -2, /* a handle, option, key or value was unusable */
    QUORVEL_OUT_OF_SPACE = -3,  /* the caller's buffer is too small; the needed size is written back where stated */
    QUORVEL_NO_VALUE = -4,      /* the asked-for thing does not exist */
    QUORVEL_PASTE_READ_FAILED = -5, /* paste only: the host's read callback failed */
    QUORVEL_PASTE_UNSAFE = -7,      /* paste only: an unsafe paste was refused */
};

/* A byte string; no terminator is needed or added. With `len` 0 the engine never reads
   `ptr`; strings the engine hands out with `len` 0 point at a static empty string. Strings the
   engine hands out stay valid until the next call that may change their storage (any write,
   set, resize or reset of the same terminal); callback arguments only until the callback
   returns. */
typedef struct QuorvelString {
    const uint8_t *ptr;
    size_t len;
} QuorvelString;

/* A colour, three bytes. */
typedef struct QuorvelRGB {
    uint8_t r;
    uint8_t g;
    uint8_t b;
} QuorvelRGB;

/* Engine diagnostics. The sink is process-wide and empty at start: while it is empty nothing
   is formatted. A message is formatted into a 2,048-byte buffer; a longer one arrives in
   several consecutive calls. Scopes name the object that logged ("terminal_c",
   "render_state_c", ...). */
typedef enum QuorvelLogLevel {
    QUORVEL_LOG_ERROR = 0,
    QUORVEL_LOG_WARNING = 1,
    QUORVEL_LOG_INFO = 2,
} QuorvelLogLevel;
typedef void (*QuorvelLogSinkFn)(void *userdata, uint32_t level, QuorvelString scope, QuorvelString text);
/* Installs the sink (NULL removes it). Not synchronised: install it before the engine is used
   from another thread. */
void quorvel_log_set_sink(QuorvelLogSinkFn sink, void *userdata);

/* Releases a block the engine allocated for the host, through the allocator the host passed
   when it obtained it (NULL: the process heap). NULL memory or a length of 0 does nothing. */
void quorvel_free(const QuorvelAllocator *allocator, uint8_t *memory, size_t len);

/* ==== Terminal =============================================================================== */

/* One terminal with the stream that feeds it; the host never looks inside. */
typedef struct QuorvelTerminal QuorvelTerminal;

/* -- Grid references and selections -- */

/* One cell: a page of the screen's page list and a row inside that page. Nothing tracks it:
   after a write, resize, scrollback change, history erase or reset it must not be passed back. */
typedef struct QuorvelGridRef {
    uint64_t size; /* 24 */
    void *node;    /* NULL: names no cell */
    uint16_t x;    /* column */
    uint16_t y;    /* row inside the node's page */
} QuorvelGridRef;

/* Two cells (both included) and a shape. Read by the engine as given: no size is checked. */
typedef struct QuorvelSelection {
    uint64_t size; /* 64 */
    QuorvelGridRef start;
    QuorvelGridRef end;
    bool rectangle; /* a block between the two cells, not the run of text from start to end */
} QuorvelSelection;

typedef enum QuorvelPointSpace {
    QUORVEL_POINT_ACTIVE = 0,   /* from the first row of the active area */
    QUORVEL_POINT_VIEWPORT = 1, /* from the first row shown */
    QUORVEL_POINT_SCREEN = 2,   /* from the first row of the scrollback */
    QUORVEL_POINT_HISTORY = 3,  /* likewise */
} QuorvelPointSpace;

typedef struct QuorvelPoint {
    uint32_t space; /* QuorvelPointSpace; above 3 is outside the contract */
    uint16_t x;
    uint32_t y; /* rows down from the top of the space; only the bottom of the screen bounds it */
} QuorvelPoint;

/* -- Records of options, queries and callbacks -- */

/* A mode: bit 15 set for an ANSI mode, clear for a DEC private mode (32780 is ANSI 12). */
typedef struct QuorvelMode {
    uint16_t mode;
    bool value;
} QuorvelMode;

/* Filled by the host's size callback. */
typedef struct QuorvelSizeReport {
    uint16_t rows;
    uint16_t columns;
    uint32_t cell_width;  /* pixels */
    uint32_t cell_height; /* pixels */
} QuorvelSizeReport;

/* Filled by the host's device-attributes callback. */
typedef struct QuorvelDeviceAttributes {
    uint16_t conformance_level; /* first parameter of DA1 */
    uint16_t features[64];      /* DA1 feature codes */
    uint64_t feature_count;     /* values above 64 count as 64 */
    uint16_t device_type;       /* DA2 */
    uint16_t firmware_version;
    uint16_t rom_cartridge;
    uint32_t unit_id; /* DA3, written as 8 hexadecimal digits */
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

/* OSC 133 marks. kind: 1 a prompt starts (detail: 0 initial, 1 right, 2 continuation,
   3 secondary), 2 input starts, 3 output starts (command_line), 4 the command finished
   (exit code, error). */
typedef struct QuorvelSemanticPrompt {
    uint64_t size; /* 56 */
    uint32_t kind;
    uint32_t detail;
    bool has_exit_code;
    int32_t exit_code;
    QuorvelString command_line;
    QuorvelString error;
} QuorvelSemanticPrompt;

typedef struct QuorvelResizeWindow {
    uint32_t kind;     /* 0: a size in character cells */
    uint32_t reserved; /* puts rows at 8-byte alignment */
    uint16_t rows;     /* 0 where the sequence gave none */
    uint16_t columns;
} QuorvelResizeWindow;

/* OSC 7501 program status. */
typedef struct QuorvelProgramStatus {
    uint64_t size;    /* 88 */
    uint32_t state;   /* 0 idle, 1 working, 2 done, 3 blocked, 4 error, 5 clear */
    uint32_t kind;    /* blocked only: 0 none, 1 permission, 2 question, 3 auth */
    uint8_t progress; /* 0 to 100 for working and blocked when given, else 255 */
    QuorvelString id;
    QuorvelString app;
    QuorvelString title;   /* decoded, at most 192 bytes */
    QuorvelString message; /* decoded, at most 2,048 bytes */
} QuorvelProgramStatus;

/* An APC or OSC string no part of the engine recognised. */
typedef struct QuorvelUnknownSequence {
    uint32_t kind; /* 0 APC, 1 OSC */
    union {
        struct {
            bool truncated; /* the capture stopped at the unknown-sequence byte limit */
            QuorvelString data;
        } apc;
        struct {
            bool invalid; /* a number the engine knows with content that was not valid */
            QuorvelString data;
            uint32_t bel_terminated; /* 1: ended with BEL, 0: with ESC \ */
        } osc;
        uint8_t reserved[128];
    } payload; /* at 8-byte alignment */
} QuorvelUnknownSequence;

typedef struct QuorvelClipboardItem {
    QuorvelString mime_type;
    QuorvelString data;
} QuorvelClipboardItem;

typedef enum QuorvelClipboardLocation {
    QUORVEL_CLIPBOARD_STANDARD = 0,
    QUORVEL_CLIPBOARD_SELECTION = 1,
    QUORVEL_CLIPBOARD_PRIMARY = 2,
} QuorvelClipboardLocation;

typedef struct QuorvelClipboardWriteReply {
    uint64_t size;   /* not checked */
    uint32_t status; /* 0 success, 1 permission denied, 2 not supported, 3 busy, 4 invalid,
                        5 I/O error; any other value counts as 2 */
    bool remember;   /* with success: remember a write grant for the request's password */
} QuorvelClipboardWriteReply;

typedef struct QuorvelClipboardReadReply {
    uint64_t size;   /* not checked */
    uint32_t status; /* 0 data, 1 permission denied, 2 not supported, 3 busy, 4 I/O error;
                        any other value counts as 2 */
    const QuorvelClipboardItem *items; /* status 0: the contents */
    uint64_t item_count;
    const QuorvelString *types; /* status 0: the available types, for list_types */
    uint64_t type_count;
    bool remember; /* remember a read grant for the request's password */
} QuorvelClipboardReadReply;

typedef struct QuorvelClipboardWriteRequest QuorvelClipboardWriteRequest;
typedef struct QuorvelClipboardReadRequest QuorvelClipboardReadRequest;
/* Reply functions: called by the host with the whole request, before its callback returns. */
typedef void (*QuorvelClipboardWriteReplyFn)(const QuorvelClipboardWriteRequest *request,
                                             const QuorvelClipboardWriteReply *reply);
typedef void (*QuorvelClipboardReadReplyFn)(const QuorvelClipboardReadRequest *request,
                                            const QuorvelClipboardReadReply *reply);

struct QuorvelClipboardWriteRequest {
    uint64_t size;     /* 72 */
    uint32_t location; /* QuorvelClipboardLocation */
    const QuorvelClipboardItem *items; /* NULL when item_count is 0 */
    uint64_t item_count;               /* 0 asks to clear the clipboard */
    QuorvelString password;
    bool granted;      /* the password matched a remembered write grant */
    bool has_password; /* the request carried a non-empty password */
    void *reply_context;
    QuorvelClipboardWriteReplyFn reply;
};

struct QuorvelClipboardReadRequest {
    uint64_t size;     /* 80 */
    uint32_t location; /* QuorvelClipboardLocation */
    const QuorvelString *mime_types; /* in request order */
    uint64_t mime_type_count;
    bool list_types; /* the list of available types was asked for */
    QuorvelString password;
    bool granted;
    bool has_password;
    void *reply_context;
    QuorvelClipboardReadReplyFn reply;
};

/* -- Host callbacks: each receives the terminal that called it and the user data (option 0) -- */
typedef void (*QuorvelWritePtyFn)(QuorvelTerminal *terminal, void *userdata, const uint8_t *data, size_t len);
typedef void (*QuorvelBellFn)(QuorvelTerminal *terminal, void *userdata);
typedef QuorvelString (*QuorvelEnquiryFn)(QuorvelTerminal *terminal, void *userdata);
typedef QuorvelString (*QuorvelXtversionFn)(QuorvelTerminal *terminal, void *userdata);
typedef void (*QuorvelTitleChangedFn)(QuorvelTerminal *terminal, void *userdata);
typedef bool (*QuorvelSizeFn)(QuorvelTerminal *terminal, void *userdata, QuorvelSizeReport *out);
typedef bool (*QuorvelColorSchemeFn)(QuorvelTerminal *terminal, void *userdata, uint32_t *out); /* 1 dark, 0 light */
typedef bool (*QuorvelDeviceAttributesFn)(QuorvelTerminal *terminal, void *userdata, QuorvelDeviceAttributes *out);
typedef void (*QuorvelPwdChangedFn)(QuorvelTerminal *terminal, void *userdata);
typedef void (*QuorvelClipboardWriteFn)(QuorvelTerminal *terminal, void *userdata,
                                        const QuorvelClipboardWriteRequest *request);
typedef void (*QuorvelDesktopNotificationFn)(QuorvelTerminal *terminal, void *userdata,
                                             const QuorvelDesktopNotification *notification);
typedef void (*QuorvelProgressReportFn)(QuorvelTerminal *terminal, void *userdata, const QuorvelProgressReport *report);
typedef void (*QuorvelUnknownSequenceFn)(QuorvelTerminal *terminal, void *userdata,
                                         const QuorvelUnknownSequence *sequence);
typedef void (*QuorvelClipboardReadFn)(QuorvelTerminal *terminal, void *userdata,
                                       const QuorvelClipboardReadRequest *request);
typedef void (*QuorvelRenderHoldFn)(QuorvelTerminal *terminal, void *userdata, bool holding);
typedef void (*QuorvelSemanticPromptFn)(QuorvelTerminal *terminal, void *userdata, const QuorvelSemanticPrompt *prompt);
typedef void (*QuorvelResetFn)(QuorvelTerminal *terminal, void *userdata);
typedef void (*QuorvelProgramStatusFn)(QuorvelTerminal *terminal, void *userdata, const QuorvelProgramStatus *status);
typedef void (*QuorvelResizeWindowFn)(QuorvelTerminal *terminal, void *userdata, const QuorvelResizeWindow *request);

/* Options of quorvel_terminal_set. The value points to the option's type; NULL is the
   option's default. Callback options take the function pointer itself as the value. */
typedef enum QuorvelTerminalOption {
    QUORVEL_TERMINAL_OPT_USERDATA = 0,              /* pointer, stored as given */
    QUORVEL_TERMINAL_OPT_WRITE_PTY = 1,             /* QuorvelWritePtyFn */
    QUORVEL_TERMINAL_OPT_BELL = 2,                  /* QuorvelBellFn */
    QUORVEL_TERMINAL_OPT_ENQUIRY = 3,               /* QuorvelEnquiryFn */
    QUORVEL_TERMINAL_OPT_XTVERSION = 4,             /* QuorvelXtversionFn */
    QUORVEL_TERMINAL_OPT_TITLE_CHANGED = 5,         /* QuorvelTitleChangedFn */
    QUORVEL_TERMINAL_OPT_SIZE = 6,                  /* QuorvelSizeFn */
    QUORVEL_TERMINAL_OPT_COLOR_SCHEME = 7,          /* QuorvelColorSchemeFn */
    QUORVEL_TERMINAL_OPT_DEVICE_ATTRIBUTES = 8,     /* QuorvelDeviceAttributesFn */
    QUORVEL_TERMINAL_OPT_TITLE = 9,                 /* QuorvelString; NULL: empty */
    QUORVEL_TERMINAL_OPT_PWD = 10,                  /* QuorvelString; NULL: empty */
    QUORVEL_TERMINAL_OPT_FOREGROUND = 11,           /* QuorvelRGB; NULL: no default */
    QUORVEL_TERMINAL_OPT_BACKGROUND = 12,           /* QuorvelRGB; NULL: no default */
    QUORVEL_TERMINAL_OPT_CURSOR_COLOR = 13,         /* QuorvelRGB; NULL: no default */
    QUORVEL_TERMINAL_OPT_PALETTE = 14,              /* 256 x QuorvelRGB; NULL: the built-in palette */
    QUORVEL_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT = 15, /* uint64_t bytes; NULL or 0: images off */
    QUORVEL_TERMINAL_OPT_KITTY_FILE_MEDIUM = 16,    /* bool; NULL: no change */
    QUORVEL_TERMINAL_OPT_KITTY_TEMP_DIR = 17,       /* QuorvelString, at most 1,024 bytes; NULL: medium off */
    QUORVEL_TERMINAL_OPT_KITTY_SHM_MEDIUM = 18,     /* bool; NULL: no change */
    QUORVEL_TERMINAL_OPT_APC_MAX_BYTES = 19,        /* uint64_t; NULL: built-in limits */
    QUORVEL_TERMINAL_OPT_KITTY_GRAPHICS_MAX_BYTES = 20, /* uint64_t; NULL: built-in limit */
    QUORVEL_TERMINAL_OPT_SELECTION = 21,            /* QuorvelSelection; NULL: clear */
    QUORVEL_TERMINAL_OPT_CURSOR_STYLE = 22,         /* uint32_t 0 bar, 1 block, 2 underline, 3 hollow block; NULL: 1 */
    QUORVEL_TERMINAL_OPT_CURSOR_BLINK = 23,         /* bool; NULL: false */
    QUORVEL_TERMINAL_OPT_GLYPH_PROTOCOL = 24,       /* bool; NULL: no change */
    QUORVEL_TERMINAL_OPT_PWD_CHANGED = 25,          /* QuorvelPwdChangedFn */
    QUORVEL_TERMINAL_OPT_CLIPBOARD_WRITE = 26,      /* QuorvelClipboardWriteFn */
    QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES = 27,     /* uint64_t bytes, primary screen; NULL: unlimited */
    QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT = 28,     /* uint64_t rows, primary screen; NULL: unlimited */
    QUORVEL_TERMINAL_OPT_DESKTOP_NOTIFICATION = 29, /* QuorvelDesktopNotificationFn */
    QUORVEL_TERMINAL_OPT_PROGRESS_REPORT = 30,      /* QuorvelProgressReportFn */
    QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES = 31, /* uint64_t; NULL or 0: tracking off */
    QUORVEL_TERMINAL_OPT_TITLE_REPORT = 32,         /* bool; NULL: false */
    QUORVEL_TERMINAL_OPT_MODE = 33,                 /* QuorvelMode: current value and value after reset */
    QUORVEL_TERMINAL_OPT_MODE_CURRENT = 34,         /* QuorvelMode: current value only, no side effects */
    QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE = 35,     /* QuorvelUnknownSequenceFn */
    QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE_MAX_BYTES = 36, /* uint64_t; NULL or 0: not captured */
    QUORVEL_TERMINAL_OPT_TERM_NAME = 37,            /* QuorvelString, at most 128 bytes; NULL: built-in */
    QUORVEL_TERMINAL_OPT_CLIPBOARD_READ = 38,       /* QuorvelClipboardReadFn */
    QUORVEL_TERMINAL_OPT_KITTY_CLIPBOARD_MAX_BYTES = 39, /* uint64_t; NULL: 64 MiB */
    QUORVEL_TERMINAL_OPT_FLAGS_BIT_12 = 40,         /* bool; NULL: true */
    QUORVEL_TERMINAL_OPT_RENDER_HOLD = 41,          /* QuorvelRenderHoldFn */
    QUORVEL_TERMINAL_OPT_SEMANTIC_PROMPT = 42,      /* QuorvelSemanticPromptFn */
    QUORVEL_TERMINAL_OPT_RESET = 43,                /* QuorvelResetFn */
    QUORVEL_TERMINAL_OPT_CHECKSUM_REPORT = 44,      /* bool; NULL: false */
    QUORVEL_TERMINAL_OPT_KITTY_KEYBOARD_FLAGS = 45, /* uint8_t at most 31; NULL: 0 */
    QUORVEL_TERMINAL_OPT_PROGRAM_STATUS = 46,       /* QuorvelProgramStatusFn */
    QUORVEL_TERMINAL_OPT_RESIZE_WINDOW = 47,        /* QuorvelResizeWindowFn */
} QuorvelTerminalOption;

/* The active screen's scrollbar. */
typedef struct QuorvelScrollbar {
    uint64_t total;  /* rows: scrollback plus active area */
    uint64_t offset; /* rows above the top row of the viewport */
    uint64_t length; /* rows in the viewport */
} QuorvelScrollbar;

typedef struct QuorvelScreenMemory {
    uint64_t pages; /* resident and compressed */
    uint64_t pool_bytes;
    uint64_t page_bytes;
    uint64_t compressed_pages;
    uint64_t compressed_bytes;
    uint64_t image_bytes;
} QuorvelScreenMemory;

/* Filled by the engine into the host's record; `size` (at least 112) is left as given. */
typedef struct QuorvelMemoryUsage {
    uint64_t size;
    bool available; /* always written true */
    QuorvelScreenMemory primary;
    QuorvelScreenMemory alternate; /* all zero when it was never created */
} QuorvelMemoryUsage;

/* A resolved style: the style record of render-state cells and of the cursor's pen. */
typedef struct QuorvelStyleColor {
    uint32_t tag; /* 0 none, 1 palette, 2 RGB */
    union {
        uint8_t palette;
        QuorvelRGB rgb;
        uint64_t reserved;
    } value;
} QuorvelStyleColor;

typedef struct QuorvelStyle {
    uint64_t size; /* 72; the engine writes the whole record */
    QuorvelStyleColor foreground;
    QuorvelStyleColor background;
    QuorvelStyleColor underline_color;
    bool bold;
    bool italic;
    bool faint;
    bool blink;
    bool inverse;
    bool invisible;
    bool strikethrough;
    bool overline;
    uint32_t underline; /* 0 none, 1 single, 2 double, 3 curly, 4 dotted, 5 dashed */
} QuorvelStyle;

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
    QUORVEL_TERMINAL_DATA_SCROLLBAR = 9,           /* QuorvelScrollbar */
    QUORVEL_TERMINAL_DATA_CURSOR_PEN = 10,         /* QuorvelStyle */
    QUORVEL_TERMINAL_DATA_MOUSE_TRACKING = 11,     /* bool */
    QUORVEL_TERMINAL_DATA_TITLE = 12,              /* QuorvelString */
    QUORVEL_TERMINAL_DATA_PWD = 13,                /* QuorvelString */
    QUORVEL_TERMINAL_DATA_TOTAL_ROWS = 14,         /* uint64_t */
    QUORVEL_TERMINAL_DATA_SCROLLBACK_ROWS = 15,    /* uint64_t */
    QUORVEL_TERMINAL_DATA_WIDTH_PX = 16,           /* uint32_t */
    QUORVEL_TERMINAL_DATA_HEIGHT_PX = 17,          /* uint32_t */
    QUORVEL_TERMINAL_DATA_FOREGROUND = 18,         /* QuorvelRGB; -4 when none */
    QUORVEL_TERMINAL_DATA_BACKGROUND = 19,         /* QuorvelRGB; -4 when none */
    QUORVEL_TERMINAL_DATA_CURSOR_COLOR = 20,       /* QuorvelRGB; -4 when none */
    QUORVEL_TERMINAL_DATA_PALETTE = 21,            /* 256 x QuorvelRGB */
    QUORVEL_TERMINAL_DATA_FOREGROUND_DEFAULT = 22, /* QuorvelRGB; -4 when not set */
    QUORVEL_TERMINAL_DATA_BACKGROUND_DEFAULT = 23, /* QuorvelRGB; -4 when not set */
    QUORVEL_TERMINAL_DATA_CURSOR_COLOR_DEFAULT = 24, /* QuorvelRGB; -4 when not set */
    QUORVEL_TERMINAL_DATA_PALETTE_DEFAULT = 25,    /* 256 x QuorvelRGB */
    QUORVEL_TERMINAL_DATA_KITTY_IMAGE_STORAGE_LIMIT = 26, /* uint64_t */
    QUORVEL_TERMINAL_DATA_KITTY_FILE_MEDIUM = 27,  /* bool */
    QUORVEL_TERMINAL_DATA_KITTY_TEMP_DIR = 28,     /* QuorvelString */
    QUORVEL_TERMINAL_DATA_KITTY_SHM_MEDIUM = 29,   /* bool */
    QUORVEL_TERMINAL_DATA_KITTY_IMAGE_STORAGE = 30, /* uint64_t address */
    QUORVEL_TERMINAL_DATA_SELECTION = 31,          /* QuorvelSelection; -4 when none */
    QUORVEL_TERMINAL_DATA_VIEWPORT_AT_BOTTOM = 32, /* bool */
    QUORVEL_TERMINAL_DATA_HANDLER_ERROR = 33,      /* bool */
    QUORVEL_TERMINAL_DATA_SCROLLBACK_BYTES = 34,   /* uint64_t; -4 when unlimited */
    QUORVEL_TERMINAL_DATA_SCROLLBACK_LIMIT = 35,   /* uint64_t; -4 when unlimited */
    QUORVEL_TERMINAL_DATA_CONTINUATION_MAX_BYTES = 36, /* uint64_t; 0 when off */
    QUORVEL_TERMINAL_DATA_MODE = 37,               /* QuorvelMode in and out; -2 for an unknown mode */
    QUORVEL_TERMINAL_DATA_STREAM_IDLE = 38,        /* bool */
    QUORVEL_TERMINAL_DATA_CURSOR_AT_PROMPT = 39,   /* bool */
    QUORVEL_TERMINAL_DATA_KITTY_CLIPBOARD_MAX_BYTES = 40, /* uint64_t */
    QUORVEL_TERMINAL_DATA_MOUSE_SHAPE = 41,        /* uint32_t */
    QUORVEL_TERMINAL_DATA_MEMORY_USAGE = 42,       /* QuorvelMemoryUsage in and out; -2 below 112 bytes */
} QuorvelTerminalData;

/* Where to move the active screen's viewport. */
typedef struct QuorvelScrollViewport {
    uint32_t tag;  /* 0 top, 1 bottom, 2 row delta, 3 absolute row, 4 prompt delta; above 4 is outside the contract */
    int64_t value; /* rows or prompts, negative towards the history; ignored by 0 and 1 */
} QuorvelScrollViewport;

/* A new terminal of cols x rows cells. -2 for a zero size, -1 out of memory; on failure
   *terminal is NULL and nothing stays allocated. */
QuorvelResult quorvel_terminal_new(const QuorvelAllocator *allocator, QuorvelTerminal **terminal, uint16_t cols,
                                   uint16_t rows);
/* Releases the terminal and everything it owns; NULL does nothing. */
void quorvel_terminal_free(QuorvelTerminal *terminal);
/* The child's output. Never fails: an action that cannot be applied sets the handler-error
   flag (key 33) and the bytes after it are still processed. NULL does nothing. */
void quorvel_terminal_vt_write(QuorvelTerminal *terminal, const uint8_t *data, size_t len);
/* -2 for NULL or a zero size (nothing changes), -1 out of memory. */
QuorvelResult quorvel_terminal_resize(QuorvelTerminal *terminal, uint16_t cols, uint16_t rows, uint32_t cell_width_px,
                                      uint32_t cell_height_px);
/* Moves the viewport; NULL does nothing. */
void quorvel_terminal_scroll_viewport(QuorvelTerminal *terminal, QuorvelScrollViewport behavior);
QuorvelResult quorvel_terminal_set(QuorvelTerminal *terminal, uint32_t option, const void *value);
QuorvelResult quorvel_terminal_get(QuorvelTerminal *terminal, uint32_t key, void *out);
/* The cell at a point of the active screen; -2 outside the screen. `out` NULL only checks. */
QuorvelResult quorvel_terminal_grid_ref(QuorvelTerminal *terminal, QuorvelGridRef *out, QuorvelPoint point);

/* ==== Render state =========================================================================== */

/* A snapshot of a terminal's viewport, refreshed incrementally by quorvel_render_state_update,
   and its iterators. Iterators describe the state as of their fill and must be filled again
   after every update. */
typedef struct QuorvelRenderState QuorvelRenderState;
typedef struct QuorvelRowIterator QuorvelRowIterator;
typedef struct QuorvelRowCells QuorvelRowCells;

/* Key 18. The host's size, at least 8; fields are written as long as each fits wholly. */
typedef struct QuorvelRenderCursor {
    uint64_t size;
    bool in_viewport;
    uint16_t viewport_x;  /* written only while in the viewport */
    uint16_t viewport_y;  /* likewise */
    bool wide_tail;       /* likewise: the cursor sits on the second half of a wide character */
    bool visible;         /* DEC mode 25 */
    bool blinking;        /* DEC mode 12 */
    bool flag;
    uint32_t visual_style; /* 0 bar, 1 block, 2 underline, 3 hollow block */
} QuorvelRenderCursor;

/* Key 19. The host's size, at least 8 (792 for everything); as many fields and whole palette
   entries are written as fit. */
typedef struct QuorvelRenderColors {
    uint64_t size;
    QuorvelRGB background;
    QuorvelRGB foreground;
    QuorvelRGB cursor;   /* written only when set */
    bool cursor_set;
    QuorvelRGB palette[256];
} QuorvelRenderColors;

/* Row key 4. The host's size, at least 16. */
typedef struct QuorvelSelectionSpan {
    uint64_t size;
    uint16_t start; /* first selected column */
    uint16_t end;   /* last selected column, included */
} QuorvelSelectionSpan;

/* Row key 5. */
typedef struct QuorvelRawCells {
    const uint64_t *cells;
    uint64_t count;
} QuorvelRawCells;

/* Row key 7. */
typedef struct QuorvelRowSource {
    uint64_t serial; /* of the page holding the row */
    uint64_t row;    /* the row in that page, plus 1 */
} QuorvelRowSource;

/* Cell key 9: the host's buffer; the engine writes `len`. */
typedef struct QuorvelText {
    uint8_t *ptr;
    uint64_t capacity;
    uint64_t len;
} QuorvelText;

/* Render key 20 and 21. */
typedef struct QuorvelMargin {
    uint16_t above;
    uint16_t below;
} QuorvelMargin;

typedef enum QuorvelRenderStateData {
    QUORVEL_RENDER_STATE_DATA_COLS = 1,                /* uint16_t */
    QUORVEL_RENDER_STATE_DATA_ROWS = 2,                /* uint16_t */
    QUORVEL_RENDER_STATE_DATA_DIRTY = 3,               /* uint32_t 0 clean, 1 some rows, 2 everything */
    QUORVEL_RENDER_STATE_DATA_ROW_ITERATOR = 4,        /* out points at the QuorvelRowIterator * to fill */
    QUORVEL_RENDER_STATE_DATA_BACKGROUND = 5,          /* QuorvelRGB */
    QUORVEL_RENDER_STATE_DATA_FOREGROUND = 6,          /* QuorvelRGB */
    QUORVEL_RENDER_STATE_DATA_CURSOR_COLOR = 7,        /* QuorvelRGB; -2 when none */
    QUORVEL_RENDER_STATE_DATA_CURSOR_COLOR_SET = 8,    /* bool */
    QUORVEL_RENDER_STATE_DATA_PALETTE = 9,             /* 256 x QuorvelRGB */
    QUORVEL_RENDER_STATE_DATA_CURSOR_VISUAL_STYLE = 10, /* uint32_t */
    QUORVEL_RENDER_STATE_DATA_CURSOR_VISIBLE = 11,     /* bool */
    QUORVEL_RENDER_STATE_DATA_CURSOR_BLINKING = 12,    /* bool */
    QUORVEL_RENDER_STATE_DATA_CURSOR_FLAG = 13,        /* bool */
    QUORVEL_RENDER_STATE_DATA_CURSOR_IN_VIEWPORT = 14, /* bool */
    QUORVEL_RENDER_STATE_DATA_CURSOR_VIEWPORT_X = 15,  /* uint16_t; -2 when not in the viewport */
    QUORVEL_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y = 16,  /* uint16_t; -2 when not in the viewport */
    QUORVEL_RENDER_STATE_DATA_CURSOR_WIDE_TAIL = 17,   /* bool; -2 when not in the viewport */
    QUORVEL_RENDER_STATE_DATA_CURSOR = 18,             /* QuorvelRenderCursor */
    QUORVEL_RENDER_STATE_DATA_COLORS = 19,             /* QuorvelRenderColors */
    QUORVEL_RENDER_STATE_DATA_MARGIN = 20,             /* QuorvelMargin: extra rows included */
    QUORVEL_RENDER_STATE_DATA_MARGIN_REQUEST = 21,     /* QuorvelMargin: extra rows requested */
    QUORVEL_RENDER_STATE_DATA_KITTY_PLACEMENTS = 22,   /* out points at the QuorvelKittyPlacements * to fill */
    QUORVEL_RENDER_STATE_DATA_KITTY_GENERATION = 23,   /* uint64_t: changes whenever the placements change */
} QuorvelRenderStateData;

/* One kitty image placement of a frame, 80 bytes. kind 2: placed at a cell, 1: relative to
 * another placement. x and y are the viewport cell of its top-left (negative above or left of
 * the viewport); the source rectangle is in image pixels, the size and offsets in screen pixels. */
typedef struct QuorvelKittyImagePlacement {
    uint64_t image_generation;
    uint32_t kind;
    uint32_t placement_id;
    uint32_t image_id;
    uint32_t layer; /* 0 below z -1073741824, 1 below 0, 2 otherwise */
    int32_t z;
    int32_t x;
    int32_t y;
    uint32_t columns;
    uint32_t rows;
    uint32_t x_offset;
    uint32_t y_offset;
    uint32_t width;
    uint32_t height;
    uint32_t source_x;
    uint32_t source_y;
    uint32_t source_width;
    uint32_t source_height;
    uint32_t reserved;
} QuorvelKittyImagePlacement;

/* Views of the frame's image placements, valid until the next update of the render state. */
typedef struct QuorvelKittyPlacements {
    const void *rows;  /* the built rows, which hold the placeholder runs */
    size_t row_count;
    int32_t first_y;   /* viewport row of the first built row */
    const QuorvelKittyImagePlacement *placements;
    size_t placement_count;
    size_t position;   /* a walk position, 0 after the fill */
} QuorvelKittyPlacements;

typedef enum QuorvelRowData {
    QUORVEL_ROW_DATA_DIRTY = 1,     /* bool */
    QUORVEL_ROW_DATA_RAW = 2,       /* uint64_t: the packed row word */
    QUORVEL_ROW_DATA_CELLS = 3,     /* out points at the QuorvelRowCells * to fill */
    QUORVEL_ROW_DATA_SELECTION = 4, /* QuorvelSelectionSpan; -4 when none */
    QUORVEL_ROW_DATA_RAW_CELLS = 5, /* QuorvelRawCells */
    QUORVEL_ROW_DATA_Y = 6,         /* int32_t viewport row */
    QUORVEL_ROW_DATA_SOURCE = 7,    /* QuorvelRowSource */
} QuorvelRowData;

typedef enum QuorvelRowCellsData {
    QUORVEL_ROW_CELLS_DATA_RAW = 1,          /* uint64_t: the packed cell word */
    QUORVEL_ROW_CELLS_DATA_STYLE = 2,        /* QuorvelStyle */
    QUORVEL_ROW_CELLS_DATA_GRAPHEME_LEN = 3, /* uint32_t codepoints */
    QUORVEL_ROW_CELLS_DATA_GRAPHEMES = 4,    /* uint32_t[grapheme_len] */
    QUORVEL_ROW_CELLS_DATA_BACKGROUND = 5,   /* QuorvelRGB; -2 when none */
    QUORVEL_ROW_CELLS_DATA_FOREGROUND = 6,   /* QuorvelRGB; -2 when none */
    QUORVEL_ROW_CELLS_DATA_SELECTED = 7,     /* bool */
    QUORVEL_ROW_CELLS_DATA_HAS_STYLE = 8,    /* bool */
    QUORVEL_ROW_CELLS_DATA_TEXT = 9,         /* QuorvelText; -3 with the needed length */
} QuorvelRowCellsData;

/* Decoding a packed cell word (quorvel_cell_get). */
typedef enum QuorvelCellData {
    QUORVEL_CELL_DATA_CODEPOINT = 1,        /* uint32_t */
    QUORVEL_CELL_DATA_CONTENT_TAG = 2,      /* uint32_t 0 codepoint, 1 grapheme, 2 bg palette, 3 bg RGB */
    QUORVEL_CELL_DATA_WIDE = 3,             /* uint32_t 0 narrow, 1 wide, 2 spacer tail, 3 spacer head */
    QUORVEL_CELL_DATA_HAS_TEXT = 4,         /* bool */
    QUORVEL_CELL_DATA_HAS_STYLE = 5,        /* bool */
    QUORVEL_CELL_DATA_STYLE_ID = 6,         /* uint16_t */
    QUORVEL_CELL_DATA_HAS_HYPERLINK = 7,    /* bool */
    QUORVEL_CELL_DATA_PROTECTED = 8,        /* bool */
    QUORVEL_CELL_DATA_SEMANTIC_CONTENT = 9, /* uint32_t 0 output, 1 input, 2 prompt */
    QUORVEL_CELL_DATA_BG_PALETTE = 10,      /* uint8_t */
    QUORVEL_CELL_DATA_BG_RGB = 11,          /* QuorvelRGB */
} QuorvelCellData;

QuorvelResult quorvel_render_state_new(const QuorvelAllocator *allocator, QuorvelRenderState **state);
void quorvel_render_state_free(QuorvelRenderState *state);
/* -2 for NULL, -1 out of memory (the next update then rebuilds what was due). */
QuorvelResult quorvel_render_state_update(QuorvelRenderState *state, QuorvelTerminal *terminal);
QuorvelResult quorvel_render_state_clean(QuorvelRenderState *state);
QuorvelResult quorvel_render_state_get(QuorvelRenderState *state, uint32_t key, void *out);

QuorvelResult quorvel_render_state_row_iterator_new(const QuorvelAllocator *allocator, QuorvelRowIterator **iterator);
void quorvel_render_state_row_iterator_free(QuorvelRowIterator *iterator);
bool quorvel_render_state_row_iterator_next(QuorvelRowIterator *iterator);
QuorvelResult quorvel_render_state_row_get(QuorvelRowIterator *iterator, uint32_t key, void *out);

QuorvelResult quorvel_render_state_row_cells_new(const QuorvelAllocator *allocator, QuorvelRowCells **cells);
void quorvel_render_state_row_cells_free(QuorvelRowCells *cells);
bool quorvel_render_state_row_cells_next(QuorvelRowCells *cells);
QuorvelResult quorvel_render_state_row_cells_get(QuorvelRowCells *cells, uint32_t key, void *out);

QuorvelResult quorvel_cell_get(uint64_t cell, uint32_t key, void *out);

/* ==== Record layout ========================================================================== */

/* Hosts in other languages lay these records out by hand, so their sizes and offsets are part
   of the interface: a change here breaks every host built against the old layout. */
#ifdef __cplusplus
#define QUORVEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QUORVEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
QUORVEL_STATIC_ASSERT(sizeof(QuorvelAllocator) == 16, "allocator record");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelString) == 16, "string");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelRGB) == 3, "colour");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelGridRef) == 24 && offsetof(QuorvelGridRef, x) == 16, "grid reference");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelSelection) == 64 && offsetof(QuorvelSelection, rectangle) == 56, "selection");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelPoint) == 12 && offsetof(QuorvelPoint, y) == 8, "point");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelMode) == 4, "mode");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelSizeReport) == 12, "size report");
QUORVEL_STATIC_ASSERT(offsetof(QuorvelDeviceAttributes, feature_count) == 136 && sizeof(QuorvelDeviceAttributes) == 160,
                      "device attributes");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelDesktopNotification) == 40, "desktop notification");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelProgressReport) == 16, "progress report");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelSemanticPrompt) == 56 && offsetof(QuorvelSemanticPrompt, exit_code) == 20,
                      "semantic prompt");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelResizeWindow) == 12 && offsetof(QuorvelResizeWindow, rows) == 8, "resize window");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelProgramStatus) == 88 && offsetof(QuorvelProgramStatus, id) == 24, "program status");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelUnknownSequence) == 136 && offsetof(QuorvelUnknownSequence, payload) == 8,
                      "unknown sequence");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelClipboardItem) == 32, "clipboard item");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelClipboardWriteRequest) == 72 && offsetof(QuorvelClipboardWriteRequest, granted) == 48,
                      "clipboard write request");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelClipboardReadRequest) == 80 && offsetof(QuorvelClipboardReadRequest, granted) == 56,
                      "clipboard read request");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelClipboardWriteReply) == 16, "clipboard write reply");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelClipboardReadReply) == 56 && offsetof(QuorvelClipboardReadReply, remember) == 48,
                      "clipboard read reply");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelScrollbar) == 24, "scrollbar");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelScreenMemory) == 48, "screen memory");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelMemoryUsage) == 112 && offsetof(QuorvelMemoryUsage, primary) == 16, "memory usage");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelStyleColor) == 16, "style colour");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelStyle) == 72 && offsetof(QuorvelStyle, bold) == 56 &&
                          offsetof(QuorvelStyle, underline) == 64,
                      "style");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelScrollViewport) == 16, "scroll request");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelRenderCursor) == 24 && offsetof(QuorvelRenderCursor, viewport_x) == 10 &&
                          offsetof(QuorvelRenderCursor, wide_tail) == 14 &&
                          offsetof(QuorvelRenderCursor, visual_style) == 20,
                      "render cursor");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelRenderColors) == 792 && offsetof(QuorvelRenderColors, cursor_set) == 17 &&
                          offsetof(QuorvelRenderColors, palette) == 18,
                      "render colours");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelSelectionSpan) == 16 && offsetof(QuorvelSelectionSpan, end) == 10, "selection span");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelText) == 24, "text");

/* ==== Sections of further modules follow ===================================================== */

/* ==== Key and mouse encoding ================================================================= */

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

QUORVEL_STATIC_ASSERT(sizeof(QuorvelMouseEncoderSize) == 40 && offsetof(QuorvelMouseEncoderSize, padding_left) == 36,
                      "mouse encoder size");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelMousePosition) == 8, "mouse position");

/* ==== Search ================================================================================ */

/* An incremental search through one terminal's screens, bound to it at creation. Freeing the
   terminal first leaves the search valid but inert: its calls that need the terminal return -2.
   The host calls feed, then tick while the state is 0 (at most a few ticks per step), reads
   the counts, and moves the selection once the state is 2. */
typedef struct QuorvelSearch QuorvelSearch;

typedef enum QuorvelSearchState {
    QUORVEL_SEARCH_SEARCHING = 0, /* text is waiting to be searched: tick again */
    QUORVEL_SEARCH_NEED_FEED = 1, /* more history must be fed (or no screen is searched yet) */
    QUORVEL_SEARCH_DONE = 2,      /* every screen searched completely, or no needle */
} QuorvelSearchState;

/* Options of quorvel_search_set. */
typedef enum QuorvelSearchOption {
    QUORVEL_SEARCH_OPT_NEEDLE = 0,          /* QuorvelString; NULL or empty clears the needle */
    QUORVEL_SEARCH_OPT_SELECT_NEXT = 1,     /* value NULL: the next (older) match */
    QUORVEL_SEARCH_OPT_SELECT_PREVIOUS = 2, /* value NULL: the previous (newer) match */
    QUORVEL_SEARCH_OPT_KEEP_VIEWPORT = 3,   /* uint32_t 0 or 1; NULL: 0 */
} QuorvelSearchOption;

/* The host's buffer for a list of matches; the engine writes `count`. */
typedef struct QuorvelSearchMatches {
    QuorvelSelection *items;
    size_t capacity;
    size_t count;
} QuorvelSearchMatches;

/* Keys of quorvel_search_get; `out` points to storage of the key's type. */
typedef enum QuorvelSearchData {
    QUORVEL_SEARCH_DATA_STATE = 0,            /* uint32_t QuorvelSearchState */
    QUORVEL_SEARCH_DATA_NEEDLE = 1,           /* QuorvelString; -4 without a needle */
    QUORVEL_SEARCH_DATA_TOTAL = 2,            /* uint64_t matches on the active screen */
    QUORVEL_SEARCH_DATA_SELECTED_INDEX = 3,   /* uint64_t; -4 without a selection */
    QUORVEL_SEARCH_DATA_SELECTED = 4,         /* QuorvelSelection; -4 without a selected match */
    QUORVEL_SEARCH_DATA_MATCHES = 5,          /* QuorvelSearchMatches, newest first */
    QUORVEL_SEARCH_DATA_VIEWPORT_MATCHES = 6, /* QuorvelSearchMatches, top of the screen first */
    QUORVEL_SEARCH_DATA_KEEP_VIEWPORT = 7,    /* uint32_t 0 or 1 */
} QuorvelSearchData;

/* -2 for a NULL out or terminal, -1 out of memory; *search is NULL on failure. */
QuorvelResult quorvel_search_new(const QuorvelAllocator *allocator, QuorvelSearch **search, QuorvelTerminal *terminal);
void quorvel_search_free(QuorvelSearch *search);
/* Catches up with the terminal and gives the history searches more pages. */
QuorvelResult quorvel_search_feed(QuorvelSearch *search);
/* Searches what feed provided; writes the state when `state` is not NULL. */
QuorvelResult quorvel_search_tick(QuorvelSearch *search, uint32_t *state);
QuorvelResult quorvel_search_set(QuorvelSearch *search, uint32_t option, const void *value);
QuorvelResult quorvel_search_get(QuorvelSearch *search, uint32_t key, void *out);

QUORVEL_STATIC_ASSERT(sizeof(QuorvelSearchMatches) == 24 && offsetof(QuorvelSearchMatches, count) == 16,
                      "search match list");

/* ==== Paste ================================================================================== */

/* Called by the host, from inside its read callback, with consecutive pieces of the data;
   false when the engine could not keep a piece (the paste then fails with -1). */
typedef bool (*QuorvelPasteSinkFn)(void *sink_context, const uint8_t *data, size_t len);
/* Produces the data of one MIME type through the sink; true when everything was delivered,
   false when the clipboard could not be read. */
typedef bool (*QuorvelPasteReadFn)(void *context, const uint8_t *mime, size_t mime_len, QuorvelPasteSinkFn sink,
                                   void *sink_context);

/* Filled by the host; size 56 or more. */
typedef struct QuorvelPasteRequest {
    uint64_t size;
    uint32_t clipboard;      /* 0 the clipboard, otherwise the primary selection */
    uint32_t clipboard_kind; /* 0: `clipboard` says where the data is; 1: it comes from no clipboard */
    const QuorvelString *mime_types; /* what the host can supply, best first; NULL: none */
    size_t mime_count;
    QuorvelPasteReadFn read; /* required when mime_count is not 0 */
    void *read_context;
    bool allow_unsafe; /* let through text that could run commands or end the paste brackets */
} QuorvelPasteRequest;

/* Sends the clipboard to the program: as text (control bytes neutralised, bracketed when DEC
   2004 is on), or, once the program turned on DEC 5522 and a clipboard-read callback is
   installed, by announcing the types with a one-time password through the clipboard
   protocol. Everything goes out through the write_pty callback before the call returns.
   0 (*sent tells whether anything was sent), -1 out of memory, -2 a refused request,
   -5 the read callback failed, -7 unsafe text refused. */
QuorvelResult quorvel_terminal_paste(QuorvelTerminal *terminal, const QuorvelPasteRequest *request, bool *sent);

QUORVEL_STATIC_ASSERT(sizeof(QuorvelPasteRequest) == 56 && offsetof(QuorvelPasteRequest, allow_unsafe) == 48,
                      "paste request");

/* ==== Formatting ============================================================================ */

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

QUORVEL_STATIC_ASSERT(sizeof(QuorvelFormatOptions) == 24 && offsetof(QuorvelFormatOptions, trim) == 13 &&
                          offsetof(QuorvelFormatOptions, selection) == 16,
                      "format options");

/* ==== Selection gesture ====================================================================== */

/* Pointer presses and drags to selections: clicks close in time and place count up (cell,
   word, line by default), a drag extends from the first press, a drag held at the top or
   bottom edge asks for autoscroll ticks. The engine never sets the terminal's selection: the
   host sets what a call returns (terminal option 21). */
typedef struct QuorvelSelectionGesture QuorvelSelectionGesture;
/* One pointer event, made for one action; options set what that action reads. */
typedef struct QuorvelSelectionGestureEvent QuorvelSelectionGestureEvent;

typedef enum QuorvelSelectionGestureAction {
    QUORVEL_SELECTION_GESTURE_PRESS = 0,
    QUORVEL_SELECTION_GESTURE_RELEASE = 1,
    QUORVEL_SELECTION_GESTURE_DRAG = 2,
    QUORVEL_SELECTION_GESTURE_AUTOSCROLL = 3,  /* one row per tick while a drag asked for it */
    QUORVEL_SELECTION_GESTURE_SELECT_WORD = 4, /* the word at the series' first press; ends the series */
} QuorvelSelectionGestureAction;

typedef enum QuorvelSelectionMode {
    QUORVEL_SELECTION_MODE_CELL = 0,
    QUORVEL_SELECTION_MODE_WORD = 1,
    QUORVEL_SELECTION_MODE_LINE = 2,
    QUORVEL_SELECTION_MODE_OUTPUT = 3, /* the command output between prompts */
} QuorvelSelectionMode;

/* Surface pixels. */
typedef struct QuorvelSurfacePoint {
    double x;
    double y;
} QuorvelSurfacePoint;

typedef struct QuorvelWordBoundaries {
    const uint32_t *codepoints; /* NULL only with count 0 */
    size_t count;               /* 0: no boundaries at all */
} QuorvelWordBoundaries;

/* The modes of one, two and three clicks. */
typedef struct QuorvelClickModes {
    uint32_t modes[3];
} QuorvelClickModes;

/* The grid on the surface: columns, cell width, height must not be 0. */
typedef struct QuorvelDragBounds {
    uint32_t columns;
    uint32_t cell_width; /* pixels */
    uint32_t x_offset;   /* pixels from the surface's left edge to the grid */
    uint32_t height;     /* the surface's height in pixels */
} QuorvelDragBounds;

typedef struct QuorvelViewportCell {
    uint16_t column;
    uint16_t reserved;
    uint32_t row; /* from the top of the viewport */
} QuorvelViewportCell;

/* Options of quorvel_selection_gesture_event_set; each is refused (-2) by the actions that do
   not read it. NULL sets the default. */
typedef enum QuorvelSelectionGestureEventOption {
    QUORVEL_SELECTION_GESTURE_OPT_POSITION = 0,        /* QuorvelGridRef: press, release, drag */
    QUORVEL_SELECTION_GESTURE_OPT_POINT = 1,           /* QuorvelSurfacePoint: press, drag, autoscroll */
    QUORVEL_SELECTION_GESTURE_OPT_CELL_WIDTH = 2,      /* double: press; how far a repeated click may be */
    QUORVEL_SELECTION_GESTURE_OPT_TIME = 3,            /* uint64_t: press; NULL: no time */
    QUORVEL_SELECTION_GESTURE_OPT_REPEAT_INTERVAL = 4, /* uint64_t, the time's unit: press */
    QUORVEL_SELECTION_GESTURE_OPT_WORD_BOUNDARIES = 5, /* QuorvelWordBoundaries, copied: all but release */
    QUORVEL_SELECTION_GESTURE_OPT_CLICK_MODES = 6,     /* QuorvelClickModes: press */
    QUORVEL_SELECTION_GESTURE_OPT_RECTANGLE = 7,       /* bool: drag, autoscroll */
    QUORVEL_SELECTION_GESTURE_OPT_DRAG_BOUNDS = 8,     /* QuorvelDragBounds: drag, autoscroll */
    QUORVEL_SELECTION_GESTURE_OPT_VIEWPORT_CELL = 9,   /* QuorvelViewportCell: autoscroll */
} QuorvelSelectionGestureEventOption;

/* -2 for a NULL out, -1 out of memory. */
QuorvelResult quorvel_selection_gesture_new(const QuorvelAllocator *allocator, QuorvelSelectionGesture **gesture);
/* Forgets the first press; its cell is let go in the terminal's page list when the terminal is
   given. */
void quorvel_selection_gesture_free(QuorvelSelectionGesture *gesture, QuorvelTerminal *terminal);
/* Ends the click series. Does nothing unless both are given. */
void quorvel_selection_gesture_reset(QuorvelSelectionGesture *gesture, QuorvelTerminal *terminal);

/* -2 for a NULL out or an action outside 0 to 4. */
QuorvelResult quorvel_selection_gesture_event_new(const QuorvelAllocator *allocator, QuorvelSelectionGestureEvent **event,
                                                  int32_t action);
void quorvel_selection_gesture_event_free(QuorvelSelectionGestureEvent *event);
QuorvelResult quorvel_selection_gesture_event_set(QuorvelSelectionGestureEvent *event, uint32_t option, const void *value);

/* 0 with the selection to show written to `out` (when given), -4 for no selection, -2 for a
   NULL handle or a missing option (press and release want the position, a drag the position
   and drag bounds, an autoscroll tick the viewport cell and drag bounds), -1 out of memory. */
QuorvelResult quorvel_selection_gesture_event(QuorvelSelectionGesture *gesture, QuorvelTerminal *terminal,
                                              const QuorvelSelectionGestureEvent *event, QuorvelSelection *out);
/* From the first to the last non-blank cell of the active screen, history included; -4 when
   it holds no text. Changes nothing. */
QuorvelResult quorvel_terminal_select_all(QuorvelTerminal *terminal, QuorvelSelection *out);

QUORVEL_STATIC_ASSERT(sizeof(QuorvelSurfacePoint) == 16, "surface point");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelWordBoundaries) == 16, "word boundaries");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelClickModes) == 12, "click modes");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelDragBounds) == 16, "drag bounds");
QUORVEL_STATIC_ASSERT(sizeof(QuorvelViewportCell) == 8 && offsetof(QuorvelViewportCell, row) == 4, "viewport cell");

#ifdef __cplusplus
}
#endif

#endif
