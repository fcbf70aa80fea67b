/*
 * Fills a record with the app's version strings and the machine's kernel, distribution and
 * processor, and formats part of it as text to copy. The bundle overload of current passes this
 * machine's sources to the explicit overload, which does the assembly. System strings go through
 * systemString, which calls the source, checks the size, cuts at the NUL and trims. A value that
 * cannot be read becomes a fallback word or is left out, so a record is still returned.
 */
#include "Vesk/AboutAppInfo.h"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "Platform/Bundle.h"

namespace vesk {

namespace {

// The fallback covers a missing key and a value that is not a string. An empty string that is
// present is returned as it is.
std::string infoString(const nlohmann::json &info, std::string_view key, std::string_view fallback) {
    if (info.is_object()) {
        const auto found = info.find(key);
        if (found != info.end() && found->is_string()) return found->get<std::string>();
    }
    return std::string(fallback);
}

constexpr std::string_view whitespace = " \t\n\r\v\f";

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(whitespace);
    return std::string(text.substr(first, last - first + 1));
}

constexpr std::string_view architectureName() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

// A value of os-release ("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\""), unquoted.
std::optional<std::string> osReleaseValue(std::string_view key) {
    // The second path is tried only when the first cannot be opened. Once a file opens, its answer
    // is final, even when it lacks the key.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) continue;
        std::string line;
        while (std::getline(file, line)) {
            // The equals sign must follow the key directly, so a longer name that merely starts
            // with the key does not match.
            if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
            std::string value = line.substr(key.size() + 1);
            // Needs two characters, so a value that is a single quote mark is not taken for its
            // own closing quote.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> cpuModelName() {
    std::ifstream file("/proc/cpuinfo");
    std::string line;
    while (std::getline(file, line)) {
        // Takes the first model name line that has a colon. A blank after the colon is still in
        // the returned text; systemString trims it off.
        if (!line.starts_with("model name")) continue;
        const auto colon = line.find(':');
        if (colon != std::string::npos) return line.substr(colon + 1);
    }
    return std::nullopt;
}

} // namespace

AboutAppInfo AboutAppInfo::current(const Bundle &bundle, std::string renderer) {
    return current(bundle.infoDictionary(), std::move(renderer), runningSystemVersion(), runningSystemValue);
}

AboutAppInfo AboutAppInfo::current(const nlohmann::json &info, std::string renderer, OperatingSystemVersion system,
                                   const SystemValueSource &source) {
    AboutAppInfo result;
    result.version = infoString(info, "CFBundleShortVersionString", "Development");
    result.build = infoString(info, "CFBundleVersion", "Unknown");
    result.developer = infoString(info, "VeskDeveloperName", "Vesk");
    result.copyright = infoString(info, "NSHumanReadableCopyright", "");
    result.systemVersion =
        std::to_string(system.major) + "." + std::to_string(system.minor) + "." + std::to_string(system.patch);
    if (const auto build = systemString("kern.osversion", source)) result.systemVersion += " (" + *build + ")";
    result.chip = systemString("machdep.cpu.brand_string", source).value_or("Unknown");
    result.architecture = std::string(architectureName());
    result.renderer = std::move(renderer);
    return result;
}

std::string AboutAppInfo::copyText() const {
    std::ostringstream text;
    text << "Vesk" << "\nVersion: " << version << "\nBuild: " << build << "\nLinux: " << systemVersion
         << "\nChip: " << chip << "\nArchitecture: " << architecture << "\nRenderer: " << renderer;
    return text.str();
}

std::optional<std::string> AboutAppInfo::systemString(std::string_view name, const SystemValueSource &source) {
    if (!source) return std::nullopt;
    const std::optional<std::string> raw = source(name);
    // Sizes count the NUL: an empty value arrives as 1 byte and is refused, while a single blank
    // arrives as 2 and comes out as empty text.
    if (!raw || raw->size() < 2 || raw->size() > 4096) return std::nullopt;
    const std::string_view bytes(*raw);
    return trimmed(bytes.substr(0, bytes.find('\0')));
}

AboutAppInfo::OperatingSystemVersion AboutAppInfo::runningSystemVersion() {
    OperatingSystemVersion version;
    utsname names{};
    if (uname(&names) != 0) return version;
    // "6.1.0-18-amd64": the leading dotted numbers; missing ones stay 0.
    const std::string_view release(names.release);
    long *parts[] = {&version.major, &version.minor, &version.patch};
    const char *cursor = release.data();
    const char *end = release.data() + release.size();
    // For 6.1.0-18-amd64 the rounds store 6, 1 and 0, and the dash ends the loop. For 6.8-rc1 it
    // ends after the 8, and patch stays 0.
    for (std::size_t i = 0; i < 3 && cursor < end; ++i) {
        const auto [next, error] = std::from_chars(cursor, end, *parts[i]);
        if (error != std::errc()) break;
        cursor = next;
        if (cursor == end || *cursor != '.') break;
        ++cursor;
    }
    return version;
}

std::optional<std::string> AboutAppInfo::runningSystemValue(std::string_view name) {
    std::optional<std::string> value;
    if (name == "kern.osversion") {
        value = osReleaseValue("PRETTY_NAME");
    } else if (name == "machdep.cpu.brand_string") {
        value = cpuModelName();
    }
    // Reported as the kernel would: with its terminating NUL.
    if (value) value->push_back('\0');
    return value;
}

} // namespace vesk
