#pragma once

// One key event as the terminal view's keyboard path reads it, and the TerminalKey it sends
// for it. The record is made once from the toolkit's event; everything after that is plain
// values, so the whole translation is tested without a window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "TerminalCore/TerminalKey.h"

class QKeyEvent;

namespace vesk {

class XkbKeymap;

struct TerminalKeyEvent {
    std::uint16_t code = 0;      // virtual key code (KeyCodes)
    std::uint16_t modifiers = 0; // TerminalKey modifier bits held
    std::string characters;      // what the key typed, UTF-8; empty when nothing
    std::uint32_t unshifted = 0; // the key's scalar with no modifiers, 0 when none
    bool isRepeat = false;
    bool optionConsumed = false; // the layout used Alt to choose the key's symbol

    // The 26 keys that bypass the input method unless a composition is in progress.
    static bool isDirectKeyCode(std::uint16_t code);
    bool isDirect() const { return isDirectKeyCode(code); }
    bool has(TerminalKey::Modifier modifier) const { return (modifiers & modifier) != 0; }

    // From a Qt key event: the evdev code from the scan code (X keycode - 8) or, without one,
    // from the Qt key; Alt as option, Super as command, caps lock and the layout from the
    // native modifiers.
    static TerminalKeyEvent from(const QKeyEvent &event, const XkbKeymap &keymap);
};

// The key sent for a press of `event`, with `text` when the input method committed it, else
// the event's own characters. Control characters and the private function-key range yield no
// text; a key with text used up shift, caps lock, and option when the layout did.
TerminalKey makeTerminalKey(const TerminalKeyEvent &event, std::optional<std::string_view> text = std::nullopt);

} // namespace vesk
