#pragma once

// The innermost formatter: a range of one page's cells as plain text, VT text or HTML. It
// returns what it held back at the end (line ends and blank cells that are only worth writing
// when text follows), so the next page's run continues the text across the page boundary.

#include <cstdint>
#include <optional>

#include "datastruct/array_list.h"
#include "lib/allocator.h"
#include "lib/error.h"
#include "lib/writer.h"
#include "terminal/formatter/format.h"
#include "terminal/page.h"
#include "terminal/point.h"

namespace quorvel::formatter {

// What a run held back at its end.
struct TrailingState {
    std::uint64_t rows = 0;  // line ends: one after the last written row, one per blank row after it
    std::uint64_t cells = 0; // blank cells at the end of the last written row

    friend bool operator==(const TrailingState &, const TrailingState &) = default;
};

// One coordinate per output byte, page-relative: the cell that produced the byte.
struct PointMap {
    lib::Allocator allocator;
    datastruct::ArrayList<point::Coordinate> *map = nullptr;
    // The list's length before this run; entries before it belong to earlier pages.
    std::uint64_t start = 0;
};

struct PageFormatter {
    const page::Page *page = nullptr; // read, never changed
    Options options;
    std::optional<PointMap> point_map;
    std::optional<TrailingState> state; // what the previous page's run held back
    std::uint16_t start_x = 0;          // first column of the first row (of every row in a rectangle)
    std::uint16_t start_y = 0;
    std::optional<std::uint16_t> end_x; // inclusive; the page's last column when absent
    std::optional<std::uint16_t> end_y; // inclusive; the page's last row when absent
    bool rectangle = false;
    // Runs of cells go through a 512-byte buffer. The cell-by-cell walk is the reference the
    // buffered runs must match byte for byte; tests switch the runs off to compare the two.
    bool fast_runs = true;

    // Writer errors and OutOfMemory while the point map grows end the run; what was written
    // stays written.
    Result<TrailingState> formatWithState(lib::Writer &writer) const;
};

} // namespace quorvel::formatter
