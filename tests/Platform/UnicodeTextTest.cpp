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
    for (char32_t scalar : {U'a', U'\u00e9', char32_t(0xD800), char32_t(0x110000), U'\U0010FFFF'})
        appendUTF8(appended, scalar);
    EXPECT_EQ(appended, "a\u00e9\ufffd\ufffd\U0010FFFF");
}

TEST(UnicodeText, ControlCharactersAreCategoriesCcAndCf) {
    for (char32_t c : {U'\0', U'\t', U'\n', U'\r', U'\x1b', U'\x7f', U'\u0085', U'\u009b', U'\u00ad', U'\u200b',
                       U'\u200d', U'\u2066', U'\ufeff', U'\U000E0001'})
        EXPECT_TRUE(isControlCharacter(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {U' ', U'a', U'~', U'\u00a0', U'\u00e9', U'\u2028', U'\u3000', U'\U0001F600'})
        EXPECT_FALSE(isControlCharacter(c)) << std::hex << static_cast<unsigned>(c);

    EXPECT_FALSE(containsControlCharacters("git status --short \u00e9"));
    EXPECT_TRUE(containsControlCharacters("ls\n"));
    EXPECT_TRUE(containsControlCharacters("a\u200db"));
    EXPECT_TRUE(containsControlCharacters("ls \xff")); // bytes that are no scalar
}

} // namespace
} // namespace vesk
