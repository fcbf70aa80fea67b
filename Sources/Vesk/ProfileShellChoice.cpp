/*
 * Translates between the picker's shell choices, their raw names and titles, and the program path
 * a profile holds; it keeps no state. shellPath is the one table of standard paths:
 * shellChoiceForPath searches it backwards, and loginShell relies on that search before it looks
 * at the arguments.
 */
#include "Vesk/ProfileShellChoice.h"

namespace vesk {

std::string_view rawValue(ProfileShellChoice choice) {
    switch (choice) {
    case ProfileShellChoice::systemDefault: return "systemDefault";
    case ProfileShellChoice::zsh: return "zsh";
    case ProfileShellChoice::bash: return "bash";
    case ProfileShellChoice::custom: return "custom";
    }
    return "custom";
}

std::optional<ProfileShellChoice> profileShellChoice(std::string_view raw) {
    for (ProfileShellChoice choice : allProfileShellChoices)
        if (rawValue(choice) == raw) return choice;
    return std::nullopt;
}

std::string_view title(ProfileShellChoice choice) {
    switch (choice) {
    case ProfileShellChoice::systemDefault: return "System Default (Recommended)";
    case ProfileShellChoice::zsh: return "zsh";
    case ProfileShellChoice::bash: return "bash";
    case ProfileShellChoice::custom: return "Custom\u2026";
    }
    return "Custom\u2026";
}

std::optional<std::string_view> shellPath(ProfileShellChoice choice) {
    switch (choice) {
    // The empty path is a real value here and differs from no value, so a caller must test the
    // optional, not the text.
    case ProfileShellChoice::systemDefault: return "";
    case ProfileShellChoice::zsh: return "/bin/zsh";
    case ProfileShellChoice::bash: return "/bin/bash";
    case ProfileShellChoice::custom: return std::nullopt;
    }
    return std::nullopt;
}

ProfileShellChoice shellChoiceForPath(std::string_view path) {
    // custom is skipped because it has no path to compare; it is the answer only when the loop
    // finds nothing.
    for (ProfileShellChoice choice : allProfileShellChoices)
        if (const auto standard = shellPath(choice); standard && *standard == path) return choice;
    return ProfileShellChoice::custom;
}

std::optional<bool> loginShell(const TerminalProfile &profile) {
    // A custom program is ruled out first: "/bin/fish" with "-l" gives no value, while "/bin/zsh"
    // with "-l" gives true.
    if (shellChoiceForPath(profile.shell) == ProfileShellChoice::custom) return std::nullopt;
    if (profile.arguments.empty()) return false;
    if (profile.arguments.size() == 1 && profile.arguments.front() == "-l") return true;
    return std::nullopt;
}

} // namespace vesk
