// quorvel_terminal_get: the host reads a terminal's state and settings without rendering.

#include <cstring>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/c/style_record.h"
#include "terminal/c/terminal.h"

namespace term = quorvel::terminal;
using quorvel::page_list::PageList;
using quorvel::screen::Screen;
using quorvel::screen::ScreenSet;

namespace quorvel::c::terminal {

namespace {

// Answers a host's questions about a live terminal, one numbered key per call, writing each answer
// through an untyped pointer. The exported function at the end rejects bad keys and null pointers,
// then a single switch picks the value and stores it with small lambdas that fix its type and
// width. Most screen values come from the active screen, while the scrollback limits come from the
// primary one. Some keys are two-way: the host fills part of its record first and the switch reads
// that before it writes.
constexpr std::uint32_t key_count = 43;

QuorvelRGB rgbRecord(color::RGB c) { return {c.r, c.g, c.b}; }

// Returns the total rows, the first visible row counted from the top, and the visible row count.
// With a byte limit of zero the total is just the visible rows, so the bar has nowhere to scroll.
QuorvelScrollbar scrollbarOf(const term::Terminal &t, Screen &s) {
    PageList &list = s.page_list;
    if (list.limits.max_bytes == 0) return {t.rows, 0, t.rows};
    QuorvelScrollbar bar{list.total_rows, 0, t.rows};
    switch (list.viewport) {
    case PageList::Viewport::active: bar.offset = list.total_rows - list.rows; break;
    case PageList::Viewport::top: bar.offset = 0; break;
    case PageList::Viewport::pin:
        // The pinned offset is computed once and kept in the page list, so whatever moves the pin
        // or changes the rows must clear it, or the stale value is returned here.
        if (!list.viewport_pin_row_offset) {
            // Counted from the bottom: the viewport sits near the active area far more often.
            const PageList::Pin &pin = *list.viewport_pin;
            std::uint64_t from_pin_page = 0;
            // The loop has no end test but the pin's own node, so the pin must point into this
            // list.
            for (const PageList::Node *n = list.last;; n = n->prev) {
                from_pin_page += n->page().size.rows;
                if (n == pin.node) break;
            }
            // Rows before the pin's page, plus the pin's row in it. With pages of 40, 40 and 20
            // rows and a pin on row 5 of the second, from_pin_page is 60 and the offset is 100 -
            // (60 - 5) = 45.
            list.viewport_pin_row_offset = list.total_rows - (from_pin_page - pin.y);
        }
        bar.offset = *list.viewport_pin_row_offset;
        break;
    }
    return bar;
}

QuorvelScreenMemory screenMemoryOf(const Screen *s) {
    // A null screen yields a zeroed record, which lets the caller pass on the lookup of a screen
    // that does not exist.
    if (!s) return {};
    const screen::MemoryUsage u = s->memoryUsage();
    return {u.page_count, u.allocated_bytes, u.page_bytes, u.compressed_page_count, u.compressed_bytes, u.image_bytes};
}

// False on the alternate screen whatever its cells say. On the primary, a prompt mark on the
// cursor's row is enough; otherwise the cursor's current content kind decides, and anything but
// output counts.
bool cursorAtPrompt(const term::Terminal &t) {
    if (t.screens.active_key != ScreenSet::Key::primary) return false;
    const Screen &s = t.screen();
    if (s.cursor.row->semanticPrompt() != page::SemanticPrompt::none) return true;
    return s.cursor.semantic_content != page::SemanticContent::output;
}

bool mouseTracking(const modes::ModeState &m) {
    using M = modes::Mode;
    return m.get(M::x10_mouse_reporting) || m.get(M::mouse_press_release_reporting) ||
           m.get(M::mouse_drag_reporting) || m.get(M::mouse_motion_reporting);
}

template <typename T>
T &outAs(void *out) {
    // Only alignment can be checked here. The host must supply a buffer at least as large as the
    // type that belongs to the key.
    QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(out) % alignof(T) == 0);
    return *static_cast<T *>(out);
}

QuorvelResult get(QuorvelTerminal &handle, std::uint32_t key, void *out) {
    term::Terminal &t = *handle.terminal;
    Screen &s = t.screen();
    const PageList &primary = t.screens.get(ScreenSet::Key::primary)->page_list;
    using Limits = PageList::Limits;
    // The argument's type decides how many bytes are written to the host, which is why the cases
    // below spell it out. Braces also make the compiler refuse a narrowing conversion if an engine
    // field grows wider.
    const auto put = [&]<typename T>(T v) {
        outAs<T>(out) = v;
        return QUORVEL_SUCCESS;
    };
    // An unset color returns QUORVEL_NO_VALUE and leaves the host's buffer untouched.
    const auto putColor = [&](std::optional<color::RGB> c) {
        if (!c) return QUORVEL_NO_VALUE;
        return put(rgbRecord(*c));
    };
    // Writes p.size() entries in a row, so out must be an array of that length, not a single
    // record.
    const auto putPalette = [&](const color::Palette &p) {
        auto *entries = static_cast<QuorvelRGB *>(out);
        for (std::size_t i = 0; i < p.size(); ++i) entries[i] = rgbRecord(p[i]);
        return QUORVEL_SUCCESS;
    };

    switch (static_cast<QuorvelTerminalData>(key)) {
    case QUORVEL_TERMINAL_DATA_COLS: return put(std::uint16_t{t.cols});
    case QUORVEL_TERMINAL_DATA_ROWS: return put(std::uint16_t{t.rows});
    case QUORVEL_TERMINAL_DATA_CURSOR_X: return put(std::uint16_t{s.cursor.x});
    case QUORVEL_TERMINAL_DATA_CURSOR_Y: return put(std::uint16_t{s.cursor.y});
    case QUORVEL_TERMINAL_DATA_CURSOR_PENDING_WRAP: return put(bool{s.cursor.pending_wrap});
    case QUORVEL_TERMINAL_DATA_ACTIVE_SCREEN: return put(static_cast<std::uint32_t>(t.screens.active_key));
    case QUORVEL_TERMINAL_DATA_CURSOR_VISIBLE: return put(t.modes.get(modes::Mode::text_cursor_enable));
    case QUORVEL_TERMINAL_DATA_KITTY_KEYBOARD_FLAGS: return put(std::uint8_t{s.kitty_keyboard.current()});
    case QUORVEL_TERMINAL_DATA_SCROLLBAR: return put(scrollbarOf(t, s));
    case QUORVEL_TERMINAL_DATA_CURSOR_PEN: return put(styleRecordOf(s.cursor.style));
    case QUORVEL_TERMINAL_DATA_MOUSE_TRACKING: return put(mouseTracking(t.modes));
    case QUORVEL_TERMINAL_DATA_TITLE: return put(hostString(t.title.view()));
    case QUORVEL_TERMINAL_DATA_PWD: return put(hostString(t.pwd.view()));
    case QUORVEL_TERMINAL_DATA_TOTAL_ROWS: return put(std::uint64_t{s.page_list.total_rows});
    // Rows above the active area of the current screen: 1000 in total with 24 active gives 976.
    case QUORVEL_TERMINAL_DATA_SCROLLBACK_ROWS: return put(std::uint64_t{s.page_list.total_rows} - s.page_list.rows);
    case QUORVEL_TERMINAL_DATA_WIDTH_PX: return put(std::uint32_t{t.width_px});
    case QUORVEL_TERMINAL_DATA_HEIGHT_PX: return put(std::uint32_t{t.height_px});
    case QUORVEL_TERMINAL_DATA_FOREGROUND: return putColor(t.colors.foreground.get());
    case QUORVEL_TERMINAL_DATA_BACKGROUND: return putColor(t.colors.background.get());
    case QUORVEL_TERMINAL_DATA_CURSOR_COLOR: return putColor(t.colors.cursor.get());
    case QUORVEL_TERMINAL_DATA_PALETTE: return putPalette(t.colors.palette.current());
    case QUORVEL_TERMINAL_DATA_FOREGROUND_DEFAULT: return putColor(t.colors.foreground.default_);
    case QUORVEL_TERMINAL_DATA_BACKGROUND_DEFAULT: return putColor(t.colors.background.default_);
    case QUORVEL_TERMINAL_DATA_CURSOR_COLOR_DEFAULT: return putColor(t.colors.cursor.default_);
    case QUORVEL_TERMINAL_DATA_PALETTE_DEFAULT: return putPalette(t.colors.palette.defaultPalette());
    case QUORVEL_TERMINAL_DATA_KITTY_IMAGE_STORAGE_LIMIT: return put(std::uint64_t{s.images.total_limit});
    case QUORVEL_TERMINAL_DATA_KITTY_FILE_MEDIUM: return put(s.images.loading_limits.file());
    case QUORVEL_TERMINAL_DATA_KITTY_TEMP_DIR: return put(hostString(s.images.loading_limits.tempDir()));
    case QUORVEL_TERMINAL_DATA_KITTY_SHM_MEDIUM: return put(s.images.loading_limits.sharedMemory());
    case QUORVEL_TERMINAL_DATA_KITTY_IMAGE_STORAGE:
        // Hands out the address of the active screen's image storage as an integer. It belongs to
        // that screen, so it is good only while the screen lives, and asking after a screen switch
        // can give another address.
        return put(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&s.images)));
    case QUORVEL_TERMINAL_DATA_SELECTION:
        if (!s.selection) return QUORVEL_NO_VALUE;
        return put(selectionRecordOf(*s.selection));
    case QUORVEL_TERMINAL_DATA_VIEWPORT_AT_BOTTOM: return put(s.page_list.viewport == PageList::Viewport::active);
    case QUORVEL_TERMINAL_DATA_HANDLER_ERROR: return put(bool{handle.stream.handler.error});
    case QUORVEL_TERMINAL_DATA_SCROLLBACK_BYTES:
        // Both limits are read from the primary screen even while the alternate is active. The
        // unlimited marker is turned into QUORVEL_NO_VALUE so the host does not take it for a real
        // number.
        if (primary.limits.max_bytes == Limits::unlimited) return QUORVEL_NO_VALUE;
        return put(std::uint64_t{primary.limits.max_bytes});
    case QUORVEL_TERMINAL_DATA_SCROLLBACK_LIMIT:
        if (primary.limits.max_rows == Limits::unlimited) return QUORVEL_NO_VALUE;
        return put(std::uint64_t{primary.limits.max_rows});
    case QUORVEL_TERMINAL_DATA_CONTINUATION_MAX_BYTES: return put(std::uint64_t{handle.continuation.maxBytes()});
    case QUORVEL_TERMINAL_DATA_MODE: {
        // The host sets mode before the call. The ansi bit selects the numbering and is masked off
        // before the lookup; an unknown mode leaves value as it was.
        QuorvelMode &m = outAs<QuorvelMode>(out);
        const auto mode = modes::modeFromInt(m.mode & ~modes::ansi_bit, (m.mode & modes::ansi_bit) != 0);
        if (!mode) return QUORVEL_INVALID_VALUE;
        m.value = t.modes.get(*mode);
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_TERMINAL_DATA_STREAM_IDLE: {
        const auto state = streamState(handle);
        // Both conditions are needed: the parser can be in its ground state while a multi-byte
        // character is still half received.
        return put(state.in_ground && !state.utf8_pending);
    }
    case QUORVEL_TERMINAL_DATA_CURSOR_AT_PROMPT: return put(cursorAtPrompt(t));
    case QUORVEL_TERMINAL_DATA_KITTY_CLIPBOARD_MAX_BYTES:
        return put(std::uint64_t{handle.stream.handler.clipboard_max_bytes});
    case QUORVEL_TERMINAL_DATA_MOUSE_SHAPE: return put(static_cast<std::uint32_t>(t.mouse_shape));
    case QUORVEL_TERMINAL_DATA_MEMORY_USAGE: {
        QuorvelMemoryUsage &u = outAs<QuorvelMemoryUsage>(out);
        // The host declares the size of its record, and a shorter one is refused before anything
        // is written. A larger one is accepted.
        if (u.size < sizeof(QuorvelMemoryUsage)) return QUORVEL_INVALID_VALUE;
        u.available = true;
        u.primary = screenMemoryOf(t.screens.get(ScreenSet::Key::primary));
        u.alternate = screenMemoryOf(t.screens.get(ScreenSet::Key::alternate));
        return QUORVEL_SUCCESS;
    }
    }
    return QUORVEL_INVALID_VALUE; // key 0 names nothing
}

} // namespace

} // namespace quorvel::c::terminal

extern "C" QuorvelResult quorvel_terminal_get(QuorvelTerminal *handle, uint32_t key, void *out) {
    using namespace quorvel::c::terminal;
    // The bound counts key 0, so 42 is the highest key accepted; a new key beyond it needs
    // key_count raised. This test comes before the null checks so that an out-of-range key is
    // logged even when a pointer is null too.
    if (key >= key_count) {
        quorvel::log::warn(log_scope, "terminal_get invalid data value=", static_cast<std::int64_t>(key));
        return QUORVEL_INVALID_VALUE;
    }
    if (!out || key == 0 || !handle) return QUORVEL_INVALID_VALUE;
    return get(*handle, key, out);
}
