/*
 * Works out directories from environment variables, with the password database and fixed paths
 * behind them. home() is the base: the XDG fallbacks and a bare tilde are built on it, while a
 * named tilde goes straight to the password database. The functions keep no state, so a changed
 * variable shows at the next call, and none of them creates a directory or checks that it exists.
 */
#include "Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vesk::Folders {

namespace {

// XDG variables only count when they hold an absolute path.
std::filesystem::path fromEnvironment(const char *name, const std::filesystem::path &fallback) {
    const char *value = std::getenv(name);
    if (value && value[0] == '/') return value;
    return fallback;
}

template <class Lookup>
std::optional<UserAccount> lookUp(Lookup lookup) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *result = nullptr;
    // An unknown user is reported as 0 with a null result, so both are tested.
    if (lookup(&entry, buffer, &result) != 0 || !result) return std::nullopt;
    // The fields point into buffer, so they are copied into strings before it goes.
    return UserAccount{result->pw_dir ? result->pw_dir : "", result->pw_shell ? result->pw_shell : ""};
}

} // namespace

std::optional<UserAccount> currentUserAccount() {
    return lookUp([](passwd *entry, std::vector<char> &buffer, passwd **result) {
        return getpwuid_r(getuid(), entry, buffer.data(), buffer.size(), result);
    });
}

std::optional<UserAccount> userAccount(const std::string &name) {
    return lookUp([&](passwd *entry, std::vector<char> &buffer, passwd **result) {
        return getpwnam_r(name.c_str(), entry, buffer.data(), buffer.size(), result);
    });
}

std::filesystem::path home() {
    if (const char *value = std::getenv("HOME"); value && value[0] == '/') return value;
    if (auto account = currentUserAccount(); account && !account->home.empty()) return account->home;
    return "/";
}

std::filesystem::path applicationSupport() { return fromEnvironment("XDG_DATA_HOME", home() / ".local/share"); }

std::filesystem::path preferences() { return fromEnvironment("XDG_CONFIG_HOME", home() / ".config") / "vesk"; }

std::filesystem::path temporary() { return fromEnvironment("TMPDIR", "/tmp"); }

std::filesystem::path caches() { return fromEnvironment("XDG_CACHE_HOME", home() / ".cache") / "vesk"; }

std::string expandingTilde(const std::string &path) {
    if (path.empty() || path[0] != '~') return path;
    const auto slash = path.find('/');
    // For "~ann/x" slash is 4, so user is "ann" and rest is "/x".
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    std::string directory;
    if (user.empty()) {
        directory = home().string();
    } else {
        auto account = userAccount(user);
        if (!account || account->home.empty()) return path;
        directory = account->home;
    }
    // "~/x" with a home of "/" is "/x", not "//x".
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    if (directory == "/" && !rest.empty()) return rest;
    return directory + rest;
}

} // namespace vesk::Folders
