#pragma once

#include <cstdint>

#include "unicode/properties.h"
#include "unicode/tables.h"

namespace quorvel::unicode::grapheme {

// What the break rules need from before `first`: regional-indicator parity, an emoji ZWJ
// sequence in progress, an Indic conjunct in progress. Start every cluster walk at 0. Only the
// low three bits are read; a state that cannot follow `first` counts as 0.
using BreakState = std::uint8_t;

// True when an extended grapheme cluster boundary lies between `first` and `second`; updates
// `state` for the next pair (second, next).
inline bool graphemeBreak(std::uint32_t first, std::uint32_t second, BreakState &state) {
    const unsigned a = static_cast<unsigned>(breakClass(first));
    const unsigned b = static_cast<unsigned>(breakClass(second));
    const std::uint8_t entry = tables::grapheme_break[b * 256 + a * 8 + (state & 0x7)];
    state = entry >> 1;
    return entry & 1;
}

} // namespace quorvel::unicode::grapheme
