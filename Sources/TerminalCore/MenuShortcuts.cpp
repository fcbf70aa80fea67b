/*
 * Copies configured shortcuts onto a menu tree in place. The walk in apply offers an item to
 * FontZoomMenu first, then looks its action up in the table and writes the preference's key and
 * converted modifier mask. Nothing is cached, so running it again after a preferences change
 * overwrites the earlier shortcuts.
 */
#include "MenuShortcuts.h"

#include "TerminalCore/FontZoomMenu.h"

namespace vesk {

// Built on the first call and shared afterwards; the names view string literals, so they stay
// valid for the whole run.
const std::vector<std::pair<std::string_view, TerminalAction>> &MenuShortcuts::actions() {
    static const std::vector<std::pair<std::string_view, TerminalAction>> table = {
        {"newWindow:", TerminalAction::newWindow},
        {"newTab:", TerminalAction::newTab},
        {"splitRight:", TerminalAction::splitRight},
        {"splitDown:", TerminalAction::splitDown},
        {"closePane:", TerminalAction::closePane},
        {"performClose:", TerminalAction::closeTab},
        {"copy:", TerminalAction::copy},
        {"paste:", TerminalAction::paste},
        {"selectAll:", TerminalAction::selectAll},
        {"showFind:", TerminalAction::find},
        {"findNext:", TerminalAction::findNext},
        {"findPrevious:", TerminalAction::findPrevious},
        {"nextPane:", TerminalAction::nextPane},
        {"previousPane:", TerminalAction::previousPane},
        {"selectNextTab:", TerminalAction::nextTab},
        {"selectPreviousTab:", TerminalAction::previousTab},
        {"showSettings:", TerminalAction::settings},
        {"terminate:", TerminalAction::quit},
        {"performMiniaturize:", TerminalAction::minimize},
    };
    return table;
}

std::optional<TerminalAction> MenuShortcuts::action(std::string_view actionName) {
    for (const auto &[name, action] : actions())
        if (name == actionName) return action;
    return std::nullopt;
}

// Command with shift gives 0x100000 | 0x20000 = 0x120000; no modifiers give 0, which also clears
// an item's default command mask.
std::uint32_t MenuShortcuts::modifierMask(ShortcutModifiers modifiers) {
    std::uint32_t mask = 0;
    if (modifiers.contains(ShortcutModifiers::command)) mask |= MenuModifierMask::command;
    if (modifiers.contains(ShortcutModifiers::shift)) mask |= MenuModifierMask::shift;
    if (modifiers.contains(ShortcutModifiers::option)) mask |= MenuModifierMask::option;
    if (modifiers.contains(ShortcutModifiers::control)) mask |= MenuModifierMask::control;
    return mask;
}

void MenuShortcuts::apply(const TerminalPreferences &preferences, Menu &menu) {
    for (const auto &item : menu.items) {
        // A true result ends the work on this item, so its submenu is not walked either.
        if (FontZoomMenu::apply(preferences, *item)) continue;
        if (!item->action.empty()) {
            // The qualified name is needed: a plain action here would mean the variable being
            // declared.
            if (const auto action = MenuShortcuts::action(item->action)) {
                const TerminalShortcut shortcut = preferences.shortcut(*action);
                item->keyEquivalent = shortcut.key;
                item->modifierMask = modifierMask(shortcut.modifiers);
            }
        }
        if (item->submenu) apply(preferences, *item->submenu);
    }
}

} // namespace vesk
