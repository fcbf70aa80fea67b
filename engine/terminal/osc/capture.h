#pragma once

// The bounded byte buffer an OSC payload is captured into, and the payload collector the
// stream feeds while the full OSC command parser does not exist yet.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/osc/command.h"

namespace quorvel::osc {

// Payloads up to this size are captured without allocating, in the parser's own record.
inline constexpr std::size_t inline_capacity = 2048;
using InlineBuffer = std::array<std::uint8_t, inline_capacity>;

// Either the parser's inline buffer (cannot grow) or a buffer from its allocator that grows
// up to `limit`. `end` is the number of bytes written; it never passes `limit`.
class Capture {
public:
    static Capture inlineIn(InlineBuffer &storage, std::size_t limit = inline_capacity);
    // Starts with min(limit, 2,048) bytes of storage (none for a limit of 0); nullopt when
    // that first allocation fails, so the caller can fall back to the inline buffer.
    static std::optional<Capture> allocated(lib::Allocator allocator, std::uint64_t limit);

    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    Capture(Capture &&other) noexcept;
    Capture &operator=(Capture &&other) noexcept;
    ~Capture();

    // The byte step: false when the capture is full (at its limit, or an allocator-backed
    // buffer could not grow to min(limit, max(1, 2 x capacity))).
    bool push(std::uint8_t byte);
    // Appends as many bytes as the limit allows; fails when not all of them fitted or the
    // buffer could not grow. Bytes that fit before a failed growth are kept, so a bulk write
    // leaves exactly what the same bytes pushed one at a time would.
    Result<void> writeSlice(std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> bytes() const { return {data_, end_}; }
    std::size_t end() const { return end_; }
    std::size_t limit() const { return limit_; }
    std::size_t capacity() const { return capacity_; }
    bool isAllocated() const { return allocator_.has_value(); }
    // Lowers the limit to the bytes already written, so every later byte is refused.
    void freeze() { limit_ = end_; }

private:
    Capture(std::uint8_t *data, std::size_t capacity, std::size_t limit, std::optional<lib::Allocator> allocator)
        : data_(data), capacity_(capacity), limit_(limit), allocator_(allocator) {}
    bool growTo(std::size_t new_capacity);
    void release();

    std::uint8_t *data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t limit_ = 0;
    std::size_t end_ = 0;
    std::optional<lib::Allocator> allocator_; // empty for the inline buffer
};

// The OSC number followed by its payload, captured within the limits of a real parser:
// the stand-in the stream owns until the command parsers take its place. It keeps the
// interface the stream and the byte parser use: reset, the byte step, the bulk capture
// write of the fast path and end.
class PayloadCollector {
public:
    enum class State : std::uint8_t {
        start,     // nothing seen yet
        number,    // digits of the OSC number
        capturing, // after the ';' that ends the number
        invalid,   // given up: every further byte is ignored
    };

    // The engine interface builds the parser with this limit for allocator-backed captures.
    static constexpr std::uint64_t default_max_bytes = 8'388'608;
    // Recognised OSC numbers have at most 4 digits; longer ones are given up at once.
    static constexpr std::size_t max_number_digits = 5;

    explicit PayloadCollector(std::optional<lib::Allocator> allocator = std::nullopt,
                              std::uint64_t max_bytes = default_max_bytes)
        : allocator_(allocator), max_bytes_(max_bytes) {}
    PayloadCollector(const PayloadCollector &) = delete;
    PayloadCollector &operator=(const PayloadCollector &) = delete;

    void reset();
    void next(std::uint8_t byte);
    // Null for an OSC cancelled by CAN or SUB, given up, or empty.
    Command *end(std::uint8_t terminator);

    bool invalid() const { return state_ == State::invalid; }
    bool capturing() const { return state_ == State::capturing; }
    // Hands a run of payload bytes to the capture in one write; a write that does not fit
    // gives the OSC up, exactly as the byte step does at a full capture.
    void captureSlice(std::span<const std::uint8_t> bytes);

    State state() const { return state_; }
    const std::optional<Capture> &capture() const { return capture_; }

private:
    void startCapture();

    std::optional<lib::Allocator> allocator_;
    std::uint64_t max_bytes_;
    std::optional<Capture> capture_;
    Command command_{};
    State state_ = State::start;
    std::uint8_t number_len_ = 0;
    std::array<char, max_number_digits> number_{};
    InlineBuffer inline_buffer_{};
};

} // namespace quorvel::osc
