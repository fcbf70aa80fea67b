// The buffered run writer against the cell-by-cell walk: random pages (text, wide characters,
// graphemes, styles, links, background cells, soft wraps) formatted in every format over random
// ranges must give the same bytes, the same point map and the same held-back state.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "format_fixture.h"

namespace vesk::test {
namespace {

// Makes random terminal input and the random choices of the test. Everything draws from one
// generator in sequence, so in the same build a seed and round from a failure message lead back to
// the same page and options. Adding or moving a draw changes all later ones for that seed.
class Content {
public:
    explicit Content(std::uint64_t seed) : rng_(seed) {}

    // Gives 0 to n - 1. n must be at least 1, since 0 would wrap to the largest size.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(unsigned percent) { return below(100) < percent; }

    std::string stream(std::size_t fragments) {
        std::string out;
        for (std::size_t i = 0; i < fragments; ++i) fragment(out);
        return out;
    }

private:
    // Here the bound is included: n(3) gives "0" to "3".
    std::string n(std::size_t max) { return std::to_string(below(max + 1)); }

    void fragment(std::string &out) {
        // In order: a wide character, a wide emoji, a letter with a combining mark, a two-byte
        // letter, the characters html must escape, and an emoji with a skin tone modifier.
        static const char *wide[] = {"\xe4\xb8\xad", "\xf0\x9f\x98\x80", "e\xcc\x81", "\xc3\xa9", "<&>\"'",
                                     "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"};
        switch (below(12)) {
        case 0:
        case 1:
        case 2: {
            const std::size_t len = 1 + below(12);
            // '!' plus 0 to 93 covers the printable ASCII characters from '!' to '~'; about a
            // quarter of the characters are spaces, so blanks also fall inside and at the end of
            // runs.
            for (std::size_t i = 0; i < len; ++i) out += chance(25) ? ' ' : static_cast<char>('!' + below(94));
            break;
        }
        case 3: out += wide[below(std::size(wide))]; break;
        case 4: {
            // Attributes, palette and RGB colours, or a reset.
            static const char *sgr[] = {"0", "1", "3", "4:3", "7", "9", "31", "42", "38;5;200", "48;2;1;2;3",
                                        "58;5;9", "22", "39;49"};
            out += "\x1b[" + std::string(sgr[below(std::size(sgr))]) + "m";
            break;
        }
        case 5:
            if (chance(50))
                out += "\x1b]8;" + (chance(50) ? "id=" + n(3) : std::string()) + ";" +
                       (chance(70) ? "https://e/" : "javascript:") + n(3) + "\x1b\\";
            else
                out += "\x1b]8;;\x1b\\";
            break;
        case 6: out += "\x1b[4" + n(7) + "m\x1b[" + n(6) + "X\x1b[0m"; break; // background cells
        case 7: out += "\x1b[" + n(12) + ";" + n(40) + "H"; break;
        case 8: out += "\x1b[" + n(5) + "C"; break;
        case 9: out += chance(50) ? "\r\n" : "\n"; break;
        case 10: out += "\x1b[" + n(2) + "K"; break;
        // Mode 2027 switches grapheme clustering, so the same emoji and modifier can be stored in
        // different ways within one stream.
        case 11: out += chance(50) ? "\x1b[?2027h" : "\x1b[?2027l"; break;
        }
    }

    std::mt19937_64 rng_;
};

TEST(FastRuns, MatchTheCellWalkOnRandomPages) {
    for (std::uint64_t seed = 0; seed < 120; ++seed) {
        Content gen(seed);
        const auto cols = static_cast<std::uint16_t>(4 + gen.below(40));
        const auto rows = static_cast<std::uint16_t>(2 + gen.below(10));
        Vt vt(cols, rows);
        vt.write(gen.stream(40 + gen.below(400)));
        // The options only point at this palette, so it has to outlive the runs below.
        const color::Palette palette = color::builtin_palette;

        for (auto *node = vt.s().page_list.first; node; node = node->next) {
            const page::Page &page = node->page();
            for (int round = 0; round < 30; ++round) {
                PageFormatter pf;
                pf.page = &page;
                pf.options.format = static_cast<Format>(gen.below(3));
                pf.options.unwrap = gen.chance(50);
                pf.options.trim = gen.chance(50);
                if (gen.chance(30)) pf.options.palette = &palette;
                if (gen.chance(20)) pf.options.foreground = color::RGB{1, 2, 3};
                if (gen.chance(20)) pf.options.background = color::RGB{4, 5, 6};
                // The bounds go past the page on purpose: with 10 columns, start_x is 0 to 10 and
                // end_x 0 to 11. An end may also come before its start, so empty ranges are
                // compared too.
                pf.start_x = static_cast<std::uint16_t>(gen.below(cols + 1u));
                pf.start_y = static_cast<std::uint16_t>(gen.below(page.size.rows + 1u));
                if (gen.chance(50)) pf.end_x = static_cast<std::uint16_t>(gen.below(cols + 2u));
                if (gen.chance(50)) pf.end_y = static_cast<std::uint16_t>(gen.below(page.size.rows + 2u));
                if (gen.chance(20)) pf.start_x = 0;
                if (gen.chance(20)) pf.start_y = 0;
                pf.rectangle = gen.chance(25);
                // Pretends an earlier page left up to 2 line ends and 3 blanks to be written.
                if (gen.chance(40)) pf.state = TrailingState{gen.below(3), gen.below(4)};

                pf.fast_runs = true;
                // runPage takes the formatter by value, so the second run starts from the same
                // range and carried state as the first.
                const PageOutput fast = runPage(pf, true);
                pf.fast_runs = false;
                const PageOutput slow = runPage(pf, true);
                ASSERT_EQ(fast.text, slow.text) << "seed " << seed << " round " << round;
                ASSERT_EQ(fast.map, slow.map) << "seed " << seed << " round " << round;
                ASSERT_EQ(fast.state, slow.state) << "seed " << seed << " round " << round;
                // Checking one side is enough, as the text and map were just found equal.
                ASSERT_EQ(slow.map.size(), slow.text.size()) << "seed " << seed << " round " << round;
            }
        }
    }
}

} // namespace
} // namespace vesk::test
