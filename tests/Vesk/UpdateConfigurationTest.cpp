#include <gtest/gtest.h>

#include "Vesk/UpdateConfiguration.h"

namespace vesk {
namespace {

using nlohmann::json;

// 32 bytes 0x00..0x1f.
constexpr const char *validKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

json validInfo(std::string_view channel = "stable") {
    return json{
        {"VeskUpdateChannel", channel},
        {"CFBundleIdentifier", channel == "beta" ? "org.vesk.Vesk.beta" : "org.vesk.Vesk"},
        {"VeskUpdateFeedURL", "https://updates.example.org/feed.xml"},
        {"VeskUpdatePublicEDKey", validKey},
        {"VeskUpdateAutomaticallyUpdate", false},
        {"VeskUpdateVerifyBeforeExtraction", true},
        {"VeskUpdateRequireSignedFeed", true},
    };
}

TEST(UpdateConfiguration, ValidInfoGivesChannelFeedAndKey) {
    for (const auto &[channel, expected] :
         {std::pair{"stable", UpdateConfiguration::Channel::stable}, {"beta", UpdateConfiguration::Channel::beta}}) {
        const auto configuration = UpdateConfiguration::make(validInfo(channel));
        ASSERT_TRUE(configuration) << channel;
        EXPECT_EQ(configuration->channel, expected);
        EXPECT_EQ(configuration->feedURL.toString().toStdString(), "https://updates.example.org/feed.xml");
        for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(configuration->publicKey[i], i);
    }
    auto withQuery = validInfo();
    withQuery["VeskUpdateFeedURL"] = "https://updates.example.org:8443/a/b/feed.xml?channel=stable&x=1";
    EXPECT_TRUE(UpdateConfiguration::make(withQuery));
}

TEST(UpdateConfiguration, AnyBrokenRuleGivesNone) {
    struct Case {
        const char *name;
        std::string key;
        json value; // null: the key is removed
    };
    const std::vector<Case> cases = {
        {"channel in capitals", "VeskUpdateChannel", "Stable"},
        {"channel with a trailing space", "VeskUpdateChannel", "stable "},
        {"channel missing", "VeskUpdateChannel", nullptr},
        {"channel not a string", "VeskUpdateChannel", 1},
        {"beta identifier on the stable channel", "CFBundleIdentifier", "org.vesk.Vesk.beta"},
        {"identifier missing", "CFBundleIdentifier", nullptr},
        {"http feed", "VeskUpdateFeedURL", "http://updates.example.org/feed.xml"},
        {"HTTPS in capitals", "VeskUpdateFeedURL", "HTTPS://updates.example.org/feed.xml"},
        {"feed with a user", "VeskUpdateFeedURL", "https://user@updates.example.org/feed.xml"},
        {"feed with an empty user", "VeskUpdateFeedURL", "https://@updates.example.org/feed.xml"},
        {"feed with a password", "VeskUpdateFeedURL", "https://user:secret@updates.example.org/feed.xml"},
        {"feed with a fragment", "VeskUpdateFeedURL", "https://updates.example.org/feed.xml#top"},
        {"feed with an empty fragment", "VeskUpdateFeedURL", "https://updates.example.org/feed.xml#"},
        {"feed without a host", "VeskUpdateFeedURL", "https:///feed.xml"},
        {"feed not a URL", "VeskUpdateFeedURL", "https://exa mple.org/"},
        {"feed not a string", "VeskUpdateFeedURL", json::array()},
        {"key of 31 bytes", "VeskUpdatePublicEDKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="},
        {"key of 33 bytes", "VeskUpdatePublicEDKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"},
        {"key with a line break", "VeskUpdatePublicEDKey", "AAECAwQFBgcICQoLDA0ODxAREhMU\nFRYXGBkaGxwdHh8="},
        {"key without padding", "VeskUpdatePublicEDKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"},
        {"key with stray bits", "VeskUpdatePublicEDKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9="},
        {"key with a foreign digit", "VeskUpdatePublicEDKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh-="},
        {"automatic updates missing", "VeskUpdateAutomaticallyUpdate", nullptr},
        {"automatic updates on", "VeskUpdateAutomaticallyUpdate", true},
        {"automatic updates as a number", "VeskUpdateAutomaticallyUpdate", 0},
        {"verification missing", "VeskUpdateVerifyBeforeExtraction", nullptr},
        {"verification off", "VeskUpdateVerifyBeforeExtraction", false},
        {"signed feed missing", "VeskUpdateRequireSignedFeed", nullptr},
        {"signed feed off", "VeskUpdateRequireSignedFeed", false},
        {"signed feed as text", "VeskUpdateRequireSignedFeed", "true"},
    };
    for (const auto &c : cases) {
        json info = validInfo();
        if (c.value.is_null()) info.erase(c.key);
        else info[c.key] = c.value;
        EXPECT_FALSE(UpdateConfiguration::make(info)) << c.name;
    }
    auto stableOnBeta = validInfo("beta");
    stableOnBeta["CFBundleIdentifier"] = "org.vesk.Vesk";
    EXPECT_FALSE(UpdateConfiguration::make(stableOnBeta));
    EXPECT_FALSE(UpdateConfiguration::make(json::object()));
    EXPECT_FALSE(UpdateConfiguration::make(json::array()));
}

TEST(UpdateConfiguration, ChannelRawValuesAreExact) {
    EXPECT_EQ(UpdateConfiguration::channelFromRawValue("beta"), UpdateConfiguration::Channel::beta);
    EXPECT_EQ(UpdateConfiguration::channelFromRawValue("stable"), UpdateConfiguration::Channel::stable);
    for (const char *other : {"Beta", "STABLE", "", "nightly", " beta"})
        EXPECT_FALSE(UpdateConfiguration::channelFromRawValue(other)) << other;
}

} // namespace
} // namespace vesk
