#pragma once

#include <gtest/gtest.h>

#include "terminal/screen.h"

namespace vesk::test {

// Every invariant a screen keeps between operations: the page list's structure (links, row and
// byte totals, tracked pins on existing cells, serials), each page's own invariants (blank
// rows past the used ones among them) with the cursor's registrations counted as references
// held from outside the cells, and the cursor's record (pin, cached row and cell, x and y,
// style and link registered in the pin's page).
//   EXPECT_TRUE(screenIsValid(screen));
::testing::AssertionResult screenIsValid(const quorvel::screen::Screen &screen);

} // namespace vesk::test
