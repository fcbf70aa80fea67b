#pragma once

// The raw bytes of a sequence (or UTF-8 character) left unfinished by the last write, kept up
// to a byte cap so the unfinished part is known as bytes and not only as parser state. Parsing
// never depends on it: a tail that does not fit, or cannot be allocated, only sets `overflowed`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lib/allocator.h"

namespace quorvel::stream_continuation {

// The index of the last ESC in the bytes, or none.
std::optional<std::size_t> findVTReplayStart(std::span<const std::uint8_t> bytes);

class Continuation {
public:
    Continuation() = default;
    Continuation(const Continuation &) = delete;
    Continuation &operator=(const Continuation &) = delete;
    ~Continuation() { disable(); }

    // What the stream holds at the end of a write.
    struct StreamState {
        bool in_ground = true;     // the parser is outside every sequence
        bool utf8_pending = false; // the decoder holds part of a character
    };

    // The cap: 0 turns tracking off and frees the tail; turning it on in the middle of a
    // sequence sets `overflowed` (its start was never seen).
    void setMaxBytes(lib::Allocator allocator, std::uint64_t cap, StreamState state);
    // After every write while enabled, with the write's whole data.
    void track(std::span<const std::uint8_t> data, StreamState state);

    bool enabled() const { return enabled_; }
    std::uint64_t maxBytes() const { return enabled_ ? max_bytes_ : 0; }
    bool overflowed() const { return overflowed_; }
    std::span<const std::uint8_t> tail() const { return {buffer_.data(), len_}; }

private:
    void replace(std::span<const std::uint8_t> bytes);
    void append(std::span<const std::uint8_t> bytes);
    // Room for `needed` bytes, growing by half plus 128; false when the allocation failed.
    bool reserve(std::size_t needed);
    void overflow() {
        overflowed_ = true;
        len_ = 0;
    }
    void disable();

    lib::Allocator allocator_;
    std::uint64_t max_bytes_ = 0;
    std::span<std::uint8_t> buffer_;
    std::size_t len_ = 0;
    bool overflowed_ = false;
    bool enabled_ = false;
};

} // namespace quorvel::stream_continuation
