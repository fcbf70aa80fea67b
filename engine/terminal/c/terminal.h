#pragma once

// The record behind the host's QuorvelTerminal handle. Only the interface's own files and
// tests look inside; the host sees an opaque pointer.

#include <array>
#include <cstdint>

#include "quorvel.h"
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
    void *program_status = nullptr; // not yet installable
    void *semantic_prompt = nullptr; // not yet installable
    QuorvelResetFn reset = nullptr;
    QuorvelSizeFn size = nullptr;
    void *clipboard_write = nullptr; // not yet installable
    void *clipboard_read = nullptr;  // not yet installable
    void *unknown_sequence = nullptr; // not yet installable
    QuorvelRenderHoldFn render_hold = nullptr;
    QuorvelResizeWindowFn resize_window = nullptr;
};

// A 4 KiB write is the most the stream takes at once; bigger writes are cut into slices.
inline constexpr std::size_t write_slice = 4096;
// The terminal name answered for XTGETTCAP TN is kept in the handle.
inline constexpr std::size_t max_term_name = 128;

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
};
