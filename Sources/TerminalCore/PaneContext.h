#pragma once

// A pane's sharing context: a one-line task, an optional owner and what local AI tools may
// do with the pane. A pane is shared exactly when its access is not off and its context is
// valid; a stored context is not guaranteed to be valid.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk {

enum class PaneAccess { off, read, control };

namespace pane_access {
inline constexpr std::array<PaneAccess, 3> allCases{PaneAccess::off, PaneAccess::read, PaneAccess::control};
std::string_view rawValue(PaneAccess access);
std::optional<PaneAccess> fromRawValue(std::string_view rawValue); // exact, case-sensitive
} // namespace pane_access

struct PaneContext {
    // Longest labels, in UTF-8 bytes.
    static constexpr std::size_t maximumTaskBytes = 512;
    static constexpr std::size_t maximumOwnerBytes = 160;

    std::string task;
    std::string owner;
    PaneAccess access = PaneAccess::off;

    // The labels trimmed; throws WorkspaceContextError::invalid naming the first rule broken.
    PaneContext validated() const;
    bool isShared() const;

    friend bool operator==(const PaneContext &, const PaneContext &) = default;

    // {"task", "owner", "access"}, all three always. Decoding requires all three, checks their
    // types and the access name, and validates nothing. Throws PreferencesDecodingError.
    nlohmann::ordered_json toJSON() const;
    static PaneContext fromJSON(const nlohmann::json &json);
};

} // namespace vesk
