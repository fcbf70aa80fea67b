// quorvel_terminal_set: the host configures a terminal through one numbered table of options.

#include <algorithm>
#include <cstring>

#include "lib/log.h"
#include "lib/panic.h"
#include "terminal/c/terminal.h"

namespace term = quorvel::terminal;
namespace st = quorvel::stream_terminal;
using quorvel::screen::Screen;
using quorvel::screen::ScreenSet;

namespace quorvel::c::terminal {

namespace {

// Valid numbers are 0 to 47. A new option needs both a higher count here and a case in set, or it
// is refused at the entry point or runs into the assertion.
constexpr std::uint32_t option_count = 48;

template <typename T>
const T *as(const void *value) {
    // The host passes an untyped pointer, so alignment is the one property that can be checked;
    // that it points to a T is up to the option number.
    QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(value) % alignof(T) == 0);
    return static_cast<const T *>(value);
}

template <typename Fn>
Fn callback(const void *value) {
    // Null converts to a null function pointer, which is how the host removes a callback.
    return reinterpret_cast<Fn>(const_cast<void *>(value));
}

std::optional<color::RGB> rgbOf(const void *value) {
    // Null means no colour, which differs from black: the result is empty instead of {0, 0, 0}.
    if (!value) return std::nullopt;
    const auto &c = *static_cast<const QuorvelRGB *>(value);
    return color::RGB{c.r, c.g, c.b};
}

std::span<const std::uint8_t> bytesOf(const void *value) {
    // Null and an empty string give the same empty span, so a caller that treats them differently,
    // as setTempDir does, has to test value itself.
    if (!value) return {};
    const QuorvelString &s = *as<QuorvelString>(value);
    return s.len == 0 ? std::span<const std::uint8_t>() : std::span(s.ptr, s.len);
}

template <typename Fn>
void forEachScreen(term::Terminal &t, Fn &&fn) {
    // A slot in the set can be empty, hence the null test; fn sees only the screens that exist
    // now.
    for (Screen *s : t.screens.screens)
        if (s) fn(*s);
}

void bumpImageGeneration(Screen &s) { ++s.images.image_generation; }

void setScrollbackBytes(term::Terminal &t, const std::uint64_t *value) {
    // Scrollback limits go to the primary screen even while another screen is active.
    Screen &s = *t.screens.get(ScreenSet::Key::primary);
    using Limits = page_list::PageList::Limits;
    // Null lifts the limit, while a pointer to 0 turns scrollback off altogether; the two must not
    // be confused.
    s.page_list.limits.max_bytes = value ? *value : Limits::unlimited;
    Limits::enforce(s.page_list, page_list::LimitKind::bytes);
    const bool none = value && *value == 0;
    // The view is moved to the active area first, so that it does not rest on history rows that
    // are erased below.
    if (none) s.page_list.scroll(page_list::PageList::Scroll::toActive());
    s.no_scrollback = none;
    bumpImageGeneration(s);
    // Every other limit is finished here, since enforcing it has already trimmed the history; only
    // 0 goes on to erase what remains.
    if (!none) return;
    // Images go first, while the history rows they may refer to still exist. The cursor is
    // reloaded last, because erasing rows can change the pages that its cached position relies on.
    s.images.eraseHistory(s);
    s.page_list.eraseHistory();
    s.cursorReload();
    bumpImageGeneration(s);
}

void setScrollbackRows(term::Terminal &t, const std::uint64_t *value) {
    Screen &s = *t.screens.get(ScreenSet::Key::primary);
    using Limits = page_list::PageList::Limits;
    // Unlike the byte limit, 0 has no special case here: no_scrollback is left alone and no
    // explicit erase follows.
    s.page_list.limits.max_rows = value ? *value : Limits::unlimited;
    Limits::enforce(s.page_list, page_list::LimitKind::rows);
    bumpImageGeneration(s);
}

// The cursor follows the configured defaults: apply them at once.
void applyCursorDefaults(term::Terminal &t) {
    // When the cursor is not following the defaults, the new values are only stored and its
    // present look is left alone.
    if (!t.cursor_style_default) return;
    t.screen().cursor.visual_style = t.default_cursor_style;
    // Blinking is on until a blink default has been set. A null value for the blink option stores
    // false, which is not the same as never setting it.
    t.modes.set(modes::Mode::blinking_cursor, t.default_cursor_blink.value_or(true));
}

// Copies the directory into the handle and points every screen at the copy; none switches the
// medium off. An empty name is a directory too: it matches no path itself, so only the built-in
// temporary directories are accepted then.
QuorvelResult setTempDir(QuorvelTerminal &handle, const void *value) {
    const std::span<const std::uint8_t> dir = bytesOf(value);
    // Checked before anything changes, so a name that is too long leaves the previous directory in
    // force.
    if (dir.size() > max_temp_dir) return QUORVEL_OUT_OF_MEMORY;
    term::Terminal &t = *handle.terminal;
    const lib::Allocator alloc = t.allocator;
    std::span<std::uint8_t> copy;
    if (!dir.empty()) {
        // The new copy is made before the old one is freed, so running out of memory also keeps
        // the previous directory.
        copy = alloc.allocArray<std::uint8_t>(dir.size());
        if (copy.empty()) return QUORVEL_OUT_OF_MEMORY;
        std::copy(dir.begin(), dir.end(), copy.begin());
    }
    // From here until the loop has run, the screens may still view the freed bytes, so nothing
    // that reads their limits may be placed in between.
    freeTempDir(handle);
    handle.temp_dir = copy.empty() ? QuorvelString{nullptr, 0} : QuorvelString{copy.data(), copy.size()};
    forEachScreen(t, [&](Screen &s) {
        // The test is on value and not on copy: both null and an empty name leave copy empty, but
        // only null clears the setting.
        if (value)
            s.images.loading_limits.setTempDir(copy);
        else
            s.images.loading_limits.clearTempDir();
    });
    return QUORVEL_SUCCESS;
}

std::optional<modes::Mode> modeOf(const void *value, bool &on) {
    if (!value) return std::nullopt;
    const QuorvelMode &m = *as<QuorvelMode>(value);
    // Written even when the number turns out to name no mode, so on is meaningful only together
    // with a returned mode.
    on = m.value;
    // One field holds both the number and the kind: ansi_bit says which of the two mode families
    // is meant and is masked off before the lookup, because the same number can exist in both.
    return modes::modeFromInt(m.mode & ~modes::ansi_bit, (m.mode & modes::ansi_bit) != 0);
}

// Modes whose switching does more than flip a bit (screens, mouse formats, margins, column
// mode, synchronized output): the host sets them only through the program's own sequences.
bool hasSideEffects(modes::Mode mode) {
    using M = modes::Mode;
    switch (mode) {
    case M::columns_132:
    case M::origin_relative:
    case M::x10_mouse_reporting:
    case M::blinking_cursor:
    case M::alternate_buffer_plain:
    case M::left_right_margins:
    case M::mouse_press_release_reporting:
    case M::mouse_drag_reporting:
    case M::mouse_motion_reporting:
    case M::mouse_utf8_coordinates:
    case M::mouse_sgr_coordinates:
    case M::mouse_decimal_coordinates:
    case M::mouse_sgr_pixel_coordinates:
    case M::alternate_buffer:
    case M::cursor_save_restore:
    case M::alternate_buffer_with_cursor:
    case M::synchronized_update:
    case M::visibility_reporting: return true;
    default: return false;
    }
}

} // namespace

void freeTempDir(QuorvelTerminal &handle) {
    // Length 0 means that nothing is owned. Resetting the field below makes a second call do
    // nothing. The terminal must still exist here, as its allocator takes the bytes back.
    if (handle.temp_dir.len == 0) return;
    handle.terminal->allocator.freeArray(
        std::span(const_cast<std::uint8_t *>(handle.temp_dir.ptr), handle.temp_dir.len));
    handle.temp_dir = {nullptr, 0};
}

// Applies one option. The number decides what value points to, and null usually restores a default
// or removes a callback, though a few options ignore it. Refusals are made before the option's
// state is changed.
QuorvelResult set(QuorvelTerminal &handle, std::uint32_t option, const void *value) {
    term::Terminal &t = *handle.terminal;
    st::Handler &h = handle.stream.handler;
    Callbacks &cb = handle.callbacks;
    // These two helpers read a value or, for null, fall back to the default given at the call,
    // which differs between options.
    const auto flag = [&](bool fallback) { return value ? *as<bool>(value) : fallback; };
    const auto u64 = [&](std::uint64_t fallback) { return value ? *as<std::uint64_t>(value) : fallback; };
    constexpr QuorvelResult ok = QUORVEL_SUCCESS;

    switch (static_cast<QuorvelTerminalOption>(option)) {
    case QUORVEL_TERMINAL_OPT_USERDATA: handle.userdata = const_cast<void *>(value); return ok;
    case QUORVEL_TERMINAL_OPT_WRITE_PTY: cb.write_pty = callback<QuorvelWritePtyFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_BELL: cb.bell = callback<QuorvelBellFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_ENQUIRY: cb.enquiry = callback<QuorvelEnquiryFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_XTVERSION: cb.xtversion = callback<QuorvelXtversionFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_TITLE_CHANGED: cb.title_changed = callback<QuorvelTitleChangedFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_SIZE: cb.size = callback<QuorvelSizeFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_COLOR_SCHEME: cb.color_scheme = callback<QuorvelColorSchemeFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_DEVICE_ATTRIBUTES:
        cb.device_attributes = callback<QuorvelDeviceAttributesFn>(value);
        return ok;
    case QUORVEL_TERMINAL_OPT_TITLE:
    case QUORVEL_TERMINAL_OPT_PWD: {
        const std::span<const std::uint8_t> bytes = bytesOf(value);
        term::StringBuffer &buffer = option == QUORVEL_TERMINAL_OPT_TITLE ? t.title : t.pwd;
        const auto r = buffer.assign(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
        return r ? ok : QUORVEL_OUT_OF_MEMORY;
    }
    case QUORVEL_TERMINAL_OPT_FOREGROUND:
        // Only the default_ member is replaced; the rest of the colour's state is left as it is.
        // The dirty flag tells readers of the colours that something changed.
        t.colors.foreground.default_ = rgbOf(value);
        t.flags.dirty.colors_changed = true;
        return ok;
    case QUORVEL_TERMINAL_OPT_BACKGROUND:
        t.colors.background.default_ = rgbOf(value);
        t.flags.dirty.colors_changed = true;
        return ok;
    case QUORVEL_TERMINAL_OPT_CURSOR_COLOR:
        t.colors.cursor.default_ = rgbOf(value);
        t.flags.dirty.colors_changed = true;
        return ok;
    case QUORVEL_TERMINAL_OPT_PALETTE: {
        color::Palette palette = color::builtin_palette;
        if (value) {
            const auto *entries = static_cast<const QuorvelRGB *>(value);
            // There is no count in the call, so the host's array must hold as many entries as the
            // palette does.
            for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = {entries[i].r, entries[i].g, entries[i].b};
        }
        // On failure the function leaves before the dirty flag is set.
        if (auto r = t.colors.palette.changeDefault(t.allocator, palette); !r) return QUORVEL_OUT_OF_MEMORY;
        t.flags.dirty.colors_changed = true;
        return ok;
    }
    case QUORVEL_TERMINAL_OPT_KITTY_IMAGE_STORAGE_LIMIT: {
        // Null means a limit of 0 here, not unlimited.
        const std::uint64_t limit = u64(0);
        forEachScreen(t, [&](Screen &s) { s.images.setLimit(s.allocator, s, limit); });
        return ok;
    }
    case QUORVEL_TERMINAL_OPT_KITTY_FILE_MEDIUM:
        // Null leaves this medium as it was, unlike the temporary directory, where null switches
        // it off.
        if (value) forEachScreen(t, [&](Screen &s) { s.images.loading_limits.setFile(*as<bool>(value)); });
        return ok;
    case QUORVEL_TERMINAL_OPT_KITTY_TEMP_DIR: return setTempDir(handle, value);
    case QUORVEL_TERMINAL_OPT_KITTY_SHM_MEDIUM:
        if (value) forEachScreen(t, [&](Screen &s) { s.images.loading_limits.setSharedMemory(*as<bool>(value)); });
        return ok;
    case QUORVEL_TERMINAL_OPT_APC_MAX_BYTES:
        if (value) {
            h.apc.kitty_max_bytes = h.apc.glyph_max_bytes = *as<std::uint64_t>(value);
            // Bit 1 marks the kitty limit as set, and 3 marks both. If the kitty option is then
            // given null, 3 & ~1 = 2 remains, so the glyph limit stays in force.
            h.apc.max_bytes_set = 3;
        } else {
            h.apc.max_bytes_set = 0;
        }
        return ok;
    case QUORVEL_TERMINAL_OPT_KITTY_GRAPHICS_MAX_BYTES:
        if (value) {
            h.apc.kitty_max_bytes = *as<std::uint64_t>(value);
            h.apc.max_bytes_set |= 1;
        } else {
            h.apc.max_bytes_set &= ~1;
        }
        return ok;
    case QUORVEL_TERMINAL_OPT_SELECTION: return setSelection(t, value ? as<QuorvelSelection>(value) : nullptr);
    case QUORVEL_TERMINAL_OPT_CURSOR_STYLE: {
        const std::uint32_t style = value ? *as<std::uint32_t>(value) : 1;
        // Checked before the cast, so default_cursor_style only ever receives 0 to 3 from here;
        // null selects 1.
        if (style > 3) return QUORVEL_INVALID_VALUE;
        t.default_cursor_style = static_cast<screen::CursorStyle>(style);
        applyCursorDefaults(t);
        return ok;
    }
    case QUORVEL_TERMINAL_OPT_CURSOR_BLINK:
        t.default_cursor_blink = flag(false);
        applyCursorDefaults(t);
        return ok;
    case QUORVEL_TERMINAL_OPT_GLYPH_PROTOCOL:
        if (!value) return ok;
        if (*as<bool>(value)) {
            h.apc.enabled |= 2;
        } else {
            h.apc.enabled &= ~2;
            // Switching the protocol off also discards the glyphs already registered, so switching
            // it on again starts with an empty glossary.
            t.glossary.clearAndFree(t.allocator);
        }
        return ok;
    case QUORVEL_TERMINAL_OPT_PWD_CHANGED: cb.pwd_changed = callback<QuorvelPwdChangedFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_CLIPBOARD_WRITE:
        cb.clipboard_write = callback<QuorvelClipboardWriteFn>(value);
        // The slot follows the stored pointer, so giving null both removes the callback and
        // empties the handler's slot.
        installClipboardWrite(handle, cb.clipboard_write != nullptr);
        return ok;
    case QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES:
        setScrollbackBytes(t, value ? as<std::uint64_t>(value) : nullptr);
        return ok;
    case QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT:
        setScrollbackRows(t, value ? as<std::uint64_t>(value) : nullptr);
        return ok;
    case QUORVEL_TERMINAL_OPT_DESKTOP_NOTIFICATION:
        cb.desktop_notification = callback<QuorvelDesktopNotificationFn>(value);
        return ok;
    case QUORVEL_TERMINAL_OPT_PROGRESS_REPORT: cb.progress_report = callback<QuorvelProgressReportFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_CONTINUATION_MAX_BYTES: setContinuationMaxBytes(handle, u64(0)); return ok;
    case QUORVEL_TERMINAL_OPT_TITLE_REPORT: h.title_report = flag(false); return ok;
    case QUORVEL_TERMINAL_OPT_MODE:
    case QUORVEL_TERMINAL_OPT_MODE_CURRENT: {
        bool on = false;
        const std::optional<modes::Mode> mode = modeOf(value, on);
        if (!mode) return QUORVEL_INVALID_VALUE;
        // MODE changes the default as well as the current state and refuses modes with side
        // effects; MODE_CURRENT changes only the current state and does not make that check.
        if (option == QUORVEL_TERMINAL_OPT_MODE) {
            if (hasSideEffects(*mode)) return QUORVEL_INVALID_VALUE;
            modes::setPacked(t.modes.default_, *mode, on);
        }
        t.modes.set(*mode, on);
        return ok;
    }
    case QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE:
        cb.unknown_sequence = callback<QuorvelUnknownSequenceFn>(value);
        installUnknownSequence(handle, cb.unknown_sequence != nullptr);
        return ok;
    case QUORVEL_TERMINAL_OPT_UNKNOWN_SEQUENCE_MAX_BYTES: setUnknownSequenceMaxBytes(handle, u64(0)); return ok;
    case QUORVEL_TERMINAL_OPT_TERM_NAME: {
        const std::span<const std::uint8_t> name = bytesOf(value);
        if (name.size() > handle.term_name_buf.size()) return QUORVEL_INVALID_VALUE;
        // Copied into the handle, so the host may release its string after the call. h.term_name
        // views this buffer, and therefore the length is checked first and the view is rebuilt
        // with the new size.
        std::copy(name.begin(), name.end(), handle.term_name_buf.begin());
        h.term_name = std::span<const std::uint8_t>(handle.term_name_buf.data(), name.size());
        return ok;
    }
    case QUORVEL_TERMINAL_OPT_CLIPBOARD_READ:
        cb.clipboard_read = callback<QuorvelClipboardReadFn>(value);
        installClipboardRead(handle, cb.clipboard_read != nullptr);
        return ok;
    case QUORVEL_TERMINAL_OPT_KITTY_CLIPBOARD_MAX_BYTES:
        // Null brings back the handler's built-in limit, whereas a pointer to 0 really sets 0.
        h.clipboard_max_bytes = u64(st::Handler::default_clipboard_max_bytes);
        return ok;
    // The fallback is true here, so null switches this flag on, in contrast to the other flag
    // options.
    case QUORVEL_TERMINAL_OPT_FLAGS_BIT_12: t.flags.pull_history = flag(true); return ok;
    case QUORVEL_TERMINAL_OPT_RENDER_HOLD: cb.render_hold = callback<QuorvelRenderHoldFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_SEMANTIC_PROMPT: cb.semantic_prompt = callback<QuorvelSemanticPromptFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_RESET: cb.reset = callback<QuorvelResetFn>(value); return ok;
    case QUORVEL_TERMINAL_OPT_CHECKSUM_REPORT: h.checksum_reports = flag(false); return ok;
    case QUORVEL_TERMINAL_OPT_KITTY_KEYBOARD_FLAGS: {
        // The 5-bit field of the flags word that soft reset restores from its default.
        const std::uint8_t flags = value ? *as<std::uint8_t>(value) : 0;
        // 31 is the largest value of five bits; 32 would need a sixth and is refused before either
        // field is written.
        if (flags > 31) return QUORVEL_INVALID_VALUE;
        t.default_checksum_flags = flags;
        t.flags.checksum_flags = flags;
        return ok;
    }
    case QUORVEL_TERMINAL_OPT_PROGRAM_STATUS:
        cb.program_status = callback<QuorvelProgramStatusFn>(value);
        installProgramStatus(handle, cb.program_status != nullptr);
        return ok;
    case QUORVEL_TERMINAL_OPT_RESIZE_WINDOW: cb.resize_window = callback<QuorvelResizeWindowFn>(value); return ok;
    }
    QUORVEL_ASSERT(false); // every number below option_count has its case
    return QUORVEL_INVALID_VALUE;
}

} // namespace quorvel::c::terminal

extern "C" QuorvelResult quorvel_terminal_set(QuorvelTerminal *handle, uint32_t option, const void *value) {
    using namespace quorvel::c::terminal;
    // The number is tested before the handle, so an unknown option is logged even when the handle
    // is null, and set is never entered with a number that has no case.
    if (option >= option_count) {
        quorvel::log::warn(log_scope, "terminal_set invalid option value=", static_cast<std::int64_t>(option));
        return QUORVEL_INVALID_VALUE;
    }
    if (!handle) return QUORVEL_INVALID_VALUE;
    return set(*handle, option, value);
}
