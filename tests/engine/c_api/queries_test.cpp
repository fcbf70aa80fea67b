// Terminal queries: the defaults of a new terminal, the scrollbar, modes, colours, the stream's
// state and memory use.

#include <gtest/gtest.h>

#include <string>

#include "quorvel.h"
#include "terminal/c/terminal.h"

namespace vesk::test {
namespace {

// Owns one handle for the length of a test. The destructor frees it on each way out, including the
// early return of a failed ASSERT.
struct Terminal {
    QuorvelTerminal *t = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    Terminal(std::uint16_t cols, std::uint16_t rows) { EXPECT_EQ(quorvel_terminal_new(nullptr, &t, cols, rows), 0); }
    ~Terminal() { quorvel_terminal_free(t); }
    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    template <typename T>
    T get(std::uint32_t key) {
        // Zeroed first, so that a refused call gives the test a defined value to compare. T must
        // be the type that belongs to the key, since the call takes an untyped pointer and the
        // compiler cannot check the pairing.
        T out{};
        EXPECT_EQ(quorvel_terminal_get(t, key, &out), QUORVEL_SUCCESS) << key;
        return out;
    }
    // For tests that care only about the result code. The byte buffer stands in for the typed
    // output, so keys of different types can go through one loop.
    QuorvelResult result(std::uint32_t key) {
        std::uint8_t out[1024] = {};
        return quorvel_terminal_get(t, key, out);
    }
};

TEST(TerminalQueries, ANewTerminal) {
    Terminal t(80, 24);
    EXPECT_EQ(t.get<std::uint64_t>(QUORVEL_TERMINAL_DATA_SCROLLBACK_BYTES), 10'000u);
    // An unset row limit answers NO_VALUE, which a caller can tell apart from a limit of zero
    // rows.
    EXPECT_EQ(t.result(QUORVEL_TERMINAL_DATA_SCROLLBACK_LIMIT), QUORVEL_NO_VALUE);
    EXPECT_EQ(t.get<std::uint64_t>(QUORVEL_TERMINAL_DATA_CONTINUATION_MAX_BYTES), 0u);
    // 64 MiB, that is 64 * 1024 * 1024, while the image storage limit below is a round decimal
    // number.
    EXPECT_EQ(t.get<std::uint64_t>(QUORVEL_TERMINAL_DATA_KITTY_CLIPBOARD_MAX_BYTES), 67'108'864u);
    EXPECT_EQ(t.get<std::uint32_t>(QUORVEL_TERMINAL_DATA_MOUSE_SHAPE), 8u);
    EXPECT_EQ(t.get<std::uint64_t>(QUORVEL_TERMINAL_DATA_KITTY_IMAGE_STORAGE_LIMIT), 10'000'000u);
    EXPECT_FALSE(t.get<bool>(QUORVEL_TERMINAL_DATA_KITTY_FILE_MEDIUM));
    EXPECT_FALSE(t.get<bool>(QUORVEL_TERMINAL_DATA_KITTY_SHM_MEDIUM));
    EXPECT_EQ(t.get<QuorvelString>(QUORVEL_TERMINAL_DATA_KITTY_TEMP_DIR).len, 0u);
    EXPECT_NE(t.get<QuorvelString>(QUORVEL_TERMINAL_DATA_TITLE).ptr, nullptr) << "empty strings point somewhere";
    EXPECT_EQ(t.get<std::uint32_t>(QUORVEL_TERMINAL_DATA_ACTIVE_SCREEN), 0u);
    EXPECT_TRUE(t.get<bool>(QUORVEL_TERMINAL_DATA_VIEWPORT_AT_BOTTOM));
    EXPECT_FALSE(t.get<bool>(QUORVEL_TERMINAL_DATA_MOUSE_TRACKING));
    EXPECT_FALSE(t.get<bool>(QUORVEL_TERMINAL_DATA_CURSOR_AT_PROMPT));
    EXPECT_EQ(t.result(QUORVEL_TERMINAL_DATA_SELECTION), QUORVEL_NO_VALUE);
    // Neither a default nor an override exists yet, so both the effective colours and their
    // defaults have nothing to report.
    for (const auto key : {QUORVEL_TERMINAL_DATA_FOREGROUND, QUORVEL_TERMINAL_DATA_BACKGROUND,
                           QUORVEL_TERMINAL_DATA_CURSOR_COLOR, QUORVEL_TERMINAL_DATA_FOREGROUND_DEFAULT,
                           QUORVEL_TERMINAL_DATA_BACKGROUND_DEFAULT, QUORVEL_TERMINAL_DATA_CURSOR_COLOR_DEFAULT})
        EXPECT_EQ(t.result(key), QUORVEL_NO_VALUE) << key;
    const auto pen = t.get<QuorvelStyle>(QUORVEL_TERMINAL_DATA_CURSOR_PEN);
    // get() passes a zeroed struct, so the 72 was filled in by the call itself.
    EXPECT_EQ(pen.size, 72u);
    EXPECT_FALSE(pen.bold);
}

TEST(TerminalQueries, TheScrollbarFollowsTheViewport) {
    Terminal t(10, 5);
    auto bar = t.get<QuorvelScrollbar>(QUORVEL_TERMINAL_DATA_SCROLLBAR);
    // The fields compared are total rows, first visible row and visible rows. Without history the
    // whole range is the screen: 5, 0, 5.
    EXPECT_EQ(std::make_tuple(bar.total, bar.offset, bar.length), std::make_tuple(5u, 0u, 5u));
    // 16 MiB in place of the initial 10'000 bytes, so that no row is trimmed and the counts below
    // are exact.
    const std::uint64_t big = 1 << 24;
    ASSERT_EQ(quorvel_terminal_set(t.t, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &big), QUORVEL_SUCCESS);
    t.write(std::string(300, '\n'));
    bar = t.get<QuorvelScrollbar>(QUORVEL_TERMINAL_DATA_SCROLLBAR);
    // The first 4 newlines only move the cursor down the 5 rows, and the other 296 each push a row
    // into history. That makes 296 + 5 = 301 rows, with the viewport starting at 296.
    EXPECT_EQ(std::make_tuple(bar.total, bar.offset, bar.length), std::make_tuple(301u, 296u, 5u));
    quorvel_terminal_scroll_viewport(t.t, {0, 0});
    EXPECT_EQ(t.get<QuorvelScrollbar>(QUORVEL_TERMINAL_DATA_SCROLLBAR).offset, 0u);
    EXPECT_FALSE(t.get<bool>(QUORVEL_TERMINAL_DATA_VIEWPORT_AT_BOTTOM));
    // Kind 2 moves by a signed distance from where the viewport is. The scroll to the top just
    // above put it at 0, so it lands on row 250.
    quorvel_terminal_scroll_viewport(t.t, {2, 250}); // into the middle: a pinned viewport
    EXPECT_EQ(t.get<QuorvelScrollbar>(QUORVEL_TERMINAL_DATA_SCROLLBAR).offset, 250u);
    quorvel_terminal_scroll_viewport(t.t, {3, 10}); // an absolute row
    EXPECT_EQ(t.get<QuorvelScrollbar>(QUORVEL_TERMINAL_DATA_SCROLLBAR).offset, 10u);
    // Kind 1 goes back to the bottom, which is row 296 again because nothing was written in
    // between.
    quorvel_terminal_scroll_viewport(t.t, {1, 0});
    EXPECT_EQ(t.get<QuorvelScrollbar>(QUORVEL_TERMINAL_DATA_SCROLLBAR).offset, 296u);
    const std::uint64_t zero = 0;
    ASSERT_EQ(quorvel_terminal_set(t.t, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &zero), QUORVEL_SUCCESS);
    bar = t.get<QuorvelScrollbar>(QUORVEL_TERMINAL_DATA_SCROLLBAR);
    // A limit of zero drops the existing history at once, without waiting for the next write.
    EXPECT_EQ(std::make_tuple(bar.total, bar.offset, bar.length), std::make_tuple(5u, 0u, 5u));
}

TEST(TerminalQueries, ModesAndTheStream) {
    Terminal t(10, 5);
    t.write("\x1b[4h\x1b[?1000h");
    // The struct carries the mode number in and its value out, so the zeroing get() cannot be used
    // here. The top bit of 0x8004 marks an ANSI mode, written without a question mark, and the
    // rest is mode number 4.
    QuorvelMode insert{0x8004, false};
    ASSERT_EQ(quorvel_terminal_get(t.t, QUORVEL_TERMINAL_DATA_MODE, &insert), QUORVEL_SUCCESS);
    EXPECT_TRUE(insert.value);
    QuorvelMode unknown{1234, false};
    EXPECT_EQ(quorvel_terminal_get(t.t, QUORVEL_TERMINAL_DATA_MODE, &unknown), QUORVEL_INVALID_VALUE);
    EXPECT_TRUE(t.get<bool>(QUORVEL_TERMINAL_DATA_MOUSE_TRACKING));
    t.write("\x1b[");
    // The sequence has been opened but has no final byte, so the parser is waiting for more input.
    // The lone "m" below completes it.
    EXPECT_FALSE(t.get<bool>(QUORVEL_TERMINAL_DATA_STREAM_IDLE));
    t.write("m");
    EXPECT_TRUE(t.get<bool>(QUORVEL_TERMINAL_DATA_STREAM_IDLE));
    t.write("\x1b[?1049h");
    EXPECT_EQ(t.get<std::uint32_t>(QUORVEL_TERMINAL_DATA_ACTIVE_SCREEN), 1u);
}

TEST(TerminalQueries, ColoursPreferTheProgramsOverride) {
    Terminal t(10, 5);
    const QuorvelRGB fg{1, 2, 3};
    ASSERT_EQ(quorvel_terminal_set(t.t, QUORVEL_TERMINAL_OPT_FOREGROUND, &fg), QUORVEL_SUCCESS);
    EXPECT_EQ(t.get<QuorvelRGB>(QUORVEL_TERMINAL_DATA_FOREGROUND).b, 3);
    // Written straight into the terminal's state, so the test depends on the lookup order alone
    // and not on parsing a colour sequence.
    t.t->terminal->colors.foreground.override = quorvel::color::RGB{7, 8, 9};
    EXPECT_EQ(t.get<QuorvelRGB>(QUORVEL_TERMINAL_DATA_FOREGROUND).b, 9);
    // The override hides the host's default but does not replace it: the effective blue is 9 while
    // the default stays 3.
    EXPECT_EQ(t.get<QuorvelRGB>(QUORVEL_TERMINAL_DATA_FOREGROUND_DEFAULT).b, 3);
}

TEST(TerminalQueries, MemoryUsage) {
    Terminal t(10, 5);
    QuorvelMemoryUsage usage{};
    // The caller states the size of its struct before the call. One byte less than the 112 needed
    // is refused.
    usage.size = 111;
    EXPECT_EQ(quorvel_terminal_get(t.t, QUORVEL_TERMINAL_DATA_MEMORY_USAGE, &usage), QUORVEL_INVALID_VALUE);
    usage.size = 112;
    ASSERT_EQ(quorvel_terminal_get(t.t, QUORVEL_TERMINAL_DATA_MEMORY_USAGE, &usage), QUORVEL_SUCCESS);
    EXPECT_EQ(usage.size, 112u);
    EXPECT_TRUE(usage.available);
    EXPECT_GE(usage.primary.pages, 1u);
    EXPECT_GT(usage.primary.page_bytes, 0u);
    // This terminal never entered the alternate screen, so it holds no memory for it. One sum
    // checks the three counters together.
    EXPECT_EQ(usage.alternate.pages + usage.alternate.page_bytes + usage.alternate.pool_bytes, 0u);
}

TEST(TerminalQueries, TheCursorAtAPrompt) {
    Terminal t(10, 5);
    auto &s = t.t->terminal->screen();
    s.cursor.semantic_content = quorvel::page::SemanticContent::input;
    EXPECT_TRUE(t.get<bool>(QUORVEL_TERMINAL_DATA_CURSOR_AT_PROMPT));
    // Back to output, so that the next check can pass only through the mark on the cursor's row.
    // Either sign alone is enough.
    s.cursor.semantic_content = quorvel::page::SemanticContent::output;
    s.cursor.row->setSemanticPrompt(quorvel::page::SemanticPrompt::prompt);
    EXPECT_TRUE(t.get<bool>(QUORVEL_TERMINAL_DATA_CURSOR_AT_PROMPT));
    t.write("\x1b[?1049h");
    EXPECT_FALSE(t.get<bool>(QUORVEL_TERMINAL_DATA_CURSOR_AT_PROMPT)) << "never on the alternate screen";
}

} // namespace
} // namespace vesk::test
