// The terminal view's input as Qt delivers it: key events with scan codes and native
// modifiers, the input method's events, mouse buttons and the wheel, focus moving between
// views, the edit actions on the action router, and the view's accessible text.

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include "InputTestHost.h"
#include "TerminalCore/Notifications.h"
#include "Vesk/Platform/ActionRouter.h"
#include "support/qt/Screenshots.h"

namespace vesk::test {
namespace {

// X key codes, passed as the native scan code. The engine sees translated codes: Tab's 23 arrives
// as 48 below, while Return is 36 on both sides.
constexpr quint32 xA = 38, xB = 56, xC = 54, xV = 55, xReturn = 36, xTab = 23;
// X modifier bits, passed as native modifiers. The engine's own bits differ: the tests below
// expect 2 for Control and 4 for Alt. Super is written in place as 0x40.
constexpr quint32 controlState = 0x4, altState = 0x8, shiftState = 0x1;

// Sends Qt events straight to a focused view and reads what the recording engine received. The
// session runs cat, which stays alive until it is closed and sends back what it is given, so a
// test can also wait for text to return as output.
class TerminalViewInput : public ViewFixture {
protected:
    void SetUp() override {
        makeView();
        session->start(ShellConfiguration("/bin/cat", {}, "/", {{"PATH", "/usr/bin:/bin"}}));
        window().activateWindow();
        view().setFocus(Qt::OtherFocusReason);
        pump();
    }
    // Closing finishes later through a callback that writes to a local variable, so the wait has
    // to come before this function returns.
    void TearDown() override {
        bool closed = false;
        session->close([&] { closed = true; });
        spinUntil([&] { return closed; });
    }
    // sendEvent() delivers at once, so the tests can read the recorded keys right after the call.
    // The virtual key is left at 0; the view gets the scan code and native modifiers instead.
    void key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers, quint32 scanCode, quint32 native,
             const QString &text, bool autoRepeat = false) {
        QKeyEvent event(type, qtKey, modifiers, scanCode, 0, native, text, autoRepeat);
        QCoreApplication::sendEvent(&view(), &event);
    }
    void press(int qtKey, Qt::KeyboardModifiers modifiers, quint32 scanCode, quint32 native, const QString &text) {
        key(QEvent::KeyPress, qtKey, modifiers, scanCode, native, text);
    }
    void mouse(QEvent::Type type, Qt::MouseButton button, QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        // Qt leaves the released button out of the held set, so a release reports none while a
        // press or double click reports its own button.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, view().mapToGlobal(at), button, held, modifiers);
        QCoreApplication::sendEvent(&view(), &event);
    }
    // Gives the middle of a cell, counted from zero, past the view's inset of 10: cell(2, 2) lies
    // 2.5 cell widths and heights in. The cast is there because view() is not const.
    QPointF cell(double column, double row) const {
        return {10 + (column + 0.5) * const_cast<TerminalViewInput *>(this)->view().cellWidth(),
                10 + (row + 0.5) * const_cast<TerminalViewInput *>(this)->view().cellHeight()};
    }
};

// Six presses give four keys. Super+C and Shift on its own leave no record, so the indexes below
// follow the first four presses.
TEST_F(TerminalViewInput, KeyEventsReachTheSessionAsKeys) {
    ASSERT_TRUE(view().isFirstResponder());
    press(Qt::Key_C, Qt::ControlModifier, xC, controlState, "\x03");
    press(Qt::Key_A, Qt::NoModifier, xA, 0, "a");
    press(Qt::Key_B, Qt::AltModifier, xB, altState, "b");
    press(Qt::Key_Return, Qt::NoModifier, xReturn, 0, "\r");
    press(Qt::Key_C, Qt::MetaModifier, xC, 0x40, "c"); // Super belongs to the menus
    press(Qt::Key_Shift, Qt::ShiftModifier, 50, shiftState, "");
    const auto &keys = engine->keys;
    ASSERT_EQ(keys.size(), 4u);
    // The control character is not passed on as text. The key is described by its modifier and by
    // the unshifted character, 0x63 for c.
    EXPECT_EQ(keys[0].text, "");
    EXPECT_EQ(keys[0].modifiers, 2);
    EXPECT_EQ(keys[0].unshifted, 0x63u);
    EXPECT_EQ(keys[1].text, "a");
    EXPECT_EQ(keys[2].modifiers, 4);
    // Alt does not count as used up in producing the b, so it still reaches the engine as a
    // modifier.
    EXPECT_EQ(keys[2].consumedModifiers, 0);
    EXPECT_EQ(keys[3].code, 36);
    // Return is sent by its code; its carriage return is dropped from the text just as the control
    // character above was.
    EXPECT_EQ(keys[3].text, "");
}

// X reports a held key as pairs of release and press marked as repeats. Of the six events sent
// here, the two repeat releases must vanish, leaving a press, two repeats and the final release.
TEST_F(TerminalViewInput, AHeldKeyIsReleasedOnceThroughXsRepeatPairs) {
    press(Qt::Key_A, Qt::NoModifier, xA, 0, "a");
    for (int repeat = 0; repeat < 2; ++repeat) {
        key(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, xA, 0, "a", true);
        key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, xA, 0, "a", true);
    }
    key(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, xA, 0, "a");
    const auto &keys = engine->keys;
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_FALSE(keys[0].isRepeat);
    EXPECT_TRUE(keys[1].isRepeat && keys[2].isRepeat);
    EXPECT_TRUE(keys[3].isRelease && !keys[3].isRepeat);
}

TEST_F(TerminalViewInput, AReplacedTextInterpreterGetsTheKeysThatAreNotDirect) {
    std::vector<int> interpreted;
    TerminalView::Callbacks callbacks;
    callbacks.textInterpreter = [&](TerminalView &view, QKeyEvent *event) {
        interpreted.push_back(event->key());
        view.keyInput().insertText(event->text().toUpper());
    };
    // Builds a second view, this time with the callbacks, so the focus has to be given again.
    makeView(std::nullopt, callbacks);
    view().setFocus();
    press(Qt::Key_A, Qt::NoModifier, xA, 0, "a");
    press(Qt::Key_Return, Qt::NoModifier, xReturn, 0, "\r");
    // Return is missing from the list because it goes to the engine directly, without passing
    // through the interpreter.
    EXPECT_EQ(interpreted, std::vector<int>{Qt::Key_A});
    ASSERT_EQ(engine->keys.size(), 2u);
    EXPECT_EQ(engine->keys[0].text, "A"); // one scalar during a key event: sent as that key
    EXPECT_EQ(engine->keys[0].code, 0);
}

// The second widget accepts focus, so Tab has somewhere to go. Without it the focus would stay put
// whatever the view did.
TEST_F(TerminalViewInput, TabAndPlainKeysStayWithTheTerminal) {
    auto *other = new QWidget(&window());
    other->setFocusPolicy(Qt::StrongFocus);
    other->show();
    view().setFocus();
    press(Qt::Key_Tab, Qt::NoModifier, xTab, 0, "\t");
    EXPECT_TRUE(view().hasFocus());
    ASSERT_EQ(engine->keys.size(), 1u);
    EXPECT_EQ(engine->keys[0].code, 48);

    // Qt asks with this event before it runs a shortcut. Accepting it claims the key for the
    // widget, so Control+W reaches the terminal instead of a menu.
    QKeyEvent plain(QEvent::ShortcutOverride, Qt::Key_W, Qt::ControlModifier, xA, 0, controlState, "\x17");
    QCoreApplication::sendEvent(&view(), &plain);
    EXPECT_TRUE(plain.isAccepted());
    QKeyEvent super(QEvent::ShortcutOverride, Qt::Key_W, Qt::MetaModifier, xA, 0, 0x40, "w");
    // The event starts out ignored, so a false result at the end means that the view did not claim
    // it.
    super.ignore();
    QCoreApplication::sendEvent(&view(), &super);
    EXPECT_FALSE(super.isAccepted());
}

// The events carry the control characters that Control+C and Control+V produce. The empty key list
// shows that neither was sent on to the program as a key.
TEST_F(TerminalViewInput, ControlShiftCAndVCopyAndPaste) {
    feed("copy me");
    engine->selectAll();
    press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, xC, controlState | shiftState, "\x03");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copy me"));
    // Replaces the text that was just copied, so the paste below cannot pass by reading the copy.
    QGuiApplication::clipboard()->setText("pasted");
    press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, xV, controlState | shiftState, "\x16");
    EXPECT_TRUE(engine->keys.empty());
    ASSERT_EQ(engine->pastes.size(), 1u);
    EXPECT_EQ(engine->pastes[0].first, "pasted");
}

// Follows one accent from marked text to committed text. While it is marked, Return must not reach
// the engine; the commit then ends the marking.
TEST_F(TerminalViewInput, PreeditThenCommitIsText) {
    // The cursor attribute puts the caret at position 1, after the single marked character, which
    // the view reports as an empty selection at 1.
    QInputMethodEvent preedit(QStringLiteral("\u00b4"), {{QInputMethodEvent::Cursor, 1, 1, QVariant()}});
    QCoreApplication::sendEvent(&view(), &preedit);
    EXPECT_TRUE(view().keyInput().hasMarkedText());
    EXPECT_EQ(view().keyInput().markedSelection(), (TextRange{1, 0}));
    const QRect candidates = static_cast<QWidget &>(view()).inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // The cursor is on the first row, so the rectangle given to the input method starts right at
    // the inset of 10.
    EXPECT_EQ(candidates.top(), 10);
    EXPECT_GE(candidates.left(), 10);
    // With marked text, Return is the input method's.
    press(Qt::Key_Return, Qt::NoModifier, xReturn, 0, "\r");
    EXPECT_TRUE(engine->keys.empty());

    // A new event has an empty preedit string, and that is what clears the marked text while the
    // commit string delivers the letter.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u00e9"));
    QCoreApplication::sendEvent(&view(), &commit);
    EXPECT_FALSE(view().keyInput().hasMarkedText());
    EXPECT_TRUE(engine->keys.empty());
    // The commit comes outside a key event, so it is written as text and not recorded as a key. It
    // returns through the running process, hence the wait.
    EXPECT_TRUE(spinUntil([&] { return engine->output.find("\u00e9") != std::string::npos; }));
}

// The engine records mouse input in two lists, pointers normally and mice while tracking is on.
// Both modes are tried and both lists must stay empty.
TEST_F(TerminalViewInput, ButtonsBeyondTheThirdOnlyTakeFocus) {
    auto *other = new QWidget(&window());
    other->setFocusPolicy(Qt::StrongFocus);
    other->show();
    // Takes the focus from the view first, so that finding it there at the end proves the press
    // moved it.
    other->setFocus();
    ASSERT_FALSE(view().isFirstResponder());
    for (const bool tracking : {false, true}) {
        engine->tracking = tracking;
        mouse(QEvent::MouseButtonPress, Qt::BackButton, cell(2, 2));
        mouse(QEvent::MouseButtonRelease, Qt::BackButton, cell(2, 2));
    }
    EXPECT_TRUE(view().isFirstResponder());
    EXPECT_TRUE(engine->pointers.empty());
    EXPECT_TRUE(engine->mice.empty());
}

// Qt replaces the second press of a double click with its own event type. The view has to turn
// that back into a press, or the engine would never see two presses.
TEST_F(TerminalViewInput, ADoubleClickIsASecondPress) {
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, cell(1, 0));
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, cell(1, 0));
    mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, cell(1, 0));
    ASSERT_EQ(engine->pointers.size(), 3u);
    EXPECT_EQ(engine->pointers[2].phase, TerminalPointer::Phase::press);
    // Qt gives the interval in milliseconds and the engine takes nanoseconds: 400 becomes
    // 400,000,000.
    EXPECT_EQ(engine->pointers[2].repeatInterval,
              std::uint64_t(QGuiApplication::styleHints()->mouseDoubleClickInterval()) * 1'000'000);
}

TEST_F(TerminalViewInput, WheelClicksScrollByTheSystemsLines) {
    // Qt counts a wheel notch as 120 units of angle. The pixel delta is empty, so the angle is all
    // the view has to go by.
    QWheelEvent wheel(cell(1, 1), view().mapToGlobal(cell(1, 1)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view(), &wheel);
    // Turning the wheel up is positive in Qt but negative in scrolled lines: with a setting of 3
    // lines, one notch gives -3.
    EXPECT_EQ(engine->scrolls, (std::vector<long>{-QApplication::wheelScrollLines()}));
}

// Copy is refused before there is a selection and allowed after selectAll, while paste is allowed
// from the start. The actions are sent by name with the view as the starting point, the way a menu
// can reach it without knowing its type.
TEST_F(TerminalViewInput, EditActionsTravelTheActionRouter) {
    EXPECT_TRUE(ActionRouter::target("copy:", &view()) == &view());
    EXPECT_FALSE(ActionRouter::validate("copy:", nullptr, &view()));
    EXPECT_TRUE(ActionRouter::validate("paste:", nullptr, &view()));
    feed("all of it");
    EXPECT_TRUE(ActionRouter::send("selectAll:", nullptr, &view()));
    EXPECT_TRUE(ActionRouter::validate("copy:", nullptr, &view()));
    EXPECT_TRUE(ActionRouter::send("copy:", nullptr, &view()));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("all of it"));
}

TEST_F(TerminalViewInput, AViewClosedDuringTheUnsafePasteQuestionIsLeftAlone) {
    int asked = 0;
    // The view is destroyed inside its own question and the answer is still yes, so the paste code
    // resumes with no view to go back to. The lambda touches nothing after dropView(), because the
    // object that holds it may be gone as well.
    view().clipboard().confirmer = [&](QWidget *parent) {
        ++asked;
        EXPECT_EQ(parent, &view());
        dropView(); // the shell exited and the pane closed while the alert was open
        return true;
    };
    // The text spans lines, which is what makes the paste need a question.
    QGuiApplication::clipboard()->setText("rm -rf build\nls\n");
    EXPECT_TRUE(ActionRouter::send("paste:", nullptr, &view()));
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(engine->pastes.size(), 1u); // the refused one only
    // The flag is false on the first attempt, made before asking. A second entry would mean that
    // the paste went on after the view was destroyed.
    EXPECT_FALSE(engine->pastes[0].second);
}

TEST_F(TerminalViewInput, TheViewIsOneReadOnlyTextToAssistiveTechnology) {
    feed("read me");
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&view());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::EditableText);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Terminal"));
    EXPECT_EQ(face->childCount(), 0);
    QAccessibleTextInterface *text = face->textInterface();
    ASSERT_NE(text, nullptr);
    // Seven characters are exactly the text that was fed, read from the start of the screen.
    EXPECT_EQ(text->text(0, 7), QStringLiteral("read me"));
    // Checked last, after the calls above have made the queries that it reports.
    EXPECT_TRUE(view().accessibility().accessibilityQueried());
}

// Two views side by side in one window, as two panes.
class TwoViews : public TerminalViewInput {
protected:
    // The base sets up the first view and its session, then a second view with its own engine
    // joins the same window and scheduler. The observers are added after the pump, so focus
    // changes made during setup are not in the list.
    void SetUp() override {
        TerminalViewInput::SetUp();
        otherSession->start(ShellConfiguration("/bin/cat", {}, "/", {{"PATH", "/usr/bin:/bin"}}));
        other = new TerminalView(otherSession, std::nullopt, store, workspace, {}, &window());
        other->setScheduler(scheduler);
        window().resize(620, 200);
        // The views are 300 wide with a gap of 10, so a point in the second is the same point in
        // the first plus 310.
        view().setGeometry(0, 0, 300, 200);
        other->setGeometry(310, 0, 300, 200);
        other->show();
        view().setFocus();
        pump();
        observations.push_back(NotificationCenter::defaultCenter().addObserver(
            std::string(notifications::veskTerminalWillLoseFocus), nullptr,
            [this](const Notification &n) { posted.emplace_back("lose", n.object); }));
        observations.push_back(NotificationCenter::defaultCenter().addObserver(
            std::string(notifications::veskTerminalFocusDidChange), nullptr,
            [this](const Notification &n) { posted.emplace_back("did", n.object); }));
    }
    // Closes the second session and waits for it before the base class closes the first.
    void TearDown() override {
        bool closed = false;
        otherSession->close([&] { closed = true; });
        spinUntil([&] { return closed; });
        TerminalViewInput::TearDown();
    }

    // Declared before the session because the session's initializer uses it, and members are
    // initialized in order of declaration.
    std::shared_ptr<RecordingEngine> otherEngine = std::make_shared<RecordingEngine>(TerminalSize(30, 8));
    std::shared_ptr<TerminalSession> otherSession = std::make_shared<TerminalSession>(TerminalSize(30, 8), otherEngine);
    TerminalView *other = nullptr;
    // Kept as members so that the observations last as long as the fixture whose list their
    // lambdas fill.
    std::vector<NotificationCenter::Observation> observations;
    // Holds the kind of notification and the address of the view that sent it, in order of
    // arrival.
    std::vector<std::pair<std::string, const void *>> posted;
};

TEST_F(TwoViews, FocusMovesWithItsNotificationsInOrder) {
    // Posts nothing, so the list below must hold exactly the two entries caused by the second
    // click.
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, cell(0, 0)); // nothing changes: already focused
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(40, 40), other->mapToGlobal(QPointF(40, 40)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(other, &click);
    // The old view gives up its focused state within the click itself, before the event loop runs.
    // The rest is read after pump().
    EXPECT_FALSE(view().focusIndicator().lastFocused());
    pump();
    const void *first = &view();
    const void *second = other;
    EXPECT_EQ(posted, (std::vector<std::pair<std::string, const void *>>{{"lose", first}, {"did", second}}));
    EXPECT_TRUE(other->focusIndicator().lastFocused());
}

// A program that was told of a press must be told of the release even if the focus leaves in
// between. The view therefore ends both the key and the drag itself, and must not repeat this when
// the real releases arrive.
TEST_F(TwoViews, FocusLossReleasesAHeldKeyAndAReportedDragOnce) {
    engine->tracking = true;
    press(Qt::Key_A, Qt::NoModifier, xA, 0, "a");
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, cell(3, 1));
    // As in Qt's own move events, no button caused the event and the left one is in the held set.
    QMouseEvent drag(QEvent::MouseMove, cell(5, 1), view().mapToGlobal(cell(5, 1)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&view(), &drag);
    other->setFocus(Qt::ShortcutFocusReason);
    ASSERT_EQ(engine->keys.size(), 2u);
    EXPECT_TRUE(engine->keys[1].isRelease);
    // Press, move and release. The focus change has no position of its own, so the release repeats
    // the last one reported by the move.
    ASSERT_EQ(engine->mice.size(), 3u);
    EXPECT_EQ(engine->mice[2].action, TerminalMouse::Action::release);
    EXPECT_EQ(engine->mice[2].button, TerminalMouse::Button::left);
    EXPECT_EQ(engine->mice[2].x, engine->mice[1].x);
    // The key's own release, later, and the button's, owe nothing more.
    key(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, xA, 0, "a");
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, cell(5, 1));
    EXPECT_EQ(engine->keys.size(), 2u);
    EXPECT_EQ(engine->mice.size(), 3u);
    // The view that gained the focus must not be given the key that was held when it did.
    EXPECT_TRUE(otherEngine->keys.empty());
}

TEST_F(TwoViews, TheRingShowsOnTheFocusedViewOnly) {
    QPalette palette = window().palette();
    // A fixed highlight colour makes the ring easy to recognise whatever the desktop theme. Both
    // views get it, so a missing ring on the second is not a matter of colour.
    palette.setColor(QPalette::Highlight, QColor(0, 200, 255));
    view().setPalette(palette);
    other->setPalette(palette);
    feed("focused pane");
    // Feeding the engine directly bypasses the view, so the next line has to ask for the redraw.
    // The length is that of "other pane", 10 bytes.
    otherEngine->feed({reinterpret_cast<const std::uint8_t *>("other pane"), 10});
    other->setNeedsDisplay(true);
    pump();
    const QImage image = testing::keepScreenshot(window(), "focus-ring-two-views");
    ASSERT_FALSE(image.isNull());
    const double scale = image.devicePixelRatio();
    // Turns a logical position into a device pixel and accepts a range around the highlight
    // colour, so that a ring blended with the background still counts.
    const auto ringAt = [&](int x, int y) {
        const QColor c = image.pixelColor(int(x * scale), int(y * scale));
        return c.blue() > 150 && c.green() > 100 && c.red() < 120;
    };
    EXPECT_TRUE(ringAt(150, 8));   // top edge of the focused view's ring
    // The same spot as above moved by 310: 150 becomes 460, and 8 becomes 318 for the left edge.
    // At 8 units from the edge, both points lie in the margin outside the text, which starts at
    // 10.
    EXPECT_FALSE(ringAt(460, 8));  // the other view's
    EXPECT_TRUE(ringAt(8, 100));
    EXPECT_FALSE(ringAt(318, 100));
}

} // namespace
} // namespace vesk::test
