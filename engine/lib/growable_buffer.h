#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "lib/error.h"

namespace quorvel::lib {

// A byte buffer that starts in N bytes of its own storage (on the caller's stack) and moves to
// the allocator when it outgrows them. Replies are assembled in one and sent in one write:
// the common short reply allocates nothing.
template <std::size_t N>
class GrowableBuffer {
public:
    explicit GrowableBuffer(Allocator allocator) : allocator_(allocator) {}
    GrowableBuffer(const GrowableBuffer &) = delete;
    GrowableBuffer &operator=(const GrowableBuffer &) = delete;
    ~GrowableBuffer() { release(); }

    Result<void> writeAll(std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return {};
        if (auto r = reserve(bytes.size()); !r) return r;
        std::memcpy(data_ + len_, bytes.data(), bytes.size());
        len_ += bytes.size();
        return {};
    }
    Result<void> writeAll(std::string_view text) {
        return writeAll(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
    }
    Result<void> writeByte(std::uint8_t byte) { return writeAll(std::span(&byte, 1)); }

    std::span<const std::uint8_t> bytes() const { return {data_, len_}; }
    std::span<std::uint8_t> mutableBytes() { return {data_, len_}; }
    std::string_view view() const { return {reinterpret_cast<const char *>(data_), len_}; }
    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    bool onHeap() const { return data_ != inline_.data(); }
    void clear() { len_ = 0; }

    // Room for `more` bytes after the current ones; OutOfMemory keeps what is there.
    Result<void> reserve(std::size_t more) {
        if (more <= capacity_ - len_) return {};
        if (more > SIZE_MAX - len_) return fail(Error::OutOfMemory);
        const std::size_t needed = len_ + more;
        const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
        const std::size_t grown = std::max(needed, doubled);
        auto *memory = static_cast<std::uint8_t *>(allocator_.alloc(grown, 1));
        if (!memory) return fail(Error::OutOfMemory);
        std::memcpy(memory, data_, len_);
        release();
        data_ = memory;
        capacity_ = grown;
        return {};
    }

private:
    void release() {
        if (onHeap()) allocator_.free(data_, capacity_, 1);
        data_ = inline_.data();
        capacity_ = N;
    }

    Allocator allocator_;
    std::array<std::uint8_t, N> inline_;
    std::uint8_t *data_ = inline_.data();
    std::size_t capacity_ = N;
    std::size_t len_ = 0;
};

} // namespace quorvel::lib
