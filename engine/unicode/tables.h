#pragma once

#include <cstdint>

// The generated Unicode data (tables.cpp, written by tools/unicode/gen_tables.py). Read them
// through unicode::properties and unicode::grapheme::graphemeBreak, which know the layout.
namespace quorvel::unicode::tables {

// The Unicode version the tables were built from, e.g. "17.0.0".
extern const char unicode_version[];

// Indexed by codepoint >> 8: the offset of that codepoint's 256-entry block in stage2.
// 0x1100 entries cover U+0000 to U+10FFFF.
extern const std::uint16_t stage1[0x1100];
// Blocks of 256 one-byte indexes into stage3; identical blocks are stored once.
extern const std::uint8_t stage2[];
// The distinct 16-bit property records.
extern const std::uint16_t stage3[];

// Indexed by class(second) * 256 + class(first) * 8 + state: bit 0 is the boundary, bits 1-3
// the state that follows.
extern const std::uint8_t grapheme_break[8192];

} // namespace quorvel::unicode::tables
