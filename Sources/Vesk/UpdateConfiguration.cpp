/*
 * Turns an Info.json object into a checked update configuration, or into nothing. make reads one
 * setting after another through small typed lookups, passes the feed and the key to their own
 * parsers, and gives up at the first setting that is absent, of the wrong type or out of bounds.
 * No state is kept between calls, and a result is built only after the last check has passed.
 */
#include "Vesk/UpdateConfiguration.h"

#include <string>

#include "Platform/Bundle.h"

namespace vesk {

namespace {

// The pointer refers into `info`, so it is good only while that object lives unchanged. Null
// stands for both a missing key and a value that is no object.
const nlohmann::json *value(const nlohmann::json &info, std::string_view key) {
    if (!info.is_object()) return nullptr;
    const auto found = info.find(key);
    return found == info.end() ? nullptr : &*found;
}

std::optional<std::string> stringValue(const nlohmann::json &info, std::string_view key) {
    const nlohmann::json *found = value(info, key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Present, a Boolean, and equal to `expected`.
bool booleanIs(const nlohmann::json &info, std::string_view key, bool expected) {
    const nlohmann::json *found = value(info, key);
    return found && found->is_boolean() && found->get<bool>() == expected;
}

std::optional<QUrl> httpsFeed(const std::string &text) {
    // The scheme is compared as written: QUrl lower-cases it, and "HTTPS:" is refused.
    if (!std::string_view(text).starts_with("https:")) return std::nullopt;
    // Strict mode makes malformed text an invalid URL instead of having QUrl repair it.
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https")) return std::nullopt;
    if (url.host().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty()) return std::nullopt;
    if (url.hasFragment()) return std::nullopt;
    // An empty user ("https://@host") leaves no user name behind in QUrl; the authority as
    // written must not hold one at all.
    const std::string_view rest = std::string_view(text).substr(6);
    if (rest.starts_with("//")) {
        const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
        if (authority.find('@') != std::string_view::npos) return std::nullopt;
    }
    return url;
}

// Gives the 6-bit value of a digit in the standard alphabet, or -1. '=' is no digit here, so a
// second padding character at position 42 fails the key.
int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict Base64: whole groups of four, padding only at the end, nothing else (no white space,
// no line breaks), and no stray bits in the last digit.
std::optional<std::array<std::uint8_t, 32>> signingKey(const std::string &text) {
    constexpr std::size_t encodedLength = 44; // 32 bytes: ten full groups and one with one '='
    if (text.size() != encodedLength || text[43] != '=') return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::uint32_t bits = 0;
    int pending = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < 43; ++i) {
        const int digit = base64Digit(text[i]);
        if (digit < 0) return std::nullopt;
        // `pending` counts the bits not yet written, at most 12 after this step. Four digits leave
        // 6, 4, 2 and 0 bits over and yield three bytes.
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            key[out++] = static_cast<std::uint8_t>(bits >> pending);
            bits &= (1u << pending) - 1;
        }
    }
    // 43 digits carry 258 bits: 32 bytes and 2 bits left over, which must be zero. Otherwise
    // several texts would decode to the same key.
    if (out != key.size() || bits != 0) return std::nullopt;
    return key;
}

} // namespace

std::optional<UpdateConfiguration::Channel> UpdateConfiguration::channelFromRawValue(std::string_view raw) {
    if (raw == "beta") return Channel::beta;
    if (raw == "stable") return Channel::stable;
    return std::nullopt;
}

std::string_view UpdateConfiguration::rawValue(Channel channel) {
    return channel == Channel::beta ? "beta" : "stable";
}

std::optional<UpdateConfiguration> UpdateConfiguration::make(const nlohmann::json &info) {
    const auto channelText = stringValue(info, UpdateKeys::channel);
    if (!channelText) return std::nullopt;
    const auto channel = channelFromRawValue(*channelText);
    if (!channel) return std::nullopt;

    const auto identifier = stringValue(info, UpdateKeys::bundleIdentifier);
    // The channel and the identifier must agree, so a beta build cannot carry the stable channel
    // or the reverse.
    const std::string_view required = *channel == Channel::beta ? Bundle::betaIdentifier : Bundle::baseIdentifier;
    if (!identifier || *identifier != required) return std::nullopt;

    const auto feedText = stringValue(info, UpdateKeys::feedURL);
    if (!feedText) return std::nullopt;
    const auto feed = httpsFeed(*feedText);
    if (!feed) return std::nullopt;

    const auto keyText = stringValue(info, UpdateKeys::publicKey);
    if (!keyText) return std::nullopt;
    const auto key = signingKey(*keyText);
    if (!key) return std::nullopt;

    // These three have no defaults: leaving one out fails just as the wrong value does.
    if (!booleanIs(info, UpdateKeys::automaticallyUpdate, false)) return std::nullopt;
    if (!booleanIs(info, UpdateKeys::verifyBeforeExtraction, true)) return std::nullopt;
    if (!booleanIs(info, UpdateKeys::requireSignedFeed, true)) return std::nullopt;

    return UpdateConfiguration{*channel, *feed, *key};
}

} // namespace vesk
