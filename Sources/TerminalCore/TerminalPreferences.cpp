/*
 * Keeps the profiles, the id of the default one and the shortcuts by action id, and converts them
 * to and from JSON text. Decoding runs from text to parsed JSON to the object and does not call
 * validate, so the rules on counts, uniqueness and the default profile hold only once a caller has
 * run it. The lookups work without it, since they fall back to defaults.
 */
#include "TerminalPreferences.h"

#include <set>

#include "JSONFields.h"
#include "Platform/JSONInput.h"
#include "PreferencesError.h"

namespace vesk {

// The id is read in the initialiser, before the body moves the profile away. Every action gets an
// explicit entry because validate refuses a map with gaps.
TerminalPreferences::TerminalPreferences(TerminalProfile profile) : defaultProfileID(profile.id) {
    profiles.push_back(std::move(profile));
    for (auto action : TerminalAction::allCases()) shortcuts.emplace(action.id(), action.defaultShortcut());
}

TerminalPreferences::TerminalPreferences(std::int64_t version, std::vector<TerminalProfile> profiles,
                                         UUID defaultProfileID, std::map<std::string, TerminalShortcut> shortcuts)
    : version(version), profiles(std::move(profiles)), defaultProfileID(defaultProfileID),
      shortcuts(std::move(shortcuts)) {}

// An id that matches no profile yields the first one, and an empty list yields the built-in
// profile, so a caller gets a usable result even before validation.
TerminalProfile TerminalPreferences::defaultProfile() const {
    for (const auto &profile : profiles)
        if (profile.id == defaultProfileID) return profile;
    if (!profiles.empty()) return profiles.front();
    return TerminalProfile::builtInDefault();
}

TerminalShortcut TerminalPreferences::shortcut(TerminalAction action) const {
    auto it = shortcuts.find(std::string(action.id()));
    return it != shortcuts.end() ? it->second : action.defaultShortcut();
}

void TerminalPreferences::validate(bool checkFileSystem) const {
    // A set drops repeats, so a size below that of the list reveals duplicates: ids A, B, A give 2
    // against 3 profiles.
    std::set<UUID> ids;
    bool hasDefault = false;
    for (const auto &profile : profiles) {
        ids.insert(profile.id);
        hasDefault = hasDefault || profile.id == defaultProfileID;
    }
    if (version != currentVersion || profiles.empty() || profiles.size() > maximumProfiles ||
        ids.size() != profiles.size() || !hasDefault)
        throw PreferencesError::invalid("Preferences need 1\u201332 unique profiles and a valid default profile.");

    for (const auto &profile : profiles) profile.validate(checkFileSystem);

    // Works together with the lookup below: when the count is right, an unknown id in the map has
    // taken the place of a known action, which the loop then reports as missing.
    if (shortcuts.size() != TerminalAction::count) throw PreferencesError::invalid("Every app action needs a shortcut.");

    std::vector<TerminalShortcut> earlier;
    for (auto action : TerminalAction::allCases()) {
        auto it = shortcuts.find(std::string(action.id()));
        if (it == shortcuts.end()) throw PreferencesError::invalid("Missing shortcut: " + std::string(action.title()));
        it->second.validate();
        // Comparing with the earlier actions only checks each pair once, and the message names the
        // later of the two in allCases order.
        for (const auto &other : earlier)
            if (other == it->second)
                throw PreferencesError::invalid("Duplicate shortcut for " + std::string(action.title()) + ".");
        earlier.push_back(it->second);
    }
}

nlohmann::ordered_json TerminalPreferences::toJSON() const {
    nlohmann::ordered_json json;
    json["version"] = version;
    // Set up front so that an empty list is written as [] and not as null, which fromJSON would
    // reject as not an array. The shortcuts object below is created first for the same reason.
    json["profiles"] = nlohmann::ordered_json::array();
    for (const auto &profile : profiles) json["profiles"].push_back(profile.toJSON());
    json["defaultProfileID"] = defaultProfileID.string();
    json["shortcuts"] = nlohmann::ordered_json::object();
    for (const auto &[id, shortcut] : shortcuts) json["shortcuts"][id] = shortcut.toJSON();
    return json;
}

std::string TerminalPreferences::encoded() const { return toJSON().dump(); }

TerminalPreferences TerminalPreferences::fromJSON(const nlohmann::json &json) {
    json_fields::requireObject(json, "preferences");
    // The full 64-bit range is accepted here, so a version other than the current one still
    // decodes and is turned down by validate.
    const auto version = json_fields::integer(json, "version", INT64_MIN, INT64_MAX);
    const auto &profileList = json_fields::member(json, "profiles");
    if (!profileList.is_array()) throw PreferencesDecodingError("\"profiles\": not an array");
    std::vector<TerminalProfile> profiles;
    for (const auto &profile : profileList) profiles.push_back(TerminalProfile::fromJSON(profile));
    const auto defaultID = json_fields::uuid(json, "defaultProfileID");
    const auto &shortcutMap = json_fields::member(json, "shortcuts");
    if (!shortcutMap.is_object()) throw PreferencesDecodingError("\"shortcuts\": not an object");
    std::map<std::string, TerminalShortcut> shortcuts;
    // Ids are taken as they come, without comparing them with the known actions.
    for (const auto &[id, shortcut] : shortcutMap.items()) shortcuts.emplace(id, TerminalShortcut::fromJSON(shortcut));
    return TerminalPreferences(version, std::move(profiles), defaultID, std::move(shortcuts));
}

TerminalPreferences TerminalPreferences::decoded(std::string_view text) {
    auto json = json_input::parse(text);
    // A discarded value marks failed parsing; it becomes the same exception type that fromJSON
    // throws for a wrong structure.
    if (json.is_discarded()) throw PreferencesDecodingError("preferences are not valid JSON");
    return fromJSON(json);
}

} // namespace vesk
