// The cursor moves the handler takes straight from a short CSI end where the operations the
// full dispatch runs for the same sequence end: cursor, pin and every page byte (dirty rows
// included), from the same random states on two terminals.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "terminal/action.h"
#include "terminal/stream_terminal/handler.h"

namespace vesk::test {
namespace {

using namespace quorvel;
using action::Action;
using action::Tag;

struct Rig {
    terminal::Terminal t;
    std::optional<stream_terminal::Stream> stream;

    Rig(std::uint16_t cols, std::uint16_t rows) {
        terminal::Terminal::Options o;
        o.cols = cols;
        o.rows = rows;
        o.max_scrollback_rows = 200;
        EXPECT_TRUE(terminal::Terminal::init(t, {}, lib::Allocator{}, o).has_value());
        stream.emplace(stream::Options{}, &t);
    }
    void write(std::string_view bytes) {
        stream->nextSlice(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
    }
    stream_terminal::Handler &handler() { return stream->handler; }
    screen::Screen &s() { return t.screen(); }
};

void expectSame(Rig &a, Rig &b) {
    const screen::Screen &sa = a.s(), &sb = b.s();
    ASSERT_EQ(sa.cursor.x, sb.cursor.x);
    ASSERT_EQ(sa.cursor.y, sb.cursor.y);
    ASSERT_EQ(sa.cursor.pending_wrap, sb.cursor.pending_wrap);
    ASSERT_EQ(sa.cursor.pin->y, sb.cursor.pin->y);
    ASSERT_EQ(sa.cursor.pin->x, sb.cursor.pin->x);
    ASSERT_EQ(sa.cursor.pin->garbage, sb.cursor.pin->garbage);
    const auto *na = sa.page_list.first, *nb = sb.page_list.first;
    for (; na && nb; na = na->next, nb = nb->next) {
        ASSERT_EQ(na == sa.cursor.pin->node, nb == sb.cursor.pin->node);
        const page::Page &pa = na->page(), &pb = nb->page();
        ASSERT_EQ(pa.size, pb.size);
        ASSERT_EQ(std::memcmp(pa.memory.data(), pb.memory.data(), pa.layout().total_size), 0);
    }
    ASSERT_EQ(na, nullptr);
    ASSERT_EQ(nb, nullptr);
    const page::Page &page = sa.cursor.pin->node->page();
    ASSERT_EQ(sa.cursor.row, &page.getRow(sa.cursor.pin->y));
    ASSERT_EQ(sa.cursor.cell, &page.getCells(*sa.cursor.row)[sa.cursor.x]);
}

// CUU, CUD, CUF and CUB (with reverse wrap on and off, from pending wraps, inside and outside
// the margins, counts of 0 to past the screen) against cursor_up, cursor_down, cursor_right
// and cursor_left.
TEST(CursorMoves, ShortCsiMovesEndWhereTheOperationsEnd) {
    constexpr std::uint16_t cols = 30, rows = 12;
    Rig a(cols, rows), b(cols, rows);
    std::mt19937 rng(8);
    const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const auto both = [&](const std::string &bytes) {
        a.write(bytes);
        b.write(bytes);
    };
    int moves = 0;
    for (int step = 0; step < 6000; ++step) {
        const std::uint32_t what = pick(24);
        if (what == 0) {
            // Margins, or none; left and right ones need their mode.
            const std::uint32_t top = 1 + pick(rows), bottom = top + pick(rows - top + 1);
            const std::uint32_t left = 1 + pick(cols), right = left + pick(cols - left + 1);
            both(pick(3) ? "\x1b[?69h\x1b[" + std::to_string(left) + ";" + std::to_string(right) + "s" : "\x1b[?69l");
            both("\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r");
        } else if (what == 1) {
            static constexpr const char *modes[] = {"\x1b[?45h", "\x1b[?45l", "\x1b[?1045h", "\x1b[?1045l",
                                                    "\x1b[?7h",  "\x1b[?7l",  "\x1b[?6h",    "\x1b[?6l"};
            both(modes[pick(8)]);
        } else if (what == 2) {
            // Lines into history, so the active area starts anywhere in a page.
            both(std::string(1 + pick(30), '\n'));
        } else if (what < 6) {
            // Text, up to the last column (a pending wrap) and past it (soft wraps).
            both("\x1b[" + std::to_string(1 + pick(rows)) + ";" + std::to_string(1 + pick(cols)) + "H" +
                 std::string(pick(3 * cols / 2), static_cast<char>('a' + pick(26))));
        } else {
            static constexpr Tag tags[] = {Tag::cursor_up, Tag::cursor_down, Tag::cursor_right, Tag::cursor_left};
            const std::uint32_t kind = pick(4);
            const auto n = static_cast<std::uint16_t>(pick(4) == 0 ? pick(3 * cols) : pick(6));
            ASSERT_TRUE(a.handler().shortCsi(static_cast<std::uint8_t>('A' + kind), 1, n, 0));
            switch (tags[kind]) {
            case Tag::cursor_up: b.handler().vt(Action::make<Tag::cursor_up>(n)); break;
            case Tag::cursor_down: b.handler().vt(Action::make<Tag::cursor_down>(n)); break;
            case Tag::cursor_right: b.handler().vt(Action::make<Tag::cursor_right>(n)); break;
            default: b.handler().vt(Action::make<Tag::cursor_left>(n)); break;
            }
            ++moves;
        }
        SCOPED_TRACE(step);
        expectSame(a, b);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(moves, 4000);
}

} // namespace
} // namespace vesk::test
