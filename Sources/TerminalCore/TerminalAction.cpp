/*
 * Describes each command through parallel tables indexed by the numeric value of its case. Looking
 * up an identifier runs the other way: its position in the table selects the action. The order of
 * the enumeration and of all four tables must therefore change together.
 */
#include "TerminalAction.h"

#include <utility>

namespace vesk {

namespace {

// A missing entry at the end would still compile, as an empty string; an extra one would not.
constexpr std::array<std::string_view, TerminalAction::count> ids = {
    "newWindow", "newTab",  "splitRight", "splitDown",    "closePane", "closeTab",  "copy",
    "paste",     "selectAll", "find",     "findNext",     "findPrevious", "nextPane", "previousPane",
    "nextTab",   "previousTab", "settings", "quit",       "minimize",
};

constexpr std::array<std::string_view, TerminalAction::count> titles = {
    "New Window", "New Tab",    "Split Right", "Split Down",    "Close Pane", "Close Tab",     "Copy",
    "Paste",      "Select All", "Find",        "Find Next",     "Find Previous", "Next Pane", "Previous Pane",
    "Next Tab",   "Previous Tab", "Settings",  "Quit",          "Minimize",
};

// The default shortcuts as two parallel tables: the key and the modifier byte
// (1 = command, 3 = command and shift).
constexpr std::array<std::string_view, TerminalAction::count> defaultKeys = {
    "n", "t", "d", "d", "w", "w", "c", "v", "a", "f", "g", "g", "]", "[", "]", "[", ",", "q", "m",
};
// Read together with the key at the same index: splitRight and splitDown both use "d", with
// modifiers 1 and 3, so shift tells them apart.
constexpr std::array<std::uint8_t, TerminalAction::count> defaultModifiers = {
    1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 3, 1, 1, 3, 3, 1, 1, 1,
};

template <std::size_t... I>
constexpr std::array<TerminalAction, sizeof...(I)> inDeclarationOrder(std::index_sequence<I...>) {
    return {{static_cast<TerminalAction::Case>(I)...}};
}
// Built from the indexes 0 to count - 1, so the list needs no upkeep of its own. The assertion
// ties count to the enumeration: with 19, the last index is 18, which must be minimize.
constexpr auto every = inDeclarationOrder(std::make_index_sequence<TerminalAction::count>{});
static_assert(every.back() == TerminalAction::minimize, "the tables cover every case");

} // namespace

std::optional<TerminalAction> TerminalAction::fromRawValue(std::string_view rawValue) {
    // Compares whole identifiers, so a prefix such as "find" does not match "findNext".
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == rawValue) return every[i];
    return std::nullopt;
}

const std::array<TerminalAction, TerminalAction::count> &TerminalAction::allCases() { return every; }

std::string_view TerminalAction::id() const { return ids[value_]; }

std::string_view TerminalAction::title() const { return titles[value_]; }

TerminalShortcut TerminalAction::defaultShortcut() const {
    return TerminalShortcut(std::string(defaultKeys[value_]), ShortcutModifiers{defaultModifiers[value_]});
}

} // namespace vesk
