#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../terminal/terminal_fixture.h"

namespace vesk::test {

// The test's own UTF-8 as codepoints; the input is valid.
inline std::vector<std::uint32_t> codepoints(std::string_view utf8) {
    std::vector<std::uint32_t> out;
    while (!utf8.empty()) {
        const auto b0 = static_cast<unsigned char>(utf8[0]);
        const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        std::uint32_t cp = len == 1 ? b0 : len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
        for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        utf8.remove_prefix(len);
        out.push_back(cp);
    }
    return out;
}

// Prints every codepoint through Terminal.print, expecting no failure.
inline void printText(quorvel::terminal::Terminal &t, std::string_view utf8) {
    for (std::uint32_t cp : codepoints(utf8)) ASSERT_TRUE(t.print(cp).has_value()) << std::hex << cp;
}

// The widths of the first n cells of active row y, one letter per cell: 'n' narrow with text,
// '.' narrow without, 'W' wide, 't' spacer tail, 'h' spacer head.
inline std::string widths(TestTerminal &tt, std::uint32_t y, std::uint16_t n) {
    std::string out;
    for (std::uint16_t x = 0; x < n; ++x) {
        const quorvel::page::Cell &c = tt.cell(x, y);
        switch (c.wide()) {
        case quorvel::page::Wide::narrow: out.push_back(c.hasText() ? 'n' : '.'); break;
        case quorvel::page::Wide::wide: out.push_back('W'); break;
        case quorvel::page::Wide::spacer_tail: out.push_back('t'); break;
        case quorvel::page::Wide::spacer_head: out.push_back('h'); break;
        }
    }
    return out;
}

} // namespace vesk::test
