/*
 * Builds terminals for the tests and gives them short ways to fill, read and check one, plus a
 * recorder for log lines. Options from `terminalOptions` go into `TestTerminal`, which initialises
 * its terminal in place. Most helpers then go through `s()`, so after a screen switch they act on
 * the newly active screen, while `primary()` and `alternate()` name one directly.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/log.h"
#include "support/screen_text.h"
#include "terminal/terminal.h"

namespace vesk::test {

namespace st = screen_text;

// What the engine interface creates a terminal with, at a size of our choosing, with page
// memory from `alloc` too so a test allocator reaches every request.
inline quorvel::terminal::Terminal::Options terminalOptions(std::uint16_t cols, std::uint16_t rows,
                                                            quorvel::lib::Allocator alloc = {}) {
    quorvel::terminal::Terminal::Options o;
    o.max_scrollback_bytes = 10'000;
    o.default_modes = quorvel::modes::builtin_defaults;
    o.image_storage_limit = 10'000'000;
    o.image_loading = quorvel::kitty::graphics_storage::LoadingLimits::directOnly();
    o.cols = cols;
    o.rows = rows;
    o.cursor_style = quorvel::screen::CursorStyle::block;
    o.cursor_blink = false;
    o.checksum_flags = 0;
    o.page_allocator = alloc;
    return o;
}

struct TestTerminal {
    quorvel::terminal::Terminal t;

    // `alloc` serves the terminal itself, while page memory comes from `o.page_allocator`; a test
    // that counts allocations has to set both. A failed init is recorded with EXPECT because a
    // constructor cannot use the returning ASSERT macros.
    explicit TestTerminal(const quorvel::terminal::Terminal::Options &o, quorvel::lib::Allocator alloc = {}) {
        auto made = quorvel::terminal::Terminal::init(t, {}, alloc, o);
        EXPECT_TRUE(made.has_value());
    }
    TestTerminal(std::uint16_t cols, std::uint16_t rows) : TestTerminal(terminalOptions(cols, rows)) {}

    quorvel::screen::Screen &s() { return t.screen(); }
    quorvel::screen::Screen &primary() { return *t.screens.get(quorvel::screen::ScreenSet::Key::primary); }
    quorvel::screen::Screen *alternate() { return t.screens.get(quorvel::screen::ScreenSet::Key::alternate); }
    void setRows(std::initializer_list<std::string_view> rows, std::uint32_t first = 0) {
        st::setRows(s(), rows, first);
    }
    std::string text() { return st::joined(s()); }
    void at(std::uint16_t x, std::uint16_t y) { s().cursorAbsolute(x, y); }
    void margins(std::uint16_t top, std::uint16_t bottom, std::uint16_t left, std::uint16_t right) {
        t.scrolling_region = {top, bottom, left, right};
    }
    // The pin is dereferenced unchecked, so `y` must lie in the active area. `p.y` is the row
    // within its page and can differ from `y` once there is scrollback.
    quorvel::page::Row &row(std::uint32_t y) {
        auto p = *s().page_list.pin(quorvel::point::Point::active(0, y));
        return p.node->page().getRow(p.y);
    }
    quorvel::page::Cell &cell(std::uint16_t x, std::uint32_t y) {
        auto p = *s().page_list.pin(quorvel::point::Point::active(x, y));
        return p.node->page().getCells(p.node->page().getRow(p.y))[x];
    }
    ::testing::AssertionResult sound() {
        for (auto key : {quorvel::screen::ScreenSet::Key::primary, quorvel::screen::ScreenSet::Key::alternate}) {
            auto *screen = t.screens.get(key);
            // The alternate screen is null until a switch creates it, and again after a full
            // reset.
            if (!screen) continue;
            if (auto r = st::sound(*screen); !r) return r;
        }
        return ::testing::AssertionSuccess();
    }
};

// Collects the log lines written while it lives, as "scope: text".
class LogCapture {
public:
    // The sink holds `this`, hence no copying. The destructor clears the sink instead of restoring
    // an earlier one, so captures must not be nested.
    LogCapture() { quorvel::log::setSink(&LogCapture::sink, this); }
    ~LogCapture() { quorvel::log::setSink(nullptr, nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<std::string> &lines() const { return lines_; }

private:
    static void sink(void *self, std::uint32_t, std::string_view scope, std::string_view text) {
        static_cast<LogCapture *>(self)->lines_.push_back(std::string(scope) + ": " + std::string(text));
    }
    std::vector<std::string> lines_;
};

inline quorvel::style::Style fg(std::uint8_t index) {
    quorvel::style::Style s;
    s.fg_color = quorvel::style::Color::fromPalette(index);
    return s;
}

} // namespace vesk::test
