// The render state through the interface a host draws with: dirty marks across a sequence of
// updates, the cursor and colours as drawn, selection spans, iterators and cell records.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quorvel.h"
#include "support/failing_allocator.h"
#include "terminal/c/terminal.h"

namespace vesk::test {
namespace {

// A terminal with a render state and both iterators, as the host keeps them.
struct Frame {
    // The handles start null and are filled by the constructor. The Frame owns what they point to
    // and frees it in its destructor.
    QuorvelTerminal *t = nullptr;
    QuorvelRenderState *state = nullptr;
    QuorvelRowIterator *rows = nullptr;
    QuorvelRowCells *cells = nullptr;

    // The allocator reaches the render state and the two iterators, while the terminal is created
    // with null, so a failing allocator passed here disturbs the render side and not the
    // terminal's own writes. EXPECT is used because ASSERT expands to a return that a constructor
    // cannot contain.
    Frame(std::uint16_t cols, std::uint16_t rows_count, const QuorvelAllocator *alloc = nullptr) {
        EXPECT_EQ(quorvel_terminal_new(nullptr, &t, cols, rows_count), QUORVEL_SUCCESS);
        EXPECT_EQ(quorvel_render_state_new(alloc, &state), QUORVEL_SUCCESS);
        EXPECT_EQ(quorvel_render_state_row_iterator_new(alloc, &rows), QUORVEL_SUCCESS);
        EXPECT_EQ(quorvel_render_state_row_cells_new(alloc, &cells), QUORVEL_SUCCESS);
    }
    // Frees in the reverse order of creation.
    ~Frame() {
        quorvel_render_state_row_cells_free(cells);
        quorvel_render_state_row_iterator_free(rows);
        quorvel_render_state_free(state);
        quorvel_terminal_free(t);
    }
    // The length is passed explicitly, so the view needs no terminator.
    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    // A failed ASSERT returns from this helper, not from the test that called it, so the test is
    // marked failed but runs on.
    void update() { ASSERT_EQ(quorvel_render_state_update(state, t), QUORVEL_SUCCESS); }
    void clean() { ASSERT_EQ(quorvel_render_state_clean(state), QUORVEL_SUCCESS); }
    // T must be the type the key writes, since the getter takes the address of any type and the
    // compiler cannot compare the two. The zeroed value is what the caller sees if the call fails,
    // and the key is printed to tell which one it was.
    template <typename T>
    T get(std::uint32_t key) {
        T out{};
        EXPECT_EQ(quorvel_render_state_get(state, key, &out), QUORVEL_SUCCESS) << key;
        return out;
    }
    std::uint32_t dirty() { return get<std::uint32_t>(QUORVEL_RENDER_STATE_DATA_DIRTY); }
    // Passes the address of the handle, so the existing iterator is refilled from the snapshot. It
    // then stands before the first row, which is why callers follow with next before they read a
    // row.
    void fillRows() { ASSERT_EQ(quorvel_render_state_get(state, QUORVEL_RENDER_STATE_DATA_ROW_ITERATOR, &rows), 0); }
    // The row iterator must already stand on a row; before the first next and after the last one
    // the getter refuses.
    template <typename T>
    T row(std::uint32_t key) {
        T out{};
        EXPECT_EQ(quorvel_render_state_row_get(rows, key, &out), QUORVEL_SUCCESS) << key;
        return out;
    }
    // Which viewport rows are dirty, in order.
    std::vector<bool> dirtyRows() {
        // Refilling first makes the walk start at the top, wherever an earlier helper left the
        // shared iterator.
        fillRows();
        std::vector<bool> out;
        while (quorvel_render_state_row_iterator_next(rows)) out.push_back(row<bool>(QUORVEL_ROW_DATA_DIRTY));
        return out;
    }
    // Each viewport row's selection span as "start-end", or "" without one.
    std::vector<std::string> spans() {
        fillRows();
        std::vector<std::string> out;
        while (quorvel_render_state_row_iterator_next(rows)) {
            // The first member carries the record's size and has to be set before the call.
            QuorvelSelectionSpan span{sizeof(QuorvelSelectionSpan), 0, 0};
            const QuorvelResult r = quorvel_render_state_row_get(rows, QUORVEL_ROW_DATA_SELECTION, &span);
            // A result other than success becomes "", which is how a row without a selection shows
            // up in the expected lists. Both ends are inclusive, so a single selected column 2
            // reads "2-2".
            out.push_back(r == QUORVEL_SUCCESS ? std::to_string(span.start) + "-" + std::to_string(span.end) : "");
        }
        return out;
    }
    // Points the cell iterator at cell x of viewport row y.
    void cellAt(std::uint16_t x, std::uint16_t y) {
        fillRows();
        // The iterator starts before row 0, so reaching row y takes y + 1 steps; the cell loop
        // below works the same way. cellAt(5, 0) steps once through rows and six times through
        // cells.
        for (std::uint16_t i = 0; i <= y; ++i) ASSERT_TRUE(quorvel_render_state_row_iterator_next(rows));
        ASSERT_EQ(quorvel_render_state_row_get(rows, QUORVEL_ROW_DATA_CELLS, &cells), QUORVEL_SUCCESS);
        for (std::uint16_t i = 0; i <= x; ++i) ASSERT_TRUE(quorvel_render_state_row_cells_next(cells));
    }
    // Turns two viewport positions into grid references and sets them as the terminal's selection.
    // The ends may come in either order. The render state shows the selection after the next
    // update, so call this before update.
    void select(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1, bool rectangle = false) {
        QuorvelGridRef a{}, b{};
        ASSERT_EQ(quorvel_terminal_grid_ref(t, &a, {QUORVEL_POINT_VIEWPORT, x0, y0}), QUORVEL_SUCCESS);
        ASSERT_EQ(quorvel_terminal_grid_ref(t, &b, {QUORVEL_POINT_VIEWPORT, x1, y1}), QUORVEL_SUCCESS);
        const QuorvelSelection sel{64, a, b, rectangle};
        ASSERT_EQ(quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_SELECTION, &sel), QUORVEL_SUCCESS);
    }
};

std::string rgb(QuorvelRGB c) {
    // Six hex digits and the terminator take seven bytes, so the buffer holds any colour. {1, 2,
    // 3} gives "010203".
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

// Walks one terminal through a chain of changes, with a clean before most of them so that the mark
// read afterwards belongs to that change alone. The mark reads 0 for no change, 1 when single rows
// changed and 2 when the whole viewport must be redrawn.
TEST(RenderState, DirtyAcrossUpdates) {
    Frame f(10, 4);
    // Cursor positions in the sequence count from 1, so this is viewport row 2. Moving there
    // before the first update keeps the move out of the later comparison, where writing "x" should
    // touch that row and no other.
    f.write("\x1b[3;1H");
    f.update();
    EXPECT_EQ(f.dirty(), 2u) << "the first update is always full";
    f.clean();
    f.update();
    EXPECT_EQ(f.dirty(), 0u) << "nothing changed";
    EXPECT_EQ(f.dirtyRows(), (std::vector<bool>{false, false, false, false}));

    f.write("x");
    f.update();
    EXPECT_EQ(f.dirty(), 1u);
    EXPECT_EQ(f.dirtyRows(), (std::vector<bool>{false, false, true, false}));
    // No clean came before this update and nothing was written, so the mark still standing is the
    // one from the previous update.
    f.update();
    EXPECT_EQ(f.dirty(), 1u) << "an update never lowers the mark; only clean does";

    f.clean();
    // The cursor is on row 2 of 0 to 3. The first line feed reaches the bottom row and the other
    // three scroll, which also leaves the history that the viewport scroll further down needs.
    f.write("\r\n\r\n\r\n\r\n"); // scrolls the screen, so the viewport's top row is another one
    f.update();
    EXPECT_EQ(f.dirty(), 2u);

    f.clean();
    const QuorvelRGB red{255, 0, 0};
    ASSERT_EQ(quorvel_terminal_set(f.t, QUORVEL_TERMINAL_OPT_FOREGROUND, &red), QUORVEL_SUCCESS);
    f.update();
    EXPECT_EQ(f.dirty(), 2u) << "a colour change redraws everything";

    f.clean();
    // OSC 4 sets palette entry 3, and the BEL byte ends the sequence.
    f.write("\x1b]4;3;rgb:01/02/03\x07");
    f.update();
    EXPECT_EQ(f.dirty(), 2u) << "so does a palette entry the program changes";
    // The palette key writes 256 entries in one call, so the buffer has to hold them all.
    std::vector<QuorvelRGB> palette(256);
    ASSERT_EQ(quorvel_render_state_get(f.state, QUORVEL_RENDER_STATE_DATA_PALETTE, palette.data()), QUORVEL_SUCCESS);
    EXPECT_EQ(rgb(palette[3]), "010203");

    f.clean();
    quorvel_terminal_scroll_viewport(f.t, {2, -1});
    f.update();
    EXPECT_EQ(f.dirty(), 2u) << "scrolling the viewport moves its top-left";
    EXPECT_EQ(f.dirtyRows(), (std::vector<bool>{true, true, true, true}));
}

// Checks which pair of colours is drawn as defaults and reverse video change. The swap shows once
// the host has configured both colours; before that, the built-in black and white are reported
// unswapped even though the mode is on.
TEST(RenderState, ColoursAsDrawn) {
    Frame f(10, 4);
    f.write("\x1b[?5h");
    f.update();
    EXPECT_EQ(rgb(f.get<QuorvelRGB>(QUORVEL_RENDER_STATE_DATA_BACKGROUND)), "000000") << "no defaults configured";
    EXPECT_EQ(rgb(f.get<QuorvelRGB>(QUORVEL_RENDER_STATE_DATA_FOREGROUND)), "ffffff");
    const QuorvelRGB fg{0x11, 0x22, 0x33}, bg{0xaa, 0xbb, 0xcc};
    // The two colours are set with no update in between, so the snapshot goes straight from no
    // pair to a full pair.
    ASSERT_EQ(quorvel_terminal_set(f.t, QUORVEL_TERMINAL_OPT_FOREGROUND, &fg), QUORVEL_SUCCESS);
    ASSERT_EQ(quorvel_terminal_set(f.t, QUORVEL_TERMINAL_OPT_BACKGROUND, &bg), QUORVEL_SUCCESS);
    f.update();
    EXPECT_EQ(rgb(f.get<QuorvelRGB>(QUORVEL_RENDER_STATE_DATA_BACKGROUND)), "112233") << "reverse video swaps them";
    EXPECT_EQ(rgb(f.get<QuorvelRGB>(QUORVEL_RENDER_STATE_DATA_FOREGROUND)), "aabbcc");
    f.write("\x1b[?5l");
    f.update();
    EXPECT_EQ(rgb(f.get<QuorvelRGB>(QUORVEL_RENDER_STATE_DATA_BACKGROUND)), "aabbcc");

    // Without a cursor colour the colour key refuses, while the companion flag still answers with
    // false. A host can ask for the flag first and avoid the failing call.
    QuorvelRGB out{};
    EXPECT_EQ(quorvel_render_state_get(f.state, QUORVEL_RENDER_STATE_DATA_CURSOR_COLOR, &out), QUORVEL_INVALID_VALUE);
    EXPECT_FALSE(f.get<bool>(QUORVEL_RENDER_STATE_DATA_CURSOR_COLOR_SET));
    std::vector<QuorvelRGB> palette(256);
    ASSERT_EQ(quorvel_render_state_get(f.state, QUORVEL_RENDER_STATE_DATA_PALETTE, palette.data()), QUORVEL_SUCCESS);
    EXPECT_EQ(rgb(palette[0]), "1d1f21");
    // Entry 231 is the last of the 6x6x6 colour cube, 16 + 5*36 + 5*6 + 5, where the three
    // channels are at their maximum.
    EXPECT_EQ(rgb(palette[231]), "ffffff");
}

// A program's override that is removed while the host configured only the other colour leaves
// the terminal without a pair: the state then draws the unset pair, never the removed colour.
TEST(RenderState, ARemovedOverrideDoesNotLinger) {
    struct Case {
        std::uint32_t host_option; // the one default the host configures
        const char *set;
        const char *reset;
    };
    // OSC 11 and 10 set the background and foreground and OSC 111 and 110 reset them; the third
    // case does the same through OSC 21 with an empty value. Each case overrides the colour the
    // host left unset, so the pair is complete exactly while the override lasts.
    for (const Case &c : {Case{QUORVEL_TERMINAL_OPT_FOREGROUND, "\x1b]11;#ff0000\x07", "\x1b]111\x07"},
                          Case{QUORVEL_TERMINAL_OPT_BACKGROUND, "\x1b]10;#ff0000\x07", "\x1b]110\x07"},
                          Case{QUORVEL_TERMINAL_OPT_FOREGROUND, "\x1b]21;background=#ff0000\x07",
                               "\x1b]21;background=\x07"}}) {
        SCOPED_TRACE(c.set);
        Frame f(10, 4);
        const QuorvelRGB host{0x11, 0x22, 0x33};
        ASSERT_EQ(quorvel_terminal_set(f.t, c.host_option, &host), QUORVEL_SUCCESS);
        f.update();
        // One configured colour does not make a pair, so the host's 112233 is not drawn yet.
        EXPECT_EQ(rgb(f.get<QuorvelRGB>(QUORVEL_RENDER_STATE_DATA_BACKGROUND)), "000000");
        EXPECT_EQ(rgb(f.get<QuorvelRGB>(QUORVEL_RENDER_STATE_DATA_FOREGROUND)), "ffffff");
        f.write(c.set);
        f.update();
        const std::string bg = rgb(f.get<QuorvelRGB>(QUORVEL_RENDER_STATE_DATA_BACKGROUND));
        const std::string fg = rgb(f.get<QuorvelRGB>(QUORVEL_RENDER_STATE_DATA_FOREGROUND));
        // The background comes first in the joined string. With a host foreground the program's
        // red is the background, giving "ff0000" then "112233"; with a host background the halves
        // change places.
        EXPECT_EQ(bg + fg, c.host_option == QUORVEL_TERMINAL_OPT_FOREGROUND ? "ff0000112233" : "112233ff0000");
        f.write(c.reset);
        f.update();
        // Back to the state before the override, with neither the red nor the host's single colour
        // drawn.
        EXPECT_EQ(rgb(f.get<QuorvelRGB>(QUORVEL_RENDER_STATE_DATA_BACKGROUND)), "000000");
        EXPECT_EQ(rgb(f.get<QuorvelRGB>(QUORVEL_RENDER_STATE_DATA_FOREGROUND)), "ffffff");
    }
}

TEST(RenderState, TheCursorAsDrawn) {
    // The position is in viewport cells counted from 0, whereas the column in the input sequences
    // counts from 1.
    struct Case {
        const char *input;
        bool in_viewport;
        std::uint16_t x, y;
        bool wide_tail;
    };
    // The three bytes are one character two columns wide. Printing it leaves the cursor at x 2.
    // Column 2 of the sequence is x 1, the character's second half, so wide_tail is set there;
    // column 1 is x 0, its first half, where it is not.
    const std::vector<Case> cases = {
        {"\xe6\xbc\xa2\x1b[2G", true, 1, 0, true}, // on the second half of a wide character
        {"\xe6\xbc\xa2\x1b[1G", true, 0, 0, false},
        {"\xe6\xbc\xa2", true, 2, 0, false},
        {"ab\r\ncd", true, 2, 1, false},
    };
    for (const Case &c : cases) {
        Frame f(10, 4);
        f.write(c.input);
        f.update();
        // ASSERT stops here on a mismatch because the two coordinate keys refuse when the cursor
        // is outside the viewport.
        ASSERT_EQ(f.get<bool>(QUORVEL_RENDER_STATE_DATA_CURSOR_IN_VIEWPORT), c.in_viewport) << c.input;
        EXPECT_EQ(f.get<std::uint16_t>(QUORVEL_RENDER_STATE_DATA_CURSOR_VIEWPORT_X), c.x) << c.input;
        EXPECT_EQ(f.get<std::uint16_t>(QUORVEL_RENDER_STATE_DATA_CURSOR_VIEWPORT_Y), c.y) << c.input;
        EXPECT_EQ(f.get<bool>(QUORVEL_RENDER_STATE_DATA_CURSOR_WIDE_TAIL), c.wide_tail) << c.input;
    }
    Frame f(10, 4);
    // On four rows, three line feeds reach the bottom and the other 17 push rows into history. The
    // cursor stays in the active area at the bottom, so moving the viewport up into history hides
    // it.
    f.write(std::string(20, '\n'));
    quorvel_terminal_scroll_viewport(f.t, {0, 0});
    f.update();
    EXPECT_FALSE(f.get<bool>(QUORVEL_RENDER_STATE_DATA_CURSOR_IN_VIEWPORT)) << "scrolled out of view";
    std::uint16_t x = 0;
    EXPECT_EQ(quorvel_render_state_get(f.state, QUORVEL_RENDER_STATE_DATA_CURSOR_VIEWPORT_X, &x), QUORVEL_INVALID_VALUE);
}

TEST(RenderState, SelectionSpans) {
    // The expected list has one entry per viewport row, top to bottom, with "" for a row the
    // selection does not touch.
    struct Case {
        const char *name;
        const char *input;
        std::uint16_t x0, y0, x1, y1;
        bool rectangle;
        std::vector<std::string> spans;
    };
    // On five columns, text from (3,0) to (1,2) runs to the end of row 0, fills row 1 and stops at
    // column 1 of row 2. As a rectangle the same corners give columns 1 to 3 on each of the three
    // rows. A start on the second half of a wide character moves back to its first half, from 2 to
    // 1. A wide character that does not fit in column 4 leaves a spacer head there and wraps, so
    // running text ending on that spacer also takes "0-0" on the next row; a rectangle does not
    // follow it.
    const std::vector<Case> cases = {
        {"running text", "", 3, 0, 1, 2, false, {"3-4", "0-4", "0-1", ""}},
        {"reversed ends", "", 1, 2, 3, 0, false, {"3-4", "0-4", "0-1", ""}},
        {"a rectangle", "", 3, 0, 1, 2, true, {"1-3", "1-3", "1-3", ""}},
        {"one row", "", 2, 1, 2, 1, false, {"", "2-2", "", ""}},
        {"starting on a spacer tail", "a\xe6\xbc\xa2", 2, 0, 4, 0, false, {"1-4", "", "", ""}},
        {"ending on a spacer head", "abcd\xe6\xbc\xa2", 1, 0, 4, 0, false, {"1-4", "0-0", "", ""}},
        {"a rectangle ending on a spacer head", "abcd\xe6\xbc\xa2", 1, 0, 4, 0, true, {"1-4", "", "", ""}},
    };
    for (const Case &c : cases) {
        Frame f(5, 4);
        f.write(c.input);
        // The text goes in first so that the grid references are taken on the finished layout, and
        // the selection is set before the update that has to pick it up.
        f.select(c.x0, c.y0, c.x1, c.y1, c.rectangle);
        f.update();
        EXPECT_EQ(f.spans(), c.spans) << c.name;
    }
}

// Checks that dirtiness comes from comparing a row's new span with its old one. A row that loses
// its highlight must be redrawn even though its text is unchanged.
TEST(RenderState, ARowWhoseSpanVanishesIsDirty) {
    Frame f(5, 4);
    f.write("ab\r\ncd");
    f.select(0, 0, 1, 1);
    f.update();
    EXPECT_EQ(f.spans(), (std::vector<std::string>{"0-4", "0-1", "", ""}));
    f.clean();
    // The page list moves tracked pins with their rows (reflow, pruning) without marking the
    // selection replaced: here the start pin moves down a row by hand.
    auto &sel = *f.t->terminal->screen().selection;
    // The start goes from column 0 of row 0 to column 0 of row 1. Row 0 loses its span, while row
    // 1 still covers columns 0 to 1, so row 0 alone becomes dirty and the mark is 1 rather than 2.
    sel.startRef().y += 1;
    f.update();
    EXPECT_EQ(f.spans(), (std::vector<std::string>{"", "0-1", "", ""}));
    EXPECT_EQ(f.dirtyRows(), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(f.dirty(), 1u);
}

TEST(RenderState, IteratorsFollowTheSnapshot) {
    Frame f(10, 24);
    // The terminal already has 24 rows, but the iterator reads the snapshot, which is empty until
    // an update fills it.
    f.fillRows();
    EXPECT_FALSE(quorvel_render_state_row_iterator_next(f.rows)) << "no rows before the first update";
    f.update();
    f.fillRows();
    bool dirty = false;
    EXPECT_EQ(quorvel_render_state_row_get(f.rows, QUORVEL_ROW_DATA_DIRTY, &dirty), QUORVEL_INVALID_VALUE)
        << "not on a row before the first next";
    int count = 0;
    while (quorvel_render_state_row_iterator_next(f.rows)) {
        // The row number counts viewport rows from 0 in the order they are visited.
        EXPECT_EQ(f.row<std::int32_t>(QUORVEL_ROW_DATA_Y), count);
        ++count;
    }
    EXPECT_EQ(count, 24);
    EXPECT_EQ(quorvel_render_state_row_get(f.rows, QUORVEL_ROW_DATA_DIRTY, &dirty), QUORVEL_INVALID_VALUE)
        << "not on a row after the end";
    EXPECT_FALSE(quorvel_render_state_row_iterator_next(nullptr));

    f.fillRows();
    ASSERT_TRUE(quorvel_render_state_row_iterator_next(f.rows));
    const auto raw = f.row<QuorvelRawCells>(QUORVEL_ROW_DATA_RAW_CELLS);
    // The raw cells of a row cover the full width, blank cells included.
    EXPECT_EQ(raw.count, 10u);
    const auto source = f.row<QuorvelRowSource>(QUORVEL_ROW_DATA_SOURCE);
    EXPECT_EQ(source.row, 1u);
    // The cells key fills an iterator that the host has already created; it does not make one when
    // the handle is null.
    QuorvelRowCells *none = nullptr;
    EXPECT_EQ(quorvel_render_state_row_get(f.rows, QUORVEL_ROW_DATA_CELLS, &none), QUORVEL_INVALID_VALUE);
}

TEST(RenderState, CellRecords) {
    Frame f(10, 2);
    // Puts "e" and a combining accent in column 0 and a styled X in column 1. The style is then
    // reset to a blue background, and erasing to the end of the line gives columns 2 to 9 that
    // background without any text.
    f.write("e\xcc\x81" "\x1b[1;4;38;5;1;48;2;1;2;3mX\x1b[0;44m\x1b[K");
    f.update();
    f.cellAt(0, 0); // e with a combining acute accent
    // The length key counts code points, not bytes, and gives the array size the graphemes key
    // needs. Here it is 2, the base letter and the accent.
    std::uint32_t n = 0;
    ASSERT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_GRAPHEME_LEN, &n), QUORVEL_SUCCESS);
    EXPECT_EQ(n, 2u);
    std::uint32_t cps[2] = {};
    ASSERT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_GRAPHEMES, cps), QUORVEL_SUCCESS);
    EXPECT_EQ(cps[0], 'e');
    EXPECT_EQ(cps[1], 0x301u);
    std::uint8_t buf[4] = {};
    // "e" takes one byte and the accent two, so a capacity of 2 is one short. The call fails but
    // still reports the needed length, which lets the host enlarge its buffer and ask again.
    QuorvelText text{buf, 2, 0};
    EXPECT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_TEXT, &text), QUORVEL_OUT_OF_SPACE);
    EXPECT_EQ(text.len, 3u);
    text.capacity = 3;
    EXPECT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_TEXT, &text), QUORVEL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 3), "e\xcc\x81");
    QuorvelStyle style{};
    ASSERT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_STYLE, &style), QUORVEL_SUCCESS);
    QuorvelStyle plain;
    // memcmp also looks at padding bytes, so the whole expected record is cleared before its size
    // is filled in.
    std::memset(&plain, 0, sizeof plain);
    plain.size = 72;
    EXPECT_EQ(std::memcmp(&style, &plain, sizeof style), 0) << "style id 0 gives the default record";
    QuorvelRGB c{};
    // A cell without colours of its own refuses both keys, which tells the host to draw the
    // defaults.
    EXPECT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_BACKGROUND, &c), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_FOREGROUND, &c), QUORVEL_INVALID_VALUE);

    f.cellAt(1, 0); // X: bold, underlined, palette 1 on 010203
    ASSERT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_STYLE, &style), QUORVEL_SUCCESS);
    EXPECT_EQ(style.size, 72u);
    EXPECT_TRUE(style.bold);
    EXPECT_EQ(style.underline, 1u);
    // The style keeps the colour as the program gave it, here a palette index under tag 1 and a
    // direct colour under tag 2. The foreground and background keys below return the resolved RGB
    // value instead.
    EXPECT_EQ(style.foreground.tag, 1u);
    EXPECT_EQ(style.foreground.value.palette, 1);
    EXPECT_EQ(style.background.tag, 2u);
    ASSERT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_FOREGROUND, &c), QUORVEL_SUCCESS);
    EXPECT_EQ(rgb(c), "cc6666");
    ASSERT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_BACKGROUND, &c), QUORVEL_SUCCESS);
    EXPECT_EQ(rgb(c), "010203");
    // One byte is enough for a one-byte character, so the text carries no terminator.
    std::uint8_t one = 0;
    text = {&one, 1, 0};
    ASSERT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_TEXT, &text), QUORVEL_SUCCESS);
    EXPECT_EQ(one, 'X');
    // An empty buffer is refused for a cell that has text, while the textless cell further down
    // succeeds with length 0.
    text = {nullptr, 0, 0};
    EXPECT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_TEXT, &text), QUORVEL_OUT_OF_SPACE);

    f.cellAt(5, 0); // erased with a palette background: a background-only cell
    ASSERT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_BACKGROUND, &c), QUORVEL_SUCCESS);
    // The background came from SGR 44, which is palette entry 4.
    EXPECT_EQ(rgb(c), "81a2be");
    ASSERT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_GRAPHEME_LEN, &n), QUORVEL_SUCCESS);
    EXPECT_EQ(n, 0u);
    // The length starts at 9 to show that the call overwrites it with 0 instead of leaving it
    // alone.
    text = {buf, 4, 9};
    ASSERT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_TEXT, &text), QUORVEL_SUCCESS);
    EXPECT_EQ(text.len, 0u);

    // Steps from cell 5 to cell 6, and the loop then runs off the end of the row. After that the
    // iterator stands on no cell and a valid key is refused.
    ASSERT_TRUE(quorvel_render_state_row_cells_next(f.cells));
    while (quorvel_render_state_row_cells_next(f.cells)) {
    }
    EXPECT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_RAW, &n), QUORVEL_INVALID_VALUE);
}

TEST(RenderState, RecordsTruncatedToTheHostsSize) {
    Frame f(10, 2);
    f.write("ab");
    f.update();
    // The cursor record: everything with 24 bytes, nothing but the result with 8.
    std::uint8_t raw[32];
    // The filler value shows which bytes the getter leaves untouched.
    std::memset(raw, 0xEE, sizeof raw);
    const std::uint64_t size24 = 24, size8 = 8, size3 = 3;
    // The host writes the size it knows into the first eight bytes before the call, and the getter
    // fills no more than that.
    std::memcpy(raw, &size24, 8);
    ASSERT_EQ(quorvel_render_state_get(f.state, QUORVEL_RENDER_STATE_DATA_CURSOR, raw), QUORVEL_SUCCESS);
    QuorvelRenderCursor cursor;
    std::memcpy(&cursor, raw, sizeof cursor);
    EXPECT_EQ(cursor.size, 24u);
    EXPECT_TRUE(cursor.in_viewport);
    // Two printed letters leave the cursor at column 2.
    EXPECT_EQ(cursor.viewport_x, 2);
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.visual_style, 1u);
    std::memset(raw, 0xEE, sizeof raw);
    std::memcpy(raw, &size8, 8);
    ASSERT_EQ(quorvel_render_state_get(f.state, QUORVEL_RENDER_STATE_DATA_CURSOR, raw), QUORVEL_SUCCESS);
    EXPECT_EQ(raw[8], 0xEE);
    // Three bytes cannot even hold the size field, so the call fails instead of truncating.
    std::memcpy(raw, &size3, 8);
    EXPECT_EQ(quorvel_render_state_get(f.state, QUORVEL_RENDER_STATE_DATA_CURSOR, raw), QUORVEL_INVALID_VALUE);

    // The colours record: 17 bytes hold the two default colours, and the cursor colour only
    // when one is set.
    std::vector<std::uint8_t> colors(800, 0xEE);
    const std::uint64_t size17 = 17, size792 = 792;
    // Counting from byte 0, the size takes 8 bytes, the background bytes 8 to 10, the foreground
    // 11 to 13 and the cursor colour 14 to 16. The flag that says whether a cursor colour is set
    // would be byte 17, just past this size.
    std::memcpy(colors.data(), &size17, 8);
    ASSERT_EQ(quorvel_render_state_get(f.state, QUORVEL_RENDER_STATE_DATA_COLORS, colors.data()), QUORVEL_SUCCESS);
    EXPECT_EQ(colors[8], 0);
    EXPECT_EQ(colors[11], 255);
    // With no cursor colour set, its bytes keep the filler although they fit.
    EXPECT_EQ(colors[14], 0xEE);
    const QuorvelRGB cursor_color{1, 2, 3};
    ASSERT_EQ(quorvel_terminal_set(f.t, QUORVEL_TERMINAL_OPT_CURSOR_COLOR, &cursor_color), QUORVEL_SUCCESS);
    f.update();
    ASSERT_EQ(quorvel_render_state_get(f.state, QUORVEL_RENDER_STATE_DATA_COLORS, colors.data()), QUORVEL_SUCCESS);
    EXPECT_EQ(colors[14], 1);
    EXPECT_EQ(colors[17], 0xEE) << "the set flag does not fit";
    std::memcpy(colors.data(), &size792, 8);
    ASSERT_EQ(quorvel_render_state_get(f.state, QUORVEL_RENDER_STATE_DATA_COLORS, colors.data()), QUORVEL_SUCCESS);
    QuorvelRenderColors all;
    std::memcpy(&all, colors.data(), sizeof all);
    EXPECT_TRUE(all.cursor_set);
    // Entry 255 is the last step of the grey ramp, 8 + 23*10 = 238, which is ee in hex.
    EXPECT_EQ(rgb(all.palette[255]), "eeeeee");
    // The byte just after the stated size is untouched.
    EXPECT_EQ(colors[792], 0xEE);
}

TEST(RenderState, KeysBeyondTheTables) {
    Frame f(10, 2);
    f.update();
    std::uint64_t out = 0;
    // A key past the last one and key 0 are both invalid. The generation key below is a known key
    // with nothing to report, and gets a different result so that a host can tell the two apart.
    EXPECT_EQ(quorvel_render_state_get(f.state, 24, &out), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_render_state_get(f.state, 0, &out), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_render_state_get(f.state, QUORVEL_RENDER_STATE_DATA_KITTY_GENERATION, &out), QUORVEL_NO_VALUE);
    EXPECT_EQ(quorvel_render_state_get(nullptr, QUORVEL_RENDER_STATE_DATA_COLS, &out), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_render_state_update(f.state, nullptr), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_render_state_clean(nullptr), QUORVEL_INVALID_VALUE);
    const auto margin = f.get<QuorvelMargin>(QUORVEL_RENDER_STATE_DATA_MARGIN_REQUEST);
    EXPECT_EQ(margin.above + margin.below, 0);
}

// Every word decoded against the bit layout the host relies on.
TEST(CellWords, KeysAgainstKnownWords) {
    struct Case {
        std::uint64_t word;
        std::uint32_t key;
        std::uint64_t expected;
    };
    // Bits 0 and 1 hold the content tag, the content starts at bit 2, the style id at bit 26 and
    // the width at bit 42. Bits 44 and 45 are the protected and hyperlink flags, and the semantic
    // content starts at bit 46.
    const std::uint64_t wide_bold_a = 0x41ull << 2 | 5ull << 26 | 1ull << 42 | 1ull << 44 | 1ull << 45 | 2ull << 46;
    const std::uint64_t grapheme = 1 | 0x65ull << 2;
    const std::uint64_t bg_palette = 2 | 17ull << 2;
    // Red starts at bit 2, green at 10 and blue at 18. The result is written as the bytes 10, 20,
    // 30, which a little-endian host reads back as 0x302010.
    const std::uint64_t bg_rgb = 3 | 0x10ull << 2 | 0x20ull << 10 | 0x30ull << 18 | 3ull << 42;
    // The palette key reads the content bits whatever the tag is, so a text cell yields 0x41. The
    // code point key does look at the tag and gives 0 for a background-only cell.
    const std::vector<Case> cases = {
        {wide_bold_a, QUORVEL_CELL_DATA_CODEPOINT, 0x41},   {wide_bold_a, QUORVEL_CELL_DATA_CONTENT_TAG, 0},
        {wide_bold_a, QUORVEL_CELL_DATA_WIDE, 1},           {wide_bold_a, QUORVEL_CELL_DATA_HAS_TEXT, 1},
        {wide_bold_a, QUORVEL_CELL_DATA_HAS_STYLE, 1},      {wide_bold_a, QUORVEL_CELL_DATA_STYLE_ID, 5},
        {wide_bold_a, QUORVEL_CELL_DATA_HAS_HYPERLINK, 1},  {wide_bold_a, QUORVEL_CELL_DATA_PROTECTED, 1},
        {wide_bold_a, QUORVEL_CELL_DATA_SEMANTIC_CONTENT, 2}, {wide_bold_a, QUORVEL_CELL_DATA_BG_PALETTE, 0x41},
        {grapheme, QUORVEL_CELL_DATA_CONTENT_TAG, 1},       {grapheme, QUORVEL_CELL_DATA_CODEPOINT, 0x65},
        {grapheme, QUORVEL_CELL_DATA_HAS_TEXT, 1},          {grapheme, QUORVEL_CELL_DATA_HAS_STYLE, 0},
        {bg_palette, QUORVEL_CELL_DATA_CONTENT_TAG, 2},     {bg_palette, QUORVEL_CELL_DATA_CODEPOINT, 0},
        {bg_palette, QUORVEL_CELL_DATA_HAS_TEXT, 0},        {bg_palette, QUORVEL_CELL_DATA_BG_PALETTE, 17},
        {bg_rgb, QUORVEL_CELL_DATA_CONTENT_TAG, 3},         {bg_rgb, QUORVEL_CELL_DATA_WIDE, 3},
        {bg_rgb, QUORVEL_CELL_DATA_BG_RGB, 0x302010},       {0, QUORVEL_CELL_DATA_HAS_TEXT, 0},
    };
    for (const Case &c : cases) {
        std::uint64_t out = 0;
        ASSERT_EQ(quorvel_cell_get(c.word, c.key, &out), QUORVEL_SUCCESS) << c.key;
        // Keys write results of different widths into the same eight-byte variable, so the
        // comparison keeps just the bytes belonging to the key: three for a colour, two for a
        // style id, one for flags and the palette index, four for the others.
        const std::uint64_t width_mask = c.key == QUORVEL_CELL_DATA_BG_RGB ? 0xFFFFFF
                                         : c.key == QUORVEL_CELL_DATA_STYLE_ID ? 0xFFFF
                                         : c.key == QUORVEL_CELL_DATA_HAS_TEXT || c.key == QUORVEL_CELL_DATA_HAS_STYLE ||
                                                   c.key == QUORVEL_CELL_DATA_HAS_HYPERLINK ||
                                                   c.key == QUORVEL_CELL_DATA_PROTECTED || c.key == QUORVEL_CELL_DATA_BG_PALETTE
                                             ? 0xFF
                                             : 0xFFFFFFFF;
        EXPECT_EQ(out & width_mask, c.expected) << std::hex << c.word << " key " << std::dec << c.key;
    }
    std::uint64_t out = 0;
    EXPECT_EQ(quorvel_cell_get(0, 12, &out), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_cell_get(0, 0, &out), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_cell_get(0, 1, nullptr), QUORVEL_INVALID_VALUE);
}

TEST(RenderState, RunningOutOfMemoryRebuildsEverythingNextTime) {
    FailingAllocator alloc;
    Frame f(10, 4, alloc.host());
    f.update();
    f.clean();
    f.write("\x1b[31mab\r\n\x1b[32mcd");
    // Armed after the write, so that the update is the call that runs into the failure.
    alloc.failAt(0, true);
    EXPECT_EQ(quorvel_render_state_update(f.state, f.t), QUORVEL_OUT_OF_MEMORY);
    alloc.failAt(FailingAllocator::never);
    f.update();
    // The write touched two of the four rows, yet the mark is full. A failed update may have
    // stopped halfway, so the next one cannot rely on the old snapshot for the remaining rows.
    EXPECT_EQ(f.dirty(), 2u);
    f.cellAt(0, 1);
    QuorvelRGB c{};
    ASSERT_EQ(quorvel_render_state_row_cells_get(f.cells, QUORVEL_ROW_CELLS_DATA_FOREGROUND, &c), QUORVEL_SUCCESS);
    // "cd" was written in SGR 32, palette entry 2, so the rebuilt row carries its style as well as
    // its text.
    EXPECT_EQ(rgb(c), "b5bd68");
}

} // namespace
} // namespace vesk::test
