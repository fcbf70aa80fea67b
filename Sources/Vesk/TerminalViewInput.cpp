// The terminal view's input: keys and the input method, the pointer and the wheel, and the
// edit actions. The parts hold their own state; the view hands them Qt's events.

#include "Vesk/TerminalView.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include "Vesk/Platform/KeyCodes.h"
#include "Vesk/Platform/XkbKeymap.h"
#include "Vesk/TerminalAccessibleInterface.h"

namespace vesk {

namespace {
// Action names are matched as whole strings, trailing colon included. A new action needs a branch
// in performAction as well as an entry in respondsToAction; validateAction answers true for it
// unless it gets its own check.
constexpr std::string_view copyAction = "copy:";
constexpr std::string_view pasteAction = "paste:";
constexpr std::string_view selectAllAction = "selectAll:";

// Modifiers combine as independent bits: Ctrl+Shift gives 0x02 | 0x01 = 0x03. Modifiers without a
// bit here, such as the keypad flag, are dropped.
std::uint16_t mouseModifiers(Qt::KeyboardModifiers held) {
    std::uint16_t bits = 0;
    if (held.testFlag(Qt::ShiftModifier)) bits |= 0x01;
    if (held.testFlag(Qt::ControlModifier)) bits |= 0x02;
    if (held.testFlag(Qt::AltModifier)) bits |= 0x04;
    if (held.testFlag(Qt::MetaModifier)) bits |= 0x08;
    return bits;
}

// Buttons other than these three give nullopt; the press and release handlers then accept the Qt
// event but pass nothing on to pointerInput_.
std::optional<TerminalMouse::Button> terminalButton(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton: return TerminalMouse::Button::left;
    case Qt::RightButton: return TerminalMouse::Button::right;
    case Qt::MiddleButton: return TerminalMouse::Button::middle;
    default: return std::nullopt;
    }
}

// Qt stamps events in milliseconds and the pointer input takes seconds, so 1500 becomes 1.5.
// repeatInterval in setUpInput is converted to the same unit.
TerminalMouseEvent mouseEvent(const QMouseEvent &event) {
    return {event.position(), mouseModifiers(event.modifiers()), double(event.timestamp()) / 1000.0};
}

// Ctrl+Shift+C and Ctrl+Shift+V copy and paste, as on every Linux terminal.
enum class Chord { none, copy, paste };
Chord editChord(const QKeyEvent &event) {
    // Masking first keeps the keypad flag from spoiling the comparison. The match on the rest is
    // exact: with Alt or Meta also held, Ctrl+Shift+C is an ordinary key for the terminal.
    const Qt::KeyboardModifiers held = event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != (Qt::ShiftModifier | Qt::ControlModifier)) return Chord::none;
    if (event.key() == Qt::Key_C) return Chord::copy;
    if (event.key() == Qt::Key_V) return Chord::paste;
    return Chord::none;
}
} // namespace

void TerminalView::setUpInput() {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Without tracking, Qt sends move events only while a button is held, and the plain move
    // branch of mouseMoveEvent would get no hover movement.
    setMouseTracking(true);
    keyInput_.voiceOverEnabled = callbacks_.voiceOverEnabled;
    // Drawing reads this copy: it paints the marked text at the cursor, and a non-empty one stops
    // the cursor from blinking.
    keyInput_.onMarkedTextChange = [this](const QString &marked) { marked_ = marked; };
    keyInput_.textInterpreter = [this](TerminalKeyInput &input, const TerminalKeyEvent &event) {
        // The replaceable interpreter needs the original Qt event, which exists only while
        // keyPressEvent is inside keyDown. At other times, or with no callback set, the default
        // interpretation runs.
        if (callbacks_.textInterpreter && interpretingKeyEvent_ != nullptr) {
            callbacks_.textInterpreter(*this, interpretingKeyEvent_);
        } else {
            TerminalKeyInput::interpretKeyEvent(input, event);
        }
    };
    // Asked anew on each call, so a changed desktop setting takes effect without setting up the
    // input again; 400 ms is returned as 0.4.
    pointerInput_.repeatInterval = [] { return QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0; };
    pointerInput_.onLocalSelectionEnd = [this] { clipboard_.offerSelection(); };
    pointerInput_.onLocalMiddlePress = [this] { clipboard_.pasteSelection(); };
}

// --- keys

bool TerminalView::focusNextPrevChild(bool) { return false; } // Tab belongs to the terminal

void TerminalView::keyPressEvent(QKeyEvent *event) {
    event->accept();
    switch (editChord(*event)) {
    case Chord::copy: clipboard_.copy(); return;
    case Chord::paste: clipboard_.paste(); return;
    case Chord::none: break;
    }
    if (KeyCodes::isModifierKey(event->key())) return;
    // Lent to textInterpreter for the length of the keyDown call. Qt owns the event and it may be
    // gone once the handler returns, so the pointer must not stay set.
    interpretingKeyEvent_ = event;
    keyInput_.keyDown(TerminalKeyEvent::from(*event, XkbKeymap::shared()));
    interpretingKeyEvent_ = nullptr;
}

// Meta alone decides: Ctrl+C or Alt+F gives true, and a combination with Meta gives false whatever
// the key.
bool TerminalView::acceptsShortcutOverride(const QKeyEvent &event) const {
    return !event.modifiers().testFlag(Qt::MetaModifier);
}

void TerminalView::keyReleaseEvent(QKeyEvent *event) {
    event->accept();
    // X repeats a held key as release and press pairs; only the last release is real.
    if (event->isAutoRepeat() || KeyCodes::isModifierKey(event->key())) return;
    // Only the key code is passed on, so a release does not depend on which modifiers are still
    // held by then.
    keyInput_.keyUp(TerminalKeyEvent::from(*event, XkbKeymap::shared()).code);
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event) {
    event->accept();
    // One event can both commit text and start a new composition. The commit goes first, so the
    // finished text precedes the new marked text.
    if (!event->commitString().isEmpty()) keyInput_.insertText(event->commitString());
    const QString preedit = event->preeditString();
    if (!preedit.isEmpty()) {
        // With no cursor attribute the caret sits at the end: a preedit of three UTF-16 units
        // gives {3, 0}.
        TextRange selection{static_cast<long>(preedit.size()), 0};
        for (const QInputMethodEvent::Attribute &attribute : event->attributes())
            if (attribute.type == QInputMethodEvent::Cursor) selection = {attribute.start, 0};
        keyInput_.setMarkedText(preedit, selection);
    } else if (event->commitString().isEmpty() && keyInput_.hasMarkedText()) {
        // Neither commit nor preedit means the composition was cancelled. After a commit this is
        // skipped, and insertText is left to deal with the old marked text.
        keyInput_.unmarkText();
    }
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // The text measure uses the view's font and counts every width as zero while there is
        // none.
        return keyInput_.firstRectForCharacterRange(TextRange::missing(), nullptr, [this](QStringView text) {
            return font_ ? font_->advance(text) : 0.0;
        });
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        // The position counts within the marked text, not the screen, in keeping with the empty
        // surrounding text reported below.
        return keyInput_.hasMarkedText() ? QVariant(int(keyInput_.markedSelection().location)) : QVariant(0);
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
        return QString();
    case Qt::ImHints:
        return int(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhMultiLine);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

// --- pointer

void TerminalView::mousePressEvent(QMouseEvent *event) {
    event->accept();
    // Focus is taken before the press is forwarded, so a focus change delivered at once has run
    // its handlers before the program sees the button.
    setFocus(Qt::MouseFocusReason);
    if (const auto button = terminalButton(event->button())) pointerInput_.press(*button, mouseEvent(*event));
}

// The engine counts clicks itself.
void TerminalView::mouseDoubleClickEvent(QMouseEvent *event) { mousePressEvent(event); }

void TerminalView::mouseMoveEvent(QMouseEvent *event) {
    event->accept();
    // A move event's button() is always NoButton, so the held set is read instead. Each move
    // yields one drag at most: with left and right both down, only left is reported.
    const Qt::MouseButtons held = event->buttons();
    if (held.testFlag(Qt::LeftButton)) {
        pointerInput_.drag(TerminalMouse::Button::left, mouseEvent(*event));
    } else if (held.testFlag(Qt::RightButton)) {
        pointerInput_.drag(TerminalMouse::Button::right, mouseEvent(*event));
    } else if (held.testFlag(Qt::MiddleButton)) {
        pointerInput_.drag(TerminalMouse::Button::middle, mouseEvent(*event));
    } else if (isActiveWindow()) {
        // Hover movement is forwarded only in the active window; drags above are forwarded
        // regardless.
        pointerInput_.move(mouseEvent(*event));
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
    if (const auto button = terminalButton(event->button())) pointerInput_.release(*button, mouseEvent(*event));
}

void TerminalView::wheelEvent(QWheelEvent *event) {
    event->accept();
    TerminalWheelEvent wheel{event->position(), mouseModifiers(event->modifiers()), 0, 0, false};
    // Pixel deltas, where the device supplies them, win over the angle and mark the event as
    // precise; linesPerNotch is then left at its default.
    if (!event->pixelDelta().isNull()) {
        wheel.precise = true;
        wheel.deltaX = event->pixelDelta().x();
        wheel.deltaY = event->pixelDelta().y();
    } else {
        // In notches: a program tracking the mouse gets one report for each.
        wheel.deltaX = event->angleDelta().x() / 120.0;
        // Qt reports eighths of a degree and a usual notch is 15 degrees, hence 120: a delta of
        // -240 is -2 notches, and a fine wheel's 30 is 0.25.
        wheel.deltaY = event->angleDelta().y() / 120.0;
        wheel.linesPerNotch = QApplication::wheelScrollLines();
    }
    pointerInput_.scrollWheel(wheel);
}

// --- edit actions

bool TerminalView::respondsToAction(std::string_view action) const {
    return action == copyAction || action == pasteAction || action == selectAllAction;
}

// An unknown name does nothing, so callers can pass any action without asking respondsToAction
// first.
void TerminalView::performAction(std::string_view action, QObject *) {
    if (action == copyAction) {
        clipboard_.copy();
    } else if (action == pasteAction) {
        clipboard_.paste();
    } else if (action == selectAllAction) {
        clipboard_.selectAll();
    }
}

// Only copy and paste depend on the clipboard's state. Select all is always enabled, and so is any
// name not listed here.
bool TerminalView::validateAction(std::string_view action, QAction *) {
    if (action == copyAction) return clipboard_.validate(TerminalClipboard::EditAction::copy);
    if (action == pasteAction) return clipboard_.validate(TerminalClipboard::EditAction::paste);
    return true;
}

} // namespace vesk
