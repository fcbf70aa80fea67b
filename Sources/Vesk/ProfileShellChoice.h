#pragma once

// How the profile editor offers a profile's program: the user's default shell, one of the two
// standard shells, or any path typed by the user. Plain values, no widgets.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "TerminalCore/TerminalProfile.h"

namespace vesk {

enum class ProfileShellChoice { systemDefault, zsh, bash, custom };

inline constexpr std::array<ProfileShellChoice, 4> allProfileShellChoices{
    ProfileShellChoice::systemDefault, ProfileShellChoice::zsh, ProfileShellChoice::bash, ProfileShellChoice::custom};

std::string_view rawValue(ProfileShellChoice choice);
std::optional<ProfileShellChoice> profileShellChoice(std::string_view rawValue);
// The picker's title, shown verbatim.
std::string_view title(ProfileShellChoice choice);
// The path a standard choice stands for; custom has none of its own.
std::optional<std::string_view> shellPath(ProfileShellChoice choice);
// Exact comparison: "" is the system default, "/bin/zsh" and "/bin/bash" the standard shells,
// anything else (a trailing blank, "~/", a link) is custom.
ProfileShellChoice shellChoiceForPath(std::string_view path);
// Whether a standard shell starts as a login shell: false with no arguments, true with exactly
// "-l"; no value for a custom program or any other argument list.
std::optional<bool> loginShell(const TerminalProfile &profile);

} // namespace vesk
