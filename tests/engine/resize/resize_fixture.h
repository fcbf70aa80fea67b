#pragma once

// Terminals typed into as a shell would print, and their content read back as logical lines
// (soft-wrapped rows joined), so a test can compare what a reflow must keep.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/terminal/terminal_fixture.h"

namespace vesk::test {

// Prints UTF-8 text at the cursor through the terminal's printing; '\n' is CR LF.
void type(quorvel::terminal::Terminal &t, std::string_view utf8);

// Every row of the screen's list, history and active area, as one string per logical line
// (a row whose wrap flag is set continues on the next); spacer cells read as nothing, cells
// without text as spaces, trailing spaces dropped. Trailing empty lines are dropped.
std::vector<std::string> logicalLines(const quorvel::screen::Screen &s);

// The text of the cell a pin is on, with a wide character's spacer tail read as the character.
std::string cellText(quorvel::page_list::PageList::Pin p);

inline quorvel::terminal::ResizeSize cells(std::uint16_t cols, std::uint16_t rows) {
    quorvel::terminal::ResizeSize s;
    s.cols = cols;
    s.rows = rows;
    return s;
}

} // namespace vesk::test
