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

} // namespace

std::filesystem::path home() {
    if (const char *value = std::getenv("HOME"); value && value[0] == '/') return value;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::filesystem::path applicationSupport() { return fromEnvironment("XDG_DATA_HOME", home() / ".local/share"); }

std::filesystem::path preferences() { return fromEnvironment("XDG_CONFIG_HOME", home() / ".config") / "vesk"; }

std::filesystem::path temporary() { return fromEnvironment("TMPDIR", "/tmp"); }

std::filesystem::path caches() { return fromEnvironment("XDG_CACHE_HOME", home() / ".cache") / "vesk"; }

} // namespace vesk::Folders
