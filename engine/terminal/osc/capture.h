#pragma once

// The bounded byte buffer an OSC payload is captured into.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lib/allocator.h"
#include "lib/error.h"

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
    // Puts a 0 byte after the bytes written, outside the limit and not counted in end: a
    // buffer from the allocator holding exactly its limit grows by one byte for it. False when
    // the buffer is full and cannot grow (the inline buffer holding 2,048 bytes).
    bool terminate();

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

} // namespace quorvel::osc
