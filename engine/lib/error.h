#pragma once

#include <expected>
#include <string_view>

namespace quorvel {

// The named failures engine operations return as values. A module whose operations have a
// richer set of failures (the row copy errors, parsing errors) declares its own enum.
enum class Error {
    OutOfMemory,
    OutOfSpace,
    NeedsRehash,
};

constexpr std::string_view errorName(Error e) {
    switch (e) {
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::OutOfSpace: return "OutOfSpace";
    case Error::NeedsRehash: return "NeedsRehash";
    }
    return "Unknown";
}

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for the failing side of a Result.
constexpr std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(e); }

} // namespace quorvel
