#pragma once

// The display text of a shortcut in menus: the modifier symbols in the order control,
// option, shift, command, then the key in upper case.

#include <string>

#include "TerminalCore/TerminalShortcut.h"

namespace vesk {

struct MenuShortcuts {
    static std::string label(const TerminalShortcut &shortcut);
};

} // namespace vesk
