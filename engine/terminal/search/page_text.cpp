#include "terminal/search/page_text.h"

#include <span>

namespace quorvel::search::page_text {

namespace {

using page::Cell;
using page::Wide;

std::size_t encodeUtf8(std::uint32_t cp, std::uint8_t out[4]) {
    // Surrogates and values past the last codepoint have no UTF-8 form.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out[0] = static_cast<std::uint8_t>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
        out[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
        out[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<std::uint8_t>(0xF0 | (cp >> 18));
    out[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    return 4;
}

bool isSpacer(const Cell &c) { return c.wide() == Wide::spacer_tail || c.wide() == Wide::spacer_head; }
// Trimming: empty cells, background-only cells and spaces all count as blank.
bool isBlank(const Cell &c) { return !c.hasText() || c.codepoint() == 0x20; }

// Where the bytes go: either both lists, or only a running count.
struct Out {
    lib::Allocator alloc;
    datastruct::ArrayList<std::uint8_t> *bytes = nullptr;
    datastruct::ArrayList<point::Coordinate> *map = nullptr;
    std::size_t written = 0;
    std::size_t map_start = 0;

    Result<void> put(std::span<const std::uint8_t> b, point::Coordinate at) {
        written += b.size();
        if (!bytes) return {};
        if (auto r = map->appendNTimes(alloc, at, b.size()); !r) return r;
        if (auto r = bytes->appendSlice(alloc, b); !r) {
            map->len -= b.size();
            return r;
        }
        return {};
    }
    std::optional<point::Coordinate> lastSinceStart() const {
        if (!map || map->len <= map_start) return std::nullopt;
        return map->back();
    }
};

Result<void> run(const page::Page &page, Out &out) {
    const std::uint16_t cols = page.size.cols;
    const std::uint16_t rows = page.size.rows;
    std::uint64_t held_rows = 0;
    std::uint64_t held_cells = 0;
    // The row the held-back blank cells ended on: carried blanks of a wrapped row stand for
    // that row's last cells.
    std::uint32_t prev_y = 0;
    std::uint32_t last_y = 0; // row of the last written byte, for line ends without a map
    bool any = false;
    static constexpr std::uint8_t lf = 0x0A;
    static constexpr std::uint8_t space = 0x20;

    for (std::uint32_t y = 0; y < rows; ++y) {
        const page::Row &row = page.getRow(y);
        std::span<const Cell> cells = page.getCells(row);
        if (cols > 0 && cells[0].wide() == Wide::spacer_head) continue;

        bool blank_row = true;
        for (const Cell &c : cells)
            if (c.hasText()) {
                blank_row = false;
                break;
            }
        if (blank_row) {
            ++held_rows;
            continue;
        }

        if (held_rows > 0) {
            point::Coordinate first{0, 0};
            if (auto last = out.lastSinceStart())
                first = *last;
            else if (any)
                first = {0, last_y};
            for (std::uint64_t k = 0; k < held_rows; ++k) {
                const point::Coordinate at = k == 0 ? first : point::Coordinate{0, static_cast<std::uint32_t>(first.y + k)};
                if (auto r = out.put({&lf, 1}, at); !r) return r;
            }
            held_rows = 0;
        }
        if (!row.wrapContinuation()) held_cells = 0;

        for (std::uint16_t x = 0; x < cols; ++x) {
            const Cell &c = cells[x];
            if (isSpacer(c)) continue;
            if (isBlank(c)) {
                ++held_cells;
                continue;
            }
            // Held-back blanks stand for the cells just before this one, continuing onto the
            // end of the previous row when they were carried over a soft wrap.
            for (std::uint64_t i = held_cells; i > 0; --i) {
                point::Coordinate at;
                if (i <= x)
                    at = {static_cast<std::uint16_t>(x - i), y};
                else
                    at = {static_cast<std::uint16_t>(cols - (i - x)), prev_y};
                if (auto r = out.put({&space, 1}, at); !r) return r;
            }
            held_cells = 0;

            std::uint8_t buf[4];
            const point::Coordinate at{x, y};
            if (auto r = out.put({buf, encodeUtf8(c.codepoint(), buf)}, at); !r) return r;
            if (c.hasGrapheme()) {
                if (auto extra = page.lookupGrapheme(c))
                    for (std::uint32_t cp : *extra)
                        if (auto r = out.put({buf, encodeUtf8(cp, buf)}, at); !r) return r;
            }
            any = true;
            last_y = y;
        }
        prev_y = y;
        held_rows = row.wrap() ? 0 : 1;
    }
    return {};
}

} // namespace

Result<void> format(const page::Page &page, lib::Allocator alloc, datastruct::ArrayList<std::uint8_t> &bytes,
                    datastruct::ArrayList<point::Coordinate> &map) {
    Out out{alloc, &bytes, &map, 0, map.len};
    return run(page, out);
}

std::size_t count(const page::Page &page) {
    Out out;
    (void)run(page, out);
    return out.written;
}

} // namespace quorvel::search::page_text
