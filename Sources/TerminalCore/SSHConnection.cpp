/*
 * Turns the form's host, user and port into the client's argument list, and that list into a
 * profile. Each field is checked against a set of allowed characters or a range, and the first
 * failure throws, so a partial list is never returned. Both public methods go through
 * validatedHost: arguments() for the destination, profile() for the default name before it calls
 * arguments() itself.
 */
#include "SSHConnection.h"

#include <arpa/inet.h>

#include "Platform/TextTrimming.h"
#include "PreferencesError.h"

namespace vesk {

namespace {

// Spelled-out ranges do not depend on the locale, as isalnum would. Bytes above 127 match none of
// them, so non-ASCII names are refused.
bool isAlphanumeric(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isHostCharacter(unsigned char c) {
    return isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == ':' || c == '%';
}
bool isScopeCharacter(unsigned char c) { return isAlphanumeric(c) || c == '-' || c == '.' || c == '_'; }
bool isUserCharacter(unsigned char c) { return isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '@'; }

template <class Predicate>
bool all(std::string_view text, Predicate predicate) {
    // Empty text passes, so a caller that needs content must test for it separately, as the host
    // and scope checks do.
    for (char c : text)
        if (!predicate(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string_view trimmingSpacesAndTabs(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

[[noreturn]] void fail(const char *message) { throw PreferencesError::invalid(message); }

std::string validatedHost(const std::string &host) {
    std::string_view text = trimmingSpacesAndTabs(host);
    // "[::1]" becomes "::1", while "[example]" is refused because it has no colon.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
        if (text.find(':') == std::string_view::npos) fail("Brackets are only valid around an IPv6 address.");
    }
    if (text.empty() || text.size() > SSHConnection::maximumHostBytes || text.front() == '-' ||
        !all(text, isHostCharacter))
        fail("Enter a host or SSH config alias without spaces, options, or a username.");
    // A colon marks the text as IPv6. "example:22" therefore goes on to the address parser and
    // fails there; a port belongs in its own field.
    if (text.find(':') == std::string_view::npos) {
        if (text.find('%') != std::string_view::npos) fail("An interface scope is only valid with an IPv6 address.");
        return std::string(text);
    }
    // inet_pton takes no scope here, so "fe80::1%en0" is split into "fe80::1" for the parser and
    // "en0" for the character check. Without a percent sign, substr takes the whole text. The
    // returned host keeps its scope.
    const auto percent = text.find('%');
    const std::string address(text.substr(0, percent));
    if (percent != std::string_view::npos) {
        const auto scope = text.substr(percent + 1);
        if (scope.find('%') != std::string_view::npos || scope.empty() || !all(scope, isScopeCharacter))
            fail("IPv6 address or interface scope is invalid.");
    }
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) fail("IPv6 address or interface scope is invalid.");
    return std::string(text);
}

} // namespace

std::vector<std::string> SSHConnection::arguments() const {
    const std::string destination = validatedHost(host);
    const std::string_view login = trimmingSpacesAndTabs(user);
    // An empty user is valid and simply leaves out "-l", so the client picks the login name.
    if (login.size() > maximumUserBytes || !all(login, isUserCharacter))
        fail("User must contain only letters, numbers, dots, underscores, hyphens, or @.");
    std::vector<std::string> list;
    if (port) {
        if (*port < 1 || *port > 65535) fail("Port must be between 1 and 65535.");
        list.push_back("-p");
        list.push_back(std::to_string(*port));
    }
    if (!login.empty()) {
        list.push_back("-l");
        list.emplace_back(login);
    }
    list.push_back("--");
    list.push_back(destination);
    return list;
}

TerminalProfile SSHConnection::profile(const std::string &name, const TerminalProfile &appearance) const {
    const std::string destination = validatedHost(host);
    // A name made only of whitespace counts as missing, and "example.org" then gives "SSH
    // example.org".
    const std::string_view trimmed = trimmingWhitespaceAndNewlines(name);
    // The validated host is ASCII, so its first 120 bytes are its first 120 characters.
    std::string profileName =
        trimmed.empty() ? "SSH " + destination.substr(0, profileNameHostCharacters) : std::string(trimmed);
    // The random id makes each call a separate profile, even for identical input.
    TerminalProfile made{UUID::random(),     std::move(profileName), clientPath,          arguments(), "",
                         appearance.fontSize, appearance.theme,       appearance.renderer};
    made.validate(true);
    return made;
}

} // namespace vesk
