/*
 * Checks a signed release feed and turns each completed check into one verdict. `start` must
 * succeed first: until then `check` returns at once and no timer runs. After that a manual call or
 * the timer enters `check`, which fetches the feed, then its signature, has `evaluate` judge both
 * and passes the verdict through `finish` to `present_`. `started_` and `checking_` together
 * decide whether a check may begin, so only one runs at a time. Fetching, preparing and presenting
 * are replaceable functions, with defaults for the network, libsodium and a message box.
 */
#include "Vesk/Platform/Updater.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <sodium.h>

#include "Platform/Defaults.h"

namespace vesk {

namespace {

constexpr qint64 feedLimit = 256 * 1024; // a feed is a few hundred bytes; more is not a feed
constexpr int automaticInterval = 24 * 60 * 60 * 1000;
constexpr int firstAutomaticCheck = 60 * 1000; // after start-up has settled

// Reads at most `feedLimit` bytes over HTTPS, without following redirects to other schemes.
Updater::Fetch networkFetch() {
    // The returned function holds the manager through this shared pointer, so its copies use one
    // manager, which lives as long as the last of them.
    auto manager = std::make_shared<QNetworkAccessManager>();
    return [manager](const QUrl &url, std::function<void(std::expected<QByteArray, QString>)> done) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setTransferTimeout(30000);
        QNetworkReply *reply = manager->get(request);
        auto body = std::make_shared<QByteArray>();
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
            // Asks for at most one byte beyond the limit, enough to tell a full body from an
            // oversized one: 262,144 bytes pass here, the 262,145th aborts the transfer.
            body->append(reply->read(feedLimit + 1 - body->size()));
            if (body->size() > feedLimit) reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, done = std::move(done)] {
            reply->deleteLater();
            // Size is tested before the error: `abort` also ends in `finished`, with a
            // cancellation error that would hide the real reason.
            if (body->size() > feedLimit) return done(std::unexpected(QStringLiteral("The update feed is too large.")));
            if (reply->error() != QNetworkReply::NoError) return done(std::unexpected(reply->errorString()));
            body->append(reply->readAll());
            done(*body);
        });
    };
}

} // namespace

Updater::Updater(UpdateConfiguration configuration, QString currentVersion, std::shared_ptr<Defaults> defaults,
                 QObject *parent)
    : QObject(parent), configuration_(std::move(configuration)), currentVersion_(std::move(currentVersion)),
      defaults_(std::move(defaults)) {
    present_ = [](const UpdateCheckResult &result, bool userInitiated) {
        if (!userInitiated && result.kind != UpdateCheckResult::Kind::available) return;
        // No parent owns the box, so it deletes itself on close; `open` below returns at once and
        // does not wait for an answer.
        auto *box = new QMessageBox;
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(QStringLiteral("Software Update"));
        box->setTextFormat(Qt::PlainText);
        switch (result.kind) {
        case UpdateCheckResult::Kind::available: {
            box->setText(QStringLiteral("Vesk %1 is available.").arg(result.version));
            QPushButton *open = box->addButton(QStringLiteral("Show Release"), QMessageBox::AcceptRole);
            box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
            // Copied because `result` is only a reference, and the click comes after this function
            // has returned.
            const QUrl url = result.url;
            QObject::connect(open, &QPushButton::clicked, [url] { QDesktopServices::openUrl(url); });
            break;
        }
        case UpdateCheckResult::Kind::upToDate:
            box->setText(QStringLiteral("Vesk is up to date."));
            break;
        case UpdateCheckResult::Kind::failed:
            box->setIcon(QMessageBox::Warning);
            box->setText(QStringLiteral("Vesk could not check for updates."));
            box->setInformativeText(result.message);
            break;
        }
        box->open();
    };
}

Updater::~Updater() = default;

std::expected<void, QString> Updater::start() {
    if (started_) return {};
    // sodium_init gives 0 on first success and 1 when already initialised, so only a negative
    // value is a failure. A failed start leaves `started_` false and can be tried again.
    const bool prepared = prepare_ ? prepare_() : sodium_init() >= 0;
    if (!prepared) return std::unexpected(QStringLiteral("The signature library could not be initialised."));
    if (!fetch_) fetch_ = networkFetch();
    started_ = true;
    emit canCheckForUpdatesChanged(canCheckForUpdates());
    scheduleAutomaticChecks();
    return {};
}

bool Updater::automaticallyChecksForUpdates() const {
    return defaults_ && defaults_->boolean(automaticChecksKey).value_or(false);
}

void Updater::setAutomaticallyChecksForUpdates(bool on) {
    if (!defaults_) return;
    (void)defaults_->set(automaticChecksKey, on);
    // Reads the stored setting back instead of using `on`, so after a failed save the timer
    // follows the value still in the defaults.
    scheduleAutomaticChecks();
}

// Brings the timer in line with the setting, and may be called repeatedly. A running timer is left
// alone, so switching on twice does not push the next check back; switching off and on again
// starts over with the one-minute delay.
void Updater::scheduleAutomaticChecks() {
    if (!started_ || !automaticallyChecksForUpdates()) {
        if (automaticTimer_) automaticTimer_->stop();
        return;
    }
    if (!automaticTimer_) {
        automaticTimer_ = new QTimer(this);
        automaticTimer_->setSingleShot(false);
        connect(automaticTimer_, &QTimer::timeout, this, [this] {
            // The first timeout comes after 60 seconds; this stretches the repeating timer to a
            // day from then on. A timeout during another check is dropped by `check`.
            automaticTimer_->setInterval(automaticInterval);
            check(false);
        });
    }
    if (!automaticTimer_->isActive()) automaticTimer_->start(firstAutomaticCheck);
}

void Updater::setChecking(bool checking) {
    if (checking_ == checking) return;
    const bool before = canCheckForUpdates();
    checking_ = checking;
    if (canCheckForUpdates() != before) emit canCheckForUpdatesChanged(canCheckForUpdates());
}

void Updater::check(bool userInitiated) {
    if (!canCheckForUpdates()) return;
    setChecking(true);
    const QUrl feedURL = configuration_.feedURL;
    QUrl signatureURL = feedURL;
    signatureURL.setPath(feedURL.path() + QStringLiteral(".sig"));
    // Replies can arrive after the updater is destroyed, so each callback tests this pointer
    // before touching members.
    QPointer<Updater> weak(this);
    fetch_(feedURL, [weak, signatureURL, userInitiated](std::expected<QByteArray, QString> feed) {
        if (!weak) return;
        if (!feed) return weak->finish({UpdateCheckResult::Kind::failed, {}, {}, feed.error()}, userInitiated);
        weak->fetch_(signatureURL, [weak, feed = *feed, userInitiated](std::expected<QByteArray, QString> signature) {
            if (!weak) return;
            if (!signature)
                return weak->finish({UpdateCheckResult::Kind::failed, {}, {}, signature.error()}, userInitiated);
            weak->finish(evaluate(feed, *signature, weak->configuration_.publicKey, weak->currentVersion_),
                         userInitiated);
        });
    });
}

void Updater::finish(const UpdateCheckResult &result, bool userInitiated) {
    // Cleared before presenting, so a presenter may start another check at once.
    setChecking(false);
    if (present_) present_(result, userInitiated);
}

UpdateCheckResult Updater::evaluate(const QByteArray &feed, const QByteArray &signature,
                                    const std::array<std::uint8_t, 32> &publicKey, const QString &currentVersion) {
    const auto failed = [](const char *message) {
        return UpdateCheckResult{UpdateCheckResult::Kind::failed, {}, {}, QString::fromUtf8(message)};
    };
    const auto decoded =
        QByteArray::fromBase64Encoding(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // The length is settled before verifying, because the verification reads exactly
    // crypto_sign_BYTES from the pointer whatever the buffer holds.
    if (!decoded || decoded.decoded.size() != crypto_sign_BYTES) return failed("The update feed's signature is malformed.");
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(decoded.decoded.constData()),
                                    reinterpret_cast<const unsigned char *>(feed.constData()),
                                    static_cast<unsigned long long>(feed.size()), publicKey.data()) != 0)
        return failed("The update feed's signature is not valid.");
    // Parsing starts only after the signature holds, so the JSON of an unverified feed is not
    // interpreted.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(feed, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return failed("The update feed is not valid.");
    const QJsonObject object = document.object();
    const QString version = object.value(QStringLiteral("version")).toString();
    const QUrl url(object.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (version.isEmpty() || !url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty())
        return failed("The update feed is not valid.");
    if (compareVersions(version, currentVersion) > 0) return {UpdateCheckResult::Kind::available, version, url, {}};
    return {UpdateCheckResult::Kind::upToDate, version, {}, {}};
}

// Compares part by part as numbers and stops at the first difference: for "1.10" and "1.9" the
// first parts tie, then 10 beats 9 and the result is 1. "1.2" and "1.2.0" tie throughout and give
// 0. A part that does not parse as a number counts as 0.
int Updater::compareVersions(const QString &a, const QString &b) {
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qlonglong x = i < left.size() ? left[i].toLongLong() : 0;
        const qlonglong y = i < right.size() ? right[i].toLongLong() : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace vesk
