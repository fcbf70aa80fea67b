#pragma once

// The user's settings as one versioned value: 1 to 32 profiles, the default profile's id
// and one shortcut per application action. Stored as JSON under "terminalPreferences.v1".

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/UUID.h"
#include "TerminalCore/TerminalAction.h"
#include "TerminalCore/TerminalProfile.h"
#include "TerminalCore/TerminalShortcut.h"

namespace vesk {

struct TerminalPreferences {
    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::size_t maximumProfiles = 32;

    // A record around one profile, with every action's default shortcut.
    explicit TerminalPreferences(TerminalProfile profile);
    TerminalPreferences(std::int64_t version, std::vector<TerminalProfile> profiles, UUID defaultProfileID,
                        std::map<std::string, TerminalShortcut> shortcuts);

    // The profile named by defaultProfileID, else the first, else the built-in default.
    TerminalProfile defaultProfile() const;
    // The stored shortcut of the action exactly as stored, else its default.
    TerminalShortcut shortcut(TerminalAction action) const;
    // Throws PreferencesError with the first rule that fails.
    void validate(bool checkFileSystem) const;

    std::int64_t version = currentVersion;
    std::vector<TerminalProfile> profiles;
    UUID defaultProfileID;
    std::map<std::string, TerminalShortcut> shortcuts;

    friend bool operator==(const TerminalPreferences &, const TerminalPreferences &) = default;

    nlohmann::ordered_json toJSON() const;
    std::string encoded() const;
    // Every key required, unknown members ignored; throws PreferencesDecodingError.
    static TerminalPreferences fromJSON(const nlohmann::json &json);
    static TerminalPreferences decoded(std::string_view text);
};

} // namespace vesk
