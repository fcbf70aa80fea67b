/*
 * Compares two text helpers with fixed examples: trimming Unicode white space at both ends, and
 * replacing a leading tilde with a home folder.
 */
#include <gtest/gtest.h>

#include "Platform/Folders.h"
#include "Platform/TextTrimming.h"

namespace vesk {
namespace {

TEST(TextTrimming, UnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {"\t\n\r\v\fx\n", "x"},
        {"\u00a0\u3000name\u2028\u2029\u202f", "name"},
        {"\u2003", ""},
        {"\u200bzero width\u200b", "\u200bzero width\u200b"}, // not white space
        {"\xff x \xff", "\xff x \xff"},                       // malformed bytes are kept
        {"\xc3", "\xc3"},
        {" \xe2\x80", "\xe2\x80"},
    };
    for (const auto &c : cases) EXPECT_EQ(trimmingWhitespaceAndNewlines(c.in), c.out) << c.in;
}

TEST(Folders, TildeExpansion) {
    const std::string home = Folders::home().string();
    EXPECT_EQ(Folders::expandingTilde("~"), home);
    // With "/" as home, plain joining would give "//bin/fish", so the expected text leaves the
    // home part out.
    EXPECT_EQ(Folders::expandingTilde("~/bin/fish"), (home == "/" ? "" : home) + "/bin/fish");
    // A name after the tilde selects that user's home; this expects the root account to live in
    // /root.
    EXPECT_EQ(Folders::expandingTilde("~root/x"), "/root/x");
    EXPECT_EQ(Folders::expandingTilde("~nosuchuser9/x"), "~nosuchuser9/x");
    EXPECT_EQ(Folders::expandingTilde("/a/~b"), "/a/~b");
    EXPECT_EQ(Folders::expandingTilde("bin/~"), "bin/~");
}

} // namespace
} // namespace vesk
