#pragma once

// Update checks for the application menu and the "Vesk Updates" panel: started only for a
// build whose Info.json carries a valid update configuration; otherwise the application offers
// no checks and the panel says so. Mirrors whether a check can run now and whether automatic
// checks are on. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "Vesk/Platform/Responder.h"
#include "Vesk/UpdateConfiguration.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vesk {

class AboutPanel;
class Bundle;
class Updater;

class UpdateController final : public QObject, public Responder {
    Q_OBJECT

public:
    // Makes the update checker for a configuration; replaced in tests.
    using UpdaterFactory = std::function<std::unique_ptr<Updater>(const UpdateConfiguration &)>;

    UpdateController();
    ~UpdateController() override;

    void setUpdaterFactory(UpdaterFactory factory) { factory_ = std::move(factory); }

    void start(const Bundle &bundle);
    void startWithInfo(const nlohmann::json &info);
    void checkForUpdates(QObject *sender = nullptr);
    void showSettings(QObject *sender = nullptr);
    // The toggle: writes the checker's setting and shows the value it kept.
    void setAutomaticChecks(bool on);

    bool canCheck() const { return canCheck_; }
    bool automaticChecks() const { return automaticChecks_; }
    const QString &status() const { return status_; }
    const std::optional<UpdateConfiguration> &configuration() const { return configuration_; }
    Updater *controller() const { return controller_.get(); }
    AboutPanel *settingsWindow() const { return settingsWindow_; }

    // "Check for Updates…" (checkForUpdates:) and "Update Settings…" (showSettings:).
    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, QObject *sender) override;
    bool validateAction(std::string_view action, QAction *item) override;

signals:
    void changed();

private:
    void refreshSettingsView();

    bool canCheck_ = false;
    bool automaticChecks_ = false;
    QString status_ = QStringLiteral("Update checking is available in installed releases.");
    std::optional<UpdateConfiguration> configuration_;
    std::unique_ptr<Updater> controller_;
    QMetaObject::Connection observation_;
    UpdaterFactory factory_;
    AboutPanel *settingsWindow_ = nullptr;
    QPointer<QLabel> statusLabel_;
    QPointer<QCheckBox> automaticToggle_;
    QPointer<QPushButton> checkNow_;
};

} // namespace vesk
