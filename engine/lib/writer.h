#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "datastruct/array_list.h"
#include "lib/allocator.h"
#include "lib/error.h"

namespace quorvel::lib {

// A byte sink: the formatters write screens through it into a growing buffer, a counter or
// the host's memory. A failed write ends the operation that made it; bytes written before stay.
class Writer {
public:
    virtual Result<void> writeAll(std::span<const std::uint8_t> bytes) = 0;
    // `n` copies of one byte.
    virtual Result<void> splatByte(std::uint8_t byte, std::size_t n) {
        std::array<std::uint8_t, 512> chunk;
        chunk.fill(byte);
        while (n > 0) {
            const std::size_t step = std::min(n, chunk.size());
            if (auto r = writeAll(std::span<const std::uint8_t>(chunk.data(), step)); !r) return r;
            n -= step;
        }
        return {};
    }
    Result<void> writeAll(std::string_view text) {
        return writeAll(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
    }

protected:
    Writer() = default;
    Writer(const Writer &) = default;
    Writer &operator=(const Writer &) = default;
    ~Writer() = default;
};

// Only adds up what is written to it.
class CountingWriter final : public Writer {
public:
    Result<void> writeAll(std::span<const std::uint8_t> bytes) override {
        count += bytes.size();
        return {};
    }
    Result<void> splatByte(std::uint8_t, std::size_t n) override {
        count += n;
        return {};
    }
    using Writer::writeAll;

    std::uint64_t count = 0;
};

// Passes everything on to another writer and counts the bytes that reached it.
class CountingProxy final : public Writer {
public:
    explicit CountingProxy(Writer &inner) : inner_(inner) {}
    Result<void> writeAll(std::span<const std::uint8_t> bytes) override {
        if (auto r = inner_.writeAll(bytes); !r) return r;
        count += bytes.size();
        return {};
    }
    Result<void> splatByte(std::uint8_t byte, std::size_t n) override {
        if (auto r = inner_.splatByte(byte, n); !r) return r;
        count += n;
        return {};
    }
    using Writer::writeAll;

    std::uint64_t count = 0;

private:
    Writer &inner_;
};

// Collects the bytes in memory from `allocator`; OutOfMemory when it cannot grow.
class BufferWriter final : public Writer {
public:
    explicit BufferWriter(Allocator allocator) : allocator_(allocator) {}
    BufferWriter(const BufferWriter &) = delete;
    BufferWriter &operator=(const BufferWriter &) = delete;
    ~BufferWriter() { buffer_.deinit(allocator_); }

    Result<void> writeAll(std::span<const std::uint8_t> bytes) override {
        return buffer_.appendSlice(allocator_, bytes);
    }
    Result<void> splatByte(std::uint8_t byte, std::size_t n) override {
        return buffer_.appendNTimes(allocator_, byte, n);
    }
    using Writer::writeAll;

    std::span<const std::uint8_t> bytes() const { return buffer_.span(); }
    std::string_view view() const { return {reinterpret_cast<const char *>(buffer_.items), buffer_.len}; }

    // Hands the bytes over in a block of exactly their length (alignment 1), which the caller
    // frees through the same allocator; an empty buffer hands over none. OutOfMemory when the
    // block cannot be made; the buffer is then still this writer's.
    Result<std::span<std::uint8_t>> toOwned();

private:
    Allocator allocator_;
    datastruct::ArrayList<std::uint8_t> buffer_;
};

inline Result<std::span<std::uint8_t>> BufferWriter::toOwned() {
    if (buffer_.len == 0) {
        buffer_.deinit(allocator_);
        return std::span<std::uint8_t>();
    }
    std::span<std::uint8_t> out;
    if (buffer_.len == buffer_.capacity) {
        out = std::span(buffer_.items, buffer_.len);
    } else if (allocator_.resize(buffer_.items, buffer_.capacity, 1, buffer_.len)) {
        out = std::span(buffer_.items, buffer_.len);
    } else {
        out = allocator_.allocArray<std::uint8_t>(buffer_.len);
        if (out.empty()) return fail(Error::OutOfMemory);
        std::memcpy(out.data(), buffer_.items, buffer_.len);
        buffer_.deinit(allocator_);
        return out;
    }
    buffer_ = {};
    return out;
}

} // namespace quorvel::lib
