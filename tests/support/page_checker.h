#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/page.h"

namespace vesk::test {

// References a page's styles and hyperlinks have from outside its cells (a cursor's pen, a
// link being written): one element per reference.
struct HeldReferences {
    std::vector<quorvel::style::Id> styles;
    std::vector<quorvel::hyperlink::Id> hyperlinks;
};

// Every broken invariant of the page, one line each; empty for a sound page. Checked: the
// layout and row words; row summary flags truthful for their cells; rows past the used count
// blank; reference counts equal to the references in cells (plus `held`); every grapheme and
// hyperlink map entry belonging to exactly one flagged cell and every flagged cell to one
// entry; sets, maps and allocators internally consistent (probe lengths, lookups, bitmaps),
// and no grapheme or string chunk leaked or shared.
std::vector<std::string> pageProblems(const quorvel::page::Page &page, const HeldReferences &held = {});

// For tests: `EXPECT_TRUE(checkPage(page))` prints the problems when there are any.
::testing::AssertionResult checkPage(const quorvel::page::Page &page, const HeldReferences &held = {});

} // namespace vesk::test
