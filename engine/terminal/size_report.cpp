/*
 * Builds a report left to right through one write cursor: the ESC [ prefix, the style's numbers
 * joined by semicolons, then the final t.
 */
#include "terminal/size_report.h"

#include <charconv>
#include <initializer_list>

namespace quorvel::size_report {

std::size_t encode(std::span<char, max_len> out, Style style, const Size &size) {
    // Widening one factor first makes the multiplication itself 64-bit, not just its result.
    const std::uint64_t height_px = std::uint64_t{size.rows} * size.cell_height;
    const std::uint64_t width_px = std::uint64_t{size.columns} * size.cell_width;
    char *p = out.data();
    char *const end = out.data() + out.size();
    *p++ = '\x1b';
    *p++ = '[';
    const auto numbers = [&](std::initializer_list<std::uint64_t> values) {
        bool first = true;
        for (std::uint64_t v : values) {
            if (!first) *p++ = ';';
            // to_chars writes no terminator; its ptr is where the next character goes.
            p = std::to_chars(p, end, v).ptr;
            first = false;
        }
    };
    // Heights precede widths: 24 rows, 80 columns and cells 8 wide, 16 high give 4;384;640 for
    // csi_14_t.
    switch (style) {
    case Style::mode_2048: numbers({48, size.rows, size.columns, height_px, width_px}); break;
    case Style::csi_14_t: numbers({4, height_px, width_px}); break;
    case Style::csi_16_t: numbers({6, size.cell_height, size.cell_width}); break;
    case Style::csi_18_t: numbers({8, size.rows, size.columns}); break;
    case Style::csi_19_t: numbers({9, size.rows, size.columns}); break;
    }
    *p++ = 't';
    return static_cast<std::size_t>(p - out.data());
}

} // namespace quorvel::size_report
