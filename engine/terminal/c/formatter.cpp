// The selection's text for the host: the terminal formatter into a buffer that grows through
// the host's allocator and is handed over whole.

#include <cstddef>

#include "lib/byte_sinks.h"
#include "quorvel.h"
#include "terminal/c/terminal.h"
#include "terminal/formatter/terminal_formatter.h"

namespace {

using quorvel::formatter::Format;
using quorvel::c::terminal::pinOf;

// The smallest options record that holds every field read here.
constexpr std::uint64_t min_options_size = 24;

} // namespace

extern "C" QuorvelResult quorvel_terminal_selection_format_alloc(QuorvelTerminal *handle,
                                                                 const QuorvelAllocator *allocator, uint8_t **out,
                                                                 uint64_t *out_len, QuorvelFormatOptions options) {
    // The outputs are cleared before any check, so after every failure a caller that passed them
    // sees null and 0.
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    if (!handle || !out || !out_len) return QUORVEL_INVALID_VALUE;
    const quorvel::lib::Allocator alloc(allocator);
    // The format is bounded here because it is cast to Format below without another test; 0 to 2
    // are accepted.
    if (options.size < min_options_size || options.format > 2) return QUORVEL_INVALID_VALUE;

    const quorvel::terminal::Terminal &t = *handle->terminal;
    std::optional<quorvel::selection::Selection> sel;
    if (options.selection) {
        const QuorvelSelection &given = *options.selection;
        // A pin without a node names no cell, so it is refused before pinOf builds a selection
        // from it.
        if (!given.start.node || !given.end.node) return QUORVEL_INVALID_VALUE;
        sel = quorvel::selection::Selection::init(pinOf(given.start), pinOf(given.end), given.rectangle);
    } else {
        // With no selection given, the active screen's own is used. Having none is a separate
        // result from a bad argument.
        if (!t.screen().selection) return QUORVEL_NO_VALUE;
        sel = t.screen().selection;
    }

    quorvel::formatter::TerminalFormatter f;
    f.terminal = &t;
    f.options.format = static_cast<Format>(options.format);
    f.options.unwrap = options.unwrap;
    f.options.trim = options.trim;
    f.content = true;
    f.selection = sel;
    f.extras.palette = true;
    f.extras.screen.style = true;
    f.extras.screen.hyperlink = true;

    quorvel::lib::BufferWriter buffer(alloc);
    // Any failure of the formatter is reported as lack of memory.
    if (auto r = f.format(buffer); !r) return QUORVEL_OUT_OF_MEMORY;
    auto owned = buffer.toOwned();
    if (!owned) return QUORVEL_OUT_OF_MEMORY;
    // A selection without text succeeds with *out still null and a length of 0, so callers must
    // not take null for an error.
    if (owned->empty()) return QUORVEL_SUCCESS;
    *out = owned->data();
    *out_len = owned->size();
    // The text now belongs to the caller, who has to release it through the same allocator, using
    // the returned length.
    return QUORVEL_SUCCESS;
}
