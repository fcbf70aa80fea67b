#pragma once

// Ties the user's shortcuts to the menu items that carry them: a fixed table from menu action
// to application action and the walk that writes the configured shortcuts into a menu tree.
// Holds no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TerminalCore/MenuModel.h"
#include "TerminalCore/TerminalAction.h"
#include "TerminalCore/TerminalPreferences.h"
#include "TerminalCore/TerminalShortcut.h"

namespace vesk {

struct MenuShortcuts {
    // Menu action name to application action, in the order of the actions.
    static const std::vector<std::pair<std::string_view, TerminalAction>> &actions();
    // Exact lookup by action name.
    static std::optional<TerminalAction> action(std::string_view actionName);
    static std::uint32_t modifierMask(ShortcutModifiers modifiers);

    // Depth first through every submenu: font-size items follow their own rule, every item
    // whose action is in the table takes the configured shortcut (key exactly as stored),
    // all other items keep theirs.
    static void apply(const TerminalPreferences &preferences, Menu &menu);
};

} // namespace vesk
