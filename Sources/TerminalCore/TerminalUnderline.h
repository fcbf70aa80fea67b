/*
 * Numbers the underline styles and converts a raw byte to one.
 */
#pragma once

#include <cstdint>
#include <optional>

namespace vesk {

enum class TerminalUnderline : std::uint8_t { none = 0, single = 1, double_ = 2, curly = 3, dotted = 4, dashed = 5 };

constexpr std::optional<TerminalUnderline> terminalUnderline(std::uint8_t rawValue) {
    // Relies on dashed being the highest value: 5 converts, 6 gives nullopt.
    if (rawValue > static_cast<std::uint8_t>(TerminalUnderline::dashed)) return std::nullopt;
    return static_cast<TerminalUnderline>(rawValue);
}

} // namespace vesk
