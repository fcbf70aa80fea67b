#pragma once

// One mouse report on its way from the terminal view to the program. The raw values of the
// action and the button are the engine's own numbers and are passed to it unchanged.

#include <cstdint>
#include <optional>

#include "TerminalCore/TerminalSize.h"

namespace vesk {

struct TerminalMouse {
    enum class Action : std::uint8_t { press = 0, release = 1, motion = 2 };
    enum class Button : std::uint8_t {
        none = 0, // motion without a button
        left = 1,
        right = 2,
        middle = 3,
        wheelUp = 4,
        wheelDown = 5,
        wheelLeft = 6,
        wheelRight = 7,
    };

    static constexpr std::optional<Action> actionFromRawValue(std::uint8_t rawValue) {
        if (rawValue > static_cast<std::uint8_t>(Action::motion)) return std::nullopt;
        return static_cast<Action>(rawValue);
    }
    static constexpr std::optional<Button> buttonFromRawValue(std::uint8_t rawValue) {
        if (rawValue > static_cast<std::uint8_t>(Button::wheelRight)) return std::nullopt;
        return static_cast<Button>(rawValue);
    }

    TerminalMouse(Action action, Button button, std::uint16_t modifiers, float x, float y, TerminalSize size,
                  std::uint32_t cellWidth, std::uint32_t cellHeight, bool anyButtonPressed)
        : action(action), button(button), modifiers(modifiers), x(x), y(y), size(size), cellWidth(cellWidth),
          cellHeight(cellHeight), anyButtonPressed(anyButtonPressed) {}

    Action action;
    Button button;
    std::uint16_t modifiers; // the key modifier bits: 0x01 shift, 0x02 control, 0x04 option, 0x08 command
    float x;                 // device pixels from the grid's left edge
    float y;                 // device pixels from the grid's top edge
    TerminalSize size;       // the grid in cells
    std::uint32_t cellWidth; // device pixels
    std::uint32_t cellHeight;
    bool anyButtonPressed; // some button is held during this event
};

} // namespace vesk
