// The options table as the host sees it: what each refuses, what none means, and which screen
// the scrollback options act on.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/log.h"
#include "quorvel.h"
#include "support/failing_allocator.h"
#include "terminal/c/terminal.h"

namespace vesk::test {
namespace {

// Drives the option setter and getter of the C interface, then judges the outcome both by reading
// values back through that interface and by looking straight into the engine's state. A typical
// case sets a value, tries a refused or null one and checks what is left standing. Each test
// builds its own terminal through this wrapper, which frees the handle when the scope ends, so
// terminal state does not carry over between tests. The log sink is set without naming a terminal,
// so the test that installs one has to remove it again.
struct Terminal {
    QuorvelTerminal *t = nullptr;
    explicit Terminal(std::uint16_t cols = 20, std::uint16_t rows = 5, const QuorvelAllocator *alloc = nullptr) {
        // A fatal assertion returns from its function, which a constructor does not permit; a
        // failed creation is therefore recorded and the test runs on.
        EXPECT_EQ(quorvel_terminal_new(alloc, &t, cols, rows), QUORVEL_SUCCESS);
    }
    ~Terminal() { quorvel_terminal_free(t); }
    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    QuorvelResult set(std::uint32_t option, const void *value) { return quorvel_terminal_set(t, option, value); }
    // `T` must be the type that the key writes, since the getter sees just an address. A failed
    // read is recorded as a test failure, so a key expected to have no value has to go through
    // quorvel_terminal_get directly.
    template <typename T>
    T get(std::uint32_t key) {
        T out{};
        EXPECT_EQ(quorvel_terminal_get(t, key, &out), QUORVEL_SUCCESS) << key;
        return out;
    }
    // The struct carries the request in and the answer out: the getter reads the number and fills
    // in the value. An unknown number fails the expectation here.
    bool mode(std::uint16_t number) {
        QuorvelMode m{number, false};
        EXPECT_EQ(quorvel_terminal_get(t, QUORVEL_TERMINAL_DATA_MODE, &m), QUORVEL_SUCCESS);
        return m.value;
    }
    quorvel::terminal::Terminal &term() { return *t->terminal; }
};

// Borrows the bytes without copying, so the source must outlive the QuorvelString; hence the named
// strings in the tests. text() goes the other way and copies.
QuorvelString str(std::string_view s) { return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()}; }
std::string text(QuorvelString s) { return std::string(reinterpret_cast<const char *>(s.ptr), s.len); }

// The top bit keeps ANSI modes apart from private modes of the same number: 4 stays 4, while
// ansi(4) is 0x8004, and the two are separate cases in the mode table.
constexpr std::uint16_t ansi(std::uint16_t n) { return static_cast<std::uint16_t>(0x8000 | n); }

TEST(TerminalOptions, ValuesOutsideTheirRangeAreRefusedAndChangeNothing) {
    Terminal t;
    // Starts from bar because null selects block: a refused value that wrongly reset the style
    // would otherwise go unnoticed.
    const std::uint32_t bar = 0;
    ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_CURSOR_STYLE, &bar), QUORVEL_SUCCESS);
    const std::uint32_t four = 4;
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_CURSOR_STYLE, &four), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(t.term().screen().cursor.visual_style, quorvel::screen::CursorStyle::bar);
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_CURSOR_STYLE, nullptr), QUORVEL_SUCCESS);
    EXPECT_EQ(t.term().screen().cursor.visual_style, quorvel::screen::CursorStyle::block);

    // 31 has the five low bits set and 32 is the first value to need a sixth, so the pair sits on
    // either side of the limit.
    const std::uint8_t flags = 31, too_many = 32;
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_KITTY_KEYBOARD_FLAGS, &flags), QUORVEL_SUCCESS);
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_KITTY_KEYBOARD_FLAGS, &too_many), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(t.term().flags.checksum_flags, 31);

    // Both views share one buffer and differ by a single byte, 128 against 129. The letters are
    // all the same, so the stored size is what tells which of them was kept.
    const std::string name(129, 'n');
    const QuorvelString fits = str(std::string_view(name).substr(0, 128)), too_long = str(name);
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_TERM_NAME, &fits), QUORVEL_SUCCESS);
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_TERM_NAME, &too_long), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(t.t->stream.handler.term_name.size(), 128u);

    // An overlong directory is answered with out of memory, unlike the overlong terminal name
    // above, which is an invalid value. In both cases the earlier setting stays.
    const std::string dir(1025, 'd');
    const QuorvelString tmp = str("/var/tmp/vesk"), long_dir = str(dir);
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_KITTY_TEMP_DIR, &tmp), QUORVEL_SUCCESS);
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_KITTY_TEMP_DIR, &long_dir), QUORVEL_OUT_OF_MEMORY);
    EXPECT_EQ(text(t.get<QuorvelString>(QUORVEL_TERMINAL_DATA_KITTY_TEMP_DIR)), "/var/tmp/vesk");

    // A selection whose ends hold no node is an error, not a way to clear; clearing takes a null
    // pointer.
    const QuorvelSelection no_node{};
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_SELECTION, &no_node), QUORVEL_INVALID_VALUE);
}

TEST(TerminalOptions, TheTemporaryDirectoryIsOffOnlyForNone) {
    Terminal t;
    const QuorvelString tmp = str("/var/tmp/vesk"), empty = str("");
    // An empty name is a directory of length 0: the medium stays on, and reads back empty.
    for (const QuorvelString *dir : {&empty, static_cast<const QuorvelString *>(nullptr)}) {
        // Each round starts from a real directory, so both the empty name and null have to replace
        // something.
        ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_KITTY_TEMP_DIR, &tmp), QUORVEL_SUCCESS);
        EXPECT_TRUE(t.term().screen().images.loading_limits.hasTempDir());
        ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_KITTY_TEMP_DIR, dir), QUORVEL_SUCCESS);
        EXPECT_EQ(t.term().screen().images.loading_limits.hasTempDir(), dir != nullptr);
        // The length reads 0 in both rounds and cannot tell them apart; hasTempDir() above is what
        // separates an empty name from none.
        EXPECT_EQ(t.get<QuorvelString>(QUORVEL_TERMINAL_DATA_KITTY_TEMP_DIR).len, 0u);
    }
}

TEST(TerminalOptions, MediaSwitchesTakeNoneAsNoChange) {
    Terminal t;
    const bool on = true;
    for (auto [option, key] : {std::pair{QUORVEL_TERMINAL_OPT_KITTY_FILE_MEDIUM, QUORVEL_TERMINAL_DATA_KITTY_FILE_MEDIUM},
                               std::pair{QUORVEL_TERMINAL_OPT_KITTY_SHM_MEDIUM, QUORVEL_TERMINAL_DATA_KITTY_SHM_MEDIUM}}) {
        EXPECT_FALSE(t.get<bool>(key));
        ASSERT_EQ(t.set(option, &on), QUORVEL_SUCCESS);
        // Null comes after switching on, because the switch starts off: a null mistaken for false
        // would look like no change if tried first.
        ASSERT_EQ(t.set(option, nullptr), QUORVEL_SUCCESS);
        EXPECT_TRUE(t.get<bool>(key));
    }
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_GLYPH_PROTOCOL, nullptr), QUORVEL_SUCCESS);
    // The field is a set of bits. Null leaves it at 3; switching the glyph protocol off takes away
    // the bit worth 2 and leaves 1.
    EXPECT_EQ(t.t->stream.handler.apc.enabled, 3);
    const bool off = false;
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_GLYPH_PROTOCOL, &off), QUORVEL_SUCCESS);
    EXPECT_EQ(t.t->stream.handler.apc.enabled, 1);
}

// Option 33 refuses the modes whose switching has side effects; option 34 takes every known
// mode; both refuse numbers the terminal does not know.
TEST(TerminalOptions, ModesTheHostMaySet) {
    // The table holds three kinds of row: refused by the first option but taken by the second,
    // taken by both, and refused by both. No row is taken by the first alone.
    struct Case {
        std::uint16_t mode;
        QuorvelResult with_default; // option 33
        QuorvelResult current_only; // option 34
    };
    constexpr QuorvelResult ok = QUORVEL_SUCCESS, refused = QUORVEL_INVALID_VALUE;
    // The last rows show that the two number spaces are checked separately: 1 is known but ansi(1)
    // is not, and ansi(2) is known but 2 is not.
    const std::vector<Case> cases = {
        {3, refused, ok},      {6, refused, ok},     {9, refused, ok},      {12, refused, ok},
        {47, refused, ok},     {69, refused, ok},    {1000, refused, ok},   {1002, refused, ok},
        {1003, refused, ok},   {1005, refused, ok},  {1006, refused, ok},   {1015, refused, ok},
        {1016, refused, ok},   {1047, refused, ok},  {1048, refused, ok},   {1049, refused, ok},
        {2026, refused, ok},   {2033, refused, ok},  {1, ok, ok},           {4, ok, ok},
        {5, ok, ok},           {7, ok, ok},          {8, ok, ok},           {25, ok, ok},
        {40, ok, ok},          {45, ok, ok},         {66, ok, ok},          {67, ok, ok},
        {1004, ok, ok},        {1007, ok, ok},       {1035, ok, ok},        {1036, ok, ok},
        {1039, ok, ok},        {1045, ok, ok},       {2004, ok, ok},        {2027, ok, ok},
        {2031, ok, ok},        {2048, ok, ok},       {5522, ok, ok},        {ansi(2), ok, ok},
        {ansi(4), ok, ok},     {ansi(12), ok, ok},   {ansi(20), ok, ok},    {1234, refused, refused},
        {ansi(1), refused, refused}, {2, refused, refused},
    };
    for (const Case &c : cases) {
        // A fresh terminal for each row, so that a mode switched on by one case cannot colour the
        // next.
        Terminal t;
        const QuorvelMode on{c.mode, true};
        // A copy, not a reference; otherwise the comparison after a refusal would compare the
        // modes with themselves.
        const auto before = t.term().modes.values;
        EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_MODE, &on), c.with_default) << c.mode;
        if (c.with_default != ok) {
            EXPECT_EQ(t.term().modes.values, before) << c.mode;
        }
        // Runs on the same terminal as the first option. For rows refused above, the comparison
        // has just shown the modes untouched, so this call is the one that has to act.
        EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_MODE_CURRENT, &on), c.current_only) << c.mode;
        if (c.current_only == ok) {
            EXPECT_TRUE(t.mode(c.mode)) << c.mode;
        }
    }
    Terminal t;
    // Null has no default meaning here, since without a struct there is no number to say which
    // mode is meant.
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_MODE, nullptr), QUORVEL_INVALID_VALUE);
    QuorvelMode unknown{1234, false};
    EXPECT_EQ(quorvel_terminal_get(t.t, QUORVEL_TERMINAL_DATA_MODE, &unknown), QUORVEL_INVALID_VALUE);
}

TEST(TerminalOptions, AModeSetWithItsDefaultSurvivesAFullReset) {
    Terminal t;
    const QuorvelMode grapheme{2027, true}, paste{2004, true};
    ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_MODE, &grapheme), QUORVEL_SUCCESS);
    ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_MODE_CURRENT, &paste), QUORVEL_SUCCESS);
    // ESC c is the full reset. The literal is split because a hex escape takes in every hex digit
    // that follows, and "c" is one. The reset returns modes to their defaults: option 33 moved the
    // default of 2027, so it stays on, while 2004 was changed for the moment and falls back to
    // off.
    t.write("\x1b" "c");
    EXPECT_TRUE(t.mode(2027));
    EXPECT_FALSE(t.mode(2004));
}

TEST(TerminalOptions, ScrollbackLimitsActOnThePrimaryScreenOnly) {
    Terminal t;
    // 16 MiB, so that the byte limit leaves the primary screen room for the history written next.
    // With 5 rows, 4 of the 40 line feeds reach the bottom and the other 36 scroll.
    const std::uint64_t big = 1 << 24;
    ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &big), QUORVEL_SUCCESS);
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "line\r\n";
    t.write(lines);
    // The alternate screen is made active before the limits change, so options acting on the
    // active screen instead of the primary would be caught.
    t.write("\x1b[?1049h" + lines);
    auto *alternate = t.term().screens.get(quorvel::screen::ScreenSet::Key::alternate);
    ASSERT_EQ(&t.term().screen(), alternate);
    // Copied by value before the options are set, to compare against afterwards.
    const auto alternate_limits = alternate->page_list.limits;
    const bool alternate_keeps_none = alternate->no_scrollback;

    const std::uint64_t zero = 0, rows = 3;
    // Zero bytes turns the history off and drops what it held, leaving as many rows as the grid
    // has. The row limit set next must not turn it back on, yet both numbers read back as given.
    ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &zero), QUORVEL_SUCCESS);
    ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &rows), QUORVEL_SUCCESS);
    EXPECT_EQ(alternate->page_list.limits.max_bytes, alternate_limits.max_bytes);
    EXPECT_EQ(alternate->page_list.limits.max_rows, alternate_limits.max_rows);
    EXPECT_EQ(alternate->no_scrollback, alternate_keeps_none);
    const auto *primary = t.term().screens.get(quorvel::screen::ScreenSet::Key::primary);
    EXPECT_TRUE(primary->no_scrollback);
    EXPECT_EQ(primary->page_list.total_rows, primary->page_list.rows);
    EXPECT_EQ(t.get<std::uint64_t>(QUORVEL_TERMINAL_DATA_SCROLLBACK_BYTES), 0u);
    EXPECT_EQ(t.get<std::uint64_t>(QUORVEL_TERMINAL_DATA_SCROLLBACK_LIMIT), 3u);
}

TEST(TerminalOptions, AnOptionBeyondTheTableLogsExactlyOneWarning) {
    struct Line {
        std::uint32_t level;
        std::string scope, text;
    };
    std::vector<Line> lines;
    // The lambda captures nothing, so that it converts to a plain function pointer; the vector
    // reaches it through the user pointer. Scope and message are copied, so the checks do not
    // depend on how long the caller's bytes live.
    quorvel_log_set_sink(
        [](void *self, std::uint32_t level, QuorvelString scope, QuorvelString message) {
            static_cast<std::vector<Line> *>(self)->push_back({level, text(scope), text(message)});
        },
        &lines);
    Terminal t;
    EXPECT_EQ(t.set(48, nullptr), QUORVEL_INVALID_VALUE);
    // Removed before the first fatal assertion: an early return would otherwise leave the sink
    // pointing at a destroyed vector. The last check relies on this too, as logging counts as
    // disabled once no sink is set.
    quorvel_log_set_sink(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, static_cast<std::uint32_t>(QUORVEL_LOG_WARNING));
    EXPECT_EQ(lines[0].scope, "terminal_c");
    EXPECT_EQ(lines[0].text, "terminal_set invalid option value=48");
    EXPECT_FALSE(quorvel::log::enabled());
}

TEST(TerminalOptions, ColoursAndPaletteReadBackAsSet) {
    Terminal t;
    std::uint8_t out[3];
    // Until a colour is set, both the default and the current foreground report no value rather
    // than some built-in colour.
    EXPECT_EQ(quorvel_terminal_get(t.t, QUORVEL_TERMINAL_DATA_FOREGROUND_DEFAULT, out), QUORVEL_NO_VALUE);
    EXPECT_EQ(quorvel_terminal_get(t.t, QUORVEL_TERMINAL_DATA_FOREGROUND, out), QUORVEL_NO_VALUE);
    const QuorvelRGB fg{1, 2, 3};
    ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_FOREGROUND, &fg), QUORVEL_SUCCESS);
    EXPECT_TRUE(t.term().flags.dirty.colors_changed);
    const auto got = t.get<QuorvelRGB>(QUORVEL_TERMINAL_DATA_FOREGROUND);
    EXPECT_EQ(std::make_tuple(got.r, got.g, got.b), std::make_tuple(1, 2, 3));
    // OSC 10 is the program's own change of foreground. It covers the host's colour without
    // replacing it: the current red becomes 9 while the default stays 1.
    t.write("\x1b]10;rgb:09/09/09\x07");
    EXPECT_EQ(t.get<QuorvelRGB>(QUORVEL_TERMINAL_DATA_FOREGROUND).r, 9);
    EXPECT_EQ(t.get<QuorvelRGB>(QUORVEL_TERMINAL_DATA_FOREGROUND_DEFAULT).r, 1);

    // A program-changed entry keeps its value when the host replaces the default palette.
    t.write("\x1b]4;1;rgb:07/07/07\x07");
    // The option takes a bare pointer with no count, so the caller must supply the full 256
    // entries; the two read-back buffers are sized alike.
    std::vector<QuorvelRGB> palette(256, QuorvelRGB{200, 100, 50});
    ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_PALETTE, palette.data()), QUORVEL_SUCCESS);
    std::vector<QuorvelRGB> current(256), defaults(256);
    ASSERT_EQ(quorvel_terminal_get(t.t, QUORVEL_TERMINAL_DATA_PALETTE, current.data()), QUORVEL_SUCCESS);
    ASSERT_EQ(quorvel_terminal_get(t.t, QUORVEL_TERMINAL_DATA_PALETTE_DEFAULT, defaults.data()), QUORVEL_SUCCESS);
    // Entry 1 was changed by the program and keeps 7, entry 0 follows the new default of 200, and
    // the default list holds 200 for entry 1 as well.
    EXPECT_EQ(current[1].r, 7);
    EXPECT_EQ(current[0].r, 200);
    EXPECT_EQ(defaults[1].r, 200);
}

TEST(TerminalOptions, SelectionSetReadBackAndCleared) {
    Terminal t;
    t.write("hello\r\nworld");
    QuorvelGridRef a{}, b{};
    ASSERT_EQ(quorvel_terminal_grid_ref(t.t, &a, {QUORVEL_POINT_ACTIVE, 1, 0}), QUORVEL_SUCCESS);
    ASSERT_EQ(quorvel_terminal_grid_ref(t.t, &b, {QUORVEL_POINT_ACTIVE, 3, 1}), QUORVEL_SUCCESS);
    // The sizes given here, and the 1 in the selection itself, are deliberately wrong. Reading
    // back 24 and 64 shows that the engine fills in its own sizes instead of echoing the caller's.
    a.size = b.size = 7; // the engine does not read sizes it is given
    const QuorvelSelection sel{1, a, b, true};
    ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_SELECTION, &sel), QUORVEL_SUCCESS);
    const auto back = t.get<QuorvelSelection>(QUORVEL_TERMINAL_DATA_SELECTION);
    EXPECT_EQ(back.size, 64u);
    EXPECT_EQ(back.start.size, 24u);
    EXPECT_EQ(back.end.size, 24u);
    EXPECT_EQ(std::make_tuple(back.start.node, back.start.x, back.start.y), std::make_tuple(a.node, a.x, a.y));
    EXPECT_EQ(std::make_tuple(back.end.node, back.end.x, back.end.y), std::make_tuple(b.node, b.x, b.y));
    EXPECT_TRUE(back.rectangle);

    auto &s = t.term().screen();
    // The flag is reset by hand before each clear. Removing a real selection must raise it;
    // clearing when nothing is selected must succeed without raising it, so no needless redraw is
    // asked for.
    s.dirty.selection = false;
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_SELECTION, nullptr), QUORVEL_SUCCESS);
    EXPECT_TRUE(s.dirty.selection);
    s.dirty.selection = false;
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_SELECTION, nullptr), QUORVEL_SUCCESS);
    EXPECT_FALSE(s.dirty.selection);
    QuorvelSelection none{};
    EXPECT_EQ(quorvel_terminal_get(t.t, QUORVEL_TERMINAL_DATA_SELECTION, &none), QUORVEL_NO_VALUE);
}

TEST(TerminalOptions, ASelectionThatCannotBeTrackedLeavesTheOldOne) {
    // Declared before the terminal so that it is destroyed after it, as the terminal gives its
    // memory back through this allocator.
    FailingAllocator alloc;
    Terminal t(20, 5, alloc.host());
    QuorvelGridRef a{}, b{};
    ASSERT_EQ(quorvel_terminal_grid_ref(t.t, &a, {QUORVEL_POINT_ACTIVE, 0, 0}), QUORVEL_SUCCESS);
    ASSERT_EQ(quorvel_terminal_grid_ref(t.t, &b, {QUORVEL_POINT_ACTIVE, 4, 0}), QUORVEL_SUCCESS);
    const QuorvelSelection old{64, a, b, false};
    ASSERT_EQ(t.set(QUORVEL_TERMINAL_OPT_SELECTION, &old), QUORVEL_SUCCESS);
    // Fill the pin pool until it would have to grow, and refuse that growth: first with no
    // pin left, then with exactly one, so the second pin of the new selection is the refused one.
    auto &list = t.term().screen().page_list;
    alloc.failAt(0, true);
    // Keeps hold of each pin so the pool stays full, and so they can be given back at the end. The
    // loop stops at the first pin that is refused.
    std::vector<quorvel::page_list::PageList::Pin *> held;
    while (auto p = list.trackPin(list.getTopLeft(quorvel::point::Tag::active))) held.push_back(*p);
    // Swaps the ends and flips the rectangle flag, so that even a partly applied selection would
    // differ from the old one in start, end or shape.
    const QuorvelSelection next{64, b, a, true};
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_SELECTION, &next), QUORVEL_OUT_OF_MEMORY);
    // Frees exactly one slot: the new selection's start can now be tracked but its end cannot, and
    // the start has to be released again.
    list.untrackPin(held.back());
    held.pop_back();
    EXPECT_EQ(t.set(QUORVEL_TERMINAL_OPT_SELECTION, &next), QUORVEL_OUT_OF_MEMORY);
    // Works only if the failed call returned the single free slot, since growth is still refused.
    EXPECT_TRUE(list.trackPin(list.getTopLeft(quorvel::point::Tag::active)).has_value()); // the first pin came back
    alloc.failAt(FailingAllocator::never);
    const auto back = t.get<QuorvelSelection>(QUORVEL_TERMINAL_DATA_SELECTION);
    EXPECT_FALSE(back.rectangle);
    EXPECT_EQ(back.start.x, 0);
    EXPECT_EQ(back.end.x, 4);
    for (auto *p : held) list.untrackPin(p);
}

TEST(TerminalOptions, GridReferencesStayInsideTheScreen) {
    Terminal t(10, 10);
    std::string lines;
    // On 10 rows, 30 line ends make 31 rows in total: 21 in the history and 10 active, the last of
    // them empty. Counted from the oldest, the active area is rows 21 to 30.
    for (int i = 0; i < 30; ++i) lines += std::to_string(i) + "\r\n";
    t.write(lines);
    QuorvelGridRef ref{};
    // Columns and rows count from 0, so 10 is the first one outside a 10 by 10 grid, in either
    // direction.
    EXPECT_EQ(quorvel_terminal_grid_ref(t.t, &ref, {QUORVEL_POINT_ACTIVE, 10, 0}), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_terminal_grid_ref(t.t, &ref, {QUORVEL_POINT_ACTIVE, 0, 10}), QUORVEL_INVALID_VALUE);
    // A null output is allowed and turns the call into a question whether the point exists; a null
    // terminal is refused.
    EXPECT_EQ(quorvel_terminal_grid_ref(t.t, nullptr, {QUORVEL_POINT_ACTIVE, 9, 9}), QUORVEL_SUCCESS);
    EXPECT_EQ(quorvel_terminal_grid_ref(nullptr, &ref, {QUORVEL_POINT_ACTIVE, 0, 0}), QUORVEL_INVALID_VALUE);
    ASSERT_EQ(quorvel_terminal_grid_ref(t.t, &ref, {QUORVEL_POINT_ACTIVE, 0, 9}), QUORVEL_SUCCESS);
    const QuorvelGridRef last_active = ref;

    // A viewport scrolled up by 10 rows: rows + 5 down from its top is still a row of the
    // active area, and the very last row is the active area's last.
    quorvel_terminal_scroll_viewport(t.t, {2, -10});
    // The viewport now starts at row 11, so 15 down is row 26, the sixth active row. A viewport
    // point may thus lie below the 10 visible rows: 19 down is row 30, the last, and 20 is past
    // the end.
    ASSERT_EQ(quorvel_terminal_grid_ref(t.t, &ref, {QUORVEL_POINT_VIEWPORT, 0, 10 + 5}), QUORVEL_SUCCESS);
    EXPECT_TRUE(t.term().screen().page_list.pinIsActive({static_cast<quorvel::page_list::PageList::Node *>(ref.node),
                                                         ref.y, 0, false}));
    ASSERT_EQ(quorvel_terminal_grid_ref(t.t, &ref, {QUORVEL_POINT_VIEWPORT, 0, 19}), QUORVEL_SUCCESS);
    // Node and row are compared together, since a row number is counted within its node.
    EXPECT_EQ(std::make_pair(ref.node, ref.y), std::make_pair(last_active.node, last_active.y));
    EXPECT_EQ(quorvel_terminal_grid_ref(t.t, &ref, {QUORVEL_POINT_VIEWPORT, 0, 20}), QUORVEL_INVALID_VALUE);
    // Screen points start at the oldest row kept, which lies in the first node of the list.
    ASSERT_EQ(quorvel_terminal_grid_ref(t.t, &ref, {QUORVEL_POINT_SCREEN, 0, 0}), QUORVEL_SUCCESS);
    EXPECT_EQ(ref.node, t.term().screen().page_list.first);
}

} // namespace
} // namespace vesk::test
