#pragma once

// The APC string capture: identifies what an APC (or SOS, PM) string carries from its first
// bytes and collects its content within a byte limit per kind. Kitty graphics content goes
// through the graphics command parser as it arrives, so only its payload is buffered.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/kitty/graphics_command.h"

namespace quorvel::apc {

// 65 MiB: the largest kitty graphics payload before decoding.
inline constexpr std::uint64_t default_kitty_max_bytes = 68'157'440;
// 1 MiB: the largest glyph protocol request.
inline constexpr std::uint64_t default_glyph_max_bytes = 1'048'576;

// A growable byte buffer; the owner passes the allocator to every call.
struct Buffer {
    std::uint8_t *items = nullptr;
    std::size_t len = 0;
    std::size_t capacity = 0;

    std::span<const std::uint8_t> bytes() const { return {items, len}; }
    bool reserve(lib::Allocator allocator, std::size_t new_capacity);
    void free(lib::Allocator allocator);
};

// Capture of a string the engine does not know, kept for the host.
struct UnknownBuilder {
    Buffer buffer;
    std::uint64_t max_bytes = 0;
    // Bytes were dropped for the limit or a failed allocation. After a failed allocation
    // nothing more is kept, so the capture is always a prefix of the string.
    bool truncated = false;

    void append(lib::Allocator allocator, std::span<const std::uint8_t> bytes);
};

enum class Kind : std::uint8_t {
    inactive = 0, // no string open
    ignore = 1,   // the rest of the string is dropped
    identify = 2, // the first bytes, before the kind is known
    kitty = 3,
    glyph = 4,
    unknown = 5,
};

// The i, I and p keys of a kitty command, whatever its action reads of them.
struct KittyIdentity {
    std::uint32_t image_id = 0;
    std::uint32_t image_number = 0;
    std::uint32_t placement_id = 0;
};

// A finished string, owning its bytes (free with deinit).
struct Command {
    Kind kind = Kind::inactive; // inactive: nothing to run (ignored, never identified or malformed)
    Buffer bytes;               // glyph: the content after "25a1;"; unknown: the capture
    bool truncated = false;     // unknown only
    kitty::graphics_command::Command kitty; // kitty: the parsed command, owning its payload
    KittyIdentity kitty_identity;

    void deinit(lib::Allocator allocator) {
        bytes.free(allocator);
        kitty.deinit(allocator);
    }
};

class Handler {
public:
    Handler() = default;
    Handler(const Handler &) = delete;
    Handler &operator=(const Handler &) = delete;

    // The string opened: frees a capture still held and starts identifying.
    void start(lib::Allocator allocator);
    // One content byte.
    void feed(lib::Allocator allocator, std::uint8_t byte);
    // A run of content bytes, with exactly the result of feeding them one at a time: byte by
    // byte while identifying (the kind may change with any byte), in one append otherwise.
    void feedSlice(lib::Allocator allocator, std::span<const std::uint8_t> bytes);
    // The string ended: hands the capture over and becomes inactive. A kitty command that
    // does not complete is logged and dropped.
    Command finish();
    // Frees whatever the capture holds.
    void deinit(lib::Allocator allocator);

    Kind kind() const { return kind_; }
    std::size_t capturedLength() const {
        if (kind_ == Kind::kitty) return kitty_ ? kitty_->payloadLength() : 0;
        return kind_ == Kind::unknown ? unknown_.buffer.len : buffer_.len;
    }

    std::uint64_t unknown_max_bytes = 0; // 0: unknown strings are dropped, not reported
    std::uint64_t kitty_max_bytes = default_kitty_max_bytes;
    std::uint64_t glyph_max_bytes = default_glyph_max_bytes;
    std::uint8_t max_bytes_set = 3; // bit 0: kitty_max_bytes applies, bit 1: glyph_max_bytes
    std::uint8_t enabled = 3;       // bit 0: kitty graphics, bit 1: glyph protocol

private:
    void identify(lib::Allocator allocator, std::uint8_t byte);
    void beginUnknown(lib::Allocator allocator, std::span<const std::uint8_t> prefix,
                      std::span<const std::uint8_t> further);
    // glyph: append within `limit_`, or give the string up with its log line.
    void appendLimited(lib::Allocator allocator, std::span<const std::uint8_t> bytes);
    void abandon(lib::Allocator allocator, std::string_view error_name);
    void feedKitty(std::span<const std::uint8_t> bytes);

    Kind kind_ = Kind::inactive;
    std::array<std::uint8_t, 4> id_{};
    std::uint8_t id_len_ = 0;
    Buffer buffer_; // glyph content
    std::uint64_t limit_ = 0;
    UnknownBuilder unknown_;
    std::optional<kitty::graphics_command::Parser> kitty_;
};

} // namespace quorvel::apc
