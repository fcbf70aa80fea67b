#pragma once

// A screen, or a selection on it, through the page formatter page by page, carrying the
// held-back line ends and blanks across page boundaries; in vt optionally followed by the
// cursor's state, so that replaying the output restores it too.

#include <cstdint>
#include <optional>

#include "lib/error.h"
#include "lib/writer.h"
#include "terminal/formatter/format.h"
#include "terminal/formatter/pin_map.h"
#include "terminal/screen.h"
#include "terminal/selection.h"

namespace quorvel::formatter {

struct ScreenFormatter {
    // Cursor state written after the content; vt only.
    struct Extras {
        bool cursor = false;
        bool style = false;
        bool hyperlink = false;
        bool protection = false;
        bool kitty_keyboard = false;
        bool charsets = false;

        bool any() const { return cursor || style || hyperlink || protection || kitty_keyboard || charsets; }
    };

    const screen::Screen *screen = nullptr; // read, never changed
    Options options;
    bool content = true; // false: only the extras
    // The range to write; the whole screen, history included, when absent.
    std::optional<selection::Selection> selection;
    std::optional<PinMap> pin_map;
    // Subtracted from the cursor's column and row before its position is written.
    std::uint16_t origin_x = 0;
    std::uint16_t origin_y = 0;
    Extras extras;

    Result<void> format(lib::Writer &writer) const;

private:
    Result<void> formatContent(lib::Writer &writer) const;
    Result<void> formatExtras(lib::Writer &writer) const;
};

} // namespace quorvel::formatter
