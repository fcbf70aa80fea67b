// The terminal handle of the engine interface: creation, the byte input, options, queries and
// destruction, and the trampolines that turn the handler's effects into host callbacks.

#include "terminal/c/terminal.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "lib/log.h"
#include "lib/panic.h"

using quorvel::lib::Allocator;
namespace term = quorvel::terminal;
namespace st = quorvel::stream_terminal;

namespace quorvel::c::terminal {

namespace {

constexpr std::string_view log_scope = "terminal_c";
constexpr std::uint32_t option_count = 48;
constexpr std::uint32_t key_count = 43;

// Strings the engine hands out with no bytes point here, never at none.
constexpr std::uint8_t empty_bytes[1] = {0};

QuorvelString hostString(std::span<const std::uint8_t> bytes) {
    return bytes.empty() ? QuorvelString{empty_bytes, 0} : QuorvelString{bytes.data(), bytes.size()};
}
QuorvelString hostString(std::string_view text) {
    return hostString(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}
std::span<const std::uint8_t> bytesOf(QuorvelString s) {
    return s.len == 0 ? std::span<const std::uint8_t>() : std::span(s.ptr, s.len);
}

// The handler is the first member of the stream, which sits at a fixed place in the handle.
// offsetof is exact here: no virtual bases, and GCC lays out these records in declaration order.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr std::size_t handler_offset = offsetof(QuorvelTerminal, stream) + offsetof(st::Stream, handler);
#pragma GCC diagnostic pop

QuorvelTerminal &handleOf(st::Handler &handler) {
    return *reinterpret_cast<QuorvelTerminal *>(reinterpret_cast<char *>(&handler) - handler_offset);
}

// --- Trampolines -----------------------------------------------------------------------------

struct Effects {
    static void writePty(st::Handler &h, std::span<const std::uint8_t> bytes) {
        QuorvelTerminal &t = handleOf(h);
        if (t.callbacks.write_pty) t.callbacks.write_pty(&t, t.userdata, bytes.data(), bytes.size());
    }
    static void bell(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        if (t.callbacks.bell) t.callbacks.bell(&t, t.userdata);
    }
    static void desktopNotification(st::Handler &h, std::string_view title, std::string_view body) {
        QuorvelTerminal &t = handleOf(h);
        if (!t.callbacks.desktop_notification) return;
        const QuorvelDesktopNotification n{sizeof(QuorvelDesktopNotification), hostString(title), hostString(body)};
        t.callbacks.desktop_notification(&t, t.userdata, &n);
    }
    static std::optional<st::ColorScheme> colorScheme(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        std::uint32_t scheme = 0;
        if (!t.callbacks.color_scheme || !t.callbacks.color_scheme(&t, t.userdata, &scheme)) return std::nullopt;
        return scheme == 1 ? st::ColorScheme::dark : st::ColorScheme::light;
    }
    static st::DeviceAttributes deviceAttributes(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        QuorvelDeviceAttributes answer{};
        if (!t.callbacks.device_attributes || !t.callbacks.device_attributes(&t, t.userdata, &answer)) return {};
        const std::size_t count = std::min<std::uint64_t>(answer.feature_count, t.da_features.size());
        std::copy_n(answer.features, count, t.da_features.begin());
        return st::DeviceAttributes{
            .conformance_level = answer.conformance_level,
            .features = std::span<const std::uint16_t>(t.da_features.data(), count),
            .device_type = answer.device_type,
            .firmware_version = answer.firmware_version,
            .rom_cartridge = answer.rom_cartridge,
            .unit_id = answer.unit_id,
        };
    }
    static std::span<const std::uint8_t> enquiry(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        return t.callbacks.enquiry ? bytesOf(t.callbacks.enquiry(&t, t.userdata)) : std::span<const std::uint8_t>();
    }
    static std::optional<size_report::Size> size(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        QuorvelSizeReport r{};
        if (!t.callbacks.size || !t.callbacks.size(&t, t.userdata, &r)) return std::nullopt;
        return size_report::Size{r.rows, r.columns, r.cell_width, r.cell_height};
    }
    static void titleChanged(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        if (t.callbacks.title_changed) t.callbacks.title_changed(&t, t.userdata);
    }
    static void pwdChanged(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        if (t.callbacks.pwd_changed) t.callbacks.pwd_changed(&t, t.userdata);
    }
    static void progressReport(st::Handler &h, const action::ProgressReport &report) {
        QuorvelTerminal &t = handleOf(h);
        if (!t.callbacks.progress_report) return;
        const QuorvelProgressReport r{sizeof(QuorvelProgressReport), static_cast<std::uint32_t>(report.state),
                                      report.has_progress ? report.progress : std::uint8_t{255}};
        t.callbacks.progress_report(&t, t.userdata, &r);
    }
    static void reset(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        if (t.callbacks.reset) t.callbacks.reset(&t, t.userdata);
    }
    static void resizeWindow(st::Handler &h, const st::ResizeWindow &request) {
        QuorvelTerminal &t = handleOf(h);
        if (!t.callbacks.resize_window) return;
        const QuorvelResizeWindow r{0, 0, request.rows, request.columns};
        t.callbacks.resize_window(&t, t.userdata, &r);
    }
    static std::span<const std::uint8_t> xtversion(st::Handler &h) {
        QuorvelTerminal &t = handleOf(h);
        return t.callbacks.xtversion ? bytesOf(t.callbacks.xtversion(&t, t.userdata)) : std::span<const std::uint8_t>();
    }
    static void renderHold(st::Handler &h, bool holding) {
        QuorvelTerminal &t = handleOf(h);
        if (t.callbacks.render_hold) t.callbacks.render_hold(&t, t.userdata, holding);
    }
};

// Slots 1 to 3, 5 to 11, 13 to 15, 18 and 19; the others wait for their options.
st::Effects trampolines() {
    st::Effects e;
    e.write_pty = &Effects::writePty;
    e.bell = &Effects::bell;
    e.desktop_notification = &Effects::desktopNotification;
    e.color_scheme = &Effects::colorScheme;
    e.device_attributes = &Effects::deviceAttributes;
    e.enquiry = &Effects::enquiry;
    e.size = &Effects::size;
    e.title_changed = &Effects::titleChanged;
    e.pwd_changed = &Effects::pwdChanged;
    e.progress_report = &Effects::progressReport;
    e.reset = &Effects::reset;
    e.resize_window = &Effects::resizeWindow;
    e.xtversion = &Effects::xtversion;
    e.render_hold = &Effects::renderHold;
    // Slot 13 (semantic prompts) is filled once the OSC 133 command has its record.
    return e;
}

} // namespace

// The handle around a built terminal, or null when out of memory.
QuorvelTerminal *wrap(Allocator allocator, term::Terminal *t) {
    stream::Options options{.allocator = allocator, .osc_max_bytes = stream::OscParser::default_max_bytes};
    QuorvelTerminal *handle = allocator.create<QuorvelTerminal>(t, options);
    if (!handle) return nullptr;
    st::Handler &h = handle->stream.handler;
    h.effects = trampolines();
    return handle;
}

term::Terminal::Options creationOptions(std::uint16_t cols, std::uint16_t rows) {
    term::Terminal::Options o;
    // Each screen's minimum (two pages or more) governs: the host sets its own limit later.
    o.max_scrollback_bytes = 10'000;
    o.max_scrollback_rows = std::nullopt;
    o.default_modes = modes::builtin_defaults;
    o.image_storage_limit = 10'000'000;
    o.image_loading.words[2] = 1; // the direct medium only
    o.cols = cols;
    o.rows = rows;
    o.cursor_style = screen::CursorStyle::block;
    o.cursor_blink = false;
    o.checksum_flags = 0;
    return o;
}

} // namespace quorvel::c::terminal

using namespace quorvel::c::terminal;

// --- Creation and destruction ----------------------------------------------------------------

extern "C" QuorvelResult quorvel_terminal_new(const QuorvelAllocator *allocator, QuorvelTerminal **out,
                                              uint16_t cols, uint16_t rows) {
    *out = nullptr;
    if (cols == 0 || rows == 0) return QUORVEL_INVALID_VALUE;
    const Allocator alloc(allocator);

    void *record = alloc.alloc(sizeof(term::Terminal), 16);
    if (!record) return QUORVEL_OUT_OF_MEMORY;
    auto *t = new (record) term::Terminal();
    if (auto made = term::Terminal::init(*t, {}, alloc, creationOptions(cols, rows)); !made) {
        t->~Terminal();
        alloc.free(record, sizeof(term::Terminal), 16);
        return made.error() == term::InitError::InvalidValue ? QUORVEL_INVALID_VALUE : QUORVEL_OUT_OF_MEMORY;
    }
    QuorvelTerminal *handle = wrap(alloc, t);
    if (!handle) {
        t->~Terminal();
        alloc.free(record, sizeof(term::Terminal), 16);
        return QUORVEL_OUT_OF_MEMORY;
    }
    *out = handle;
    return QUORVEL_SUCCESS;
}

extern "C" void quorvel_terminal_free(QuorvelTerminal *handle) {
    if (!handle) return;
    term::Terminal *t = handle->terminal;
    const Allocator alloc = t->allocator;
    // The stream's captures and the handler's states go first, then the terminal they
    // point into, then the handle.
    handle->stream.osc_parser.reset();
    handle->stream.handler.deinit();
    t->~Terminal();
    alloc.free(t, sizeof(term::Terminal), 16);
    alloc.destroy(handle);
}

// --- Input -----------------------------------------------------------------------------------

extern "C" void quorvel_terminal_vt_write(QuorvelTerminal *handle, const uint8_t *data, size_t len) {
    if (!handle || len == 0) return;
    std::span<const std::uint8_t> bytes(data, len);
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), write_slice);
        handle->stream.nextSlice(bytes.first(n));
        bytes = bytes.subspan(n);
    }
}

extern "C" void quorvel_terminal_scroll_viewport(QuorvelTerminal *handle, QuorvelScrollViewport behavior) {
    if (!handle) return;
    QUORVEL_ASSERT(behavior.tag <= 4);
    handle->terminal->scrollViewport(
        term::ScrollViewport{static_cast<term::ScrollViewport::Tag>(behavior.tag), static_cast<std::uint64_t>(behavior.value)});
}

extern "C" void quorvel_free(const QuorvelAllocator *allocator, uint8_t *memory, size_t len) {
    if (!memory || len == 0) return;
    Allocator(allocator).free(memory, len, 1);
}

// --- Options ---------------------------------------------------------------------------------

namespace {

template <typename T>
const T *as(const void *value) {
    QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(value) % alignof(T) == 0);
    return static_cast<const T *>(value);
}

template <typename Fn>
Fn callback(const void *value) {
    return reinterpret_cast<Fn>(const_cast<void *>(value));
}

std::optional<quorvel::color::RGB> rgbOf(const void *value) {
    if (!value) return std::nullopt;
    const auto *b = static_cast<const std::uint8_t *>(value);
    return quorvel::color::RGB{b[0], b[1], b[2]};
}

void bumpImageGeneration(quorvel::screen::Screen &s) { ++s.images.image_generation; }

void setScrollbackBytes(term::Terminal &t, const std::uint64_t *value) {
    quorvel::screen::Screen &s = *t.screens.get(quorvel::screen::ScreenSet::Key::primary);
    using Limits = quorvel::page_list::PageList::Limits;
    s.page_list.limits.max_bytes = value ? *value : Limits::unlimited;
    Limits::enforce(s.page_list, quorvel::page_list::LimitKind::bytes);
    const bool none = value && *value == 0;
    if (none) s.page_list.scroll(quorvel::page_list::PageList::Scroll::toActive());
    s.no_scrollback = none;
    bumpImageGeneration(s);
    if (!none) return;
    s.images.eraseHistory(s);
    s.page_list.eraseHistory();
    s.cursorReload();
    bumpImageGeneration(s);
}

void setScrollbackRows(term::Terminal &t, const std::uint64_t *value) {
    quorvel::screen::Screen &s = *t.screens.get(quorvel::screen::ScreenSet::Key::primary);
    using Limits = quorvel::page_list::PageList::Limits;
    s.page_list.limits.max_rows = value ? *value : Limits::unlimited;
    Limits::enforce(s.page_list, quorvel::page_list::LimitKind::rows);
    bumpImageGeneration(s);
}

// The cursor follows the configured defaults: apply them at once.
void applyCursorDefaults(term::Terminal &t) {
    if (!t.cursor_style_default) return;
    t.screen().cursor.visual_style = t.default_cursor_style;
    t.modes.set(quorvel::modes::Mode::blinking_cursor, t.default_cursor_blink.value_or(true));
}

} // namespace

extern "C" QuorvelResult quorvel_terminal_set(QuorvelTerminal *handle, uint32_t option, const void *value) {
    if (option >= option_count) {
        quorvel::log::warn(log_scope, "terminal_set invalid option value=", static_cast<std::int64_t>(option));
        return QUORVEL_INVALID_VALUE;
    }
    if (!handle) return QUORVEL_INVALID_VALUE;
    term::Terminal &t = *handle->terminal;
    st::Handler &h = handle->stream.handler;
    Callbacks &cb = handle->callbacks;
    const auto flag = [&](bool fallback) { return value ? *as<bool>(value) : fallback; };

    switch (static_cast<QuorvelTerminalOption>(option)) {
    case QUORVEL_TERMINAL_OPT_USERDATA: handle->userdata = const_cast<void *>(value); return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_WRITE_PTY: cb.write_pty = callback<QuorvelWritePtyFn>(value); return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_BELL: cb.bell = callback<QuorvelBellFn>(value); return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_ENQUIRY: cb.enquiry = callback<QuorvelEnquiryFn>(value); return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_XTVERSION: cb.xtversion = callback<QuorvelXtversionFn>(value); return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_TITLE_CHANGED:
        cb.title_changed = callback<QuorvelTitleChangedFn>(value);
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_SIZE: cb.size = callback<QuorvelSizeFn>(value); return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_COLOR_SCHEME:
        cb.color_scheme = callback<QuorvelColorSchemeFn>(value);
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_DEVICE_ATTRIBUTES:
        cb.device_attributes = callback<QuorvelDeviceAttributesFn>(value);
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_TITLE:
    case QUORVEL_TERMINAL_OPT_PWD: {
        const std::span<const std::uint8_t> bytes = value ? bytesOf(*as<QuorvelString>(value)) : std::span<const std::uint8_t>();
        term::StringBuffer &buffer = option == QUORVEL_TERMINAL_OPT_TITLE ? t.title : t.pwd;
        const auto r = buffer.assign(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
        return r ? QUORVEL_SUCCESS : QUORVEL_OUT_OF_MEMORY;
    }
    case QUORVEL_TERMINAL_OPT_FOREGROUND:
        t.colors.foreground.default_ = rgbOf(value);
        t.flags.dirty.colors_changed = true;
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_BACKGROUND:
        t.colors.background.default_ = rgbOf(value);
        t.flags.dirty.colors_changed = true;
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_CURSOR_COLOR:
        t.colors.cursor.default_ = rgbOf(value);
        t.flags.dirty.colors_changed = true;
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_PALETTE: {
        quorvel::color::Palette palette = quorvel::color::builtin_palette;
        if (value) {
            const auto *b = static_cast<const std::uint8_t *>(value);
            for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = {b[3 * i], b[3 * i + 1], b[3 * i + 2]};
        }
        if (auto r = t.colors.palette.changeDefault(t.allocator, palette); !r) return QUORVEL_OUT_OF_MEMORY;
        t.flags.dirty.colors_changed = true;
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_TERMINAL_OPT_CURSOR_STYLE: {
        const std::uint32_t style = value ? *as<std::uint32_t>(value) : 1;
        if (style > 3) return QUORVEL_INVALID_VALUE;
        t.default_cursor_style = static_cast<quorvel::screen::CursorStyle>(style);
        applyCursorDefaults(t);
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_TERMINAL_OPT_CURSOR_BLINK:
        t.default_cursor_blink = flag(false);
        applyCursorDefaults(t);
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_PWD_CHANGED:
        cb.pwd_changed = callback<QuorvelPwdChangedFn>(value);
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES:
        setScrollbackBytes(t, value ? as<std::uint64_t>(value) : nullptr);
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT:
        setScrollbackRows(t, value ? as<std::uint64_t>(value) : nullptr);
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_DESKTOP_NOTIFICATION:
        cb.desktop_notification = callback<QuorvelDesktopNotificationFn>(value);
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_PROGRESS_REPORT:
        cb.progress_report = callback<QuorvelProgressReportFn>(value);
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_TITLE_REPORT: h.title_report = flag(false); return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_TERM_NAME: {
        const std::span<const std::uint8_t> name = value ? bytesOf(*as<QuorvelString>(value)) : std::span<const std::uint8_t>();
        if (name.size() > handle->term_name_buf.size()) return QUORVEL_INVALID_VALUE;
        std::copy(name.begin(), name.end(), handle->term_name_buf.begin());
        h.term_name = std::span<const std::uint8_t>(handle->term_name_buf.data(), name.size());
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_TERMINAL_OPT_KITTY_CLIPBOARD_MAX_BYTES:
        h.clipboard_max_bytes = value ? *as<std::uint64_t>(value) : st::Handler::default_clipboard_max_bytes;
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_FLAGS_BIT_12: t.flags.pull_history = flag(true); return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_RENDER_HOLD:
        cb.render_hold = callback<QuorvelRenderHoldFn>(value);
        return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_RESET: cb.reset = callback<QuorvelResetFn>(value); return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_CHECKSUM_REPORT: h.checksum_reports = flag(false); return QUORVEL_SUCCESS;
    case QUORVEL_TERMINAL_OPT_CHECKSUM_FLAGS: {
        const std::uint8_t flags = value ? *as<std::uint8_t>(value) : 0;
        if (flags > 31) return QUORVEL_INVALID_VALUE;
        t.default_checksum_flags = flags;
        t.flags.checksum_flags = flags;
        return QUORVEL_SUCCESS;
    }
    case QUORVEL_TERMINAL_OPT_RESIZE_WINDOW:
        cb.resize_window = callback<QuorvelResizeWindowFn>(value);
        return QUORVEL_SUCCESS;
    default:
        // Options whose subsystems (images, selection, clipboard, continuation, modes from the
        // host, unknown sequences, prompts, program status) are not built yet.
        return QUORVEL_INVALID_VALUE;
    }
}

// --- Queries ---------------------------------------------------------------------------------

extern "C" QuorvelResult quorvel_terminal_get(QuorvelTerminal *handle, uint32_t key, void *out) {
    if (key >= key_count) {
        quorvel::log::warn(log_scope, "terminal_get invalid data value=", static_cast<std::int64_t>(key));
        return QUORVEL_INVALID_VALUE;
    }
    if (!out || key == 0 || !handle) return QUORVEL_INVALID_VALUE;
    const term::Terminal &t = *handle->terminal;
    const quorvel::screen::Screen &s = t.screen();
    const auto put = [&]<typename T>(T v) {
        QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(out) % alignof(T) == 0);
        *static_cast<T *>(out) = v;
        return QUORVEL_SUCCESS;
    };
    const quorvel::page_list::PageList &primary = t.screens.get(quorvel::screen::ScreenSet::Key::primary)->page_list;
    using Limits = quorvel::page_list::PageList::Limits;

    switch (static_cast<QuorvelTerminalData>(key)) {
    case QUORVEL_TERMINAL_DATA_COLS: return put(std::uint16_t{t.cols});
    case QUORVEL_TERMINAL_DATA_ROWS: return put(std::uint16_t{t.rows});
    case QUORVEL_TERMINAL_DATA_CURSOR_X: return put(std::uint16_t{s.cursor.x});
    case QUORVEL_TERMINAL_DATA_CURSOR_Y: return put(std::uint16_t{s.cursor.y});
    case QUORVEL_TERMINAL_DATA_CURSOR_PENDING_WRAP: return put(bool{s.cursor.pending_wrap});
    case QUORVEL_TERMINAL_DATA_ACTIVE_SCREEN: return put(static_cast<std::uint32_t>(t.screens.active_key));
    case QUORVEL_TERMINAL_DATA_CURSOR_VISIBLE: return put(t.modes.get(quorvel::modes::Mode::text_cursor_enable));
    case QUORVEL_TERMINAL_DATA_KITTY_KEYBOARD_FLAGS: return put(std::uint8_t{s.kitty_keyboard.current()});
    case QUORVEL_TERMINAL_DATA_TITLE: return put(hostString(t.title.view()));
    case QUORVEL_TERMINAL_DATA_PWD: return put(hostString(t.pwd.view()));
    case QUORVEL_TERMINAL_DATA_TOTAL_ROWS: return put(std::uint64_t{s.page_list.total_rows});
    case QUORVEL_TERMINAL_DATA_SCROLLBACK_ROWS:
        return put(std::uint64_t{s.page_list.total_rows} - s.page_list.rows);
    case QUORVEL_TERMINAL_DATA_HANDLER_ERROR: return put(bool{handle->stream.handler.error});
    case QUORVEL_TERMINAL_DATA_SCROLLBACK_BYTES:
        if (primary.limits.max_bytes == Limits::unlimited) return QUORVEL_NO_VALUE;
        return put(std::uint64_t{primary.limits.max_bytes});
    case QUORVEL_TERMINAL_DATA_SCROLLBACK_LIMIT:
        if (primary.limits.max_rows == Limits::unlimited) return QUORVEL_NO_VALUE;
        return put(std::uint64_t{primary.limits.max_rows});
    case QUORVEL_TERMINAL_DATA_STREAM_IDLE:
        return put(handle->stream.parser.state == quorvel::Parser::State::ground && handle->stream.utf8_state == 0);
    case QUORVEL_TERMINAL_DATA_MOUSE_SHAPE: return put(static_cast<std::uint32_t>(t.mouse_shape));
    default:
        // Keys whose subsystems (scrollbar, render records, colours, images, selection) are
        // not built yet.
        return QUORVEL_INVALID_VALUE;
    }
}

static_assert(sizeof(QuorvelDesktopNotification) == 40, "the host reads the record by this size");
static_assert(sizeof(QuorvelProgressReport) == 16, "the host reads the record by this size");
static_assert(offsetof(QuorvelResizeWindow, rows) == 8, "rows sits at 8-byte alignment");
static_assert(sizeof(QuorvelSizeReport) == 12, "rows, columns and two pixel sizes");
