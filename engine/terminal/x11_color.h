#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "terminal/color.h"

namespace quorvel::x11_color {

// Names are 3 to 22 characters long; anything outside that cannot be a colour name.
inline constexpr std::size_t min_name_len = 3;
inline constexpr std::size_t max_name_len = 22;
inline constexpr std::size_t entry_count = 782;

struct Entry {
    std::string_view name;
    color::RGB rgb;
};

// The colour of a name, ASCII letters compared without regard to case; none when unknown.
std::optional<color::RGB> find(std::string_view name);

// Every entry, sorted by name length (entries of one length in table order).
std::span<const Entry> entries();

} // namespace quorvel::x11_color
