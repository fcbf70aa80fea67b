#pragma once

#include <cstdint>

namespace quorvel::point {

// The four coordinate spaces of a page list. Each names a rectangle of rows whose top-left is
// row 0 of the space; the page list turns a point into a pin and back.
enum class Tag : std::uint32_t {
    active = 0,   // the bottom `rows` rows of the list
    viewport = 1, // the rows the screen shows, wherever the viewport is
    screen = 2,   // every row of the list, history and active area
    history = 3,  // the rows above the active area
};

struct Coordinate {
    std::uint16_t x = 0; // column
    std::uint32_t y = 0; // row counted from the region's top-left row
    friend bool operator==(const Coordinate &, const Coordinate &) = default;
};

struct Point {
    Tag tag = Tag::active;
    Coordinate coord;

    static constexpr Point active(std::uint16_t x, std::uint32_t y) { return {Tag::active, {x, y}}; }
    static constexpr Point viewport(std::uint16_t x, std::uint32_t y) { return {Tag::viewport, {x, y}}; }
    static constexpr Point screen(std::uint16_t x, std::uint32_t y) { return {Tag::screen, {x, y}}; }
    static constexpr Point history(std::uint16_t x, std::uint32_t y) { return {Tag::history, {x, y}}; }

    friend bool operator==(const Point &, const Point &) = default;
};

} // namespace quorvel::point
