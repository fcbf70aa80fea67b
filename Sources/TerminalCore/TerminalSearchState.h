#pragma once

#include <optional>

namespace vesk {

// The progress of an incremental search.
struct TerminalSearchState {
    long total;                   // matches found so far
    std::optional<long> selected; // 0-based index of the selected match
    bool complete;                // the whole history and screen were searched

    friend bool operator==(const TerminalSearchState &, const TerminalSearchState &) = default;
};

} // namespace vesk
