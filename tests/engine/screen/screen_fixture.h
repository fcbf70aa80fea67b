#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/screen_checker.h"
#include "terminal/screen.h"

namespace vesk::test {

// A screen built in place with the process heap (or a test allocator) for everything, page
// memory included, so failing allocators reach every request.
struct TestScreen {
    quorvel::screen::Screen screen;

    static quorvel::screen::Screen::Options options(std::uint16_t cols, std::uint16_t rows,
                                                    std::optional<std::uint64_t> max_bytes = std::nullopt,
                                                    quorvel::lib::Allocator alloc = {}) {
        quorvel::screen::Screen::Options o;
        o.cols = cols;
        o.rows = rows;
        o.max_scrollback_bytes = max_bytes;
        o.page_allocator = alloc;
        return o;
    }

    explicit TestScreen(const quorvel::screen::Screen::Options &o, quorvel::lib::Allocator alloc = {}) {
        auto r = quorvel::screen::Screen::init(screen, {}, alloc, o);
        EXPECT_TRUE(r.has_value());
    }
    TestScreen(std::uint16_t cols, std::uint16_t rows, std::optional<std::uint64_t> max_bytes = std::nullopt)
        : TestScreen(options(cols, rows, max_bytes)) {}
};

inline quorvel::style::Style paletteBg(std::uint8_t index) {
    quorvel::style::Style s;
    s.bg_color = quorvel::style::Color::fromPalette(index);
    return s;
}
inline quorvel::style::Style fgStyle(std::uint8_t index) {
    quorvel::style::Style s;
    s.fg_color = quorvel::style::Color::fromPalette(index);
    return s;
}

// What the tests write with: the cursor's pen and link, cell by cell through the screen's
// registrations, moving right after each cell (the last column is overwritten in place).
struct Pen {
    quorvel::style::Style style;
    std::optional<std::string> link;
    std::optional<std::string> link_id;

    Pen() = default;
    Pen(quorvel::style::Style s, std::optional<std::string> l = std::nullopt, std::optional<std::string> id = std::nullopt)
        : style(s), link(std::move(l)), link_id(std::move(id)) {}
};

// Writes `text` (one codepoint per byte) from (x, y) of the active area.
void write(quorvel::screen::Screen &s, std::uint16_t x, std::uint16_t y, std::string_view text, const Pen &pen = {});
// Writes one cell under the cursor with the cursor's current pen; false when a registration
// failed (the cell is then written as far as it got).
bool writeCell(quorvel::screen::Screen &s, std::uint32_t cp);

// The text of a row, one character per cell, blank cells as spaces.
std::string rowText(const quorvel::screen::Screen &s, const quorvel::screen::Pin &row);
// The active area, one string per row.
std::vector<std::string> activeText(const quorvel::screen::Screen &s);
// Every row of the list, history first.
std::vector<std::string> screenText(const quorvel::screen::Screen &s);
inline std::string trimRight(std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// The pin of a row of the active area.
quorvel::screen::Pin activePin(const quorvel::screen::Screen &s, std::uint16_t x, std::uint32_t y);
// The row word and cells of an active row.
quorvel::page::Row &activeRow(quorvel::screen::Screen &s, std::uint32_t y);
quorvel::page::Cell &activeCell(quorvel::screen::Screen &s, std::uint16_t x, std::uint32_t y);
// Style reference count in the cursor's page (0 for a dead or never-used id).
std::uint16_t styleRefs(const quorvel::page::Page &page, quorvel::style::Id id);

} // namespace vesk::test

#include "support/failing_allocator.h"

namespace vesk::test {

// Runs `op` once per allocation it makes, failing that allocation, on a screen that `setup`
// builds afresh each time with the failing allocator for everything (pages included). `op`
// gets the screen and the allocator (`failed()` tells whether an allocation was refused).
// The screen is torn down afterwards and nothing may be left allocated.
template <typename Setup, typename Op>
void sweepScreenOperation(std::uint16_t cols, std::uint16_t rows, std::optional<std::uint64_t> max_bytes,
                          Setup &&setup, Op &&op) {
    auto run = [&](std::size_t fail_at) {
        FailingAllocator fa;
        std::size_t calls = 0;
        {
            quorvel::screen::Screen s;
            auto r = quorvel::screen::Screen::init(s, {}, fa.allocator(),
                                                   TestScreen::options(cols, rows, max_bytes, fa.allocator()));
            EXPECT_TRUE(r.has_value());
            if (!r) return calls;
            setup(s);
            const std::size_t start = fa.calls();
            if (fail_at != FailingAllocator::never) fa.failAt(fail_at);
            op(s, fa);
            calls = fa.calls() - start;
            fa.failAt(FailingAllocator::never - fa.calls()); // nothing fails while tearing down
            s.deinit();
        }
        EXPECT_EQ(fa.liveBlocks(), 0u) << "failing allocation " << fail_at;
        EXPECT_EQ(fa.mismatchedFrees(), 0u);
        return calls;
    };
    const std::size_t total = run(FailingAllocator::never);
    EXPECT_GT(total, 0u) << "the operation allocates nothing";
    for (std::size_t i = 0; i < total; ++i) run(i);
}

} // namespace vesk::test
