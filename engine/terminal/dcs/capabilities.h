#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorvel::dcs {

// One XTGETTCAP answer: the capability name as upper-case hexadecimal of its bytes, and the
// whole reply, ESC P 1 + r key [= value] ESC \.
struct Capability {
    std::string_view key;
    std::string_view reply;
};

inline constexpr std::size_t capability_count = 273;
// Ordered by key length, so a lookup compares only keys of the request's length.
extern const std::array<Capability, capability_count> capabilities;

// Keys are 4 to 14 hexadecimal characters: names of 2 to 7 bytes.
inline constexpr std::size_t min_key_len = 4;
inline constexpr std::size_t max_key_len = 14;

} // namespace quorvel::dcs
