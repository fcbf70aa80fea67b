#pragma once

// A keyboard shortcut of an application action: one lower-case visible ASCII key and a set
// of modifiers that always holds Command.

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace vesk {

struct ShortcutModifiers {
    static constexpr std::uint8_t command = 1;
    static constexpr std::uint8_t shift = 2;
    static constexpr std::uint8_t option = 4;
    static constexpr std::uint8_t control = 8;
    static constexpr std::uint8_t known = command | shift | option | control; // bits 4-7 mean nothing

    std::uint8_t rawValue = 0;

    constexpr bool contains(std::uint8_t member) const { return (rawValue & member) == member; }
    friend constexpr bool operator==(ShortcutModifiers, ShortcutModifiers) = default;
};

struct TerminalShortcut {
    // Stores the key lower-cased. Decoding goes through `fromJSON`, which does not.
    TerminalShortcut(std::string key, ShortcutModifiers modifiers);

    // Throws PreferencesError unless the shortcut satisfies the shortcut rule.
    void validate() const;
    bool isValid() const;

    std::string key;
    ShortcutModifiers modifiers;

    friend bool operator==(const TerminalShortcut &, const TerminalShortcut &) = default;

    // {"key": string, "modifiers": number}; both required. Throws PreferencesDecodingError.
    nlohmann::ordered_json toJSON() const;
    static TerminalShortcut fromJSON(const nlohmann::json &json);

private:
    struct Raw {};
    TerminalShortcut(Raw, std::string key, ShortcutModifiers modifiers)
        : key(std::move(key)), modifiers(modifiers) {}
};

} // namespace vesk

template <>
struct std::hash<vesk::TerminalShortcut> {
    std::size_t operator()(const vesk::TerminalShortcut &s) const noexcept {
        return std::hash<std::string>{}(s.key) * 31 + s.modifiers.rawValue;
    }
};
