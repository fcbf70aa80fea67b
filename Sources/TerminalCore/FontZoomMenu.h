#pragma once

// The View menu's font-size items and their rule: each keeps its key unless a configured
// action shortcut takes it, and "=" is a hidden alias of "Increase Font Size" so that the
// unshifted key enlarges too.

#include <array>
#include <memory>
#include <string_view>

#include "TerminalCore/MenuModel.h"
#include "TerminalCore/TerminalPreferences.h"

namespace vesk {

struct FontZoomMenu {
    struct Command {
        std::string_view title;
        std::string_view action;
        std::string_view key;
    };
    static constexpr std::array<Command, 3> commands = {{
        {"Increase Font Size", "increaseFontSize:", "+"},
        {"Decrease Font Size", "decreaseFontSize:", "-"},
        {"Reset Font Size", "resetFontSize:", "0"},
    }};
    static constexpr std::string_view equalAlias = "fontZoom.equalAlias";

    // The "View" menu: the three commands and the hidden alias, all with Command.
    static std::shared_ptr<Menu> make();
    // True, after setting its key equivalent, when the item is one of the font-size items (the
    // alias included); false for any other item, which it leaves alone.
    static bool apply(const TerminalPreferences &preferences, MenuItem &item);
};

} // namespace vesk
