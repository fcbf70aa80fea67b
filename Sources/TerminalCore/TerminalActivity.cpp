/*
 * Converts a terminal activity to and from JSON, with the state stored as a name instead of a
 * number. Writing leaves absent optional fields out, while reading takes a missing key and an
 * explicit null alike as an empty optional. The state name is checked here; the type and range
 * checks of the other fields go through the json_fields helpers.
 */
#include "TerminalActivity.h"

#include <array>
#include <limits>

#include "JSONFields.h"
#include "PreferencesError.h"

namespace vesk {

namespace {

// Indexed by the numeric value of State, so the order must match the enumerators: State::running
// is 2 and "running" sits at index 2. stateFromRawValue casts the index back, so a misplaced name
// would break both directions.
constexpr std::array<std::string_view, 4> stateNames{"unknown", "prompt", "running", "completed"};

// Null has to be caught before json_fields::string is called, because only a present, non-null
// value is meant to be read as a string.
std::optional<std::string> optionalString(const nlohmann::json &object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return json_fields::string(object, key);
}

} // namespace

std::string_view TerminalActivity::rawValue(State state) { return stateNames[static_cast<std::size_t>(state)]; }

std::optional<TerminalActivity::State> TerminalActivity::stateFromRawValue(std::string_view rawValue) {
    for (std::size_t i = 0; i < stateNames.size(); ++i)
        if (stateNames[i] == rawValue) return static_cast<State>(i);
    return std::nullopt;
}

nlohmann::ordered_json TerminalActivity::toJSON() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["state"] = rawValue(state);
    if (reportedDirectory) json["reportedDirectory"] = *reportedDirectory;
    if (reportedTitle) json["reportedTitle"] = *reportedTitle;
    if (lastCommand) json["lastCommand"] = *lastCommand;
    if (exitCode) json["exitCode"] = *exitCode;
    json["revision"] = revision;
    json["promptGeneration"] = promptGeneration;
    return json;
}

TerminalActivity TerminalActivity::fromJSON(const nlohmann::json &json) {
    json_fields::requireObject(json, "The terminal activity");
    TerminalActivity activity;
    const auto state = stateFromRawValue(json_fields::string(json, "state"));
    if (!state) throw PreferencesDecodingError("\"state\": not a terminal activity state");
    activity.state = *state;
    activity.reportedDirectory = optionalString(json, "reportedDirectory");
    activity.reportedTitle = optionalString(json, "reportedTitle");
    activity.lastCommand = optionalString(json, "lastCommand");
    // The 32-bit limits are passed as the accepted range, so that the cast has nothing to cut off.
    if (auto it = json.find("exitCode"); it != json.end() && !it->is_null())
        activity.exitCode = static_cast<std::int32_t>(json_fields::integer(json, "exitCode",
                                                                           std::numeric_limits<std::int32_t>::min(),
                                                                           std::numeric_limits<std::int32_t>::max()));
    activity.revision = json_fields::unsignedInteger(json, "revision");
    activity.promptGeneration = json_fields::unsignedInteger(json, "promptGeneration");
    return activity;
}

} // namespace vesk
