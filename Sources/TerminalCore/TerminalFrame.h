#pragma once

// A snapshot of the visible screen, as the views, renderers and the context service read it.

#include <cstdint>
#include <string>
#include <vector>

#include "TerminalCell.h"
#include "TerminalSize.h"

namespace vesk {

struct TerminalFrame {
    TerminalFrame(TerminalSize size, std::vector<TerminalCell> cells, long cursorColumn, long cursorRow,
                  bool cursorVisible, std::uint8_t cursorStyle, std::uint32_t foreground, std::uint32_t background,
                  bool cursorBlinking)
        : size(size), cells(std::move(cells)), cursorColumn(cursorColumn), cursorRow(cursorRow),
          cursorVisible(cursorVisible), cursorStyle(cursorStyle), foreground(foreground), background(background),
          cursorBlinking(cursorBlinking) {}

    TerminalSize size;
    std::vector<TerminalCell> cells; // rows top to bottom, columns left to right
    long cursorColumn;
    long cursorRow;
    bool cursorVisible;       // not hidden by the program and inside the viewport
    std::uint8_t cursorStyle; // 0 bar, 1 block, 2 underline, 3 a further style
    std::uint32_t foreground; // the terminal's current defaults
    std::uint32_t background;
    bool cursorBlinking;

    // The screen as plain text: one line per row, spacers skipped, blanks as spaces, trailing
    // spaces dropped, lines joined with "\n".
    std::string text() const;
};

} // namespace vesk
