#pragma once

// The update checker the update controller drives: it reads a signed feed over HTTPS and
// reports whether a newer release exists. It never downloads or installs anything itself; the
// user gets the release's address. The feed is a JSON object ("version", "url", optionally
// "notes") at the configured address, with its Ed25519 signature, Base64, at the same address
// plus ".sig"; a feed whose signature does not verify with the configured key is refused.
//
// Main thread only.

#include <QObject>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "Vesk/UpdateConfiguration.h"

class QTimer;

namespace vesk {

class Defaults;

struct UpdateCheckResult {
    enum class Kind { available, upToDate, failed };
    Kind kind = Kind::failed;
    QString version; // the feed's version when one was read
    QUrl url;        // where the release is, for `available`
    QString message; // why it failed, for `failed`
};

class Updater final : public QObject {
    Q_OBJECT

public:
    // Fetches an address: the body, or an error text.
    using Fetch = std::function<void(const QUrl &, std::function<void(std::expected<QByteArray, QString>)>)>;
    // Shows a result; `userInitiated` false (an automatic check) shows only available updates.
    using Present = std::function<void(const UpdateCheckResult &, bool userInitiated)>;

    static constexpr const char *automaticChecksKey = "VeskUpdateAutomaticChecks";

    Updater(UpdateConfiguration configuration, QString currentVersion, std::shared_ptr<Defaults> defaults,
            QObject *parent = nullptr);
    ~Updater() override;

    // Prepares signature checks and, with automatic checks on, schedules them; fails with a
    // description when the updater cannot work on this machine.
    std::expected<void, QString> start();

    bool automaticallyChecksForUpdates() const;
    // Stored in the defaults; a failed save keeps the old value (read it back).
    void setAutomaticallyChecksForUpdates(bool on);
    bool canCheckForUpdates() const { return started_ && !checking_; }
    void checkForUpdates() { check(true); }

    void setFetch(Fetch fetch) { fetch_ = std::move(fetch); }
    // What `start` prepares (the signature library by default); false makes `start` fail.
    void setPrepare(std::function<bool()> prepare) { prepare_ = std::move(prepare); }
    void setPresent(Present present) { present_ = std::move(present); }

    // The feed's verdict, from its bytes and signature text.
    static UpdateCheckResult evaluate(const QByteArray &feed, const QByteArray &signature,
                                      const std::array<std::uint8_t, 32> &publicKey, const QString &currentVersion);
    // Dotted numeric comparison ("1.10" after "1.9"); missing parts are 0.
    static int compareVersions(const QString &a, const QString &b);

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void check(bool userInitiated);
    void finish(const UpdateCheckResult &result, bool userInitiated);
    void setChecking(bool checking);
    void scheduleAutomaticChecks();

    UpdateConfiguration configuration_;
    QString currentVersion_;
    std::shared_ptr<Defaults> defaults_;
    Fetch fetch_;
    Present present_;
    std::function<bool()> prepare_;
    QTimer *automaticTimer_ = nullptr;
    bool started_ = false;
    bool checking_ = false;
};

} // namespace vesk
