/*
 * Checks a profile against its limits, turns it into the configuration a session starts with, and
 * converts it to and from JSON. Decoding checks only that members have the right type and known
 * theme and renderer names; limits are left to validate, so a decoded profile can still be
 * invalid. A launch goes through shellConfiguration, which validates with the disk checks first
 * and then expands paths. The environment overrides are applied last, to the finished
 * configuration, and the profile itself is not changed.
 */
#include "TerminalProfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "JSONFields.h"
#include "Platform/Folders.h"
#include "Platform/TextTrimming.h"
#include "PreferencesError.h"

namespace vesk {

namespace {

bool containsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Empty paths pass: they mean the default shell or the home directory.
bool validPath(const std::string &path) {
    if (path.empty()) return true;
    // The limit counts the bytes as stored, before the tilde is expanded. A NUL would cut the path
    // short in C calls such as stat.
    if (containsNul(path) || path.size() > TerminalProfile::maximumPathBytes) return false;
    // The expanded form must be absolute: "/bin/zsh" passes and "bin/zsh" does not.
    return Folders::expandingTilde(path).starts_with('/');
}

} // namespace

// These strings are the stored form, so each must match what the parsing functions below accept,
// or saved preferences no longer decode.
std::string_view rawValue(TerminalTheme theme) { return theme == TerminalTheme::dark ? "dark" : "light"; }

std::string_view rawValue(TerminalRendererPreference renderer) {
    return renderer == TerminalRendererPreference::metal ? "metal" : "native";
}

// The match is exact and case-sensitive: "Dark" gives nullopt, which fromJSON reports as a
// decoding error.
std::optional<TerminalTheme> terminalTheme(std::string_view raw) {
    if (raw == "dark") return TerminalTheme::dark;
    if (raw == "light") return TerminalTheme::light;
    return std::nullopt;
}

std::optional<TerminalRendererPreference> terminalRendererPreference(std::string_view raw) {
    if (raw == "metal") return TerminalRendererPreference::metal;
    if (raw == "native") return TerminalRendererPreference::native;
    return std::nullopt;
}

const UUID &TerminalProfile::defaultID() {
    // Built once, on the first call. The literal is a well-formed UUID, so the parse result is
    // dereferenced without a check.
    static const UUID id = *UUID::parse("00000000-0000-0000-0000-000000000001");
    return id;
}

TerminalProfile TerminalProfile::builtInDefault() {
    // Aggregate initialisation follows the declaration order of the fields, so reordering them in
    // the struct means reordering these values.
    return TerminalProfile{defaultID(), "Default", "", {"-l"}, "", 14, TerminalTheme::dark,
                           TerminalRendererPreference::metal};
}

void TerminalProfile::validate(bool checkFileSystem) const {
    // A name of only whitespace fails, while the length limit counts the untrimmed bytes. The
    // isfinite test is needed because NaN makes both range comparisons false and would otherwise
    // pass.
    if (trimmingWhitespaceAndNewlines(name).empty() || name.size() > maximumNameBytes || containsNul(name) ||
        !std::isfinite(fontSize) || fontSize < minimumFontSize || fontSize > maximumFontSize)
        throw PreferencesError::invalid("Profile name and font size (10\u201328 pt) must be valid.");

    bool argumentsValid = arguments.size() <= maximumArguments;
    std::size_t totalBytes = 0;
    // Only the argument contents are summed: 64 arguments of 1,024 bytes reach exactly 65,536 and
    // pass, and one more byte fails.
    for (const auto &argument : arguments) {
        if (!argumentsValid) break;
        if (containsNul(argument)) argumentsValid = false;
        totalBytes += argument.size();
    }
    if (!argumentsValid || totalBytes > maximumArgumentBytes)
        throw PreferencesError::invalid("Shell arguments exceed the limit or contain a null byte.");

    if (!validPath(shell) || !validPath(directory))
        throw PreferencesError::invalid("Shell and directory must be absolute paths or begin with ~/.");

    // From here on the result depends on the disk at the time of the call, so a profile that
    // passed once can fail later.
    if (!checkFileSystem) return;
    if (!shell.empty()) {
        const auto path = Folders::expandingTilde(shell);
        struct stat info {};
        // Directories are excluded by name of their type because X_OK on a directory means search
        // permission and would succeed. stat follows symbolic links, so a link to an executable
        // passes.
        if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || ::access(path.c_str(), X_OK) != 0)
            throw PreferencesError::invalid("Shell is not an executable file: " + path);
    }
    if (!directory.empty()) {
        const auto path = Folders::expandingTilde(directory);
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            throw PreferencesError::invalid("Working directory does not exist: " + path);
    }
}

ShellConfiguration TerminalProfile::shellConfiguration(const ShellConfiguration::Environment &environment) const {
    validate(true);
    std::optional<std::string> executable;
    if (!shell.empty()) executable = Folders::expandingTilde(shell);
    const std::string start = directory.empty() ? Folders::home().string() : Folders::expandingTilde(directory);
    return ShellConfiguration(executable, arguments, start, environment);
}

nlohmann::ordered_json TerminalProfile::toJSON() const {
    // ordered_json keeps insertion order, so the order of these assignments is the order in the
    // written text.
    nlohmann::ordered_json json;
    json["id"] = id.string();
    json["name"] = name;
    json["shell"] = shell;
    json["arguments"] = arguments;
    json["directory"] = directory;
    json["fontSize"] = fontSize;
    json["theme"] = rawValue(theme);
    json["renderer"] = rawValue(renderer);
    return json;
}

TerminalProfile TerminalProfile::fromJSON(const nlohmann::json &json) {
    json_fields::requireObject(json, "profile");
    TerminalProfile profile;
    profile.id = json_fields::uuid(json, "id");
    profile.name = json_fields::string(json, "name");
    profile.shell = json_fields::string(json, "shell");
    const auto &arguments = json_fields::member(json, "arguments");
    if (!arguments.is_array()) throw PreferencesDecodingError("\"arguments\": not an array");
    for (const auto &argument : arguments) {
        // Checked before get, which would throw the JSON library's own type error instead of
        // PreferencesDecodingError.
        if (!argument.is_string()) throw PreferencesDecodingError("\"arguments\": an element is not a string");
        profile.arguments.push_back(argument.get<std::string>());
    }
    profile.directory = json_fields::string(json, "directory");
    // No range check here: a size of 40 decodes and is refused only by validate.
    profile.fontSize = json_fields::number(json, "fontSize");
    auto theme = terminalTheme(json_fields::string(json, "theme"));
    if (!theme) throw PreferencesDecodingError("\"theme\": not \"dark\" or \"light\"");
    profile.theme = *theme;
    auto renderer = terminalRendererPreference(json_fields::string(json, "renderer"));
    if (!renderer) throw PreferencesDecodingError("\"renderer\": not \"metal\" or \"native\"");
    profile.renderer = *renderer;
    return profile;
}

ShellConfiguration shellConfigurationFromEnvironment(const TerminalProfile &profile) {
    return shellConfigurationFromEnvironment(profile, currentEnvironment());
}

ShellConfiguration shellConfigurationFromEnvironment(const TerminalProfile &profile,
                                                     const ShellConfiguration::Environment &environment) {
    // The profile is validated before the overrides are looked at, so an invalid shell throws even
    // when VESK_SHELL would replace it.
    auto configuration = profile.shellConfiguration(environment);
    if (auto shell = environment.find("VESK_SHELL"); shell != environment.end()) configuration.executable = shell->second;
    if (auto directory = environment.find("VESK_WORKING_DIRECTORY"); directory != environment.end())
        configuration.directory = directory->second;
    return configuration;
}

} // namespace vesk
