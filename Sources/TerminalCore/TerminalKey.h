#pragma once

// One key event as the terminal view reports it. Every field may be changed after creation.

#include <cstdint>
#include <optional>
#include <string>

namespace vesk {

struct TerminalKey {
    enum Modifier : std::uint16_t { shift = 0x01, control = 0x02, option = 0x04, command = 0x08, capsLock = 0x10 };

    // Without consumed modifiers, a key that produced text used up its shift and nothing else.
    TerminalKey(std::uint16_t code, std::uint16_t modifiers, std::uint32_t unshifted, std::string text, bool isRepeat,
                bool isRelease, std::optional<std::uint16_t> consumedModifiers = std::nullopt)
        : code(code), modifiers(modifiers), unshifted(unshifted), text(std::move(text)), isRepeat(isRepeat),
          isRelease(isRelease),
          consumedModifiers(consumedModifiers.value_or(this->text.empty() ? 0 : modifiers & shift)) {}

    std::uint16_t code;      // the platform's virtual key code
    std::uint16_t modifiers; // Modifier bits
    std::uint32_t unshifted; // the scalar the key gives without modifiers, 0 when none
    std::string text;
    bool isRepeat;
    bool isRelease;
    std::uint16_t consumedModifiers;
};

} // namespace vesk
