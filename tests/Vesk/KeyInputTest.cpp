// Key events, as the toolkit delivers them with scan codes and native modifiers, against the
// TerminalKey the session is sent; the input method's marked and committed text; owed releases.

#include <QKeyEvent>
#include <gtest/gtest.h>

#include "InputTestHost.h"
#include "Vesk/Platform/KeyCodes.h"
#include "Vesk/Platform/XkbKeymap.h"
#include "Vesk/TerminalKeyInput.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// X keycodes (evdev + 8) and X's modifier state bits.
enum XKey : quint32 {
    // For example, evdev's A is 30, which gives 38. F1 to F10 run on from 67 to 76, but F11 and
    // F12 lie apart at 95 and 96, so they can't be computed from F1.
    xA = 38, xB = 56, xC = 54, xReturn = 36, xTab = 23, xEscape = 9, xBackspace = 22, xDelete = 119,
    xLeft = 113, xRight = 114, xUp = 111, xDown = 116, xF1 = 67, xF11 = 95, xF12 = 96, xMenu = 135,
    xInsert = 118, xKP7 = 79, xKP8 = 80, xKP0 = 90, xMinus = 20,
};
constexpr quint32 shiftState = 0x1, lockState = 0x2, controlState = 0x4, altState = 0x8;

// Builds a real QKeyEvent and converts it as the view would. The native virtual key is left 0, so
// the key must be recognized from its scan code or its Qt key. The event dies on return, so the
// record must stand without it.
TerminalKeyEvent record(int key, Qt::KeyboardModifiers modifiers, quint32 scanCode, quint32 native,
                        const QString &text, bool autoRepeat = false) {
    const QKeyEvent event(QEvent::KeyPress, key, modifiers, scanCode, 0, native, text, autoRepeat);
    return TerminalKeyEvent::from(event, XkbKeymap::shared());
}

// The fields up to text describe the event; those from code on are what the session must be sent.
// In the sent modifiers Shift is 1, Control 2, Alt 4 and Caps Lock 0x10. The unshifted value is
// the character the key gives without modifiers, 0 where the table expects none, and consumed
// holds the modifiers already used up in making the text.
struct KeyCase {
    const char *name;
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode;
    quint32 native;
    QString text;
    std::uint16_t code;
    std::string sentText;
    std::uint16_t sentModifiers;
    std::uint32_t unshifted;
    std::uint16_t consumed;
};

TEST(KeyInput, KeysBecomeTheTerminalKeysSent) {
    // Shift with A gives "A", so Shift is both sent and consumed; Alt with B still gives "b", so
    // Alt is sent but not consumed. Control with C drops the control character 0x03 and sends the
    // key with modifiers 2, leaving the encoding to the engine. An unmapped key is sent as its
    // evdev code with the top bit set, which keeps it apart from the mapped codes: Menu is 135 - 8
    // = 127.
    const KeyCase cases[] = {
        {"control c", Qt::Key_C, Qt::ControlModifier, xC, controlState, "\x03", 8, "", 2, 'c', 0},
        {"control c without a scan code", Qt::Key_C, Qt::ControlModifier, 0, 0, "\x03", 8, "", 2, 'c', 0},
        {"a", Qt::Key_A, Qt::NoModifier, xA, 0, "a", 0, "a", 0, 'a', 0},
        {"shift a", Qt::Key_A, Qt::ShiftModifier, xA, shiftState, "A", 0, "A", 1, 'a', 1},
        {"a under caps lock", Qt::Key_A, Qt::NoModifier, xA, lockState, "A", 0, "A", 0x10, 'a', 0x10},
        {"alt b keeps its option", Qt::Key_B, Qt::AltModifier, xB, altState, "b", 11, "b", 4, 'b', 0},
        {"return", Qt::Key_Return, Qt::NoModifier, xReturn, 0, "\r", 36, "", 0, '\r', 0},
        {"tab", Qt::Key_Tab, Qt::NoModifier, xTab, 0, "\t", 48, "", 0, '\t', 0},
        {"escape", Qt::Key_Escape, Qt::NoModifier, xEscape, 0, "\x1b", 53, "", 0, 0x1b, 0},
        {"backspace types DEL", Qt::Key_Backspace, Qt::NoModifier, xBackspace, 0, "\b", 51, "\x7f", 0, '\b', 0},
        {"forward delete", Qt::Key_Delete, Qt::NoModifier, xDelete, 0, "\x7f", 117, "", 0, 0x7f, 0},
        {"left", Qt::Key_Left, Qt::NoModifier, xLeft, 0, "", 123, "", 0, 0, 0},
        {"right", Qt::Key_Right, Qt::NoModifier, xRight, 0, "", 124, "", 0, 0, 0},
        {"down", Qt::Key_Down, Qt::NoModifier, xDown, 0, "", 125, "", 0, 0, 0},
        {"up", Qt::Key_Up, Qt::NoModifier, xUp, 0, "", 126, "", 0, 0, 0},
        {"unmapped key", Qt::Key_Menu, Qt::NoModifier, xMenu, 0, "", 0x8000 | 127, "", 0, 0, 0},
        // Control with Shift on a symbol: the symbol goes to the engine, which makes Ctrl+_ 0x1F.
        {"control underscore", Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier, xMinus,
         controlState | shiftState, "\x1f", 27, "_", 3, '-', 1},
        {"control shift a stays without text", Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, xA,
         controlState | shiftState, "\x01", 0, "", 3, 'a', 0},
        {"insert", Qt::Key_Insert, Qt::NoModifier, xInsert, 0, "", 114, "", 0, 0, 0},
        // Num Lock off: the keypad's navigation keys are sent as the main block's.
        {"keypad home", Qt::Key_Home, Qt::KeypadModifier, xKP7, 0, "", 115, "", 0, 0, 0},
        {"keypad up", Qt::Key_Up, Qt::KeypadModifier, xKP8, 0, "", 126, "", 0, 0, 0},
        {"keypad insert", Qt::Key_Insert, Qt::KeypadModifier, xKP0, 0, "", 114, "", 0, 0, 0},
        {"keypad 7 with num lock", Qt::Key_7, Qt::KeypadModifier, xKP7, 0x10, "7", 89, "7", 0, 0, 0},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case starts the key list and the counters from nothing, which the
        // exact counts below rely on.
        InputTestHost host;
        TerminalKeyInput input(host);
        input.keyDown(record(c.key, c.modifiers, c.scanCode, c.native, c.text));
        ASSERT_EQ(host.engine->keys.size(), 1u);
        const TerminalKey &key = host.engine->keys[0];
        EXPECT_EQ(key.code, c.code);
        EXPECT_EQ(key.text, c.sentText);
        EXPECT_EQ(key.modifiers, c.sentModifiers);
        EXPECT_EQ(key.unshifted, c.unshifted);
        EXPECT_EQ(key.consumedModifiers, c.consumed);
        EXPECT_FALSE(key.isRelease);
        EXPECT_EQ(host.blinkResets, 1);
        EXPECT_GT(host.engine->clearSelectionCount, 0);
        // A pressed key stays in encodedKeys() under its code until its release is sent.
        EXPECT_EQ(input.encodedKeys().count(c.code), 1u);
    }
}

// The codes follow no order, so each is checked against a table. The keys are never released, and
// as they are all different, press n adds entry n + 1 to the same engine. None may carry text, and
// each code must count as direct.
TEST(KeyInput, FunctionKeysGoDirectWithoutText) {
    const std::uint16_t codes[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    InputTestHost host;
    TerminalKeyInput input(host);
    for (int n = 0; n < 12; ++n) {
        // n = 9 is F10, at 67 + 9 = 76; the last two need their own constants.
        const quint32 scanCode = n < 10 ? xF1 + n : (n == 10 ? xF11 : xF12);
        input.keyDown(record(Qt::Key_F1 + n, Qt::NoModifier, scanCode, 0, ""));
        ASSERT_EQ(host.engine->keys.size(), std::size_t(n + 1));
        EXPECT_EQ(host.engine->keys.back().code, codes[n]) << "F" << n + 1;
        EXPECT_EQ(host.engine->keys.back().text, "");
        EXPECT_TRUE(TerminalKeyEvent::isDirectKeyCode(codes[n]));
    }
}

// The event carries the text "c", which must not be typed. A Super combination sends nothing and
// leaves both the terminal's and the assistive selection alone, so a shortcut can still use them.
TEST(KeyInput, SuperKeysOnlyResetTheBlink) {
    InputTestHost host;
    TerminalKeyInput input(host);
    input.keyDown(record(Qt::Key_C, Qt::MetaModifier, xC, 0x40, "c"));
    EXPECT_TRUE(host.engine->keys.empty());
    EXPECT_EQ(host.blinkResets, 1);
    EXPECT_EQ(host.engine->clearSelectionCount, 0);
    EXPECT_EQ(host.assistiveClears, 0);
}

TEST(KeyInput, ControlAltGoesToTheScreenReaderOnlyWhenOneRuns) {
    InputTestHost host;
    TerminalKeyInput input(host);
    const auto event = record(Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, xA, controlState | altState, "\x01");
    input.keyDown(event);
    EXPECT_EQ(host.engine->keys.size(), 1u);
    // The callback is replaced on an input object that has already sent this very event, so the
    // count staying at 1 shows that it is asked when the key is pressed, not once at construction.
    input.voiceOverEnabled = [] { return true; };
    input.keyDown(event);
    EXPECT_EQ(host.engine->keys.size(), 1u);
}

// Three presses of one key owe a single release: four keys in all. The second keyUp() finds
// nothing owed and sends nothing.
TEST(KeyInput, AHeldKeyRepeatsAndIsReleasedOnce) {
    InputTestHost host;
    TerminalKeyInput input(host);
    input.keyDown(record(Qt::Key_A, Qt::NoModifier, xA, 0, "a"));
    input.keyDown(record(Qt::Key_A, Qt::NoModifier, xA, 0, "a", true));
    input.keyDown(record(Qt::Key_A, Qt::NoModifier, xA, 0, "a", true));
    // keyUp() takes the terminal's key code, which is 0 for A. It carries no text, so the "a"
    // expected in the release must have been remembered from the press.
    input.keyUp(0);
    input.keyUp(0);
    const auto &keys = host.engine->keys;
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_FALSE(keys[0].isRepeat);
    EXPECT_TRUE(keys[1].isRepeat && keys[2].isRepeat);
    EXPECT_TRUE(keys[3].isRelease);
    EXPECT_FALSE(keys[3].isRepeat);
    EXPECT_EQ(keys[3].text, "a");
    EXPECT_TRUE(input.encodedKeys().empty());
}

// After the focus is lost, a key's release may go to another widget, so releaseAll() sends what is
// owed at once. A late keyUp() for either key must then add nothing. Which of the two is released
// first is left open.
TEST(KeyInput, FocusLossReleasesHeldKeysOnce) {
    InputTestHost host;
    TerminalKeyInput input(host);
    input.keyDown(record(Qt::Key_A, Qt::ShiftModifier, xA, shiftState, "A"));
    input.keyDown(record(Qt::Key_Left, Qt::NoModifier, xLeft, 0, ""));
    input.releaseAll();
    ASSERT_EQ(host.engine->keys.size(), 4u);
    EXPECT_TRUE(host.engine->keys[2].isRelease && host.engine->keys[3].isRelease);
    input.keyUp(0);
    input.keyUp(123);
    EXPECT_EQ(host.engine->keys.size(), 4u);
}

// The failure comes back through the session's onError and does not escape keyDown(). The key is
// noted as held only if the engine took it; otherwise a later keyUp() would release a key the
// program never saw pressed.
TEST(KeyInput, AFailedPressOwesNoRelease) {
    InputTestHost host;
    TerminalKeyInput input(host);
    host.engine->failEncode = true;
    input.keyDown(record(Qt::Key_Return, Qt::NoModifier, xReturn, 0, "\r"));
    EXPECT_EQ(host.errors.size(), 1u);
    EXPECT_TRUE(input.encodedKeys().empty());
}

// The second argument leaves the session unstarted, so the press is neither sent nor remembered as
// owing a release.
TEST(KeyInput, AStoppedSessionGetsNoKeys) {
    InputTestHost host(TerminalSize(80, 24), false);
    TerminalKeyInput input(host);
    input.keyDown(record(Qt::Key_A, Qt::NoModifier, xA, 0, "a"));
    EXPECT_TRUE(host.engine->keys.empty());
    EXPECT_TRUE(input.encodedKeys().empty());
}

TEST(KeyInput, CompositionCommitsTextNotKeys) {
    InputTestHost host;
    TerminalKeyInput input(host);
    // The selection {1, 0} is a caret behind the one marked character; marked text and selection
    // are both counted in UTF-16 units.
    input.setMarkedText(QStringLiteral("\u00b4"), {1, 0});
    EXPECT_TRUE(input.hasMarkedText());
    EXPECT_EQ(input.markedRange(), (TextRange{0, 1}));
    EXPECT_EQ(input.selectedRange(), (TextRange{1, 0}));
    // With marked text even the direct keys go to the input method, which takes Return itself.
    input.keyDown(record(Qt::Key_Return, Qt::NoModifier, xReturn, 0, "\r"));
    input.keyDown(record(Qt::Key_Left, Qt::NoModifier, xLeft, 0, ""));
    EXPECT_TRUE(host.engine->keys.empty());
    EXPECT_TRUE(input.hasMarkedText());

    // Committing ends the composition and clears its selection, and the text goes to the session
    // as text, so the engine's key list stays empty.
    input.insertText(QStringLiteral("\u00e9"));
    EXPECT_FALSE(input.hasMarkedText());
    EXPECT_EQ(input.markedSelection(), TextRange::missing());
    EXPECT_TRUE(host.engine->keys.empty());
    // Two scalars typed with one key are text too.
    input.keyDown(record(Qt::Key_unknown, Qt::NoModifier, 0, 0, QStringLiteral("\U0001F44D\U0001F3FD")));
    EXPECT_TRUE(host.engine->keys.empty());
    // The text arrives with a delay, so the check polls. Searching for both commits as one string
    // shows that they arrive in order with nothing between them.
    EXPECT_TRUE(spinUntil([&] { return host.engine->output.find("\u00e9\U0001F44D\U0001F3FD") != std::string::npos; }));
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

// The session is not started; the engine is fed directly, which puts the cursor in row 1, column
// 3. The rectangle's x is 3 cells of 9, a margin of 10, then the marked text before the range; its
// y is 10 plus one row of 20, so 30.
TEST(KeyInput, CandidateWindowSitsAtTheCursorAfterTheMarkedText) {
    InputTestHost host(TerminalSize(80, 24), false);
    TerminalKeyInput input(host);
    const std::string_view bytes = "\r\nabc";
    host.engine->feed({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
    // A fixed 7 points per UTF-16 unit keeps the expected widths independent of the installed
    // fonts.
    const auto measure = [](QStringView text) { return 7.0 * double(text.size()); };

    // Four units: k at 0, e at 1, its combining accent at 2 and y at 3. The selection at 2 thus
    // falls between the e and its accent.
    input.setMarkedText(QStringLiteral("ke\u0301y"), {2, 0});
    TextRange actual;
    // Without a requested range: the marked selection, whose location inside "e + accent"
    // moves to the start of that character.
    EXPECT_EQ(input.firstRectForCharacterRange(TextRange::missing(), &actual, measure), QRectF(3 * 9 + 10 + 7, 30, 0, 20));
    EXPECT_EQ(actual, (TextRange{1, 0}));
    // The range {2, 1} covers just the accent, so it widens to the whole character, {1, 2}: 2
    // units, 14 points wide.
    EXPECT_EQ(input.firstRectForCharacterRange({2, 1}, &actual, measure), QRectF(3 * 9 + 10 + 7, 30, 14, 20));
    EXPECT_EQ(actual, (TextRange{1, 2}));
    // A length past the end is cut to the text: from 3, one unit is left.
    EXPECT_EQ(input.composedRange({3, 40}), (TextRange{3, 1}));
    // Unlike the rectangle, the substring is clipped but not widened, so it may begin with the
    // bare accent.
    EXPECT_EQ(*input.substringForProposedRange({2, 9}, &actual), QStringLiteral("\u0301y"));
    EXPECT_EQ(actual, (TextRange{2, 2}));
    EXPECT_FALSE(input.substringForProposedRange(TextRange::missing(), &actual));
    // The negative start becomes 0, and the resulting end at 2 would split the accented character,
    // so it moves on to 3.
    EXPECT_EQ(input.composedRange({-5, 2}), (TextRange{0, 3}));
    host.hasWindow = false;
    EXPECT_TRUE(input.firstRectForCharacterRange({0, 1}, &actual, measure).isNull());
    // The window is given back first, so that the next empty rectangle can come only from the
    // failing frame.
    host.hasWindow = true;
    host.engine->failFrame = true;
    EXPECT_TRUE(input.firstRectForCharacterRange({0, 1}, &actual, measure).isNull());
}

} // namespace
} // namespace vesk::test
