#include "TerminalCore/FontZoomMenu.h"

#include <string>
#include <unordered_set>

#include "TerminalCore/TerminalAction.h"
#include "TerminalCore/TerminalShortcut.h"

namespace vesk {

std::shared_ptr<Menu> FontZoomMenu::make() {
    auto menu = std::make_shared<Menu>("View");
    for (const Command &command : commands)
        menu->add(MenuItem::make(std::string(command.title), std::string(command.action), std::string(command.key)));
    auto alias = MenuItem::make(std::string(commands[0].title), std::string(commands[0].action), "=");
    alias->identifier = std::string(equalAlias);
    alias->hidden = true;
    alias->allowsKeyEquivalentWhenHidden = true;
    menu->add(std::move(alias));
    return menu;
}

bool FontZoomMenu::apply(const TerminalPreferences &preferences, MenuItem &item) {
    if (item.action.empty()) return false;
    const Command *command = nullptr;
    for (const Command &candidate : commands) {
        if (candidate.action == item.action) {
            command = &candidate;
            break;
        }
    }
    if (command == nullptr) return false;

    std::unordered_set<TerminalShortcut> configured;
    for (TerminalAction action : TerminalAction::allCases()) configured.insert(preferences.shortcut(action));
    const ShortcutModifiers commandOnly{ShortcutModifiers::command};
    // The shortcut constructor lower-cases its key.
    const TerminalShortcut candidate(std::string(command->key), commandOnly);
    const bool taken = configured.contains(candidate);

    if (item.identifier == equalAlias) {
        const bool aliasTaken = taken || configured.contains(TerminalShortcut("=", commandOnly));
        // Whole strings, not literals: g++ 12 takes the literal assignment here for an overlapping copy.
        item.keyEquivalent = aliasTaken ? std::string() : std::string("=");
        item.allowsKeyEquivalentWhenHidden = !aliasTaken;
    } else {
        item.keyEquivalent = taken ? "" : candidate.key;
    }
    // A configured action shortcut wins: the font item gives its key up rather than share it.
    item.modifierMask = MenuModifierMask::command;
    return true;
}

} // namespace vesk
