#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/screen.h"

// Screens as text, for tests that build a screen from rows of strings and read it back.
namespace vesk::test::screen_text {

// Writes UTF-8 text into active row y from column x, the way printing lays it out: one cell
// per codepoint, a wide cell and its spacer tail for a codepoint of width 2, and a codepoint of
// width 0 appended to the cell before it as grapheme data. Cells take the cursor's pen (style,
// protection, link); the cursor ends where it was. The text must fit in the row.
void setRow(quorvel::screen::Screen &s, std::uint32_t y, std::string_view utf8, std::uint16_t x = 0);
// Row i of `rows` into active row first + i.
void setRows(quorvel::screen::Screen &s, std::initializer_list<std::string_view> rows, std::uint32_t first = 0);

// One codepoint off the front of a test's own (valid) UTF-8 text.
std::uint32_t nextCodepoint(std::string_view &text);
// A cell's text as UTF-8: a space for a cell without text, else its codepoint and grapheme data.
void appendCellText(std::string &out, const quorvel::page::Page &page, const quorvel::page::Cell &c);

// Active row y as UTF-8 with trailing blanks dropped: a cell without text reads as a space,
// spacer cells read as nothing (their wide character stands for them), grapheme data follows
// its cell's codepoint.
std::string row(const quorvel::screen::Screen &s, std::uint32_t y);
// Every active row, as `row` reads them.
std::vector<std::string> active(const quorvel::screen::Screen &s);
// The rows above the active area, oldest first.
std::vector<std::string> history(const quorvel::screen::Screen &s);
// The active area as one string, rows joined by '\n', empty rows at the bottom dropped.
std::string joined(const quorvel::screen::Screen &s);

// Every invariant a screen keeps between operations: the page list's links, totals, serials
// and tracked pins; each page's own invariants with the cursor's registrations counted as held
// from outside the cells; the cursor record; and no wide character left half (a wide cell is
// followed by its spacer tail, a spacer tail follows a wide cell, a spacer head sits only in
// the last column).
//   EXPECT_TRUE(screen_text::sound(screen));
::testing::AssertionResult sound(const quorvel::screen::Screen &s);

} // namespace vesk::test::screen_text
