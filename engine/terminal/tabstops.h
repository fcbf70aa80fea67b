#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/panic.h"

namespace quorvel {

// One tab-stop bit per column. Column c is bit (c mod 8) of its byte; the first 512 columns
// live inline so that ordinary widths never allocate, wider terminals add a heap part.
class Tabstops {
public:
    static constexpr std::uint64_t inline_columns = 512;
    static constexpr std::uint64_t default_interval = 8;

    // Stops at interval, 2 × interval, ... below the last column; never at column 0.
    static Result<Tabstops> init(lib::Allocator allocator, std::uint64_t cols, std::uint64_t interval);

    Tabstops() = default;
    Tabstops(Tabstops &&other) noexcept;
    Tabstops &operator=(Tabstops &&other) noexcept;
    Tabstops(const Tabstops &) = delete;
    Tabstops &operator=(const Tabstops &) = delete;
    ~Tabstops();

    std::uint64_t cols() const { return cols_; }

    // One column, which must be below cols().
    void set(std::uint64_t col) { byteOf(*this, col) |= maskOf(col); }
    void clear(std::uint64_t col) { byteOf(*this, col) &= static_cast<std::uint8_t>(~maskOf(col)); }
    bool get(std::uint64_t col) const { return (byteOf(*this, col) & maskOf(col)) != 0; }

    // TBC 3.
    void clearAll();
    // Full reset and DECST8C: every multiple of 8 from 8 up to but not including the last column.
    void reset();

    // Bits of columns 512 and up; empty up to 512 columns.
    std::span<const std::uint8_t> heapPart() const { return heap_; }

private:
    static std::uint8_t maskOf(std::uint64_t col) { return static_cast<std::uint8_t>(1u << (col % 8)); }
    // The byte holding col, const or not as self is.
    template <typename Self>
    using Byte = std::conditional_t<std::is_const_v<Self>, const std::uint8_t, std::uint8_t>;
    template <typename Self>
    static Byte<Self> &byteOf(Self &self, std::uint64_t col) {
        QUORVEL_ASSERT(col < self.cols_);
        Byte<Self> *byte = col < inline_columns ? &self.inline_[col / 8] : &self.heap_[(col - inline_columns) / 8];
        return *byte;
    }
    void setEvery(std::uint64_t interval);
    void release();

    std::uint64_t cols_ = 0;
    std::span<std::uint8_t> heap_;
    lib::Allocator allocator_;
    std::array<std::uint8_t, inline_columns / 8> inline_{};
};

} // namespace quorvel
