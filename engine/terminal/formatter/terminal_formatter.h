#pragma once

// A terminal's active screen through the screen formatter, surrounded by the terminal-wide
// state chosen by flags. In vt the output, replayed into a fresh terminal of the same size,
// reproduces the screen with that state; html carries the palette and the content, plain only
// the content.

#include <optional>

#include "lib/error.h"
#include "lib/writer.h"
#include "terminal/formatter/format.h"
#include "terminal/formatter/pin_map.h"
#include "terminal/formatter/screen_formatter.h"
#include "terminal/selection.h"
#include "terminal/terminal.h"

namespace quorvel::formatter {

struct TerminalFormatter {
    struct Extras {
        bool palette = false;
        bool modes = false;
        bool scrolling_region = false;
        bool tabstops = false;
        bool pwd = false;
        bool keyboard = false; // modifyOtherKeys
        ScreenFormatter::Extras screen;
    };

    const terminal::Terminal *terminal = nullptr; // read, never changed
    Options options;
    bool content = true;
    std::optional<selection::Selection> selection; // the whole active screen when absent
    std::optional<PinMap> pin_map;
    Extras extras;

    Result<void> format(lib::Writer &writer) const;
};

} // namespace quorvel::formatter
