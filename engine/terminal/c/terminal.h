#pragma once

// The record behind the host's QuorvelTerminal handle. Only the interface's own files and
// tests look inside; the host sees an opaque pointer.

#include <array>
#include <cstdint>

#include "datastruct/pointer_set.h"
#include "quorvel.h"
#include "terminal/stream_continuation/continuation.h"
#include "terminal/stream_terminal/handler.h"
#include "terminal/terminal.h"


namespace quorvel::c::terminal {

// The host callbacks, in the handle's slot order.
struct Callbacks {
    QuorvelWritePtyFn write_pty = nullptr;
    QuorvelBellFn bell = nullptr;
    QuorvelColorSchemeFn color_scheme = nullptr;
    QuorvelDesktopNotificationFn desktop_notification = nullptr;
    QuorvelDeviceAttributesFn device_attributes = nullptr;
    QuorvelEnquiryFn enquiry = nullptr;
    QuorvelXtversionFn xtversion = nullptr;
    QuorvelTitleChangedFn title_changed = nullptr;
    QuorvelPwdChangedFn pwd_changed = nullptr;
    QuorvelProgressReportFn progress_report = nullptr;
    QuorvelProgramStatusFn program_status = nullptr;
    QuorvelSemanticPromptFn semantic_prompt = nullptr;
    QuorvelResetFn reset = nullptr;
    QuorvelSizeFn size = nullptr;
    QuorvelClipboardWriteFn clipboard_write = nullptr;
    QuorvelClipboardReadFn clipboard_read = nullptr;
    QuorvelUnknownSequenceFn unknown_sequence = nullptr;
    QuorvelRenderHoldFn render_hold = nullptr;
    QuorvelResizeWindowFn resize_window = nullptr;
};

// A 4 KiB write is the most the stream takes at once; bigger writes are cut into slices.
inline constexpr std::size_t write_slice = 4096;
// The terminal name answered for XTGETTCAP TN is kept in the handle.
inline constexpr std::size_t max_term_name = 128;
// The kitty temporary-file directory is a path: longer ones are refused.
inline constexpr std::size_t max_temp_dir = 1024;

inline constexpr std::string_view log_scope = "terminal_c";

// The trampolines the handle installs: always for the slots the handler may call at any time,
// on demand for the ones whose absence changes what the handler does.
stream_terminal::Effects trampolines();
void installProgramStatus(QuorvelTerminal &handle, bool on);
void installUnknownSequence(QuorvelTerminal &handle, bool on);
void installClipboardWrite(QuorvelTerminal &handle, bool on);
void installClipboardRead(QuorvelTerminal &handle, bool on);
// The handle whose stream holds this handler.
QuorvelTerminal &handleOfHandler(stream_terminal::Handler &handler);

// Strings handed to the host: empty ones point at a static empty string, never at none.
QuorvelString hostString(std::span<const std::uint8_t> bytes);
QuorvelString hostString(std::string_view text);

// The host's allocator record (none: the process heap), checked for the alignment the
// interface requires.
lib::Allocator hostAllocator(const QuorvelAllocator *allocator);

// quorvel_terminal_set once the number and the handle are checked.
QuorvelResult set(QuorvelTerminal &handle, std::uint32_t option, const void *value);
void freeTempDir(QuorvelTerminal &handle);
void setContinuationMaxBytes(QuorvelTerminal &handle, std::uint64_t cap);
void setUnknownSequenceMaxBytes(QuorvelTerminal &handle, std::uint64_t limit);
// Whether the bytes written so far end on a boundary.
stream_continuation::Continuation::StreamState streamState(const QuorvelTerminal &handle);

QuorvelGridRef gridRefOf(const page_list::PageList::Pin &pin);
// The pin a host's grid reference names; its node is taken as given.
page_list::PageList::Pin pinOf(const QuorvelGridRef &ref);
QuorvelSelection selectionRecordOf(const selection::Selection &sel);
// The active screen's selection from the host's record; none clears it.
QuorvelResult setSelection(quorvel::terminal::Terminal &t, const QuorvelSelection *value);

} // namespace quorvel::c::terminal

struct QuorvelTerminal {
    QuorvelTerminal(quorvel::terminal::Terminal *t, quorvel::stream::Options options)
        : terminal(t), stream(options, t) {}
    QuorvelTerminal(const QuorvelTerminal &) = delete;
    QuorvelTerminal &operator=(const QuorvelTerminal &) = delete;

    quorvel::terminal::Terminal *terminal; // owned
    QuorvelString temp_dir{nullptr, 0};    // the kitty temporary-file directory; none yet
    // The handler is the stream's first member, so a trampoline finds this record from it.
    quorvel::stream_terminal::Stream stream;
    void *userdata = nullptr;
    quorvel::c::terminal::Callbacks callbacks;
    // The feature codes last returned by the host, so the reply can be written after its
    // callback has returned.
    std::array<std::uint16_t, quorvel::stream_terminal::DeviceAttributes::max_features> da_features{};
    std::array<std::uint8_t, quorvel::c::terminal::max_term_name> term_name_buf{};
    quorvel::stream_continuation::Continuation continuation; // off until option 31 sets a cap
    // The search handles bound to this terminal; freeing the terminal clears their link to it.
    quorvel::datastruct::PointerSet<QuorvelSearch> searches;
};
