#pragma once

// The grid size in cells. The one constructor clamps, so a size never holds 0 and never
// exceeds 1000 x 500.

#include <algorithm>
#include <cstdint>

namespace vesk {

struct TerminalSize {
    static constexpr long maximumColumns = 1000;
    static constexpr long maximumRows = 500;

    constexpr TerminalSize(long columns, long rows)
        : columns(static_cast<std::uint16_t>(std::clamp(columns, 1L, maximumColumns))),
          rows(static_cast<std::uint16_t>(std::clamp(rows, 1L, maximumRows))) {}

    std::uint16_t columns;
    std::uint16_t rows;

    friend constexpr bool operator==(const TerminalSize &, const TerminalSize &) = default;
};

} // namespace vesk
