// SGR: what the parser makes of a parameter list, and the pen the handler ends up with.

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "terminal/sgr.h"
#include "terminal/stream.h"
#include "vt_fixture.h"

namespace vesk::test {
namespace {

using quorvel::sgr::Attribute;
using quorvel::style::Color;
using quorvel::style::Style;
using quorvel::style::Underline;

std::string describe(const Attribute &a) {
    using T = Attribute::Tag;
    const auto rgb = [&] {
        return std::to_string(a.rgb.r) + "," + std::to_string(a.rgb.g) + "," + std::to_string(a.rgb.b);
    };
    switch (a.tag) {
    case T::unset: return "unset";
    case T::unknown: return "unknown(" + std::to_string(a.unknown.partial.size()) + ")";
    case T::bold: return "bold";
    case T::reset_bold: return "reset_bold";
    case T::italic: return "italic";
    case T::faint: return "faint";
    case T::blink: return "blink";
    case T::underline: return "underline " + std::to_string(static_cast<int>(a.underline));
    case T::underline_color: return "underline_color " + rgb();
    case T::underline_color_256: return "underline_color_256 " + std::to_string(a.index);
    case T::direct_color_fg: return "fg " + rgb();
    case T::direct_color_bg: return "bg " + rgb();
    case T::fg_8: return "fg_8 " + std::to_string(a.index);
    case T::bg_8: return "bg_8 " + std::to_string(a.index);
    case T::bright_fg_8: return "bright_fg_8 " + std::to_string(a.index);
    case T::bright_bg_8: return "bright_bg_8 " + std::to_string(a.index);
    case T::fg_256: return "fg_256 " + std::to_string(a.index);
    case T::bg_256: return "bg_256 " + std::to_string(a.index);
    default: return "tag " + std::to_string(static_cast<int>(a.tag));
    }
}

// "38:2:1;4" style text: numbers with their separators, as a CSI carries them.
std::vector<std::string> attributes(std::string_view text) {
    std::vector<std::uint16_t> params;
    std::bitset<24> colon;
    std::uint32_t acc = 0;
    bool digits = false;
    for (char c : text) {
        if (c == ';' || c == ':') {
            if (c == ':') colon.set(params.size());
            params.push_back(static_cast<std::uint16_t>(acc));
            acc = 0;
            digits = false;
        } else {
            acc = acc * 10 + static_cast<std::uint32_t>(c - '0');
            digits = true;
        }
    }
    if (digits) params.push_back(static_cast<std::uint16_t>(acc));
    quorvel::sgr::Parser parser{.params = params, .idx = 0, .colon = colon};
    std::vector<std::string> out;
    while (auto a = parser.next()) out.push_back(describe(*a));
    return out;
}

TEST(Sgr, ParserTable) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"", {"unset"}},
        {"0", {"unset"}},
        {"1;31", {"bold", "fg_8 1"}},
        {"38;2;10;20;30", {"fg 10,20,30"}},
        {"38:2::10:20:30", {"fg 10,20,30"}},
        {"38:2:1:10:20:30", {"fg 10,20,30"}},
        {"48:2:10:20:30", {"bg 10,20,30"}},
        {"58:2:1:2:3", {"underline_color 1,2,3"}},
        {"38;2;10;20", {"unknown(4)", "faint", "unknown(2)", "unknown(1)"}},
        {"38;5", {"unknown(2)", "blink"}},
        {"38;5;300", {"fg_256 44"}},
        {"48;5;17;1", {"bg_256 17", "bold"}},
        {"58:5:9", {"underline_color_256 9"}},
        // Colon sub-parameters after a colour's own values belong to it, not to a new attribute.
        {"38:5:1:2", {"fg_256 1"}},
        {"38:5:1:2;1", {"fg_256 1", "bold"}},
        {"48:5:1:2:3;3", {"bg_256 1", "italic"}},
        {"38:9:1;1", {"unknown(4)", "unknown(3)", "bold"}},
        {"4:3", {"underline 3"}},
        {"4:9", {"underline 1"}},
        {"4:", {"unknown(1)"}},
        {"4:3:5;1", {"unknown(4)", "bold"}},
        {"1:2", {"unknown(2)"}},
        {"22", {"reset_bold"}},
        {"95;105", {"bright_fg_8 13", "bright_bg_8 13"}},
        {"10", {"unknown(1)"}},
        {"26;51", {"unknown(2)", "unknown(1)"}},
        {"21;24", {"underline 2", "underline 0"}},
    };
    for (const auto &[text, want] : table) EXPECT_EQ(attributes(text), want) << "CSI " << text << " m";
}

// The one-pass reader of common lists against next and apply: random lists of common and
// uncommon parameters, with and without colons, from random pens. Where it answers it must
// give the same pen; on the common lists it must answer.
TEST(Sgr, SimpleListsGiveThePenOfTheFullParser) {
    std::mt19937 rng(11);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::uint16_t common[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 21, 22, 23, 24, 25, 27, 28, 29, 30, 37, 39,
                                    40, 47, 49, 53, 55, 59, 90, 97, 100, 107, 38, 48, 58, 2, 5};
    const std::uint16_t other[] = {10, 26, 51, 98, 108, 300, 65535, 11, 60};
    int answered = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint16_t> params(pick(10));
        for (auto &p : params) p = pick(12) == 0 ? other[pick(std::size(other))] : common[pick(std::size(common))];
        std::bitset<quorvel::sgr::Parser::max_params> colon;
        if (pick(8) == 0 && !params.empty()) colon.set(pick(params.size()));
        Style pen;
        pen.set(Style::italic, pick(2) == 0);
        pen.fg_color = pick(2) ? Color::fromPalette(static_cast<std::uint8_t>(pick(256))) : Color{};
        pen.setUnderline(pick(2) ? Underline::dotted : Underline::none);

        Style full = pen;
        quorvel::sgr::Parser parser{.params = params, .idx = 0, .colon = colon};
        while (auto a = parser.next()) quorvel::sgr::Parser::apply(*a, full);
        if (Style simple = pen; quorvel::sgr::Parser::applySimple(params, colon, simple)) {
            ++answered;
            EXPECT_EQ(simple, full) << "round " << round;
        }
    }
    EXPECT_GT(answered, 2000);
    for (const char *text : {"", "0", "1;31", "0;1;38;5;123;48;5;200", "38;2;1;2;3", "4;58;2;9;8;7;24", "95;105"}) {
        std::vector<std::uint16_t> params;
        for (std::size_t at = 0, n = std::strlen(text); at < n;) {
            const std::size_t end = std::min(std::string_view(text).find(';', at), n);
            params.push_back(static_cast<std::uint16_t>(std::stoul(std::string(text + at, end - at))));
            at = end + 1;
        }
        Style pen;
        EXPECT_TRUE(quorvel::sgr::Parser::applySimple(params, {}, pen)) << text;
    }
}

// The byte reader against the CSI parameter walk followed by next and apply: random lists of
// common and odd fields (long numbers, other spellings of 38, empty fields, colons, another
// final byte) from random pens. Where it answers it must stop after the m and give the same
// pen; on the common lists it must answer.
TEST(Sgr, ByteListsGiveThePenOfTheFullParser) {
    std::mt19937 rng(13);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto num = [&](std::size_t max) { return std::to_string(pick(max + 1)); };
    const std::vector<std::string> common = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "21", "22", "23",
                                             "24", "25", "27", "28", "29", "30", "37", "39", "40", "47", "49",
                                             "53", "55", "59", "90", "97", "100", "107"};
    int answered = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const bool odd_round = pick(3) == 0;
        // The reader must answer a list of the common forms within its limits.
        bool must = !odd_round;
        std::size_t count = 0;
        for (std::size_t f = 0, n = 1 + pick(6); f < n; ++f) {
            if (f) text += odd_round && pick(20) == 0 ? ":" : ";";
            if (text.size() > 32) must = false;
            const std::size_t kind = odd_round ? pick(12) : pick(6);
            count += kind < 2 ? 3 : kind == 2 ? 5 : 1;
            if (count > 16) must = false;
            switch (kind) {
            case 0: text += "38;5;" + num(300); break;
            case 1: text += "48;5;" + num(300); break;
            case 2: text += (pick(2) ? "38;2;" : "48;2;") + num(300) + ";" + num(300) + ";" + num(300); break;
            case 3:
            case 4:
            case 5: text += common[pick(common.size())]; break;
            case 6: text += num(99999); break;
            case 7: text += std::vector<std::string>{"38;05;1", "38;5", "38", "58;5;3", "38;2;1;2", "48;3;1"}[pick(6)]; break;
            case 8: text += ""; break;
            case 9: text += "0" + num(999); break;
            case 10: text += std::vector<std::string>{"10", "26", "51", "98", "108", "60", "11"}[pick(7)]; break;
            default: text += common[pick(common.size())]; break;
            }
        }
        text += odd_round && pick(10) == 0 ? "H" : "m";
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        bytes.resize(bytes.size() + quorvel::sgr::Parser::apply_bytes_window, 'x');

        Style pen;
        pen.set(Style::italic, pick(2) == 0);
        pen.set(Style::bold, pick(2) == 0);
        pen.bg_color = pick(2) ? Color::fromRgb({1, 2, 3}) : Color{};
        pen.setUnderline(pick(2) ? Underline::dotted : Underline::none);
        Style fast = pen;
        const std::size_t used = quorvel::sgr::Parser::applyBytes(bytes, fast);
        if (must) {
            EXPECT_NE(used, 0u) << text;
        }
        if (used == 0) continue;
        ++answered;

        quorvel::Parser walk;
        walk.state = quorvel::Parser::State::csi_param;
        const std::size_t end = quorvel::stream::detail::csiParamsScalar(bytes, walk);
        ASSERT_EQ(used, end + 1) << text;
        ASSERT_EQ(bytes[end], 'm') << text;
        if (walk.param_has_digits) walk.params[walk.params_len++] = walk.param_acc;
        Style full = pen;
        quorvel::sgr::Parser parser{.params = std::span<const std::uint16_t>(walk.params.data(), walk.params_len),
                                    .idx = 0,
                                    .colon = walk.params_sep};
        while (auto a = parser.next()) quorvel::sgr::Parser::apply(*a, full);
        EXPECT_EQ(fast, full) << text;
    }
    EXPECT_GT(answered, 5000);
}

// Lists the byte reader takes and the ones it must leave to the CSI path, written through the
// write loop (which hands SGR lists to the handler straight from the bytes) and through the
// per-byte reference walk, from a pen that has every part set and after a held repeat: both
// must leave the same pen and the same styled cells. Malformed lists (missing colour fields,
// empty fields, overflowing numbers, colons, private markers and intermediates, more numbers
// than the parameter slots) must be refused or read exactly as the CSI path reads them.
TEST(Sgr, ListsFromTheBytesLeaveThePenOfThePerByteWalk) {
    // Inverse thirty times: 59 bytes, more numbers than the slots hold.
    const std::string ones = [] {
        std::string out;
        for (int i = 0; i < 30; ++i) out += i ? ";7" : "7";
        return out;
    }();
    const std::vector<std::string> lists = {
        "", "0", "1;31", "0;1;38;5;123;48;5;200", "38;5;255", "38;5;256", "38;5;999", "48;5;0", "58;5;3",
        "38;2;1;2;3", "48;2;300;400;500", "58;2;9;8;7", "38;2;1;2;3;48;2;4;5;6", "38;2;1;2;3;4", "38;2;1;2",
        "38;2;1", "38;2", "38;5", "38", "48;5;17;1", "38;05;1", "38;5;0001", ";1", "1;", "1;;2", ";", "0001",
        "999", "65535", "65536", "99999", "38:5:1", "38;5:1", "4:3", "1:2", "21;24", "22;23;24;25;27;28;29",
        "53;55;53", "39;49;59", "95;105", "10", "26", "60", "108", ones.substr(0, 47), ones.substr(0, 49),
        ones, "0;" + ones.substr(0, 29) + ";38;2;10;20;30", "1;2;3;4;5;7;8;9;21;22;23;24;38;5;1;48;5;2",
    };
    const std::vector<std::string> wrappers = {"\x1b[%m", "\x1b[>%m", "\x1b[?%m", "\x1b[% m", "a\x1b[3b\x1b[%m"};
    const std::string padding(80, 'y'); // the reader looks 64 bytes ahead
    for (const std::string &wrapper : wrappers) {
        for (const std::string &list : lists) {
            std::string text = "\x1b[1;3;4:3;9;38;2;1;2;3;48;5;9;58;5;7mz" + wrapper;
            text.replace(text.find('%'), 1, list);
            text += "x" + padding;
            SCOPED_TRACE(text.substr(0, text.size() - padding.size()));
            Vt fast(120, 4);
            Vt reference(120, 4);
            fast.write(text);
            reference.handle->stream.nextSliceReference(
                std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
            EXPECT_EQ(fast.cursor().style, reference.cursor().style);
            EXPECT_EQ(fast.rows(), reference.rows());
            const auto cellStyle = [](Vt &vt, std::size_t x) {
                const auto &page = vt.s().cursor.pin->node->page();
                const auto id = page.getCells(*vt.s().cursor.row)[x].styleId();
                return id == 0 ? Style{} : page.styles.get(page.memory.data(), id);
            };
            for (std::size_t x = 0; x < 8; ++x) EXPECT_EQ(cellStyle(fast, x), cellStyle(reference, x)) << "cell " << x;
            EXPECT_TRUE(screen_text::sound(fast.s()));
        }
    }
}

TEST(Sgr, PenFollowsTheSequences) {
    Style want;
    Vt vt(20, 5);

    vt.write("\x1b[1;4:3;38;2;1;2;3;48;5;200m");
    want.set(Style::bold, true);
    want.setUnderline(Underline::curly);
    want.fg_color = Color::fromRgb({1, 2, 3});
    want.bg_color = Color::fromPalette(200);
    EXPECT_EQ(vt.cursor().style, want);
    EXPECT_NE(vt.cursor().style_id, 0);

    vt.write("x\x1b[22;39m");
    want.set(Style::bold, false);
    want.fg_color = Color{};
    EXPECT_EQ(vt.cursor().style, want);

    vt.write("\x1b[m");
    EXPECT_EQ(vt.cursor().style, Style{});
    EXPECT_EQ(vt.cursor().style_id, 0);
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

TEST(Sgr, CellsKeepThePenTheyWerePrintedWith) {
    Vt vt(20, 5);
    vt.write("\x1b[31ma\x1b[32mb\x1b[0mc");
    const auto &page = vt.s().cursor.pin->node->page();
    const auto cells = page.getCells(*vt.s().cursor.row);
    const auto styleAt = [&](std::size_t x) { return page.styles.get(page.memory.data(), cells[x].styleId()); };
    EXPECT_EQ(styleAt(0).fg_color, Color::fromPalette(1));
    EXPECT_EQ(styleAt(1).fg_color, Color::fromPalette(2));
    EXPECT_EQ(cells[2].styleId(), 0);
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

} // namespace
} // namespace vesk::test
