#pragma once

// Writers the formatters write through: one that only counts, one that counts what it passes
// on, one that appends to a caller's list and one that collects the bytes in memory of its
// own. None buffers: each write goes straight to its drain.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "datastruct/array_list.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/writer.h"

namespace quorvel::lib {

// `n` copies of one byte, in chunks of up to 512.
inline Result<void> splatByte(Writer &writer, std::uint8_t byte, std::size_t n) {
    std::array<std::uint8_t, 512> chunk;
    chunk.fill(byte);
    while (n > 0) {
        const std::size_t step = std::min(n, chunk.size());
        if (auto r = writer.writeAll(std::span<const std::uint8_t>(chunk.data(), step)); !r) return r;
        n -= step;
    }
    return {};
}

// Calls `take` for every byte run a drain hands on (the buffered bytes, the slices, the last
// slice `splat` times) and returns the count of data bytes, as a drain must.
template <typename Take>
Result<std::size_t> drainEach(Writer &writer, std::span<const std::span<const std::uint8_t>> data, std::size_t splat,
                              Take &&take) {
    if (writer.end > 0) {
        if (auto r = take(writer.buffered()); !r) return std::unexpected(r.error());
        writer.end = 0;
    }
    std::size_t taken = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::size_t times = i + 1 == data.size() ? splat : 1;
        for (std::size_t k = 0; k < times; ++k) {
            if (auto r = take(data[i]); !r) return std::unexpected(r.error());
            taken += data[i].size();
        }
    }
    return taken;
}

// Only adds up what is written to it.
class CountingWriter final : public Writer {
public:
    CountingWriter() : Writer({}, &CountingWriter::drainCount) {}
    std::uint64_t count = 0;

private:
    static Result<std::size_t> drainCount(Writer &w, std::span<const std::span<const std::uint8_t>> data,
                                          std::size_t splat) {
        auto &self = static_cast<CountingWriter &>(w);
        return drainEach(w, data, splat, [&](std::span<const std::uint8_t> bytes) -> Result<void> {
            self.count += bytes.size();
            return {};
        });
    }
};

// Passes everything on to another writer and counts the bytes that reached it.
class CountingProxy final : public Writer {
public:
    explicit CountingProxy(Writer &inner) : Writer({}, &CountingProxy::drainOn), inner_(inner) {}
    std::uint64_t count = 0;

private:
    static Result<std::size_t> drainOn(Writer &w, std::span<const std::span<const std::uint8_t>> data,
                                       std::size_t splat) {
        auto &self = static_cast<CountingProxy &>(w);
        return drainEach(w, data, splat, [&](std::span<const std::uint8_t> bytes) -> Result<void> {
            if (auto r = self.inner_.writeAll(bytes); !r) return r;
            self.count += bytes.size();
            return {};
        });
    }
    Writer &inner_;
};

// Appends to a byte list its owner keeps, growing it through `allocator`.
class ListWriter final : public Writer {
public:
    ListWriter(Allocator allocator, datastruct::ArrayList<std::uint8_t> &list)
        : Writer({}, &ListWriter::drainAppend), allocator_(allocator), list_(list) {}

private:
    static Result<std::size_t> drainAppend(Writer &w, std::span<const std::span<const std::uint8_t>> data,
                                           std::size_t splat) {
        auto &self = static_cast<ListWriter &>(w);
        return drainEach(w, data, splat, [&](std::span<const std::uint8_t> bytes) {
            return self.list_.appendSlice(self.allocator_, bytes);
        });
    }
    Allocator allocator_;
    datastruct::ArrayList<std::uint8_t> &list_;
};

// Collects the bytes in memory from `allocator`; OutOfMemory when it cannot grow.
class BufferWriter final : public Writer {
public:
    explicit BufferWriter(Allocator allocator) : Writer({}, &BufferWriter::drainAppend), allocator_(allocator) {}
    ~BufferWriter() { buffer_.deinit(allocator_); }

    std::span<const std::uint8_t> bytes() const { return buffer_.span(); }
    std::string_view view() const { return {reinterpret_cast<const char *>(buffer_.items), buffer_.len}; }

    // Hands the bytes over in a block of exactly their length (alignment 1) that the caller
    // frees through the same allocator; an empty buffer hands over none. OutOfMemory when the
    // block cannot be made; the bytes then stay this writer's.
    Result<std::span<std::uint8_t>> toOwned() {
        if (buffer_.len == 0) {
            buffer_.deinit(allocator_);
            return std::span<std::uint8_t>();
        }
        const std::span<std::uint8_t> whole(buffer_.items, buffer_.len);
        if (buffer_.len == buffer_.capacity || allocator_.resize(buffer_.items, buffer_.capacity, 1, buffer_.len)) {
            buffer_ = {};
            return whole;
        }
        const std::span<std::uint8_t> out = allocator_.allocArray<std::uint8_t>(buffer_.len);
        if (out.empty()) return fail(Error::OutOfMemory);
        std::memcpy(out.data(), buffer_.items, buffer_.len);
        buffer_.deinit(allocator_);
        return out;
    }

private:
    static Result<std::size_t> drainAppend(Writer &w, std::span<const std::span<const std::uint8_t>> data,
                                           std::size_t splat) {
        auto &self = static_cast<BufferWriter &>(w);
        return drainEach(w, data, splat, [&](std::span<const std::uint8_t> bytes) {
            return self.buffer_.appendSlice(self.allocator_, bytes);
        });
    }
    Allocator allocator_;
    datastruct::ArrayList<std::uint8_t> buffer_;
};

} // namespace quorvel::lib
