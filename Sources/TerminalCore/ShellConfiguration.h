#pragma once

// What a session starts and how: the program, its arguments, its start directory and its
// complete environment (nothing else is inherited). The initialiser picks the default shell
// and adds the variables that tell programs which terminal they run in.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

class Bundle;

struct ShellConfiguration {
    using Environment = std::map<std::string, std::string>;

    // Without an executable: the environment's SHELL, else /bin/zsh where it exists, else the
    // user's login shell from the password database, else /bin/sh. The bundle gives
    // TERM_PROGRAM_VERSION; the main bundle unless another is passed.
    ShellConfiguration(std::optional<std::string> executable, std::vector<std::string> arguments,
                       std::string directory, Environment environment);
    ShellConfiguration(std::optional<std::string> executable, std::vector<std::string> arguments,
                       std::string directory, Environment environment, const Bundle &bundle);

    std::string executable;
    std::vector<std::string> arguments;
    std::string directory;
    Environment environment; // passed to the child sorted by key, which a map keeps
};

// The shell used when neither a configuration nor SHELL names one.
const std::string &defaultShell();
// LANG for a child whose environment has none: "en_US.UTF-8", or "C.UTF-8" where that
// locale is not installed.
const std::string &defaultLanguage();
// This process's own environment.
ShellConfiguration::Environment currentEnvironment();

} // namespace vesk
