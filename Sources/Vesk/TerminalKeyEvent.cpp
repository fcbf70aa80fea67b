#include "Vesk/TerminalKeyEvent.h"

#include <QKeyEvent>

#include "Vesk/Platform/KeyCodes.h"
#include "Vesk/Platform/XkbKeymap.h"

namespace vesk {

namespace {
constexpr std::uint16_t backspaceCode = 51;
constexpr std::uint16_t forwardDeleteCode = 117;

bool textAllowed(std::string_view text) {
    for (const char32_t scalar : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4()) {
        if (scalar < 0x20 || (scalar >= 0xF700 && scalar <= 0xF8FF)) return false;
    }
    return true;
}
} // namespace

bool TerminalKeyEvent::isDirectKeyCode(std::uint16_t code) {
    switch (code) {
    case 36: case 48: case 51: case 53: case 76: case 115: case 116: case 117: case 119: case 121:
    case 123: case 124: case 125: case 126:
    case 122: case 120: case 99: case 118: case 96: case 97: case 98: case 100: case 101: case 109:
    case 103: case 111:
        return true;
    default:
        return false;
    }
}

TerminalKeyEvent TerminalKeyEvent::from(const QKeyEvent &event, const XkbKeymap &keymap) {
    TerminalKeyEvent record;
    const Qt::KeyboardModifiers held = event.modifiers();
    const std::uint32_t native = event.nativeModifiers();
    std::uint32_t evdev = 0;
    if (event.nativeScanCode() > 8) {
        evdev = event.nativeScanCode() - 8;
    } else if (auto fromKey = KeyCodes::evdevFromQtKey(event.key(), held.testFlag(Qt::KeypadModifier))) {
        evdev = *fromKey;
    }
    // Keypad keys reach the engine only through the text they type; with Num Lock off they
    // type none and stand for the navigation keys printed on them.
    if (held.testFlag(Qt::KeypadModifier))
        if (auto navigation = KeyCodes::keypadNavigationKey(event.key())) evdev = *navigation;
    record.code = evdev != 0 ? KeyCodes::virtualKeyCode(evdev)
                             : static_cast<std::uint16_t>(KeyCodes::unmappedFlag | (event.key() & 0x7FFF));
    if (held.testFlag(Qt::ShiftModifier)) record.modifiers |= TerminalKey::shift;
    if (held.testFlag(Qt::ControlModifier)) record.modifiers |= TerminalKey::control;
    if (held.testFlag(Qt::AltModifier)) record.modifiers |= TerminalKey::option;
    if (held.testFlag(Qt::MetaModifier)) record.modifiers |= TerminalKey::command;
    if (native & XkbKeymap::lockMask) record.modifiers |= TerminalKey::capsLock;

    record.characters = event.text().toStdString();
    // The keyboard reports Backspace as BS and Delete as DEL; the key path expects DEL from
    // Backspace and no text from forward delete.
    // assign(): g++ 12 reports a false -Wrestrict overlap for operator= with a literal here.
    if (record.code == backspaceCode) record.characters.assign(1, '\x7F');
    if (record.code == forwardDeleteCode) record.characters.clear();
    // Control with Shift on a symbol types a C0 byte (Ctrl+_ is 0x1F) that the key path drops,
    // and without a character the engine cannot tell _ from -: it gets the symbol instead and
    // makes the control byte from it.
    if (held.testFlag(Qt::ControlModifier) && held.testFlag(Qt::ShiftModifier) && evdev != 0 &&
        record.characters.size() == 1 && static_cast<unsigned char>(record.characters[0]) < 0x20) {
        const char32_t typed = keymap.typedWithoutControl(evdev, native);
        if (typed > 0x20 && typed < 0x7F && !QChar::isLetterOrNumber(typed))
            record.characters = QString::fromUcs4(&typed, 1).toStdString();
    }

    record.unshifted = evdev != 0 ? keymap.unshifted(evdev, XkbKeymap::layoutOf(native)) : 0;
    record.isRepeat = event.isAutoRepeat();
    record.optionConsumed = evdev != 0 && (native & XkbKeymap::mod1Mask) != 0 && keymap.altConsumed(evdev, native);
    return record;
}

TerminalKey makeTerminalKey(const TerminalKeyEvent &event, std::optional<std::string_view> text) {
    std::string sent(text.value_or(event.characters));
    if (!textAllowed(sent)) sent.clear();
    std::uint16_t consumed = 0;
    if (!sent.empty()) {
        consumed = event.modifiers & (TerminalKey::shift | TerminalKey::capsLock);
        if (event.optionConsumed) consumed |= event.modifiers & TerminalKey::option;
    }
    return TerminalKey(event.code, event.modifiers, event.unshifted, std::move(sent), event.isRepeat, false, consumed);
}

} // namespace vesk
