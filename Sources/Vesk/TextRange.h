#pragma once

// A range of UTF-16 positions in a text, as the input method and assistive technology count
// them; `missing()` is the range of nothing.

#include <climits>

namespace vesk {

struct TextRange {
    static constexpr long notFound = LONG_MAX;
    long location = notFound;
    long length = 0;

    static constexpr TextRange missing() { return {}; }
    constexpr long end() const { return location + length; }
    friend bool operator==(const TextRange &, const TextRange &) = default;
};

} // namespace vesk
