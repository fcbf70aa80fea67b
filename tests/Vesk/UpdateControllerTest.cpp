#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <sodium.h>

#include <fstream>

#include "Platform/Defaults.h"
#include "support/qt/Screenshots.h"
#include "support/temp_dir.h"
#include "Vesk/AboutPanel.h"
#include "Vesk/Platform/Updater.h"
#include "Vesk/UpdateController.h"

namespace vesk {
namespace {

using nlohmann::json;

struct KeyPair {
    std::array<std::uint8_t, 32> publicKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};
    KeyPair() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey.data(), secretKey.data());
    }
    QByteArray sign(const QByteArray &feed) const {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(feed.constData()), feed.size(), secretKey.data());
        return signature.toBase64();
    }
    std::string base64Key() const {
        return QByteArray(reinterpret_cast<const char *>(publicKey.data()), 32).toBase64().toStdString();
    }
};

TEST(Updater, FeedVerdicts) {
    const KeyPair keys;
    const QByteArray feed = R"({"version": "1.2.0", "url": "https://vesk.example.org/releases/1.2.0"})";
    using Kind = UpdateCheckResult::Kind;
    const auto available = Updater::evaluate(feed, keys.sign(feed), keys.publicKey, "1.1.9");
    EXPECT_EQ(available.kind, Kind::available);
    EXPECT_EQ(available.version, "1.2.0");
    EXPECT_EQ(available.url.toString(), "https://vesk.example.org/releases/1.2.0");
    EXPECT_EQ(Updater::evaluate(feed, keys.sign(feed), keys.publicKey, "1.2.0").kind, Kind::upToDate);
    EXPECT_EQ(Updater::evaluate(feed, keys.sign(feed) + "\n", keys.publicKey, "1.10").kind, Kind::upToDate);

    struct Case {
        const char *name;
        QByteArray feed, signature;
        const char *message;
    };
    const QByteArray tampered = R"({"version": "9.9.9", "url": "https://vesk.example.org/releases/1.2.0"})";
    const QByteArray plainHTTP = R"({"version": "2.0", "url": "http://vesk.example.org/"})";
    const QByteArray notJSON = "version 2.0";
    const KeyPair other;
    const std::vector<Case> cases = {
        {"tampered feed", tampered, keys.sign(feed), "The update feed's signature is not valid."},
        {"another key", feed, other.sign(feed), "The update feed's signature is not valid."},
        {"short signature", feed, QByteArray("AAAA"), "The update feed's signature is malformed."},
        {"signature not Base64", feed, QByteArray("!!!!"), "The update feed's signature is malformed."},
        {"release not over HTTPS", plainHTTP, keys.sign(plainHTTP), "The update feed is not valid."},
        {"not JSON", notJSON, keys.sign(notJSON), "The update feed is not valid."},
    };
    for (const auto &c : cases) {
        const auto result = Updater::evaluate(c.feed, c.signature, keys.publicKey, "1.0");
        EXPECT_EQ(result.kind, Kind::failed) << c.name;
        EXPECT_EQ(result.message.toStdString(), c.message) << c.name;
    }
}

TEST(Updater, VersionOrder) {
    const std::vector<std::tuple<const char *, const char *, int>> cases = {
        {"1.10", "1.9", 1}, {"1.2", "1.2.0", 0}, {"0.1.0", "0.1.1", -1}, {"2", "10", -1}, {"1.0.0", "1", 0}};
    for (const auto &[a, b, expected] : cases) EXPECT_EQ(Updater::compareVersions(a, b), expected) << a << " " << b;
}

class UpdateControllerTest : public ::testing::Test {
protected:
    json configuredInfo(const char *channel) const {
        const bool beta = std::string_view(channel) == "beta";
        return json{{"VeskUpdateChannel", channel},
                    {"CFBundleIdentifier", beta ? "org.vesk.Vesk.beta" : "org.vesk.Vesk"},
                    {"VeskUpdateFeedURL", "https://vesk.example.org/feed.json"},
                    {"VeskUpdatePublicEDKey", keys.base64Key()},
                    {"VeskUpdateAutomaticallyUpdate", false},
                    {"VeskUpdateVerifyBeforeExtraction", true},
                    {"VeskUpdateRequireSignedFeed", true}};
    }
    // The checker answers from `feed`; a fetch stays pending until `release` runs it.
    void useFakeUpdater(std::shared_ptr<Defaults> defaults, bool startFails = false) {
        controller.setUpdaterFactory([this, defaults, startFails](const UpdateConfiguration &configuration) {
            auto updater = std::make_unique<Updater>(configuration, "1.0", defaults);
            updater->setPrepare([startFails] { return !startFails; });
            updater->setFetch([this](const QUrl &url, std::function<void(std::expected<QByteArray, QString>)> done) {
                fetched.push_back(url.toString());
                const QByteArray body = url.path().endsWith(".sig") ? keys.sign(feed) : feed;
                pending.push_back([done, body] { done(body); });
            });
            updater->setPresent([this](const UpdateCheckResult &result, bool) { results.push_back(result); });
            return updater;
        });
    }
    void release() {
        while (!pending.empty()) {
            auto next = pending.front();
            pending.erase(pending.begin());
            next();
        }
    }

    KeyPair keys;
    QByteArray feed = R"({"version": "2.0", "url": "https://vesk.example.org/releases/2.0"})";
    std::vector<std::function<void()>> pending;
    std::vector<QString> fetched;
    std::vector<UpdateCheckResult> results;
    test::TempDir dir;
    UpdateController controller;
};

TEST_F(UpdateControllerTest, ABuildWithoutUpdateKeysOffersNoChecks) {
    controller.startWithInfo(json{{"CFBundleIdentifier", "org.vesk.Vesk"}});
    EXPECT_FALSE(controller.configuration());
    EXPECT_EQ(controller.status(), "Update checking is available in installed releases.");
    QAction item;
    EXPECT_FALSE(controller.validateAction("checkForUpdates:", &item));
    EXPECT_TRUE(controller.validateAction("showSettings:", &item));

    controller.showSettings();
    AboutPanel *panel = controller.settingsWindow();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(panel->windowTitle(), "Vesk Updates");
    EXPECT_EQ(panel->size(), QSize(440, 230));
    EXPECT_FALSE(panel->findChild<QCheckBox *>("updates.automaticChecks")->isEnabled());
    EXPECT_FALSE(panel->findChild<QPushButton *>("updates.checkNow")->isEnabled());
    bool statusShown = false;
    for (auto *label : panel->findChildren<QLabel *>())
        statusShown |= label->text() == "Update checking is available in installed releases.";
    EXPECT_TRUE(statusShown);
    testing::keepScreenshot(*panel, "update-settings-unconfigured");

    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    controller.showSettings();
    EXPECT_EQ(controller.settingsWindow(), panel);
    EXPECT_TRUE(panel->isVisible());
    panel->performAction("closePane:", nullptr);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(UpdateControllerTest, AConfiguredBetaBuildChecksAndFollowsTheChecker) {
    useFakeUpdater(std::make_shared<Defaults>(dir.path() / "defaults.json"));
    int changes = 0;
    QObject::connect(&controller, &UpdateController::changed, [&] { ++changes; });
    controller.startWithInfo(configuredInfo("beta"));
    ASSERT_TRUE(controller.controller());
    EXPECT_EQ(controller.status(), "Beta updates");
    EXPECT_TRUE(controller.canCheck());
    QAction item;
    EXPECT_TRUE(controller.validateAction("checkForUpdates:", &item));
    controller.showSettings();
    auto *checkNow = controller.settingsWindow()->findChild<QPushButton *>("updates.checkNow");
    auto *toggle = controller.settingsWindow()->findChild<QCheckBox *>("updates.automaticChecks");
    EXPECT_TRUE(checkNow->isEnabled());
    EXPECT_TRUE(toggle->isEnabled());
    testing::keepScreenshot(*controller.settingsWindow(), "update-settings-beta");

    // While a check runs, no second one can start.
    QTest::mouseClick(checkNow, Qt::LeftButton);
    EXPECT_FALSE(controller.canCheck());
    EXPECT_FALSE(checkNow->isEnabled());
    EXPECT_FALSE(controller.validateAction("checkForUpdates:", &item));
    controller.checkForUpdates();
    release();
    EXPECT_TRUE(controller.canCheck());
    EXPECT_EQ(fetched, (std::vector<QString>{"https://vesk.example.org/feed.json", "https://vesk.example.org/feed.json.sig"}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, UpdateCheckResult::Kind::available);
    EXPECT_EQ(results[0].version, "2.0");
    EXPECT_GE(changes, 3);

    // The toggle shows what the checker kept.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(controller.automaticChecks());
    EXPECT_TRUE(toggle->isChecked());

    // A second start changes nothing.
    Updater *first = controller.controller();
    controller.startWithInfo(configuredInfo("stable"));
    EXPECT_EQ(controller.controller(), first);
    EXPECT_EQ(controller.status(), "Beta updates");
}

TEST_F(UpdateControllerTest, TheToggleShowsTheValueThatWasKept) {
    // Defaults that cannot be saved (their folder is a file) refuse the change.
    std::ofstream(dir.path() / "file") << "not a folder";
    useFakeUpdater(std::make_shared<Defaults>(dir.path() / "file" / "defaults.json"));
    controller.startWithInfo(configuredInfo("stable"));
    EXPECT_EQ(controller.status(), "Stable updates");
    controller.setAutomaticChecks(true);
    EXPECT_FALSE(controller.automaticChecks());
}

TEST_F(UpdateControllerTest, AFailedStartIsTemporarilyUnavailable) {
    useFakeUpdater(std::make_shared<Defaults>(dir.path() / "defaults.json"), /*startFails=*/true);
    controller.startWithInfo(configuredInfo("stable"));
    EXPECT_FALSE(controller.controller());
    EXPECT_FALSE(controller.configuration());
    EXPECT_EQ(controller.status(), "Update checking is temporarily unavailable.");
    EXPECT_FALSE(controller.canCheck());
    controller.checkForUpdates();
    EXPECT_TRUE(fetched.empty());
}

} // namespace
} // namespace vesk
