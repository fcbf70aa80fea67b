#pragma once

// What the About window shows and copies for support requests: version and build, developer
// and copyright, the system and processor, the architecture this build is for, and the renderer
// of the front terminal window. Gathers and formats only; nothing here fails.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk {

class Bundle;

struct AboutAppInfo {
    std::string version;
    std::string build;
    std::string developer;
    std::string copyright;
    std::string systemVersion;
    std::string chip;
    std::string architecture;
    std::string renderer;

    // The raw text of a named system value ("kern.osversion", "machdep.cpu.brand_string"), with
    // its terminating NUL as the kernel would report it, or none when it cannot be read.
    using SystemValueSource = std::function<std::optional<std::string>(std::string_view name)>;
    // The running system's version as major, minor and patch.
    struct OperatingSystemVersion {
        long major = 0, minor = 0, patch = 0;
    };

    static AboutAppInfo current(const Bundle &bundle, std::string renderer);
    // The same from explicit sources, for tests.
    static AboutAppInfo current(const nlohmann::json &info, std::string renderer, OperatingSystemVersion system,
                                const SystemValueSource &source);

    // Seven lines joined by line feeds, none after the last.
    std::string copyText() const;

    // A system value's text: the reported size must be 2 to 4096 bytes; the bytes up to the
    // first NUL, trimmed of white space and line breaks (possibly empty).
    static std::optional<std::string> systemString(std::string_view name, const SystemValueSource &source);

    // This machine's sources: the kernel release's numbers; the distribution's name and
    // version from os-release for "kern.osversion"; /proc/cpuinfo's model name for the chip.
    static OperatingSystemVersion runningSystemVersion();
    static std::optional<std::string> runningSystemValue(std::string_view name);

    bool operator==(const AboutAppInfo &) const = default;
};

} // namespace vesk
