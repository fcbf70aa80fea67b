#pragma once

// The update settings a build carries in its Info.json, validated. A build offers update checks
// only when every rule holds: a known channel that matches the bundle identifier, an HTTPS feed,
// a 32-byte signing key, automatic installation off, verification and signed feeds on.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <QUrl>
#include <nlohmann/json.hpp>

namespace vesk {

// The Info.json keys the updater reads besides "VeskUpdateChannel" and "CFBundleIdentifier".
namespace UpdateKeys {
inline constexpr std::string_view channel = "VeskUpdateChannel";
inline constexpr std::string_view bundleIdentifier = "CFBundleIdentifier";
inline constexpr std::string_view feedURL = "VeskUpdateFeedURL";
inline constexpr std::string_view publicKey = "VeskUpdatePublicEDKey";
inline constexpr std::string_view automaticallyUpdate = "VeskUpdateAutomaticallyUpdate";
inline constexpr std::string_view verifyBeforeExtraction = "VeskUpdateVerifyBeforeExtraction";
inline constexpr std::string_view requireSignedFeed = "VeskUpdateRequireSignedFeed";
} // namespace UpdateKeys

struct UpdateConfiguration {
    enum class Channel { beta, stable };

    Channel channel = Channel::stable;
    QUrl feedURL;
    std::array<std::uint8_t, 32> publicKey{};

    // None when any rule fails; the reason is not reported (a build without update keys is
    // normal, not an error).
    static std::optional<UpdateConfiguration> make(const nlohmann::json &info);

    // "beta" and "stable" only, compared exactly.
    static std::optional<Channel> channelFromRawValue(std::string_view raw);
    static std::string_view rawValue(Channel channel);

    bool operator==(const UpdateConfiguration &) const = default;
};

} // namespace vesk
