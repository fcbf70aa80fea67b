#pragma once

// OSC 21, the kitty colour protocol: key=value pieces that query, set or reset palette entries
// and the special colours by name.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "lib/error.h"
#include "terminal/color.h"

namespace quorvel::kitty::color {

enum class Special : std::uint8_t {
    foreground = 0,
    background = 1,
    selection_foreground = 2,
    selection_background = 3,
    cursor = 4,
    cursor_text = 5,
    visual_bell = 6,
    second_transparent_background = 7,
};
inline constexpr std::array<std::string_view, 8> special_names = {
    "foreground", "background", "selection_foreground", "selection_background",
    "cursor",     "cursor_text", "visual_bell",          "second_transparent_background",
};

struct ColorKey {
    enum class Kind : std::uint8_t { palette = 0, special = 1 };
    Kind kind = Kind::palette;
    std::uint8_t value = 0; // palette index, or a Special
    friend bool operator==(const ColorKey &, const ColorKey &) = default;
};

struct Request {
    enum class Tag : std::uint8_t { query = 0, set = 1, reset = 2 };
    Tag tag = Tag::query;
    ColorKey key;
    quorvel::color::RGB rgb; // set
};

// The parsed command: its requests in order. The list belongs to the OSC parser, which frees
// it (deinit) at its next reset.
struct OSC {
    // More pieces than this drop the whole OSC.
    static constexpr std::size_t max_requests = 526;

    Request *items = nullptr;
    std::size_t len = 0;
    std::size_t capacity = 0;
    bool bel_terminated = false;

    std::span<const Request> requests() const { return {items, len}; }
    Result<void> append(lib::Allocator allocator, const Request &request);
    void deinit(lib::Allocator allocator);
};

// The key's name as replies write it: the palette index in decimal or the special name.
std::string_view specialName(Special s);

} // namespace quorvel::kitty::color
