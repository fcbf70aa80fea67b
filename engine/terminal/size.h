#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::size {

// A byte offset from the first byte of a page buffer. Everything inside a page refers to
// everything else by these, never by pointers, so a page copied elsewhere as one block of
// memory stays valid.
using Offset = std::uint32_t;

// Columns of a row and rows of a page.
using CellCountInt = std::uint16_t;

// `len` elements of T starting at `offset` inside a page. Sixteen bytes: grapheme map values
// and hyperlink strings have this shape in the page, and the page layout counts on it. The
// padding is a named zero so that equal operations leave byte-identical pages.
template <typename T>
struct Slice {
    Offset offset = 0;
    std::uint32_t padding = 0;
    std::uint64_t len = 0;

    constexpr Slice() = default;
    constexpr Slice(Offset o, std::uint64_t n) : offset(o), len(n) {}

    friend bool operator==(const Slice &, const Slice &) = default;
};
static_assert(sizeof(Slice<std::uint8_t>) == 16 && alignof(Slice<std::uint8_t>) == 8);

template <typename T>
inline T *at(std::byte *base, Offset offset) {
    return reinterpret_cast<T *>(base + offset);
}
template <typename T>
inline const T *at(const std::byte *base, Offset offset) {
    return reinterpret_cast<const T *>(base + offset);
}

inline Offset offsetOf(const std::byte *base, const void *p) {
    return static_cast<Offset>(static_cast<const std::byte *>(p) - base);
}

// x rounded up to a multiple of `a`, a power of two.
constexpr std::size_t alignForward(std::size_t x, std::size_t a) { return (x + a - 1) & ~(a - 1); }

constexpr std::size_t ceilDiv(std::size_t x, std::size_t d) { return x / d + (x % d != 0); }

} // namespace quorvel::size
