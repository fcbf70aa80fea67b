#pragma once

#include <array>
#include <cstdint>

namespace quorvel::selection_codepoints {

// Where a double-click's word ends: blanks, quotes, brackets and the separators of shell lines
// and paths' neighbours (a full stop or slash stays inside a word).
inline constexpr std::array<std::uint32_t, 20> default_word_boundaries = {
    0, ' ', '\t', '\'', '"', 0x2502, '`', '|', ':', ';', ',', '(', ')', '[', ']', '{', '}', '<', '>', '$',
};

// What a triple-click trims from both ends of a line.
inline constexpr std::array<std::uint32_t, 3> default_line_whitespace = {0, ' ', '\t'};

} // namespace quorvel::selection_codepoints
