// The accessible text model of a frame, the view's accessibility operations over it, the
// assistive selection and the coalesced notifications.

#include <gtest/gtest.h>

#include "InputTestHost.h"
#include "Vesk/TerminalAccessibility.h"
#include "Vesk/TerminalAccessibleInterface.h"

namespace vesk::test {
namespace {

using Glyph = TerminalAccessibleText::Glyph;

// A frame from rows of text: one cell per character, "W" a wide cell (its spacer follows),
// "*" a concealed one, uppercase letters selected.
TerminalFrame frameOf(std::vector<std::string> rows, long columns, long cursorColumn = 0, long cursorRow = 0,
                      bool cursorVisible = true) {
    // Columns beyond the end of a row string are filled with blanks, so {"ab", ""} with three
    // columns still yields six cells.
    std::vector<TerminalCell> cells;
    for (long row = 0; row < long(rows.size()); ++row) {
        const std::string &line = rows[std::size_t(row)];
        // Two counters are needed because a wide cell consumes one character but two columns. With
        // four columns, "Wx*" puts W in columns 0 and 1, x in column 2 and * in column 3.
        for (long column = 0, at = 0; column < columns; ++column, ++at) {
            const char c = at < long(line.size()) ? line[std::size_t(at)] : ' ';
            // The cast to unsigned char is required, since isupper is undefined for negative char
            // values. W is excluded because it marks a wide cell here, not a selected letter.
            std::uint16_t flags = std::isupper(static_cast<unsigned char>(c)) && c != 'W' ? TerminalCell::selected : 0;
            if (c == 'W') {
                cells.emplace_back(column, row, "\u4e2d", 2, 0, 0, 0);
                // The spacer has width 0 and empty text. The extra increment of column keeps the
                // next character from landing on it.
                cells.emplace_back(++column, row, "", 0, 0, 0, 0);
            } else if (c == '*') {
                cells.emplace_back(column, row, "s", 1, 0, 0, TerminalCell::invisible);
            } else {
                // A space becomes a cell with empty text, which is how a test can later find the
                // blank cells and remove them.
                cells.emplace_back(column, row, c == ' ' ? "" : std::string(1, c), 1, 0, 0, flags);
            }
        }
    }
    return TerminalFrame(TerminalSize(columns, long(rows.size())), std::move(cells), cursorColumn, cursorRow,
                         cursorVisible, 0, 0, 0, false);
}

// Each row is padded to the full width and rows are joined by a line feed, so 3 x 2 gives 3 + 1 +
// 3 = 7 characters. The first line's range includes its line feed, {0, 4}; the last line has none,
// {4, 3}.
TEST(AccessibleText, ThreeByTwoScreen) {
    const TerminalAccessibleText model(frameOf({"ab", ""}, 3, 2, 0));
    EXPECT_EQ(model.text, QStringLiteral("ab \n   "));
    EXPECT_EQ(model.lines, (std::vector<TextRange>{{0, 4}, {4, 3}}));
    EXPECT_EQ(model.length, 7);
    EXPECT_EQ(model.columns, 3);
    ASSERT_EQ(model.glyphs.size(), 7u);
    // A glyph lists its text range, row, column and width. The line feed at offset 3 has a glyph
    // too, placed one past the last column with width 0.
    EXPECT_EQ(model.glyphs[3], (Glyph{{3, 1}, 0, 3, 0}));
    EXPECT_EQ(model.glyphs[6], (Glyph{{6, 1}, 1, 2, 1}));
    EXPECT_EQ(model.insertionRange, (TextRange{2, 0}));
    EXPECT_EQ(model.insertionLine, 0);
    EXPECT_TRUE(model.selectedRanges.empty());

    // The same screen with its blank cells left out of the frame reads the same.
    TerminalFrame sparse = frameOf({"ab", ""}, 3, 2, 0);
    std::erase_if(sparse.cells, [](const TerminalCell &cell) { return cell.text.empty(); });
    EXPECT_EQ(TerminalAccessibleText(sparse).text, model.text);

    // The offset equal to the length counts as part of the last line, so a cursor at the very end
    // has a line. It has no glyph, though, and one offset further has neither.
    EXPECT_EQ(model.line(7), 1);
    EXPECT_EQ(model.line(3), 0);
    EXPECT_EQ(model.line(8), TextRange::notFound);
    EXPECT_EQ(model.line(-1), TextRange::notFound);
    EXPECT_FALSE(model.glyph(7));
    EXPECT_EQ(model.glyph(5)->column, 1);
    // This overload takes a column and a row: row 1 starts at offset 4, so column 2 is offset 6.
    EXPECT_EQ(model.glyph(2, 1)->range, (TextRange{6, 1}));
    EXPECT_FALSE(model.glyph(3, 0)); // the line feed is no cell
}

// Text offsets and columns drift apart after a wide character, which is one UTF-16 unit over two
// columns. In the first row column 3 is therefore offset 2, and column 1, the spacer, resolves to
// the glyph at offset 0.
TEST(AccessibleText, WideAndConcealedCells) {
    const TerminalAccessibleText model(frameOf({"Wx*", "*W"}, 4));
    EXPECT_EQ(model.text, QStringLiteral("\u4e2dx \n \u4e2d "));
    EXPECT_EQ(model.glyphs[0], (Glyph{{0, 1}, 0, 0, 2}));
    EXPECT_EQ(model.glyphs[1], (Glyph{{1, 1}, 0, 2, 1}));
    EXPECT_EQ(model.glyph(1, 0)->range, (TextRange{0, 1}));
    EXPECT_EQ(model.glyph(3, 0)->range, (TextRange{2, 1}));

    // A concealed wide character reads as a space per column it covers.
    std::vector<TerminalCell> cells{{0, 0, "\u4e2d", 2, 0, 0, TerminalCell::invisible}, {1, 0, "", 0, 0, 0, 0}};
    const TerminalAccessibleText concealed(TerminalFrame(TerminalSize(2, 1), cells, 0, 0, true, 0, 0, 0, false));
    EXPECT_EQ(concealed.text, QStringLiteral("  "));
    // Both spaces belong to a single glyph, so a concealed wide character is still one unit in the
    // model.
    EXPECT_EQ(concealed.glyphs.size(), 1u);
}

TEST(AccessibleText, CursorAndSelection) {
    // Offsets follow from the row length plus one line feed. For "aBC" over "DEf", row 1 starts at
    // 4, so the selected cells give {1, 2} and {4, 2}; the runs stay separate because the line
    // feed at 3 is not selected. A cursor in column 3 of a three-column row sits at the line feed,
    // and one on a wide cell's spacer moves back to the character's start.
    struct Case {
        const char *name;
        TerminalFrame frame;
        TextRange insertion;
        long line;
        std::vector<TextRange> selected;
    } cases[] = {
        {"hidden cursor", frameOf({"abc", "def"}, 3, 1, 1, false), TextRange::missing(), TextRange::notFound, {}},
        {"cursor past the last column", frameOf({"abc", "def"}, 3, 3, 0), {3, 0}, 0, {}},
        {"cursor on a wide cell's second half", frameOf({"xW"}, 3, 2, 0), {1, 0}, 0, {}},
        {"selection over two rows", frameOf({"aBC", "DEf"}, 3, 0, 1), {4, 0}, 1, {{1, 2}, {4, 2}}},
        {"selection runs within a row", frameOf({"AbC"}, 3), {0, 0}, 0, {{0, 1}, {2, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalAccessibleText model(c.frame);
        EXPECT_EQ(model.insertionRange, c.insertion);
        EXPECT_EQ(model.insertionLine, c.line);
        EXPECT_EQ(model.selectedRanges, c.selected);
    }
}

TEST(AccessibleText, RangesMustNotSplitACharacter) {
    const TerminalAccessibleText model(frameOf({"a"}, 1));
    // The emoji needs two UTF-16 units although its cell has width 1, so the text has three units
    // and "b" starts at offset 2.
    std::vector<TerminalCell> cells{{0, 0, "\U0001F600", 1, 0, 0, 0}, {1, 0, "b", 1, 0, 0, 0}};
    const TerminalAccessibleText emoji(TerminalFrame(TerminalSize(2, 1), cells, 0, 0, true, 0, 0, 0, false));
    // A valid range lies within the text and has both ends on character boundaries. {1, 1} starts
    // and {0, 1} ends inside the surrogate pair, and {2, 2} would run to 4 in a text of length 3.
    // An empty range at the end, {3, 0}, is allowed.
    EXPECT_TRUE(emoji.isValid({0, 2}));
    EXPECT_TRUE(emoji.isValid({3, 0}));
    EXPECT_FALSE(emoji.isValid({1, 1}));
    EXPECT_FALSE(emoji.isValid({0, 1}));
    EXPECT_FALSE(emoji.isValid({-1, 1}));
    EXPECT_FALSE(emoji.isValid({2, 2}));
}

// Scheduled work waits for the test's clock.
struct ManualClock {
    std::chrono::milliseconds now{0};
    // Each entry pairs an absolute due time with its work, in the order of scheduling.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
    // The installed callback keeps a pointer to this clock, so the clock must not move or
    // disappear while the accessibility object can still schedule work.
    void install(TerminalAccessibility &accessibility) {
        accessibility.schedule = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            pending.emplace_back(now + delay, std::move(work));
        };
    }
    // Runs what has become due in scheduling order, not in order of due time. Work added during
    // the loop lands at the end and also runs in this pass if it is already due.
    void advance(std::chrono::milliseconds by) {
        now += by;
        for (std::size_t i = 0; i < pending.size();) {
            if (pending[i].first <= now) {
                // The work is moved out and its entry erased before the call, because the work may
                // schedule more and reallocate the vector. The index stays put, as the next entry
                // has moved into this slot.
                auto work = std::move(pending[i].second);
                pending.erase(pending.begin() + long(i));
                work();
            } else {
                ++i;
            }
        }
    }
};

// Starts each test with "hello" and "world" on a 10 x 3 screen. The text is 3 * 10 + 2 = 32
// characters long, row 1 starts at offset 11, and the cursor stands after "world" at 16.
class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.install(accessibility);
        // The offscreen platform has no accessibility bridge to take Qt's events; the AT-SPI
        // test reads the real ones.
        accessibility.post = [this](Notification notification) { events.push_back(notification); };
        feed("hello\r\nworld");
    }
    // Feeding the engine alone does not tell the accessibility object anything. Marking it dirty
    // makes the next read check the screen again instead of answering from its cached model.
    void feed(std::string_view bytes) {
        host.engine->feed({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
        accessibility.markDirty();
    }

    // The host must be declared before the accessibility object, which is constructed with a
    // reference to it and has to be destroyed first.
    InputTestHost host{TerminalSize(10, 3), false};
    TerminalAccessibility accessibility{host};
    ManualClock clock;
    using Notification = TerminalAccessibility::Notification;
    std::vector<Notification> events;
};

TEST_F(AccessibilityTest, ReadsTheScreenThroughTheCachedModel) {
    EXPECT_EQ(accessibility.value()->left(16), QStringLiteral("hello     \nworld"));
    EXPECT_EQ(accessibility.numberOfCharacters(), 32);
    // Taken after the first reads have built the model, so the comparison further down proves that
    // the queries between them share it.
    const int frames = host.engine->frameCount;
    EXPECT_EQ(accessibility.rangeForLine(1), (TextRange{11, 11}));
    EXPECT_EQ(accessibility.rangeForLine(3), TextRange::missing());
    EXPECT_EQ(accessibility.lineForIndex(32), 2);
    EXPECT_EQ(accessibility.rangeForIndex(12), (TextRange{12, 1}));
    EXPECT_EQ(*accessibility.stringForRange({11, 5}), QStringLiteral("world"));
    // The range would end at 35, past the 32 characters, and is refused as a whole instead of
    // being shortened.
    EXPECT_FALSE(accessibility.stringForRange({30, 5}));
    EXPECT_EQ(accessibility.insertionPointLineNumber(), 1);
    EXPECT_EQ(accessibility.selectedTextRange(), (TextRange{16, 0}));
    EXPECT_EQ(*accessibility.selectedTextRanges(), (std::vector<TextRange>{{16, 0}}));
    EXPECT_EQ(*accessibility.selectedText(), QString());
    EXPECT_EQ(host.engine->frameCount, frames); // no rebuild without a change

    // Points and rectangles in view points: cells of 9 x 20 from (10, 10).
    EXPECT_EQ(accessibility.rangeForPosition(QPointF(10 + 9 * 2 + 1, 10 + 20 + 1)), (TextRange{13, 1}));
    // The grid covers x from 10 up to but not including 10 + 10 * 9 = 100, so 9 and 100 both miss
    // it. An infinite coordinate must be rejected as well.
    EXPECT_EQ(accessibility.rangeForPosition(QPointF(9, 15)), TextRange::missing());
    EXPECT_EQ(accessibility.rangeForPosition(QPointF(10 + 90, 15)), TextRange::missing());
    EXPECT_EQ(accessibility.rangeForPosition(QPointF(qInf(), 15)), TextRange::missing());
    // Offset 11 is column 0 of row 1, hence x = 10, y = 10 + 20 = 30, and a width of 5 * 9 = 45.
    EXPECT_EQ(accessibility.frameForRange({11, 5}), QRectF(10, 30, 45, 20));
    // The range covers the last cell of row 0, at x = 10 + 9 * 9 = 91, and the line feed after it.
    // The line feed adds 1 to the cell's 9, giving 10.
    EXPECT_EQ(accessibility.frameForRange({9, 2}), QRectF(91, 10, 10, 20));
    // An empty range yields a caret one unit wide. At the end of the text that is the right edge
    // of row 2: x = 100, y = 10 + 2 * 20 = 50.
    EXPECT_EQ(accessibility.frameForRange({32, 0}), QRectF(100, 50, 1, 20));
    EXPECT_EQ(accessibility.frameForRange({1, 0}), QRectF(19, 10, 1, 20));
    EXPECT_TRUE(accessibility.frameForRange({30, 5}).isNull());
    // Without a window, geometry queries give null or missing results even for ranges that were
    // valid just before.
    host.hasWindow = false;
    EXPECT_TRUE(accessibility.frameForRange({1, 0}).isNull());
    EXPECT_EQ(accessibility.rangeForPosition(QPointF(20, 20)), TextRange::missing());
}

TEST_F(AccessibilityTest, AFailingFrameGivesNoModelAndCachesNothing) {
    host.engine->failFrame = true;
    EXPECT_FALSE(accessibility.value());
    EXPECT_EQ(accessibility.numberOfCharacters(), 0);
    EXPECT_EQ(accessibility.rangeForLine(0), TextRange::missing());
    EXPECT_EQ(accessibility.selectedTextRange(), TextRange::missing());
    EXPECT_FALSE(accessibility.selectedTextRanges());
    // Nothing is marked dirty between the failure and this retry, so the read succeeds only if the
    // failed attempt was not remembered.
    host.engine->failFrame = false;
    EXPECT_TRUE(accessibility.value());
}

TEST_F(AccessibilityTest, AssistiveSelectionStandsApartUntilTheScreenChanges) {
    accessibility.setSelectedTextRange({0, 5});
    EXPECT_EQ(*accessibility.selectedText(), QStringLiteral("hello"));
    // Several ranges are joined with a line feed when read as text. Single-valued queries, such as
    // the insertion line, use the first range.
    accessibility.setSelectedTextRanges(std::vector<TextRange>{{0, 2}, {11, 3}});
    EXPECT_EQ(*accessibility.selectedText(), QStringLiteral("he\nwor"));
    EXPECT_EQ(accessibility.insertionPointLineNumber(), 0);
    EXPECT_EQ(accessibility.selectedTextRange(), (TextRange{0, 2}));

    // Bad requests change nothing.
    accessibility.setSelectedTextRanges(std::vector<TextRange>{{0, 2}, {30, 5}});
    // One range more than the accepted maximum of 1024. The whole list is refused, just as one bad
    // range in the list above spoils the good one beside it.
    accessibility.setSelectedTextRanges(std::vector<TextRange>(1025, TextRange{0, 1}));
    accessibility.setSelectedTextRanges(std::vector<TextRange>{});
    accessibility.setInsertionPointLineNumber(3);
    EXPECT_EQ(*accessibility.selectedText(), QStringLiteral("he\nwor"));
    accessibility.setSelectedTextRanges(std::vector<TextRange>(1024, TextRange{0, 1}));
    EXPECT_EQ(accessibility.assistiveSelection()->size(), 1024u);
    accessibility.setInsertionPointLineNumber(1);
    EXPECT_EQ(*accessibility.assistiveSelection(), (std::vector<TextRange>{{11, 0}}));

    // Output that changes nothing on screen keeps it; a change clears it on the next read.
    feed("");
    EXPECT_TRUE(accessibility.value() && accessibility.assistiveSelection());
    feed("!");
    // The read itself compares the new screen with the old and drops the selection, so it has to
    // come before the check that the selection is gone.
    EXPECT_TRUE(accessibility.value());
    EXPECT_FALSE(accessibility.assistiveSelection());

    accessibility.setSelectedTextRange({0, 1});
    // No value clears the selection, unlike an empty list, which was ignored above.
    accessibility.setSelectedTextRanges(std::nullopt);
    EXPECT_FALSE(accessibility.assistiveSelection());
}

TEST_F(AccessibilityTest, NotificationsComeInOnePairPer50Milliseconds) {
    accessibility.scheduleAccessibilityNotification();
    EXPECT_TRUE(clock.pending.empty()); // nobody has read the text yet
    // This read counts as the first interest in the text; without it the calls below would
    // schedule nothing.
    accessibility.value();
    // Ten changes 4 ms apart take 40 ms, all within the 50 ms wait begun by the first. The 10 ms
    // after the loop complete it, and one pair of events stands for all ten.
    for (int change = 0; change < 10; ++change) {
        feed("x");
        accessibility.scheduleAccessibilityNotification();
        clock.advance(std::chrono::milliseconds(4));
    }
    EXPECT_TRUE(events.empty());
    clock.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(events, (std::vector<Notification>{Notification::valueChanged, Notification::selectedTextChanged}));
    accessibility.scheduleAccessibilityNotification();
    EXPECT_EQ(clock.pending.size(), 1u);
    // The second wait starts at 50 ms and ends at 100, so 49 ms is still too early and the next
    // millisecond delivers the pair.
    clock.advance(std::chrono::milliseconds(49));
    EXPECT_EQ(events.size(), 2u);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(events.size(), 4u);

    // The selection set by assistive technology is announced on its own, once.
    accessibility.setSelectedTextRange({0, 3});
    accessibility.setSelectedTextRange({0, 3});
    // Advancing by zero runs work that is due immediately. Two equal requests add a single event
    // to the four already recorded.
    clock.advance(std::chrono::milliseconds(0));
    EXPECT_EQ(events.size(), 5u);
    EXPECT_EQ(events.back(), Notification::selectedTextChanged);
}

TEST_F(AccessibilityTest, PendingNotificationsDieWithTheView) {
    auto gone = std::make_unique<TerminalAccessibility>(host);
    clock.install(*gone);
    gone->post = accessibility.post;
    // The text must have been read once, or scheduling would do nothing and the test would pass
    // without any pending work.
    gone->value();
    gone->scheduleAccessibilityNotification();
    // The clock still holds the scheduled work and runs it after this, past its 50 ms delay, so
    // the work has to notice that its object is gone.
    gone.reset();
    clock.advance(std::chrono::milliseconds(60));
    EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

// Qt describes ranges by start and exclusive end, while the operations beneath use start and
// length: 11 to 16 here is {11, 5} there. Screen points also have to be converted to view points
// and back.
TEST(AccessibleInterface, MapsQtsCallsOntoTheOperations) {
    InputTestHost host(TerminalSize(10, 3), false);
    TerminalAccessibility accessibility(host);
    const std::string_view bytes = "hello big\r\nworld";
    host.engine->feed({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
    host.widget.move(100, 50);
    TerminalAccessibleInterface face(&host.widget, accessibility);

    EXPECT_EQ(face.role(), QAccessible::EditableText);
    EXPECT_EQ(face.text(QAccessible::Name), QStringLiteral("Terminal"));
    EXPECT_TRUE(face.state().readOnly && face.state().multiLine);
    EXPECT_EQ(face.childCount(), 0);
    // interface_cast returns an untyped pointer, so the cast must name the interface that was
    // requested.
    auto *text = static_cast<QAccessibleTextInterface *>(face.interface_cast(QAccessible::TextInterface));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 32);
    EXPECT_EQ(text->text(11, 16), QStringLiteral("world"));
    int start = 0, end = 0;
    // The line includes its padding and line feed, so it runs from 11 to 22 although only five
    // characters were printed.
    EXPECT_EQ(text->textAtOffset(13, QAccessible::LineBoundary, &start, &end), QStringLiteral("world     \n"));
    EXPECT_EQ(start, 11);
    EXPECT_EQ(end, 22);
    EXPECT_EQ(text->textAtOffset(7, QAccessible::WordBoundary, &start, &end), QStringLiteral("big"));
    EXPECT_EQ(text->textBeforeOffset(13, QAccessible::LineBoundary, &start, &end).left(9), QStringLiteral("hello big"));
    EXPECT_EQ(text->textAtOffset(2, QAccessible::CharBoundary, &start, &end), QStringLiteral("l"));
    EXPECT_EQ(text->cursorPosition(), 16);

    // Screen coordinates: the view's origin is on the screen where the widget was moved.
    const QPoint origin = host.widget.mapToGlobal(QPoint(0, 0));
    // Offset 12 is column 1 of row 1, so its cell starts at 10 + 9 = 19 and 10 + 20 = 30 within
    // the view.
    EXPECT_EQ(text->characterRect(12), QRect(origin + QPoint(19, 30), QSize(9, 20)));
    EXPECT_EQ(text->offsetAtPoint(origin + QPoint(20, 31)), 12);
    EXPECT_EQ(text->offsetAtPoint(origin + QPoint(2, 2)), -1);

    // A bare cursor is not reported as a selection, although the underlying operations describe it
    // as an empty range.
    EXPECT_EQ(text->selectionCount(), 0);
    text->addSelection(0, 5);
    text->addSelection(11, 16);
    EXPECT_EQ(text->selectionCount(), 2);
    text->selection(1, &start, &end);
    EXPECT_EQ(start, 11);
    EXPECT_EQ(end, 16);
    // Only the selection at index 0 is replaced; "big" occupies offsets 6 to 9 and the second
    // selection stays.
    text->setSelection(0, 6, 9);
    EXPECT_EQ(*accessibility.selectedText(), QStringLiteral("big\nworld"));
    // Removing index 0 shifts the remaining selection down, so the same index removes both. With
    // the last one gone there is no assistive selection at all.
    text->removeSelection(0);
    text->removeSelection(0);
    EXPECT_FALSE(accessibility.assistiveSelection());
    text->setCursorPosition(3);
    EXPECT_EQ(text->cursorPosition(), 3);
}

} // namespace
} // namespace vesk::test
