#pragma once

// The application bundle: its resources folder and the Info.json beside them, which holds
// the keys an Info.plist would.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk {

class Bundle {
public:
    // The base reverse-DNS identifier: the log's subsystem, never read from Info.json.
    static constexpr std::string_view baseIdentifier = "org.vesk.Vesk";
    static constexpr std::string_view betaIdentifier = "org.vesk.Vesk.beta";
    static constexpr std::string_view queueLabelPrefix = "org.vesk";

    // A bundle over a resources folder; its Info.json is read once, here. A missing or
    // unreadable Info.json, or one that is not a JSON object, gives an empty dictionary.
    explicit Bundle(std::filesystem::path resources);

    // The installed resources (<prefix>/share/vesk beside the executable's bin/) when they
    // exist, else the source tree's Sources/Vesk/Resources.
    static const Bundle &main();

    const std::filesystem::path &resourcePath() const { return resources_; }
    // The path of a resource file, or none when the bundle has no such file.
    std::optional<std::filesystem::path> pathForResource(std::string_view name) const;

    const nlohmann::json &infoDictionary() const { return info_; }
    // A key's value when it is present; nullptr otherwise.
    const nlohmann::json *infoValue(std::string_view key) const;
    // A key's value when it is a string; none for a missing key or another type.
    std::optional<std::string> infoString(std::string_view key) const;

private:
    std::filesystem::path resources_;
    nlohmann::json info_;
};

} // namespace vesk
