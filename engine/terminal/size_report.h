#pragma once

// The terminal-size answers of CSI 14/16/18/19 t and the in-band report of DEC mode 2048.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::size_report {

// What the host reports through effects.size.
struct Size {
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
    std::uint32_t cell_width = 0;  // pixels
    std::uint32_t cell_height = 0; // pixels
};

enum class Style : std::uint8_t {
    mode_2048 = 0, // ESC [ 48 ; rows ; columns ; height px ; width px t
    csi_14_t = 1,  // ESC [ 4 ; height px ; width px t
    csi_16_t = 2,  // ESC [ 6 ; cell height ; cell width t
    csi_18_t = 3,  // ESC [ 8 ; rows ; columns t
    csi_19_t = 4,  // ESC [ 9 ; rows ; columns t
};

// Five numbers of at most 20 digits with their separators: the longest report fits.
inline constexpr std::size_t max_len = 128;

// Writes the report into `out` (at least max_len bytes) and returns its length. The pixel
// products are taken in 64 bits, so they never wrap.
std::size_t encode(std::span<char, max_len> out, Style style, const Size &size);

} // namespace quorvel::size_report
