// The terminal handle's life and its options: creation failures leave nothing behind,
// releasing none does nothing, option and key numbers outside their tables are refused and
// logged, and the scrollback limits take effect at once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/log.h"
#include "quorvel.h"
#include "support/failing_allocator.h"
#include "support/screen_text.h"
#include "terminal/c/terminal.h"

namespace vesk::test {
namespace {

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so the
// destructor must clear it before the object is gone. It clears rather than restores, so two of
// these must not be nested.
class LogLines {
public:
    LogLines() { quorvel::log::setSink(&LogLines::sink, this); }
    ~LogLines() { quorvel::log::setSink(nullptr, nullptr); }
    std::vector<std::string> lines;

private:
    // Static because the logger takes a plain function, with the object passed back as its first
    // argument. The number is dropped, and scope and text are joined as "scope: text", the form
    // the tests compare.
    static void sink(void *self, std::uint32_t, std::string_view scope, std::string_view text) {
        static_cast<LogLines *>(self)->lines.push_back(std::string(scope) + ": " + std::string(text));
    }
};

// A pointer that is not null and is never followed. Starting from it shows that a failed creation
// really writes null to the output, which a variable that was null already could not show.
QuorvelTerminal *const sentinel = reinterpret_cast<QuorvelTerminal *>(alignof(std::max_align_t));

void write(QuorvelTerminal *t, std::string_view bytes) {
    quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

template <typename T>
T get(QuorvelTerminal *t, QuorvelTerminalData key) {
    // Zeroed so that a refused read still returns a defined value; T has to match what the key
    // writes.
    T out{};
    EXPECT_EQ(quorvel_terminal_get(t, key, &out), QUORVEL_SUCCESS) << key;
    return out;
}

TEST(TerminalHandle, ZeroDimensionIsInvalidAndWritesNone) {
    // Columns zero, rows zero, then both, so each dimension is seen to be checked by itself.
    for (auto [cols, rows] : {std::pair<std::uint16_t, std::uint16_t>{0, 5}, {5, 0}, {0, 0}}) {
        FailingAllocator alloc;
        QuorvelTerminal *t = sentinel;
        EXPECT_EQ(quorvel_terminal_new(alloc.host(), &t, cols, rows), QUORVEL_INVALID_VALUE);
        EXPECT_EQ(t, nullptr);
        // The size is refused before the allocator is asked for anything, so there is nothing to
        // undo.
        EXPECT_EQ(alloc.calls(), 0u);
    }
}

TEST(TerminalHandle, EveryFailedAllocationGivesOutOfMemoryAndLeaksNothing) {
    sweepAllocationFailures([](FailingAllocator &alloc) {
        QuorvelTerminal *t = sentinel;
        const QuorvelResult r = quorvel_terminal_new(alloc.host(), &t, 80, 24);
        // Tells whether this run met a refused allocation. If it did, creation must report it and
        // write null; if not, creation must succeed in full.
        if (alloc.failed()) {
            EXPECT_EQ(r, QUORVEL_OUT_OF_MEMORY);
            EXPECT_EQ(t, nullptr);
        } else {
            ASSERT_EQ(r, QUORVEL_SUCCESS);
            // Text, a colour and a title give the release more to clean up than a fresh terminal
            // would.
            write(t, "hello\r\n\x1b[31mworld\x1b]2;title\x07");
            quorvel_terminal_free(t);
        }
        // Checked on both paths: a failed creation must give back its partial work by itself, as
        // the caller has no handle to free.
        EXPECT_EQ(alloc.liveBlocks(), 0u);
        EXPECT_EQ(alloc.mismatchedFrees(), 0u);
    });
}

TEST(TerminalHandle, NoneIsHarmless) {
    // These two calls return nothing, so the check is that they come back at all. The calls with a
    // result answer INVALID_VALUE.
    quorvel_terminal_free(nullptr);
    write(nullptr, "abc");
    const std::uint64_t v = 1;
    EXPECT_EQ(quorvel_terminal_set(nullptr, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &v), QUORVEL_INVALID_VALUE);
    bool out = false;
    EXPECT_EQ(quorvel_terminal_get(nullptr, QUORVEL_TERMINAL_DATA_HANDLER_ERROR, &out), QUORVEL_INVALID_VALUE);
}

TEST(TerminalHandle, NumbersBeyondTheTablesAreRefusedAndLogged) {
    QuorvelTerminal *t = nullptr;
    ASSERT_EQ(quorvel_terminal_new(nullptr, &t, 10, 3), QUORVEL_SUCCESS);
    LogLines log;
    EXPECT_EQ(quorvel_terminal_set(t, 48, nullptr), QUORVEL_INVALID_VALUE);
    // The option number is checked before the handle, since a null handle still produces the log
    // line about the number.
    EXPECT_EQ(quorvel_terminal_set(nullptr, 4000000000u, nullptr), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_terminal_get(t, 43, nullptr), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"terminal_c: terminal_set invalid option value=48",
                                                   "terminal_c: terminal_set invalid option value=4000000000",
                                                   "terminal_c: terminal_get invalid data value=43"}));
    log.lines.clear();
    // A known key without an output, and key 0, are refused without a log line. Only numbers past
    // the end of the table are logged.
    EXPECT_EQ(quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_COLS, nullptr), QUORVEL_INVALID_VALUE);
    // The address of t serves only as an output that is not null, so the refusal must come from
    // the key.
    EXPECT_EQ(quorvel_terminal_get(t, 0, &t), QUORVEL_INVALID_VALUE);
    EXPECT_TRUE(log.lines.empty());
    quorvel_terminal_free(t);
}

TEST(TerminalHandle, CreatedAsTheInterfaceSays) {
    QuorvelTerminal *t = nullptr;
    ASSERT_EQ(quorvel_terminal_new(nullptr, &t, 120, 40), QUORVEL_SUCCESS);
    EXPECT_EQ(get<std::uint16_t>(t, QUORVEL_TERMINAL_DATA_COLS), 120);
    EXPECT_EQ(get<std::uint16_t>(t, QUORVEL_TERMINAL_DATA_ROWS), 40);
    EXPECT_EQ(get<std::uint64_t>(t, QUORVEL_TERMINAL_DATA_SCROLLBACK_BYTES), 10'000u);
    std::uint64_t rows = 0;
    // Called directly because get() expects success, and here NO_VALUE is the right answer.
    EXPECT_EQ(quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_SCROLLBACK_LIMIT, &rows), QUORVEL_NO_VALUE);
    EXPECT_EQ(get<std::uint32_t>(t, QUORVEL_TERMINAL_DATA_MOUSE_SHAPE), 8u);
    EXPECT_TRUE(get<bool>(t, QUORVEL_TERMINAL_DATA_CURSOR_VISIBLE));
    const quorvel::terminal::Terminal &term = *t->terminal;
    EXPECT_EQ(term.modes.values, quorvel::modes::builtin_defaults);
    EXPECT_EQ(term.screen().cursor.visual_style, quorvel::screen::CursorStyle::block);
    // The optional holds false, which differs from an empty one: the default is set, and it is not
    // to blink.
    EXPECT_EQ(term.default_cursor_blink, std::optional<bool>(false));
    quorvel_terminal_free(t);
}

TEST(TerminalHandle, StreamIdleFollowsUnfinishedSequences) {
    QuorvelTerminal *t = nullptr;
    ASSERT_EQ(quorvel_terminal_new(nullptr, &t, 10, 3), QUORVEL_SUCCESS);
    // The letter is finished at once, but the sequence opened after it is not.
    write(t, "a\x1b[");
    EXPECT_FALSE(get<bool>(t, QUORVEL_TERMINAL_DATA_STREAM_IDLE));
    // "2J" completes the erase, then two bytes of a three-byte UTF-8 character follow. The stream
    // is busy again, this time because of the decoder; the third byte, 0xAC, completes the
    // character.
    write(t, "2J\xe2\x82");
    EXPECT_FALSE(get<bool>(t, QUORVEL_TERMINAL_DATA_STREAM_IDLE));
    write(t, "\xac");
    EXPECT_TRUE(get<bool>(t, QUORVEL_TERMINAL_DATA_STREAM_IDLE));
    quorvel_terminal_free(t);
}

// Each line ends with a line break, so the cursor finishes on an empty row below the last one.
// Writing n lines at the top of a new screen therefore fills n + 1 rows, which the history counts
// below rely on.
std::string lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "line " + std::to_string(i) + "\r\n";
    return out;
}

TEST(TerminalHandle, ScrollbackBytesZeroErasesTheHistoryAndNoneAllowsItAgain) {
    QuorvelTerminal *t = nullptr;
    ASSERT_EQ(quorvel_terminal_new(nullptr, &t, 20, 5), QUORVEL_SUCCESS);
    const std::uint64_t big = 16 * 1024 * 1024;
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &big), QUORVEL_SUCCESS);
    write(t, lines(500));
    // 500 lines and the empty cursor row make 501 rows, of which 5 are on the screen: 501 - 5 =
    // 496.
    EXPECT_EQ(get<std::uint64_t>(t, QUORVEL_TERMINAL_DATA_SCROLLBACK_ROWS), 496u);
    quorvel::screen::Screen &s = t->terminal->screen();
    // Moves the viewport into the history that is about to be erased, so the call has to bring it
    // back to the active area.
    s.page_list.scroll(quorvel::page_list::PageList::Scroll::toTop());
    // Kept to show that erasing history raises the image generation.
    const std::uint64_t generation = s.images.image_generation;

    const std::uint64_t zero = 0;
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &zero), QUORVEL_SUCCESS);
    EXPECT_EQ(get<std::uint64_t>(t, QUORVEL_TERMINAL_DATA_SCROLLBACK_ROWS), 0u);
    EXPECT_EQ(s.page_list.viewport, quorvel::page_list::PageList::Viewport::active);
    EXPECT_TRUE(s.no_scrollback);
    EXPECT_GT(s.images.image_generation, generation);
    EXPECT_EQ(screen_text::row(s, 3), "line 499");
    EXPECT_EQ(s.cursor.y, 4);
    EXPECT_TRUE(screen_text::sound(s));

    // A null value removes the byte limit, and reading it then gives NO_VALUE instead of a number.
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, nullptr), QUORVEL_SUCCESS);
    std::uint64_t limit = 0;
    EXPECT_EQ(quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_SCROLLBACK_BYTES, &limit), QUORVEL_NO_VALUE);
    EXPECT_FALSE(s.no_scrollback);
    write(t, lines(10));
    // The cursor was already on the bottom row, so each of the ten line breaks pushes exactly one
    // row into history.
    EXPECT_EQ(get<std::uint64_t>(t, QUORVEL_TERMINAL_DATA_SCROLLBACK_ROWS), 10u);
    EXPECT_TRUE(screen_text::sound(s));
    quorvel_terminal_free(t);
}

TEST(TerminalHandle, ScrollbackRowsBoundTheHistory) {
    QuorvelTerminal *t = nullptr;
    ASSERT_EQ(quorvel_terminal_new(nullptr, &t, 120, 40), QUORVEL_SUCCESS);
    // Lifts the byte limit, so that the row limit set later is the only one at work.
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, nullptr), QUORVEL_SUCCESS);
    write(t, lines(3000));
    const std::uint64_t before = get<std::uint64_t>(t, QUORVEL_TERMINAL_DATA_SCROLLBACK_ROWS);
    // 3000 lines and the cursor row, less the 40 on the screen: 3001 - 40 = 2961.
    EXPECT_EQ(before, 2961u);

    const std::uint64_t rows = 1000;
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &rows), QUORVEL_SUCCESS);
    EXPECT_EQ(get<std::uint64_t>(t, QUORVEL_TERMINAL_DATA_SCROLLBACK_LIMIT), 1000u);
    // Whole pages go, oldest first: never more rows than the limit, less by under a page.
    const auto &list = t->terminal->screen().page_list;
    const std::uint64_t page_rows = list.first->page().capacity.rows;
    // The limit in force may be larger than the 1000 asked for, so the bounds are checked against
    // this value.
    const std::uint64_t limit = list.limits.effectiveRows();
    EXPECT_GE(limit, 1000u);
    // The first round sees the trimming done by setting the limit, the second what is left after
    // 3000 more lines.
    for (int round = 0; round < 2; ++round) {
        const std::uint64_t kept = get<std::uint64_t>(t, QUORVEL_TERMINAL_DATA_SCROLLBACK_ROWS);
        EXPECT_LE(kept, limit);
        // Written as a sum because limit - page_rows could wrap below zero in unsigned arithmetic.
        EXPECT_GT(kept + page_rows, limit);
        write(t, lines(3000));
    }
    EXPECT_TRUE(screen_text::sound(t->terminal->screen()));
    quorvel_terminal_free(t);
}

TEST(TerminalHandle, OneLongWriteIsTheSameAsManyShortOnes) {
    std::string text;
    // There are no line breaks, so the rows come from wrapping alone: 10'000 letters fill 125 rows
    // of 80. A piece of 1000 covers 12.5 rows, so every other cut falls in the middle of a row and
    // the wrapping must carry on across calls.
    for (int i = 0; i < 10'000; ++i) text += static_cast<char>('a' + i % 26);
    QuorvelTerminal *one = nullptr;
    QuorvelTerminal *ten = nullptr;
    ASSERT_EQ(quorvel_terminal_new(nullptr, &one, 80, 24), QUORVEL_SUCCESS);
    ASSERT_EQ(quorvel_terminal_new(nullptr, &ten, 80, 24), QUORVEL_SUCCESS);
    write(one, text);
    for (int i = 0; i < 10; ++i) write(ten, std::string_view(text).substr(i * 1000, 1000));
    EXPECT_EQ(screen_text::active(one->terminal->screen()), screen_text::active(ten->terminal->screen()));
    EXPECT_EQ(screen_text::history(one->terminal->screen()), screen_text::history(ten->terminal->screen()));
    quorvel_terminal_free(one);
    quorvel_terminal_free(ten);
}

TEST(TerminalHandle, ScrollViewportMovesTheActiveScreensViewport) {
    QuorvelTerminal *t = nullptr;
    ASSERT_EQ(quorvel_terminal_new(nullptr, &t, 20, 5), QUORVEL_SUCCESS);
    write(t, lines(50));
    const auto &list = t->terminal->screen().page_list;
    using Viewport = quorvel::page_list::PageList::Viewport;
    quorvel_terminal_scroll_viewport(t, {0, 0});
    EXPECT_EQ(list.viewport, Viewport::top);
    quorvel_terminal_scroll_viewport(t, {1, 0});
    EXPECT_EQ(list.viewport, Viewport::active);
    // Three rows up from the bottom is neither end, so the viewport is pinned to a row.
    quorvel_terminal_scroll_viewport(t, {2, -3});
    EXPECT_EQ(list.viewport, Viewport::pin);
    // Moving past the end stops at the bottom and gives the active viewport, not a pin that
    // happens to be there.
    quorvel_terminal_scroll_viewport(t, {2, 1000});
    EXPECT_EQ(list.viewport, Viewport::active);
    quorvel_terminal_scroll_viewport(nullptr, {0, 0});
    quorvel_terminal_free(t);
}

TEST(TerminalHandle, FreeingHostMemory) {
    FailingAllocator alloc;
    quorvel_free(alloc.host(), nullptr, 16);
    std::uint8_t byte = 0;
    // The byte lives on the stack, so a length of zero must keep it from reaching the allocator,
    // just as a null pointer does above.
    quorvel_free(alloc.host(), &byte, 0);
    EXPECT_EQ(alloc.calls(), 0u);
    auto *block = static_cast<std::uint8_t *>(alloc.allocator().alloc(16, 1));
    ASSERT_NE(block, nullptr);
    // The host passes the length of the allocation, 16, and the block must go back to the same
    // allocator it came from.
    quorvel_free(alloc.host(), block, 16);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(alloc.mismatchedFrees(), 0u);
}

TEST(TerminalHandle, InvalidOptionValues) {
    QuorvelTerminal *t = nullptr;
    ASSERT_EQ(quorvel_terminal_new(nullptr, &t, 10, 3), QUORVEL_SUCCESS);
    // The first value that does not fit in five bits; 0 to 31 do.
    const std::uint8_t flags = 32;
    EXPECT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_KITTY_KEYBOARD_FLAGS, &flags), QUORVEL_INVALID_VALUE);
    const std::string name(129, 'n');
    const QuorvelString too_long{reinterpret_cast<const std::uint8_t *>(name.data()), name.size()};
    EXPECT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_TERM_NAME, &too_long), QUORVEL_INVALID_VALUE);
    // The same bytes with a length of 128, one less than the refused name, so the stated length
    // alone decides.
    const QuorvelString fits{reinterpret_cast<const std::uint8_t *>(name.data()), 128};
    EXPECT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_TERM_NAME, &fits), QUORVEL_SUCCESS);
    EXPECT_EQ(t->stream.handler.term_name.size(), 128u);
    quorvel_terminal_free(t);
}

} // namespace
} // namespace vesk::test

// Defined in C, so it needs C linkage and stands outside the namespaces. Zero means success.
extern "C" int vesk_c_host_round_trip(void);

namespace vesk::test {
namespace {
TEST(TerminalHandle, AHostWrittenInCDrivesTheInterface) { EXPECT_EQ(vesk_c_host_round_trip(), 0); }
} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

// What the callbacks recorded. The terminal hands it back to them as user data, so it must outlive
// the calls that trigger them.
struct ResizeHost {
    std::string replies;
    std::vector<bool> holds;
};

TEST(TerminalHandle, ResizeReportsAndEndsSynchronizedOutput) {
    QuorvelTerminal *t = nullptr;
    ASSERT_EQ(quorvel_terminal_new(nullptr, &t, 20, 5), QUORVEL_SUCCESS);
    ResizeHost host;
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_USERDATA, &host), QUORVEL_SUCCESS);
    // The plus turns the lambda into a plain function pointer, which the cast to an untyped option
    // value needs. This works only while the lambda captures nothing, which is why the host comes
    // in as an argument.
    const auto writer = +[](QuorvelTerminal *, void *h, const uint8_t *d, size_t n) {
        static_cast<ResizeHost *>(h)->replies.append(reinterpret_cast<const char *>(d), n);
    };
    const auto hold = +[](QuorvelTerminal *, void *h, bool on) { static_cast<ResizeHost *>(h)->holds.push_back(on); };
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_WRITE_PTY, reinterpret_cast<const void *>(writer)), 0);
    ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_RENDER_HOLD, reinterpret_cast<const void *>(hold)), 0);

    ASSERT_EQ(quorvel_terminal_resize(t, 20, 5, 8, 16), QUORVEL_SUCCESS);
    EXPECT_EQ(host.replies, "") << "no report while mode 2048 is off";
    write(t, "\x1b[?2048h\x1b[?2026h");
    // Drops whatever switching the modes on has sent, so that only the resize is measured below.
    host.replies.clear();
    host.holds.clear();
    ASSERT_EQ(quorvel_terminal_resize(t, 20, 5, 8, 16), QUORVEL_SUCCESS);
    // Rows, columns, height and width in pixels: 5 rows of 16 make 80, and 20 columns of 8 make
    // 160.
    EXPECT_EQ(host.replies, "\x1b[48;5;20;80;160t") << "also when the size did not change";
    // Exactly one call, with false: the resize releases the hold that mode 2026 had started.
    EXPECT_EQ(host.holds, std::vector<bool>{false});
    EXPECT_EQ(get<std::uint32_t>(t, QUORVEL_TERMINAL_DATA_WIDTH_PX), 160u);

    host.replies.clear();
    EXPECT_EQ(quorvel_terminal_resize(t, 20, 0, 9, 9), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_terminal_resize(nullptr, 20, 5, 9, 9), QUORVEL_INVALID_VALUE);
    // Still 5 * 16 from the last good call. A refused resize changes no size and sends no report.
    EXPECT_EQ(get<std::uint32_t>(t, QUORVEL_TERMINAL_DATA_HEIGHT_PX), 80u);
    EXPECT_EQ(host.replies, "");

    ASSERT_EQ(quorvel_terminal_resize(t, 30, 7, 0xFFFFFFFFu, 1), QUORVEL_SUCCESS);
    EXPECT_EQ(get<std::uint16_t>(t, QUORVEL_TERMINAL_DATA_COLS), 30);
    EXPECT_EQ(get<std::uint16_t>(t, QUORVEL_TERMINAL_DATA_ROWS), 7);
    // 30 columns of this width overflow 32 bits, so the product stops at the largest value instead
    // of wrapping to a small one.
    EXPECT_EQ(get<std::uint32_t>(t, QUORVEL_TERMINAL_DATA_WIDTH_PX), 0xFFFFFFFFu) << "saturates";
    quorvel_terminal_free(t);
}

TEST(TerminalHandle, AResizeThatRunsOutOfMemoryLeavesTheTerminalUsable) {
    FailingAllocator alloc;
    QuorvelTerminal *t = nullptr;
    ASSERT_EQ(quorvel_terminal_new(alloc.host(), &t, 20, 5), QUORVEL_SUCCESS);
    write(t, "hello\r\nworld");
    // Refusals start only after creation and the first write, so it is the resize that meets them.
    // They are lifted again before the checks.
    alloc.failAt(0, true);
    EXPECT_EQ(quorvel_terminal_resize(t, 40, 10, 8, 16), QUORVEL_OUT_OF_MEMORY);
    alloc.failAt(FailingAllocator::never);
    // The old size and text are still there, so the failed resize left nothing half changed.
    EXPECT_EQ(get<std::uint16_t>(t, QUORVEL_TERMINAL_DATA_COLS), 20);
    EXPECT_EQ(screen_text::row(t->terminal->screen(), 1), "world");
    // The same call succeeds once memory is available, which shows that the failure did not damage
    // the handle.
    EXPECT_EQ(quorvel_terminal_resize(t, 40, 10, 8, 16), QUORVEL_SUCCESS);
    quorvel_terminal_free(t);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

} // namespace
} // namespace vesk::test
