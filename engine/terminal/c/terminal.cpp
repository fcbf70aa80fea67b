// The terminal handle of the engine interface: creation, the byte input, resizing, viewport
// scrolling and destruction. Options, queries, grid references and the trampolines that turn
// the handler's effects into host callbacks have their own files.

#include "terminal/c/terminal.h"
#include "terminal/search/c_search.h"

#include <cstddef>
#include <limits>

#include "lib/log.h"
#include "lib/panic.h"

using quorvel::lib::Allocator;
namespace term = quorvel::terminal;
namespace st = quorvel::stream_terminal;

namespace quorvel::c::terminal {

namespace {

// The handle around a built terminal, or null when out of memory.
QuorvelTerminal *wrap(Allocator allocator, term::Terminal *t) {
    stream::Options options{.allocator = allocator, .osc_max_bytes = stream::OscParser::default_max_bytes};
    QuorvelTerminal *handle = allocator.create<QuorvelTerminal>(t, options);
    if (!handle) return nullptr;
    handle->stream.handler.effects = trampolines();
    // No entries yet, so nothing is allocated and this cannot fail.
    handle->searches = datastruct::PointerSet<QuorvelSearch>::init(allocator, 0).value();
    return handle;
}

term::Terminal::Options creationOptions(std::uint16_t cols, std::uint16_t rows) {
    term::Terminal::Options o;
    // Each screen's minimum (two pages or more) governs: the host sets its own limit later.
    o.max_scrollback_bytes = 10'000;
    o.max_scrollback_rows = std::nullopt;
    o.default_modes = modes::builtin_defaults;
    o.image_storage_limit = 10'000'000;
    o.image_loading = kitty::graphics_storage::LoadingLimits::directOnly();
    o.cols = cols;
    o.rows = rows;
    o.cursor_style = screen::CursorStyle::block;
    o.cursor_blink = false;
    o.checksum_flags = 0;
    return o;
}

} // namespace

lib::Allocator hostAllocator(const QuorvelAllocator *allocator) {
    // The record is read for the life of every object made with it: a misaligned one breaks
    // the interface's contract.
    QUORVEL_ASSERT(reinterpret_cast<std::uintptr_t>(allocator) % alignof(QuorvelAllocator) == 0);
    return lib::Allocator(allocator);
}

stream_continuation::Continuation::StreamState streamState(const QuorvelTerminal &handle) {
    return {.in_ground = handle.stream.parser.state == Parser::State::ground,
            .utf8_pending = handle.stream.utf8_state != 0};
}

void setContinuationMaxBytes(QuorvelTerminal &handle, std::uint64_t cap) {
    handle.continuation.setMaxBytes(handle.terminal->allocator, cap, streamState(handle));
}

void setUnknownSequenceMaxBytes(QuorvelTerminal &handle, std::uint64_t limit) {
    // Unrecognised APC strings are captured by the APC state; unrecognised OSCs are captured by
    // the OSC command parser, which takes the same limit.
    handle.stream.handler.apc.unknown_max_bytes = limit;
    handle.stream.osc_parser.unknown_max_bytes = limit;
}

} // namespace quorvel::c::terminal

using namespace quorvel::c::terminal;

// --- Creation and destruction ----------------------------------------------------------------

extern "C" QuorvelResult quorvel_terminal_new(const QuorvelAllocator *allocator, QuorvelTerminal **out,
                                              uint16_t cols, uint16_t rows) {
    *out = nullptr;
    if (cols == 0 || rows == 0) return QUORVEL_INVALID_VALUE;
    const Allocator alloc = hostAllocator(allocator);

    void *record = alloc.alloc(sizeof(term::Terminal), 16);
    if (!record) return QUORVEL_OUT_OF_MEMORY;
    auto *t = new (record) term::Terminal();
    if (auto made = term::Terminal::init(*t, quorvel::lib::TinyIo::system(), alloc, creationOptions(cols, rows)); !made) {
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
    quorvel::c::search::terminalFreed(*handle);
    // The continuation tail, the stream's captures and the handler's states go first, then the
    // terminal they point into, then the directory copy the screens borrowed, then the handle.
    handle->continuation.setMaxBytes(alloc, 0, {});
    handle->stream.osc_parser.reset();
    handle->stream.handler.deinit();
    t->~Terminal();
    freeTempDir(*handle);
    alloc.free(t, sizeof(term::Terminal), 16);
    alloc.destroy(handle);
}

// --- Input -----------------------------------------------------------------------------------

extern "C" void quorvel_terminal_vt_write(QuorvelTerminal *handle, const uint8_t *data, size_t len) {
    if (!handle) return;
    const std::span<const std::uint8_t> all = len == 0 ? std::span<const std::uint8_t>() : std::span(data, len);
    for (std::span<const std::uint8_t> bytes = all; !bytes.empty();) {
        const std::size_t n = std::min(bytes.size(), write_slice);
        handle->stream.nextSlice(bytes.first(n));
        bytes = bytes.subspan(n);
    }
    if (handle->continuation.enabled()) handle->continuation.track(all, streamState(*handle));
}

// --- Size and viewport -----------------------------------------------------------------------

extern "C" QuorvelResult quorvel_terminal_resize(QuorvelTerminal *handle, uint16_t cols, uint16_t rows,
                                                 uint32_t cell_width_px, uint32_t cell_height_px) {
    if (!handle) return QUORVEL_INVALID_VALUE;
    if (cols == 0 || rows == 0) return QUORVEL_INVALID_VALUE;
    term::Terminal &t = *handle->terminal;
    st::Handler &h = handle->stream.handler;
    const bool synchronized = t.modes.get(quorvel::modes::Mode::synchronized_update);
    const term::ResizeSize size{.cell_width_px = cell_width_px,
                                .cell_height_px = cell_height_px,
                                .has_pixels = true,
                                .cols = cols,
                                .rows = rows};
    if (auto r = t.resize(t.allocator, size); !r)
        return r.error() == term::ResizeError::InvalidValue ? QUORVEL_INVALID_VALUE : QUORVEL_OUT_OF_MEMORY;
    if (synchronized && h.effects.render_hold) h.effects.render_hold(h, false);
    if (t.modes.get(quorvel::modes::Mode::in_band_resize_reporting) && h.effects.write_pty) {
        std::array<char, quorvel::size_report::max_len> buf;
        const std::size_t n = quorvel::size_report::encode(buf, quorvel::size_report::Style::mode_2048,
                                                            {rows, cols, cell_width_px, cell_height_px});
        h.effects.write_pty(h, std::span(reinterpret_cast<const std::uint8_t *>(buf.data()), n));
    }
    return QUORVEL_SUCCESS;
}

extern "C" void quorvel_terminal_scroll_viewport(QuorvelTerminal *handle, QuorvelScrollViewport behavior) {
    if (!handle) return;
    QUORVEL_ASSERT(behavior.tag <= 4);
    handle->terminal->scrollViewport(
        term::ScrollViewport{static_cast<term::ScrollViewport::Tag>(behavior.tag), static_cast<std::uint64_t>(behavior.value)});
}

// --- Process-wide services -------------------------------------------------------------------

namespace {
QuorvelLogSinkFn host_sink = nullptr;

void forwardToHost(void *userdata, std::uint32_t level, std::string_view scope, std::string_view text) {
    const auto str = [](std::string_view s) {
        return QuorvelString{reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
    };
    host_sink(userdata, level, str(scope), str(text));
}
} // namespace

extern "C" void quorvel_log_set_sink(QuorvelLogSinkFn sink, void *userdata) {
    host_sink = sink;
    quorvel::log::setSink(sink ? &forwardToHost : nullptr, sink ? userdata : nullptr);
}

extern "C" void quorvel_free(const QuorvelAllocator *allocator, uint8_t *memory, size_t len) {
    if (!memory || len == 0) return;
    Allocator(allocator).free(memory, len, 1);
}
