#pragma once

// What the user typed into the SSH profile form, turned into a profile that runs the system
// client. Host, user and port are checked strictly so that none of them can become an option
// of the client, and the destination always follows "--".

#include <optional>
#include <string>
#include <vector>

#include "TerminalCore/TerminalProfile.h"

namespace vesk {

struct SSHConnection {
    static constexpr const char *clientPath = "/usr/bin/ssh";
    static constexpr std::size_t maximumHostBytes = 255;
    static constexpr std::size_t maximumUserBytes = 255;
    static constexpr std::size_t profileNameHostCharacters = 120;

    std::string host;
    std::string user;
    std::optional<long> port;

    // "-p" port when given, "-l" user when given, then "--" and the host. Throws
    // PreferencesError.
    std::vector<std::string> arguments() const;
    // A new profile running the client, with the look of `appearance`; validated with the
    // disk checks. Throws PreferencesError.
    TerminalProfile profile(const std::string &name, const TerminalProfile &appearance) const;

    friend bool operator==(const SSHConnection &, const SSHConnection &) = default;
};

} // namespace vesk
