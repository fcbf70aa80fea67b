// The selection gesture through the engine interface: the click series, drags and their
// autoscroll, the option records of each action, select word and select all. Cells are named
// by their place in the active area, selections by the cells they start and end on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel.h"
#include "support/failing_allocator.h"
#include "support/log_capture.h"

namespace vesk::test {
namespace {

// An aggregate, so tests can write {x, y} and get the active area; another space has to be named.
struct Cell {
    std::uint16_t x;
    std::uint32_t y;
    QuorvelPointSpace space = QUORVEL_POINT_ACTIVE;
};

// Owns a terminal, one gesture and every event made through it, so a test can build events inline
// and never free them. Input cells are given in the active area, while results are spelled in rows
// counted from the top of the history.
class Gesture {
public:
    explicit Gesture(std::uint16_t cols = 20, std::uint16_t rows = 5) {
        EXPECT_EQ(quorvel_terminal_new(nullptr, &t, cols, rows), QUORVEL_SUCCESS);
        EXPECT_EQ(quorvel_selection_gesture_new(nullptr, &g), QUORVEL_SUCCESS);
    }
    ~Gesture() {
        for (auto *e : events_) quorvel_selection_gesture_event_free(e);
        // Freeing the gesture takes the terminal as an argument, so the terminal has to go last.
        quorvel_selection_gesture_free(g, t);
        quorvel_terminal_free(t);
    }

    void write(std::string_view bytes) {
        quorvel_terminal_vt_write(t, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    // The reference names the cell that sits at that place now. After output has scrolled the
    // screen, the same coordinates give another cell, so references are taken just before use.
    QuorvelGridRef ref(Cell c) {
        QuorvelGridRef r{};
        EXPECT_EQ(quorvel_terminal_grid_ref(t, &r, QuorvelPoint{c.space, c.x, c.y}), QUORVEL_SUCCESS);
        return r;
    }
    QuorvelSelectionGestureEvent *event(QuorvelSelectionGestureAction action) {
        QuorvelSelectionGestureEvent *e = nullptr;
        EXPECT_EQ(quorvel_selection_gesture_event_new(nullptr, &e, action), QUORVEL_SUCCESS);
        events_.push_back(e);
        return e;
    }
    template <typename T>
    QuorvelResult set(QuorvelSelectionGestureEvent *e, QuorvelSelectionGestureEventOption o, const T &v) {
        // The option is passed as an untyped pointer, so the compiler cannot check that T is the
        // type this option expects. Callers have to pair them correctly, as with the explicit
        // std::uint64_t for the interval.
        return quorvel_selection_gesture_event_set(e, o, &v);
    }

    // A press at a cell, `x` pixels into the row (cells 8 pixels wide, no offset).
    QuorvelSelectionGestureEvent *press(Cell c, double x, std::optional<std::uint64_t> time = 0, double y = 10) {
        // The cell and the pixel are set independently and should agree: with 8-pixel cells, cell
        // 7 covers x from 56 up to 64. Tests of click distance change x alone.
        auto *e = event(QUORVEL_SELECTION_GESTURE_PRESS);
        set(e, QUORVEL_SELECTION_GESTURE_OPT_POSITION, ref(c));
        set(e, QUORVEL_SELECTION_GESTURE_OPT_POINT, QuorvelSurfacePoint{x, y});
        set(e, QUORVEL_SELECTION_GESTURE_OPT_CELL_WIDTH, 8.0);
        // Without a value the option stays unset, which is not the same as a time of zero.
        if (time) set(e, QUORVEL_SELECTION_GESTURE_OPT_TIME, *time);
        set(e, QUORVEL_SELECTION_GESTURE_OPT_REPEAT_INTERVAL, std::uint64_t{300});
        return e;
    }
    // 20 columns of 8 pixels with no offset, 80 pixels high. Heights of 0.5 and 79.5 therefore lie
    // within one pixel of the top and bottom edges.
    QuorvelDragBounds bounds() const { return QuorvelDragBounds{20, 8, 0, 80}; }
    QuorvelSelectionGestureEvent *drag(Cell c, double x, double y = 10) {
        auto *e = event(QUORVEL_SELECTION_GESTURE_DRAG);
        set(e, QUORVEL_SELECTION_GESTURE_OPT_POSITION, ref(c));
        set(e, QUORVEL_SELECTION_GESTURE_OPT_POINT, QuorvelSurfacePoint{x, y});
        set(e, QUORVEL_SELECTION_GESTURE_OPT_DRAG_BOUNDS, bounds());
        return e;
    }

    // Passing no output is allowed and serves the tests that only want the effect on the gesture.
    QuorvelResult run(QuorvelSelectionGestureEvent *e, QuorvelSelection *out = nullptr) {
        return quorvel_selection_gesture_event(g, t, e, out);
    }
    // The cells a result spans, as "x,y-x,y" in the active area, or the result code.
    std::string result(QuorvelSelectionGestureEvent *e) {
        QuorvelSelection sel{};
        const QuorvelResult r = run(e, &sel);
        // Codes come back as numbers: "-4" in the expectations is QUORVEL_NO_VALUE, meaning the
        // event was taken but there is no selection.
        if (r != QUORVEL_SUCCESS) return std::to_string(r);
        return spanOf(sel);
    }
    std::string spanOf(const QuorvelSelection &sel) {
        EXPECT_EQ(sel.size, sizeof(QuorvelSelection));
        // Start and end are printed in the order the engine gives them, so a backward drag reads
        // with the later cell first.
        return where(sel.start) + "-" + where(sel.end) + (sel.rectangle ? " rect" : "");
    }
    // Finds the cell of a grid reference among the active area's cells (and the history's).
    std::string where(const QuorvelGridRef &r) {
        // A reference cannot be turned into coordinates directly here, so each row's first cell is
        // looked up and compared by node and row; the column comes from the reference itself. Rows
        // are counted from the top of the history, so with 26 rows scrolled off, active row 2
        // prints as 28. Past the last row, or after 200 rows, the answer is "?".
        for (std::uint32_t y = 0; y < 200; ++y) {
            QuorvelGridRef row{};
            if (quorvel_terminal_grid_ref(t, &row, QuorvelPoint{QUORVEL_POINT_SCREEN, 0, y}) != QUORVEL_SUCCESS) break;
            if (row.node == r.node && row.y == r.y) return std::to_string(r.x) + "," + std::to_string(y);
        }
        return "?";
    }

    QuorvelTerminal *t = nullptr;
    QuorvelSelectionGesture *g = nullptr;

private:
    std::vector<QuorvelSelectionGestureEvent *> events_;
};

TEST(SelectionGesture, CellModeDragsFromTheAnchor) {
    Gesture s;
    s.write("hello world foo\r\nsecond line");
    EXPECT_EQ(s.result(s.press({1, 0}, 9)), "-4") << "a click alone selects nothing";
    // Pressed 1 pixel into cell 1: that cell is in when dragging forward.
    EXPECT_EQ(s.result(s.drag({4, 0}, 37)), "1,0-4,0");
    // Cell 4 starts at pixel 32. At x = 37 the pointer is 5 of 8 pixels in, 62.5%, and the cell
    // counts; at 33 it is 12.5% in and the selection ends at cell 3.
    EXPECT_EQ(s.result(s.drag({4, 0}, 33)), "1,0-3,0") << "less than 60% into the cell leaves it out";
    EXPECT_EQ(s.result(s.drag({3, 1}, 29)), "1,0-3,1");
}

TEST(SelectionGesture, ClickSeries) {
    Gesture s;
    s.write("hello world foo\r\nsecond line");
    EXPECT_EQ(s.result(s.press({7, 0}, 60, 0)), "-4");
    // Each press is compared with the one before it, not with the first: the steps are 200 against
    // an interval of 300, so the series goes on even at 600. Moving 3 pixels is still the same
    // spot.
    EXPECT_EQ(s.result(s.press({7, 0}, 63, 200)), "6,0-10,0") << "double click: the word";
    EXPECT_EQ(s.result(s.press({7, 0}, 61, 400)), "0,0-14,0") << "triple click: the line";
    EXPECT_EQ(s.result(s.press({7, 0}, 61, 600)), "0,0-14,0") << "the count stays at three";

    // Too late, too far, or earlier than the last press: a new series.
    for (auto [x, time] : {std::pair{60.0, 1000ull}, {60.0, 1600ull}, {69.0, 1700ull}, {60.0, 1500ull}}) {
        EXPECT_EQ(s.result(s.press({7, 0}, x, time)), "-4") << time;
    }
    // A press without a time never continues the one before.
    EXPECT_EQ(s.result(s.press({7, 0}, 60, std::nullopt)), "-4");
    EXPECT_EQ(s.result(s.press({7, 0}, 60, std::nullopt)), "-4");
}

TEST(SelectionGesture, ClickModesAndWordBoundaries) {
    Gesture s;
    s.write("hello world foo\r\nsecond line");
    auto *e = s.press({2, 0}, 20);
    // One mode for each click of the series: here 1 gives the word, 2 the line and 3 the command
    // output, so the first click already selects a word.
    EXPECT_EQ(s.set(e, QUORVEL_SELECTION_GESTURE_OPT_CLICK_MODES, QuorvelClickModes{{1, 2, 3}}), QUORVEL_SUCCESS);
    EXPECT_EQ(s.result(e), "0,0-4,0") << "one click selects a word";

    // A single unknown mode, the 4, is enough to refuse the whole set.
    EXPECT_EQ(s.set(e, QUORVEL_SELECTION_GESTURE_OPT_CLICK_MODES, QuorvelClickModes{{1, 4, 3}}), QUORVEL_INVALID_VALUE);
    // With no boundaries at all the whole run of text is one word; a list holding a value
    // above the codepoint range is refused and the default list stays. (Each run is a new
    // series: the presses are far apart in time.)
    auto *none = s.press({2, 0}, 20, 5000);
    std::uint64_t time = 5000;
    // The same event is run again with a time 1000 later, well past the interval of 300, so each
    // call counts as a first click.
    const auto again = [&] {
        time += 1000;
        s.set(none, QUORVEL_SELECTION_GESTURE_OPT_TIME, time);
        return s.result(none);
    };
    s.set(none, QUORVEL_SELECTION_GESTURE_OPT_CLICK_MODES, QuorvelClickModes{{1, 2, 3}});
    EXPECT_EQ(s.set(none, QUORVEL_SELECTION_GESTURE_OPT_WORD_BOUNDARIES, QuorvelWordBoundaries{nullptr, 0}), QUORVEL_SUCCESS);
    EXPECT_EQ(again(), "0,0-14,0");
    const std::uint32_t bad[] = {' ', 0x200000};
    EXPECT_EQ(s.set(none, QUORVEL_SELECTION_GESTURE_OPT_WORD_BOUNDARIES, QuorvelWordBoundaries{bad, 2}),
              QUORVEL_INVALID_VALUE);
    // The list set before was empty and gave the whole run. Getting "hello" now shows that the
    // refused call put the default list back rather than keeping the empty one.
    EXPECT_EQ(again(), "0,0-4,0");
    // A null list is fine only with a count of zero; with a count of 3 there is nothing to read
    // the values from.
    EXPECT_EQ(s.set(none, QUORVEL_SELECTION_GESTURE_OPT_WORD_BOUNDARIES, QuorvelWordBoundaries{nullptr, 3}),
              QUORVEL_INVALID_VALUE);
    const std::uint32_t only_o[] = {'o'};
    EXPECT_EQ(s.set(none, QUORVEL_SELECTION_GESTURE_OPT_WORD_BOUNDARIES, QuorvelWordBoundaries{only_o, 1}), QUORVEL_SUCCESS);
    EXPECT_EQ(again(), "0,0-3,0") << "hell, up to the o";
    // The same press again soon after continues the series: now the line.
    EXPECT_EQ(s.result(none), "0,0-14,0");
}

TEST(SelectionGesture, OutputMode) {
    // Eight rows keep all output on screen, so row numbers need no shift: the command is on row 0,
    // its output on rows 1 and 2, and the next prompt on row 3.
    Gesture s(20, 8);
    s.write("\x1b]133;A\x07$ \x1b]133;B\x07ls\r\n\x1b]133;C\x07one\r\ntwo\r\n\x1b]133;D;0\x07\x1b]133;A\x07$ ");
    auto *e = s.press({1, 2}, 9);
    // All three entries ask for output, so the click count does not matter.
    s.set(e, QUORVEL_SELECTION_GESTURE_OPT_CLICK_MODES, QuorvelClickModes{{3, 3, 3}});
    EXPECT_EQ(s.result(e), "0,1-2,2") << "the command's output, between its prompts";
}

TEST(SelectionGesture, AutoscrollAtTheEdges) {
    Gesture s;
    // Thirty lines and the cursor's empty one make 31 rows. The active area shows the last five,
    // rows 26 to 30, so the press on active row 2 is reported as row 28.
    for (int i = 0; i < 30; ++i) s.write("line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(s.result(s.press({2, 2}, 17, 0, 20)), "-4");
    // Dragging into the top pixel asks for autoscroll; each tick scrolls one row up.
    // Pressed 1 pixel into its cell, a backward drag leaves the pressed cell out.
    EXPECT_EQ(s.result(s.drag({2, 0}, 17, 0.5)), "1,28-2,26");
    auto *tick = s.event(QUORVEL_SELECTION_GESTURE_AUTOSCROLL);
    // The tick names a cell of the viewport, not a fixed piece of text. The same event can
    // therefore be run again: each run scrolls first and then finds a new row under the pointer,
    // 25 and then 24.
    s.set(tick, QUORVEL_SELECTION_GESTURE_OPT_VIEWPORT_CELL, QuorvelViewportCell{2, 0, 0});
    s.set(tick, QUORVEL_SELECTION_GESTURE_OPT_POINT, QuorvelSurfacePoint{17, 0.5});
    s.set(tick, QUORVEL_SELECTION_GESTURE_OPT_DRAG_BOUNDS, s.bounds());
    EXPECT_EQ(s.result(tick), "1,28-2,25");
    EXPECT_EQ(s.result(tick), "1,28-2,24");
    // In between the edges the ticks stop; at the bottom they go down.
    EXPECT_EQ(s.result(s.drag({2, 3}, 17, 40)), "2,28-1,29") << "the viewport stays where it is";
    // A tick that arrives after the pointer has left the edge finds autoscroll off and must not
    // move the selection.
    EXPECT_EQ(s.result(tick), "-4");
    EXPECT_EQ(s.result(s.drag({2, 4}, 17, 79.5)), "2,28-1,30");
    auto *down = s.event(QUORVEL_SELECTION_GESTURE_AUTOSCROLL);
    s.set(down, QUORVEL_SELECTION_GESTURE_OPT_VIEWPORT_CELL, QuorvelViewportCell{2, 0, 4});
    s.set(down, QUORVEL_SELECTION_GESTURE_OPT_POINT, QuorvelSurfacePoint{17, 79.5});
    s.set(down, QUORVEL_SELECTION_GESTURE_OPT_DRAG_BOUNDS, s.bounds());
    // Row 4 of a viewport whose top is row 25 is row 29, so the selection follows the viewport and
    // not the active area, whose last row is 30.
    EXPECT_EQ(s.result(down), "2,28-1,29") << "the viewport's top moved from row 24 to 25";
    // A release stops it.
    auto *up = s.event(QUORVEL_SELECTION_GESTURE_RELEASE);
    EXPECT_EQ(s.result(up), "-4");
    EXPECT_EQ(s.result(down), "-4");
}

TEST(SelectionGesture, OptionsBelongToTheirActions) {
    Gesture s;
    CapturedLog log;
    auto *up = s.event(QUORVEL_SELECTION_GESTURE_RELEASE);
    EXPECT_EQ(s.set(up, QUORVEL_SELECTION_GESTURE_OPT_POINT, QuorvelSurfacePoint{1, 1}), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(s.set(up, QUORVEL_SELECTION_GESTURE_OPT_POSITION, s.ref({0, 0})), QUORVEL_SUCCESS);
    // An option the action does not take is refused without a log line; only an option number that
    // does not exist is logged.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(quorvel_selection_gesture_event_set(up, 10, nullptr), QUORVEL_INVALID_VALUE);
    // This call logs as well, so the option number is checked before the event pointer.
    EXPECT_EQ(quorvel_selection_gesture_event_set(nullptr, 10, nullptr), QUORVEL_INVALID_VALUE);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "selection_gesture_c: selection_gesture_event_set invalid option value=10");

    // For example, 0b01101 has bits 0, 2 and 3 set: press, drag and autoscroll take the point,
    // release and select word do not. A new action or option needs its bit or row here.
    const std::pair<QuorvelSelectionGestureEventOption, std::uint8_t> table[] = {
        // option, actions that take it (bit per action: press, release, drag, autoscroll, select word)
        {QUORVEL_SELECTION_GESTURE_OPT_POSITION, 0b00111},    {QUORVEL_SELECTION_GESTURE_OPT_POINT, 0b01101},
        {QUORVEL_SELECTION_GESTURE_OPT_CELL_WIDTH, 0b00001},  {QUORVEL_SELECTION_GESTURE_OPT_TIME, 0b00001},
        {QUORVEL_SELECTION_GESTURE_OPT_REPEAT_INTERVAL, 0b00001}, {QUORVEL_SELECTION_GESTURE_OPT_WORD_BOUNDARIES, 0b11101},
        {QUORVEL_SELECTION_GESTURE_OPT_CLICK_MODES, 0b00001}, {QUORVEL_SELECTION_GESTURE_OPT_RECTANGLE, 0b01100},
        {QUORVEL_SELECTION_GESTURE_OPT_DRAG_BOUNDS, 0b01100}, {QUORVEL_SELECTION_GESTURE_OPT_VIEWPORT_CELL, 0b01000},
    };
    for (std::int32_t a = 0; a < 5; ++a) {
        auto *e = s.event(static_cast<QuorvelSelectionGestureAction>(a));
        for (auto [option, actions] : table) {
            // NULL is every option's default, so it is accepted wherever the option is.
            const QuorvelResult expected = (actions >> a) & 1 ? QUORVEL_SUCCESS : QUORVEL_INVALID_VALUE;
            EXPECT_EQ(quorvel_selection_gesture_event_set(e, option, nullptr), expected) << a << " " << option;
        }
    }

    auto *e = s.event(QUORVEL_SELECTION_GESTURE_DRAG);
    EXPECT_EQ(s.set(e, QUORVEL_SELECTION_GESTURE_OPT_POSITION, QuorvelGridRef{24, nullptr, 0, 0}), QUORVEL_INVALID_VALUE);
    // Each record has one zero in a field that must not be zero. The third field is 0 in all of
    // them and in bounds(), where it is accepted.
    for (QuorvelDragBounds b : {QuorvelDragBounds{0, 8, 0, 80}, {20, 0, 0, 80}, {20, 8, 0, 0}})
        EXPECT_EQ(s.set(e, QUORVEL_SELECTION_GESTURE_OPT_DRAG_BOUNDS, b), QUORVEL_INVALID_VALUE);
    // Missing options: -2 before anything changes.
    EXPECT_EQ(s.run(e), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(s.run(s.event(QUORVEL_SELECTION_GESTURE_PRESS)), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(s.run(s.event(QUORVEL_SELECTION_GESTURE_AUTOSCROLL)), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_selection_gesture_event(nullptr, s.t, e, nullptr), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_selection_gesture_event(s.g, nullptr, e, nullptr), QUORVEL_INVALID_VALUE);

    // A made-up address that is not null, so the check below proves that a failed call clears the
    // caller's pointer. Action 5 is one past the last valid one.
    QuorvelSelectionGestureEvent *none = reinterpret_cast<QuorvelSelectionGestureEvent *>(8);
    EXPECT_EQ(quorvel_selection_gesture_event_new(nullptr, &none, 5), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(quorvel_selection_gesture_event_new(nullptr, nullptr, 0), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_selection_gesture_new(nullptr, nullptr), QUORVEL_INVALID_VALUE);
}

TEST(SelectionGesture, SelectWordEndsTheSeries) {
    Gesture s;
    s.write("hello world foo");
    auto *word = s.event(QUORVEL_SELECTION_GESTURE_SELECT_WORD);
    // The event carries no position of its own: the word is looked up at the anchor of the last
    // press, so without a press there is no word.
    EXPECT_EQ(s.result(word), "-4") << "no press yet";
    s.run(s.press({13, 0}, 105));
    EXPECT_EQ(s.result(word), "12,0-14,0");
    EXPECT_EQ(s.result(word), "-4") << "the anchor went with the series";
    // The drag needs the same anchor, so it finds nothing until there is a new press.
    EXPECT_EQ(s.result(s.drag({2, 0}, 17)), "-4");
}

TEST(SelectionGesture, AnAnchorOnAnotherScreenIsNotUsed) {
    Gesture s;
    s.write("hello world foo");
    s.run(s.press({1, 0}, 9));
    s.write("\x1b[?1049h");
    // The anchor lies on the primary screen, so it cannot be joined with a cell of the alternate
    // one. It is only passed over, not dropped, which is why the drag after the switch back still
    // works.
    EXPECT_EQ(s.result(s.drag({4, 0}, 37)), "-4");
    s.write("\x1b[?1049l");
    EXPECT_EQ(s.result(s.drag({4, 0}, 37)), "1,0-4,0") << "back on its screen";
    // A reset forgets everything.
    quorvel_selection_gesture_reset(s.g, s.t);
    EXPECT_EQ(s.result(s.drag({4, 0}, 37)), "-4");
    // A missing gesture or terminal has to be tolerated by a reset, so both calls must simply
    // return.
    quorvel_selection_gesture_reset(s.g, nullptr);
    quorvel_selection_gesture_reset(nullptr, s.t);
}

TEST(SelectionGesture, SelectAll) {
    Gesture s(20, 5);
    QuorvelSelection sel{};
    EXPECT_EQ(quorvel_terminal_select_all(s.t, &sel), QUORVEL_NO_VALUE);
    s.write("     \r\n  \t  ");
    EXPECT_EQ(quorvel_terminal_select_all(s.t, &sel), QUORVEL_NO_VALUE) << "blanks are no text";
    // Text on rows 2 to 40 of 50, most of it in the history by now.
    s.write("\r\n");
    for (int row = 2; row <= 40; ++row) s.write("  row " + std::to_string(row) + "  \r\n");
    // Eight more line ends bring the cursor to row 49, so the five active rows, 45 to 49, are
    // blank and the text has to be found in the history.
    for (int row = 41; row < 49; ++row) s.write("\r\n");
    ASSERT_EQ(quorvel_terminal_select_all(s.t, &sel), QUORVEL_SUCCESS);
    // Blanks around the text are left out at both ends: "  row 2" begins at column 2, and in "
    // row 40  " the final 0 is in column 7.
    EXPECT_EQ(s.spanOf(sel), "2,2-7,40");
    EXPECT_EQ(quorvel_terminal_select_all(nullptr, &sel), QUORVEL_INVALID_VALUE);
    EXPECT_EQ(quorvel_terminal_select_all(s.t, nullptr), QUORVEL_INVALID_VALUE);
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

TEST(SelectionGesture, AnAnchorThatCannotBeTrackedLeavesNoSeries) {
    FailingAllocator alloc;
    QuorvelTerminal *t = nullptr;
    // Only the terminal gets the failing allocator. The gestures and events use the default one,
    // so creating more of them in the loop still works while the terminal cannot grow.
    ASSERT_EQ(quorvel_terminal_new(alloc.host(), &t, 20, 5), QUORVEL_SUCCESS);
    QuorvelSelectionGesture *g = nullptr;
    ASSERT_EQ(quorvel_selection_gesture_new(nullptr, &g), QUORVEL_SUCCESS);
    QuorvelSelectionGestureEvent *press = nullptr, *drag = nullptr;
    quorvel_selection_gesture_event_new(nullptr, &press, QUORVEL_SELECTION_GESTURE_PRESS);
    quorvel_selection_gesture_event_new(nullptr, &drag, QUORVEL_SELECTION_GESTURE_DRAG);
    QuorvelGridRef at{};
    ASSERT_EQ(quorvel_terminal_grid_ref(t, &at, QuorvelPoint{QUORVEL_POINT_ACTIVE, 1, 0}), QUORVEL_SUCCESS);
    quorvel_selection_gesture_event_set(press, QUORVEL_SELECTION_GESTURE_OPT_POSITION, &at);
    quorvel_selection_gesture_event_set(drag, QUORVEL_SELECTION_GESTURE_OPT_POSITION, &at);
    const QuorvelDragBounds bounds{20, 8, 0, 80};
    quorvel_selection_gesture_event_set(drag, QUORVEL_SELECTION_GESTURE_OPT_DRAG_BOUNDS, &bounds);

    // The pin pool grows by whole blocks: take pins until it has to grow, then fail that.
    std::vector<QuorvelSelectionGesture *> holders;
    QuorvelResult r = QUORVEL_SUCCESS;
    // Armed before the loop: presses go on succeeding while the pool has free pins, and the first
    // one that needs a new block fails.
    alloc.failAt(0, true);
    for (int i = 0; i < 10000 && r == QUORVEL_SUCCESS; ++i) {
        r = quorvel_selection_gesture_event(g, t, press, nullptr);
        // No value is the normal answer to a single click, so the press worked and its anchor
        // holds a pin. That gesture is set aside still holding it, a new one takes its place, and
        // r is reset so that the loop goes on. The limit of 10000 only stops a pool that never has
        // to grow.
        if (r == QUORVEL_NO_VALUE) {
            holders.push_back(g);
            ASSERT_EQ(quorvel_selection_gesture_new(nullptr, &g), QUORVEL_SUCCESS);
            r = QUORVEL_SUCCESS;
        }
    }
    EXPECT_EQ(r, QUORVEL_OUT_OF_MEMORY);
    alloc.failAt(FailingAllocator::never);
    // g is now the gesture whose press failed, and it is not among the holders. It must have no
    // half-made series that a drag could pick up.
    EXPECT_EQ(quorvel_selection_gesture_event(g, t, drag, nullptr), QUORVEL_NO_VALUE) << "no series to drag";
    EXPECT_EQ(quorvel_selection_gesture_event(g, t, press, nullptr), QUORVEL_NO_VALUE) << "a new press works";

    // The holders still have pins in the terminal, so they are freed while it exists; g is freed
    // separately because it was not put in the list.
    for (auto *h : holders) quorvel_selection_gesture_free(h, t);
    quorvel_selection_gesture_free(g, t);
    quorvel_selection_gesture_event_free(press);
    quorvel_selection_gesture_event_free(drag);
    quorvel_terminal_free(t);
    // Checked after the terminal is gone: the failed growth must not have left a block behind.
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

} // namespace
} // namespace vesk::test
