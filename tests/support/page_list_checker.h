#pragma once

#include <gtest/gtest.h>

#include "terminal/page_list.h"

namespace vesk::test {

// Checks every invariant a page list keeps between operations: links, row and byte totals,
// page shapes, blank rows past each page's used rows, serials, tracked pins on existing cells,
// the viewport state, and each page's own invariants.
//   EXPECT_TRUE(pageListIsValid(list));
::testing::AssertionResult pageListIsValid(const quorvel::page_list::PageList &list);

// Whether a node is linked in the list.
bool listContains(const quorvel::page_list::PageList &list, const quorvel::page_list::PageList::Node *node);

} // namespace vesk::test
