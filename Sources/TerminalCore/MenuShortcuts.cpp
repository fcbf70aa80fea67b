#include "MenuShortcuts.h"

namespace vesk {

std::string MenuShortcuts::label(const TerminalShortcut &shortcut) {
    std::string text;
    if (shortcut.modifiers.contains(ShortcutModifiers::control)) text += "\u2303";
    if (shortcut.modifiers.contains(ShortcutModifiers::option)) text += "\u2325";
    if (shortcut.modifiers.contains(ShortcutModifiers::shift)) text += "\u21E7";
    if (shortcut.modifiers.contains(ShortcutModifiers::command)) text += "\u2318";
    for (char c : shortcut.key) text.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return text;
}

} // namespace vesk
