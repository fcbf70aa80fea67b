#pragma once

#include <cstdint>

namespace quorvel::terminal {

// Where the engine interface and the selection gesture ask the viewport to go.
struct ScrollViewport {
    enum class Tag : std::uint8_t {
        top = 0,          // the first rows of the history
        bottom = 1,       // the active area
        delta_row = 2,    // rows, negative towards the top
        row = 3,          // an absolute row counted from the first row of the page list
        delta_prompt = 4, // prompts, negative towards the top
    };

    Tag tag = Tag::bottom;
    // delta_row and delta_prompt read it as signed, row as unsigned; top and bottom ignore it.
    std::uint64_t value = 0;

    static constexpr ScrollViewport top() { return {Tag::top, 0}; }
    static constexpr ScrollViewport bottom() { return {Tag::bottom, 0}; }
    static constexpr ScrollViewport deltaRow(std::int64_t d) { return {Tag::delta_row, static_cast<std::uint64_t>(d)}; }
    static constexpr ScrollViewport toRow(std::uint64_t r) { return {Tag::row, r}; }
    static constexpr ScrollViewport deltaPrompt(std::int64_t d) {
        return {Tag::delta_prompt, static_cast<std::uint64_t>(d)};
    }

    constexpr std::int64_t signedValue() const { return static_cast<std::int64_t>(value); }
};

} // namespace quorvel::terminal
