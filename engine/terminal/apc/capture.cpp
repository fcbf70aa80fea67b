/*
 * Sorts one APC string by its first bytes into kitty graphics, glyph, unknown or ignored, and
 * collects the rest accordingly. After start(), feed() and feedSlice() run identify() until the
 * kind is settled, then pass bytes to that kind's sink; finish() hands out the result and goes
 * back to inactive. kind_ steers all of this, and bytes that arrive while it is inactive or ignore
 * are dropped. Kitty bytes go to a parser, the other two kinds into growing buffers: a glyph
 * string over its limit is given up, an unknown one is cut short.
 */
#include "terminal/apc/capture.h"

#include <algorithm>
#include <cstring>

#include "lib/log.h"

namespace quorvel::apc {
namespace {

constexpr std::array<std::uint8_t, 4> glyph_prefix = {'2', '5', 'a', '1'};

// Clamps instead of wrapping, so a huge sum can never turn into a small allocation request.
std::size_t saturatingAdd(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Buffer

bool Buffer::reserve(lib::Allocator allocator, std::size_t new_capacity) {
    if (new_capacity <= capacity) return true;
    // The old block is released only after the copy, so a failed allocation returns false with
    // contents and capacity untouched.
    auto *grown = static_cast<std::uint8_t *>(allocator.alloc(new_capacity, 1));
    if (!grown) return false;
    if (len > 0) std::memcpy(grown, items, len);
    if (items) allocator.free(items, capacity, 1);
    items = grown;
    capacity = new_capacity;
    return true;
}

void Buffer::free(lib::Allocator allocator) {
    if (items) allocator.free(items, capacity, 1);
    *this = Buffer{};
}

// ---------------------------------------------------------------------------------------------
// UnknownBuilder

void UnknownBuilder::append(lib::Allocator allocator, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    // With max_bytes 10 and len 8 the room is 2: five more bytes store two and set truncated.
    const std::uint64_t room = buffer.len >= max_bytes ? 0 : max_bytes - buffer.len;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), room));
    if (bytes.size() > room) truncated = true;
    if (n == 0) return;
    if (buffer.len + n > buffer.capacity) {
        // Fill what the buffer holds first, so a failed growth keeps the same prefix as
        // appending the bytes one at a time would.
        const std::size_t fits = buffer.capacity - buffer.len;
        // Doubling keeps repeated one-byte appends cheap, and max_bytes caps it: a full 4-byte
        // buffer taking one more byte grows to 8, or to 6 when max_bytes is 6.
        const std::size_t doubled = buffer.capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * buffer.capacity;
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(max_bytes, std::max(doubled, buffer.len + n)));
        if (!buffer.reserve(allocator, wanted)) {
            if (fits > 0) std::memcpy(buffer.items + buffer.len, bytes.data(), fits);
            buffer.len += fits;
            truncated = true;
            max_bytes = buffer.len; // later bytes would leave a hole in the capture
            return;
        }
    }
    std::memcpy(buffer.items + buffer.len, bytes.data(), n);
    buffer.len += n;
}

// ---------------------------------------------------------------------------------------------
// Handler

void Handler::deinit(lib::Allocator allocator) {
    kitty_.reset();
    buffer_.free(allocator);
    unknown_.buffer.free(allocator);
    unknown_ = UnknownBuilder{};
    kind_ = Kind::inactive;
    id_len_ = 0;
}

void Handler::start(lib::Allocator allocator) {
    // A capture still open from before is dropped and its buffers freed, so start() needs no
    // finish() before it.
    deinit(allocator);
    kind_ = Kind::identify;
}

Command Handler::finish() {
    Command command;
    switch (kind_) {
    case Kind::kitty: {
        auto parsed = kitty_->complete();
        // Read after completion, which stores the last key's value.
        const auto &keys = kitty_->keys();
        command.kitty_identity = {keys.value('i'), keys.value('I'), keys.value('p')};
        if (parsed) {
            command.kind = Kind::kitty;
            command.kitty = *parsed;
        } else {
            // The kind stays as a fresh Command has it, but kitty_identity is already filled, so
            // the failed command can still be identified.
            log::warn("terminal_apc", "kitty graphics protocol error: ",
                      kitty::graphics_command::errorName(parsed.error()));
        }
        break;
    }
    case Kind::glyph:
        command.kind = kind_;
        command.bytes = buffer_;
        break;
    case Kind::unknown:
        command.kind = Kind::unknown;
        command.bytes = unknown_.buffer;
        command.truncated = unknown_.truncated;
        break;
    case Kind::inactive:
    case Kind::ignore:
    case Kind::identify:
        break;
    }
    // The command now holds the only pointers to the captured bytes, so the buffers are reset
    // without freeing; whoever takes the command has to release them.
    buffer_ = Buffer{};
    unknown_ = UnknownBuilder{};
    kitty_.reset();
    kind_ = Kind::inactive;
    id_len_ = 0;
    return command;
}

void Handler::beginUnknown(lib::Allocator allocator, std::span<const std::uint8_t> prefix,
                           std::span<const std::uint8_t> further) {
    // A limit of zero turns the capture of unknown strings off.
    if (unknown_max_bytes == 0) {
        kind_ = Kind::ignore;
        return;
    }
    unknown_ = UnknownBuilder{.buffer = {}, .max_bytes = unknown_max_bytes, .truncated = false};
    // The identifier bytes already consumed go in first, so the capture begins at the string's
    // first byte.
    unknown_.append(allocator, prefix);
    unknown_.append(allocator, further);
    kind_ = Kind::unknown;
}

void Handler::identify(lib::Allocator allocator, std::uint8_t byte) {
    const std::span<const std::uint8_t> id(id_.data(), id_len_);
    // G settles the kind only as the very first byte, and is not passed on to the parser. In both
    // enabled and max_bytes_set, bit 0 stands for kitty and bit 1 for glyph.
    if (id_len_ == 0 && byte == 'G') {
        if (enabled & 1) {
            kind_ = Kind::kitty;
            kitty_.emplace(allocator, (max_bytes_set & 1) ? kitty_max_bytes : default_kitty_max_bytes);
        } else {
            kind_ = Kind::ignore;
        }
        return;
    }
    if (byte == ';') {
        if (std::ranges::equal(id, glyph_prefix)) {
            if (enabled & 2) {
                kind_ = Kind::glyph;
                limit_ = (max_bytes_set & 2) ? glyph_max_bytes : default_glyph_max_bytes;
            } else {
                kind_ = Kind::ignore;
            }
        } else {
            const std::uint8_t semicolon = ';';
            beginUnknown(allocator, id, std::span(&semicolon, 1));
        }
        return;
    }
    // A fifth byte that is no semicolon rules the glyph prefix out. Returning here also keeps the
    // index into glyph_prefix below 4.
    if (id_len_ == 4) {
        beginUnknown(allocator, id, std::span(&byte, 1));
        return;
    }
    const std::size_t at = id_len_;
    id_[id_len_++] = byte;
    // With capture on, the first byte off the prefix ends identification: "2x" becomes unknown at
    // the x, with both bytes kept. With it off there is nothing to save, and a semicolon or fifth
    // byte settles the kind later.
    if (unknown_max_bytes == 0 || byte == glyph_prefix[at]) return;
    beginUnknown(allocator, std::span<const std::uint8_t>(id_.data(), id_len_), {});
}

void Handler::abandon(lib::Allocator allocator, std::string_view error_name) {
    // kind_ must still name the failing protocol here, since it picks the message; it then becomes
    // ignore, which drops the remaining bytes of the string.
    if (kind_ == Kind::kitty)
        log::warn("terminal_apc", "kitty graphics protocol error: ", error_name);
    else
        log::warn("terminal_apc", "glyph protocol error: ", error_name);
    kitty_.reset();
    buffer_.free(allocator);
    kind_ = Kind::ignore;
}

void Handler::feedKitty(std::span<const std::uint8_t> bytes) {
    // An empty allocator is enough for abandon() here: buffer_ holds nothing during a kitty
    // capture, so there is no block to free.
    if (auto r = kitty_->feedSlice(bytes); !r)
        abandon({}, kitty::graphics_command::errorName(r.error()));
}

void Handler::appendLimited(lib::Allocator allocator, std::span<const std::uint8_t> bytes) {
    // The limit is checked before anything is stored, so a capture never exceeds it; a string
    // that would is given up whole.
    if (buffer_.len + bytes.size() > limit_) return abandon(allocator, errorName(Error::OutOfMemory));
    const std::size_t needed = buffer_.len + bytes.size();
    if (needed > buffer_.capacity) {
        // Reserves half as much again plus 128 bytes: fed singly, the first byte reserves 129 and
        // the 130th reserves 323.
        const std::size_t grown = saturatingAdd(saturatingAdd(needed, needed / 2), 128);
        if (!buffer_.reserve(allocator, grown)) return abandon(allocator, errorName(Error::OutOfMemory));
    }
    std::memcpy(buffer_.items + buffer_.len, bytes.data(), bytes.size());
    buffer_.len = needed;
}

void Handler::feed(lib::Allocator allocator, std::uint8_t byte) {
    switch (kind_) {
    case Kind::inactive:
    case Kind::ignore: return;
    case Kind::identify: return identify(allocator, byte);
    case Kind::kitty: return feedKitty(std::span(&byte, 1));
    case Kind::glyph: return appendLimited(allocator, std::span(&byte, 1));
    case Kind::unknown: return unknown_.append(allocator, std::span(&byte, 1));
    }
}

void Handler::feedSlice(lib::Allocator allocator, std::span<const std::uint8_t> bytes) {
    // Goes byte by byte, since each one may settle the kind. With glyph enabled, five bytes of
    // "25a1;xy" pass through here and "xy" reaches appendLimited() in one piece.
    while (!bytes.empty() && kind_ == Kind::identify) {
        identify(allocator, bytes.front());
        bytes = bytes.subspan(1);
    }
    if (bytes.empty()) return;
    switch (kind_) {
    case Kind::inactive:
    case Kind::ignore:
    case Kind::identify: return;
    case Kind::kitty: return feedKitty(bytes);
    case Kind::glyph: return appendLimited(allocator, bytes);
    case Kind::unknown: return unknown_.append(allocator, bytes);
    }
}

} // namespace quorvel::apc
