/*
 * Keeps the bytes of a stream from the start of its last unfinished sequence or character, working
 * from each write and the parser state after it. track() either clears the tail, restarts it
 * through replace() or extends it through append(). These share one buffer, enlarged only by
 * reserve(), whose first len_ bytes are the tail. While the overflow flag is set append() ignores
 * input; a successful replace() or a return to ground clears it.
 */
#include "terminal/stream_continuation/continuation.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quorvel::stream_continuation {

std::optional<std::size_t> findVTReplayStart(std::span<const std::uint8_t> bytes) {
    // glibc's backward scan reads many bytes at a time: a write of text ends a long way
    // after its last ESC.
    if (bytes.empty()) return std::nullopt;
    const void *hit = memrchr(bytes.data(), 0x1B, bytes.size());
    if (!hit) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const std::uint8_t *>(hit) - bytes.data());
}

namespace {

std::size_t grownCapacity(std::size_t needed) {
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    // For 4096 needed bytes extra is 2176 and the result 6272. Near the top of the type the sum
    // would wrap, so it is pinned to max.
    const std::size_t extra = needed / 2 + 128;
    return needed > max - extra ? max : needed + extra;
}

// The lead byte of a character the decoder still waits on, among the last three bytes.
std::optional<std::size_t> pendingLead(std::span<const std::uint8_t> data) {
    // A UTF-8 character has at most four bytes, so an unfinished one has at most three here.
    // Continuation bytes are below 0xC0 and are passed over; finding no lead means it came in an
    // earlier write.
    for (std::size_t back = 1; back <= 3 && back <= data.size(); ++back)
        if (data[data.size() - back] >= 0xC0) return data.size() - back;
    return std::nullopt;
}

} // namespace

void Continuation::disable() {
    allocator_.freeArray(buffer_);
    buffer_ = {};
    len_ = 0;
    max_bytes_ = 0;
    overflowed_ = false;
    enabled_ = false;
}

bool Continuation::reserve(std::size_t needed) {
    if (needed <= buffer_.size()) return true;
    const std::span<std::uint8_t> grown = allocator_.allocArray<std::uint8_t>(grownCapacity(needed));
    if (grown.empty()) return false;
    // Copied before the old array is freed. When the allocation fails, the old array and its tail
    // stay as they were.
    if (len_ > 0) std::memcpy(grown.data(), buffer_.data(), len_);
    allocator_.freeArray(buffer_);
    buffer_ = grown;
    return true;
}

void Continuation::setMaxBytes(lib::Allocator allocator, std::uint64_t cap, StreamState state) {
    if (cap == 0) {
        disable();
        return;
    }
    if (enabled_) {
        max_bytes_ = cap;
        if (len_ > cap) overflow();
        return;
    }
    allocator_ = allocator;
    max_bytes_ = cap;
    len_ = 0;
    overflowed_ = false;
    enabled_ = true;
    // A failed reservation leaves the tail without storage; the first use tries again.
    (void)reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, 4096)));
    if (!state.in_ground || state.utf8_pending) overflowed_ = true;
}

void Continuation::replace(std::span<const std::uint8_t> bytes) {
    // Zeroed first so that reserve() does not copy an old tail that is about to be overwritten.
    len_ = 0;
    if (bytes.size() > max_bytes_ || !reserve(bytes.size())) {
        overflow();
        return;
    }
    if (!bytes.empty()) std::memcpy(buffer_.data(), bytes.data(), bytes.size());
    len_ = bytes.size();
    overflowed_ = false;
}

void Continuation::append(std::span<const std::uint8_t> bytes) {
    if (overflowed_) return;
    const std::uint64_t room = max_bytes_ > len_ ? max_bytes_ - len_ : 0;
    if (bytes.size() > room || !reserve(len_ + bytes.size())) {
        overflow();
        return;
    }
    if (!bytes.empty()) std::memcpy(buffer_.data() + len_, bytes.data(), bytes.size());
    len_ += bytes.size();
}

void Continuation::track(std::span<const std::uint8_t> data, StreamState state) {
    if (!enabled_) return;
    if (!state.in_ground) {
        if (const auto start = findVTReplayStart(data))
            replace(data.subspan(*start));
        else
            append(data); // the sequence began in an earlier write
        return;
    }
    if (!state.utf8_pending) {
        len_ = 0;
        overflowed_ = false;
        return;
    }
    if (const auto lead = pendingLead(data))
        replace(data.subspan(*lead));
    else
        append(data);
}

} // namespace quorvel::stream_continuation
