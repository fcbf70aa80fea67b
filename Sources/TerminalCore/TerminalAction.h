#pragma once

// The application's 19 keyboard-driven commands, each with a stable identifier (the key of
// its shortcut in the preferences record), a menu title and a default shortcut.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "TerminalCore/TerminalShortcut.h"

namespace vesk {

class TerminalAction {
public:
    enum Case : std::uint8_t {
        newWindow,
        newTab,
        splitRight,
        splitDown,
        closePane,
        closeTab,
        copy,
        paste,
        selectAll,
        find,
        findNext,
        findPrevious,
        nextPane,
        previousPane,
        nextTab,
        previousTab,
        settings,
        quit,
        minimize,
    };
    static constexpr std::size_t count = 19;

    constexpr TerminalAction(Case value) : value_(value) {}

    // The action whose identifier is exactly `rawValue` (case-sensitive); none otherwise.
    static std::optional<TerminalAction> fromRawValue(std::string_view rawValue);
    // Every action, in declaration order.
    static const std::array<TerminalAction, count> &allCases();

    std::string_view id() const;
    std::string_view title() const;
    TerminalShortcut defaultShortcut() const;
    Case value() const { return value_; }

    friend constexpr bool operator==(TerminalAction, TerminalAction) = default;

private:
    Case value_;
};

} // namespace vesk

template <>
struct std::hash<vesk::TerminalAction> {
    std::size_t operator()(vesk::TerminalAction a) const noexcept { return a.value(); }
};
