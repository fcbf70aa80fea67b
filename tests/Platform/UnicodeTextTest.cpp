/*
 * Runs the UTF-8 and Unicode helpers over tables of short strings. Malformed bytes get a different
 * treatment in each area: repair replaces them with U+FFFD, the control check counts them as
 * control characters, and the equivalence check keeps them distinct from U+FFFD.
 */
#include <gtest/gtest.h>

#include "Platform/UnicodeText.h"

namespace vesk {
namespace {

TEST(UnicodeText, RepairReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain \u00e9\u4e2d\U0001F600", "plain \u00e9\u4e2d\U0001F600"},
        {"a\xff" "b", "a\ufffd" "b"},
        {"\xe2\x82", "\ufffd"},                         // a cut three-byte sequence is one subpart
        {"\xe2\x82x", "\ufffdx"},
        {"\xc0\xaf", "\ufffd\ufffd"},                   // overlong: every byte on its own
        {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},         // an encoded surrogate
        {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"}, // beyond U+10FFFF
    };
    for (const auto &c : cases) EXPECT_EQ(repairingUTF8(c.in), c.out) << c.in;

    std::string appended;
    // 0xD800 is a surrogate and 0x110000 lies past the last code point, so each is appended as
    // U+FFFD. U+10FFFF is the highest valid scalar and is kept.
    for (char32_t scalar : {U'a', U'\u00e9', char32_t(0xD800), char32_t(0x110000), U'\U0010FFFF'})
        appendUTF8(appended, scalar);
    EXPECT_EQ(appended, "a\u00e9\ufffd\ufffd\U0010FFFF");
}

TEST(UnicodeText, ControlCharactersAreCategoriesCcAndCf) {
    for (char32_t c : {U'\0', U'\t', U'\n', U'\r', U'\x1b', U'\x7f', U'\u0085', U'\u009b', U'\u00ad', U'\u200b',
                       U'\u200d', U'\u2066', U'\ufeff', U'\U000E0001'})
        EXPECT_TRUE(isControlCharacter(c)) << std::hex << static_cast<unsigned>(c);
    // U+2028 breaks lines and U+3000 is blank, yet they belong to the separator categories and not
    // to Cc or Cf.
    for (char32_t c : {U' ', U'a', U'~', U'\u00a0', U'\u00e9', U'\u2028', U'\u3000', U'\U0001F600'})
        EXPECT_FALSE(isControlCharacter(c)) << std::hex << static_cast<unsigned>(c);

    EXPECT_FALSE(containsControlCharacters("git status --short \u00e9"));
    EXPECT_TRUE(containsControlCharacters("ls\n"));
    EXPECT_TRUE(containsControlCharacters("a\u200db"));
    EXPECT_TRUE(containsControlCharacters("ls \xff")); // bytes that are no scalar
}

TEST(UnicodeText, GraphemeClustersAndCanonicalEquivalence) {
    // Three four-byte emoji and two three-byte joiners make 18 bytes but one cluster, so the first
    // two clusters of the case below take 19 bytes with the "a".
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // one emoji sequence
    struct Case {
        std::string text;
        std::size_t count;
        std::size_t first2; // bytes of the first two clusters
    } cases[] = {
        {"", 0, 0},
        {"ab", 2, 2},
        {"e\u0301x", 2, 4},
        {family + "a" + "b", 3, family.size() + 1},
        {"\r\nz", 2, 3}, // CR LF is one character
    };
    for (const auto &c : cases) {
        EXPECT_EQ(graphemeClusterCount(c.text), c.count) << c.text;
        EXPECT_EQ(firstGraphemeClusters(c.text, 2).size(), c.first2) << c.text;
    }
    EXPECT_EQ(firstGraphemeClusters("abc", 0), "");

    EXPECT_TRUE(canonicallyEquivalent("\u00e9", "e\u0301"));
    EXPECT_TRUE(canonicallyEquivalent("\u212B", "\u00C5")); // the angstrom sign is a singleton
    EXPECT_FALSE(canonicallyEquivalent("\uFB01", "fi"));    // compatibility only
    // Repairing both sides before comparing would make these two equal, so a malformed byte must
    // not match the replacement character.
    EXPECT_FALSE(canonicallyEquivalent("a\xff", "a\ufffd"));
    EXPECT_TRUE(canonicallyEquivalent("a\xff", "a\xff"));
}

} // namespace
} // namespace vesk
