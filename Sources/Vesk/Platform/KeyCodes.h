#pragma once

// Key codes of the terminal view. A TerminalKey carries the platform's virtual key codes that
// the key table of the native engine layer and the view's direct-key list are written in; on
// Linux they come from the evdev code of the key (the X keycode minus 8). Keys without a
// virtual code get 0x8000 | evdev: the engine sees them as unidentified, but each stays a
// distinct key for the releases the view owes.

#include <cstdint>
#include <optional>

namespace vesk::KeyCodes {

inline constexpr std::uint16_t unmappedFlag = 0x8000;

// The virtual key code of an evdev key.
std::uint16_t virtualKeyCode(std::uint32_t evdev);

// The evdev code of a Qt key where an event carries no scan code (synthetic events, the
// offscreen platform). `keypad` is whether the event had the keypad modifier. Keys of the US
// layout only; no value for a key that has no place on it.
std::optional<std::uint32_t> evdevFromQtKey(int qtKey, bool keypad);

// The evdev code of the main-block key that a keypad key stands for while Num Lock is off
// (Qt reports KP_Home as Key_Home with the keypad modifier); no value for other keys.
std::optional<std::uint32_t> keypadNavigationKey(int qtKey);

// A modifier key on its own (Shift, Control, Alt, Super, Caps Lock and the like); the view
// handles no modifier-only changes.
bool isModifierKey(int qtKey);

} // namespace vesk::KeyCodes
