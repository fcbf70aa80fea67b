/*
 * Tests where a terminal may split text into grapheme clusters. Cases from the Unicode break test
 * file and a few handwritten sequences are reduced to codepoints plus one expected answer per
 * adjacent pair. A shared helper walks the pairs from left to right and carries the break state
 * between calls, as a caller of graphemeBreak must. The last tests start from arbitrary state
 * bytes and from values beyond Unicode.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "unicode/grapheme.h"

namespace {

using quorvel::unicode::grapheme::BreakState;
using quorvel::unicode::grapheme::graphemeBreak;

// For n codepoints there are n - 1 answers; the source line is kept to name the case when it
// fails.
struct BreakCase {
    std::string line;
    std::vector<std::uint32_t> cps;
    std::vector<bool> breaks; // between cps[i] and cps[i + 1]
};

// "÷ 0020 × 0308 ÷ 0020 ÷": hex codepoints between ÷ (boundary) and × (none).
std::vector<BreakCase> loadCases() {
    // A file that cannot be opened yields an empty list here, not an error; the size check in the
    // test catches it.
    std::ifstream in(VESK_TEST_DATA_DIR "/GraphemeBreakTest.txt");
    std::vector<BreakCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        BreakCase c{line, {}, {}};
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
            if (w == "÷" || w == "×") {
                // The mark before the first codepoint is skipped. The example above becomes
                // codepoints 0020, 0308, 0020 and breaks {false, true}, once the closing mark is
                // dropped.
                if (!c.cps.empty()) c.breaks.push_back(w == "÷");
            } else {
                // std::stoul throws on a word that does not start with a hex number, so a case
                // line may hold nothing but marks and codepoints.
                c.cps.push_back(static_cast<std::uint32_t>(std::stoul(w, nullptr, 16)));
            }
        }
        c.breaks.pop_back(); // the boundary after the last codepoint
        cases.push_back(std::move(c));
    }
    return cases;
}

// The state goes in by reference and links the pairs: without it, the second and third of four
// regional indicators would look just like the first two. Fewer than two codepoints give an empty
// result.
std::vector<bool> breaksOf(const std::vector<std::uint32_t> &cps, BreakState initial = 0) {
    std::vector<bool> out;
    BreakState state = initial;
    for (std::size_t i = 1; i < cps.size(); ++i) out.push_back(graphemeBreak(cps[i - 1], cps[i], state));
    return out;
}

TEST(GraphemeBreak, EveryUnicodeTestCase) {
    const auto cases = loadCases();
    // The file holds over a thousand cases; far fewer means it was not read.
    ASSERT_GT(cases.size(), 1000u);
    std::size_t failed = 0;
    for (const auto &c : cases) {
        // Guards the comparison below against a misread line: an unequal count would otherwise
        // look like a wrong break.
        ASSERT_EQ(c.breaks.size() + 1, c.cps.size()) << c.line;
        if (breaksOf(c.cps) != c.breaks) {
            ADD_FAILURE() << c.line;
            ++failed;
        }
    }
    EXPECT_EQ(failed, 0u);
}

TEST(GraphemeBreak, SequencesThatNeedTheState) {
    struct Case {
        const char *what;
        std::vector<std::uint32_t> cps;
        std::vector<bool> breaks;
    };
    const Case cases[] = {
        {"flag pairs", {0x1F1E6, 0x1F1E7, 0x1F1E8, 0x1F1E9, 0x1F1EA}, {false, true, false, true}},
        {"family", {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}, {false, false, false, false}},
        {"skin tone then zwj", {0x1F44D, 0x1F3FD, 0x200D, 0x1F525}, {false, false, false}},
        {"zwj after a letter", {0x0061, 0x200D, 0x1F525}, {false, true}},
        {"two zwj", {0x1F600, 0x200D, 0x200D, 0x1F600}, {false, false, true}},
        {"ksha", {0x0915, 0x094D, 0x0937}, {false, false}},
        {"virama, nukta, zwj", {0x0915, 0x093C, 0x200D, 0x094D, 0x0924}, {false, false, false, false}},
        {"zwnj ends a conjunct", {0x0915, 0x094D, 0x200C, 0x0924}, {false, false, true}},
        {"hangul syllable from jamo", {0x1100, 0x1161, 0x11A8, 0x1100}, {false, false, true}},
        {"crlf", {0x000D, 0x000A, 0x000D}, {false, true}},
    };
    for (const auto &c : cases) EXPECT_EQ(breaksOf(c.cps), c.breaks) << c.what;
}

TEST(GraphemeBreak, DamagedStateActsAsNone) {
    // Any byte is a valid input: states that cannot follow the first codepoint and bits above
    // the three the table uses read as the empty state.
    const std::vector<std::uint32_t> flags{0x1F1E6, 0x1F1E7};
    // The letter in front makes a remembered emoji sequence impossible, so the joiner must not
    // glue the emoji on, whatever state came in.
    const std::vector<std::uint32_t> emoji{0x0061, 0x200D, 0x1F600};
    for (unsigned s = 0; s < 256; ++s) {
        const BreakState initial = static_cast<BreakState>(s);
        // Only the "pair already closed" state may split two regional indicators.
        if ((s & 7) != 1) {
            EXPECT_EQ(breaksOf(flags, initial), std::vector<bool>{false}) << s;
        }
        EXPECT_EQ(breaksOf(emoji, initial), (std::vector<bool>{false, true})) << s;
        BreakState st = initial;
        // The answer is ignored; this call is here for the state it leaves, which must have lost
        // the bits above the lowest three.
        graphemeBreak(0x0041, 0x0042, st);
        EXPECT_LT(st, 8u);
    }
}

TEST(GraphemeBreak, CodepointsPastTheLastAreHarmless) {
    BreakState state = 0;
    // Both values count as ordinary characters, so they separate, while a combining mark after
    // such a value still attaches to it.
    EXPECT_TRUE(graphemeBreak(0x110000, 0xFFFFFFFF, state));
    EXPECT_FALSE(graphemeBreak(0xFFFFFFFF, 0x0301, state));
}

} // namespace
