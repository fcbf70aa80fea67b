#pragma once

// One terminal profile: what a new session runs and how its view looks. A plain value;
// `validate` applies the rules, decoding never does.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/UUID.h"
#include "TerminalCore/ShellConfiguration.h"

namespace vesk {

enum class TerminalTheme { dark, light };
enum class TerminalRendererPreference { metal, native };

std::string_view rawValue(TerminalTheme theme);
std::string_view rawValue(TerminalRendererPreference renderer);
std::optional<TerminalTheme> terminalTheme(std::string_view rawValue);
std::optional<TerminalRendererPreference> terminalRendererPreference(std::string_view rawValue);

struct TerminalProfile {
    static constexpr double minimumFontSize = 10;
    static constexpr double maximumFontSize = 28;
    static constexpr std::size_t maximumNameBytes = 160;
    static constexpr std::size_t maximumArguments = 64;
    static constexpr std::size_t maximumArgumentBytes = 65'536;
    static constexpr std::size_t maximumPathBytes = 4'096;

    // 00000000-0000-0000-0000-000000000001, the built-in default profile's id.
    static const UUID &defaultID();
    // "Default": default shell started with "-l", home directory, 14 pt, dark, metal.
    static TerminalProfile builtInDefault();

    // Throws PreferencesError with the first rule that fails; `checkFileSystem` adds the
    // checks that the shell is an executable file and the directory exists.
    void validate(bool checkFileSystem) const;
    // The configuration a session starts for this profile, after validation with the disk
    // checks; empty shell and directory mean the default shell and the home directory.
    ShellConfiguration shellConfiguration(const ShellConfiguration::Environment &environment) const;

    UUID id;
    std::string name;
    std::string shell;
    std::vector<std::string> arguments;
    std::string directory;
    double fontSize = 14;
    TerminalTheme theme = TerminalTheme::dark;
    TerminalRendererPreference renderer = TerminalRendererPreference::metal;

    friend bool operator==(const TerminalProfile &, const TerminalProfile &) = default;

    nlohmann::ordered_json toJSON() const; // every key, in field order
    static TerminalProfile fromJSON(const nlohmann::json &json); // throws PreferencesDecodingError
};

// A new pane's configuration for a profile: the profile's own for this process's environment
// (its error passed up), then VESK_SHELL replaces the executable and VESK_WORKING_DIRECTORY
// the directory when the environment has them.
ShellConfiguration shellConfigurationFromEnvironment(const TerminalProfile &profile);
ShellConfiguration shellConfigurationFromEnvironment(const TerminalProfile &profile,
                                                     const ShellConfiguration::Environment &environment);

} // namespace vesk
