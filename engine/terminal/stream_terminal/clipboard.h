#pragma once

// What the handler hands the host's clipboard effects, and the answers that come back. The
// host must answer inside the effect call: the reply context is a token that stays valid only
// until the call returns, and a reply given later is refused without touching freed memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvel::stream_terminal {

enum class ClipboardLocation : std::uint32_t { standard = 0, selection = 1, primary = 2 };

struct ClipboardEntry {
    std::string_view mime;
    std::span<const std::uint8_t> data;
};

struct ClipboardReadResponse {
    enum class Tag : std::uint8_t { eperm = 0, enosys = 1, ebusy = 2, eio = 3, success = 4 };
    Tag tag = Tag::eperm;
    std::span<const ClipboardEntry> entries;      // success: the contents
    std::span<const std::string_view> types;      // success: the types on offer, for a list request
    std::span<const std::uint8_t> password;       // the password to remember, when grant is set
    bool grant = false;                           // remember a read grant for the password
};

struct ClipboardReadRequest {
    std::span<const std::string_view> mime_types; // in request order; "text/plain" alone for OSC 52
    std::string_view id;                          // empty for OSC 52
    ClipboardLocation location = ClipboardLocation::standard;
    bool list_types = false;
    bool password_given = false;
    bool password_granted = false;
    std::span<const std::uint8_t> password;
    void *reply_context = nullptr;
    void (*reply)(void *context, const ClipboardReadResponse &response) = nullptr;
};

struct ClipboardWriteResult {
    enum class Tag : std::uint8_t { eperm = 0, enosys = 1, ebusy = 2, einval = 3, eio = 4, done = 5 };
    Tag tag = Tag::eperm;
    bool grant = false; // with done: remember a write grant for the password
};

struct ClipboardWriteRequest {
    std::span<const ClipboardEntry> entries; // none: clear the clipboard
    std::string_view name;
    ClipboardLocation location = ClipboardLocation::standard;
    bool password_given = false;
    bool password_granted = false;
    std::span<const std::uint8_t> password;
    void *reply_context = nullptr;
    void (*reply)(void *context, const ClipboardWriteResult &result) = nullptr;
};

} // namespace quorvel::stream_terminal
