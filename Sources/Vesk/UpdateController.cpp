/*
 * Starts an updater when the build's Info.json yields a valid configuration, and mirrors its state
 * for the menu and the settings panel. Startup fills the cached flags and status text; later
 * changes arrive through the updater's signal or the toggle, and each one emits changed and
 * refreshes the panel. The panel is built on first request, so refreshing has to work without it.
 * Menu actions arrive as strings and lead to the same methods as the panel's controls.
 */
#include "Vesk/UpdateController.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "Platform/Bundle.h"
#include "Platform/Defaults.h"
#include "Platform/Log.h"
#include "Vesk/AboutPanel.h"
#include "Vesk/PanelText.h"
#include "Vesk/Platform/Updater.h"

namespace vesk {

namespace {

QLabel *secondaryLabel(const QString &text, int pixelSize, QWidget *parent) {
    return panel_text::label(text, parent, {.pixelSize = pixelSize, .secondary = true, .wraps = true});
}

} // namespace

UpdateController::UpdateController() {
    factory_ = [](const UpdateConfiguration &configuration) {
        const auto version = Bundle::main().infoString("CFBundleShortVersionString").value_or("0");
        // The standard defaults are not owned here, so the shared pointer gets a deleter that does
        // nothing.
        return std::make_unique<Updater>(configuration, QString::fromStdString(version),
                                         std::shared_ptr<Defaults>(&Defaults::standard(), [](Defaults *) {}));
    };
}

// The connection goes first, so a signal sent while the members are being destroyed cannot reach
// the handler. Deleting the panel also deletes its child widgets; a panel that was never built is
// null, which delete accepts.
UpdateController::~UpdateController() {
    disconnect(observation_);
    delete settingsWindow_;
}

void UpdateController::start(const Bundle &bundle) { startWithInfo(bundle.infoDictionary()); }

void UpdateController::startWithInfo(const nlohmann::json &info) {
    // Only a successful start blocks later calls; after a failure controller_ is still null and
    // another call tries again.
    if (controller_) return;
    if (!info.is_object()) return;
    auto configuration = UpdateConfiguration::make(info);
    // Without a configuration the initial status text stays and changed is not emitted.
    if (!configuration) return;
    configuration_ = configuration;
    // The updater stays local until it has started, so a failed one is destroyed on return and
    // controller_ never holds it.
    std::unique_ptr<Updater> updater = factory_(*configuration);
    const auto started = updater->start();
    if (!started) {
        // Clearing the configuration also disables the panel's toggle, which depends on it.
        configuration_.reset();
        status_ = QStringLiteral("Update checking is temporarily unavailable.");
        Log("Updates").error("Updater startup failed: " + started.error().toStdString());
        emit changed();
        refreshSettingsView();
        return;
    }
    controller_ = std::move(updater);
    automaticChecks_ = controller_->automaticallyChecksForUpdates();
    canCheck_ = controller_->canCheckForUpdates();
    status_ = configuration_->channel == UpdateConfiguration::Channel::beta ? QStringLiteral("Beta updates")
                                                                           : QStringLiteral("Stable updates");
    QPointer<UpdateController> weak(this);
    // The flag sent with the signal is ignored and the current value is read from the updater
    // again. The connection is made after start, so whatever changed during startup is covered by
    // the direct reads above.
    observation_ = connect(controller_.get(), &Updater::canCheckForUpdatesChanged, this, [weak](bool) {
        if (!weak || !weak->controller_) return;
        weak->canCheck_ = weak->controller_->canCheckForUpdates();
        emit weak->changed();
        weak->refreshSettingsView();
    });
    emit changed();
    refreshSettingsView();
}

void UpdateController::checkForUpdates(QObject *) {
    if (canCheck_ && controller_) controller_->checkForUpdates();
}

void UpdateController::setAutomaticChecks(bool on) {
    if (!controller_) {
        // A clicked check box has already flipped itself; refreshing puts it back to the stored
        // value.
        refreshSettingsView();
        return;
    }
    controller_->setAutomaticallyChecksForUpdates(on);
    // Read back rather than copied from `on`, so the panel shows what the updater actually kept.
    automaticChecks_ = controller_->automaticallyChecksForUpdates();
    emit changed();
    refreshSettingsView();
}

// The panel is built once and then shown again on each request, which relies on it not being
// deleted elsewhere, since settingsWindow_ is a plain pointer.
void UpdateController::showSettings(QObject *) {
    if (!settingsWindow_) {
        auto *panel = new AboutPanel(QStringLiteral("Vesk Updates"), false);
        panel->setFixedSize(440, 230);
        auto *layout = new QVBoxLayout(panel);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(16);
        auto *headline = new QLabel(QStringLiteral("Software Updates"), panel);
        QFont font = headline->font();
        font.setBold(true);
        font.setPixelSize(13);
        headline->setFont(font);
        layout->addWidget(headline);
        statusLabel_ = secondaryLabel(status_, 13, panel);
        layout->addWidget(statusLabel_);
        automaticToggle_ = new QCheckBox(QStringLiteral("Check for updates automatically"), panel);
        automaticToggle_->setObjectName(QStringLiteral("updates.automaticChecks"));
        // `clicked` comes only from the user, unlike `toggled`, so setChecked in
        // refreshSettingsView does not call back into setAutomaticChecks.
        connect(automaticToggle_, &QCheckBox::clicked, this, [this](bool on) { setAutomaticChecks(on); });
        layout->addWidget(automaticToggle_);
        layout->addWidget(secondaryLabel(QStringLiteral("Updates are installed only when you choose. Vesk asks before "
                                                        "closing running terminal sessions."),
                                         11, panel));
        auto *row = new QHBoxLayout;
        row->addStretch();
        checkNow_ = new QPushButton(QStringLiteral("Check Now"), panel);
        checkNow_->setObjectName(QStringLiteral("updates.checkNow"));
        checkNow_->setAutoDefault(false);
        connect(checkNow_, &QPushButton::clicked, this, [this] { checkForUpdates(nullptr); });
        row->addWidget(checkNow_);
        layout->addLayout(row);
        layout->addStretch();
        panel_text::centreOnScreen(panel);
        settingsWindow_ = panel;
        // Brings the new controls in line with state that may have been set long before the panel
        // existed.
        refreshSettingsView();
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void UpdateController::refreshSettingsView() {
    if (statusLabel_) statusLabel_->setText(status_);
    if (automaticToggle_) {
        automaticToggle_->setChecked(automaticChecks_);
        // Follows the configuration and not canCheck_, so the setting can still be changed while a
        // check cannot be run.
        automaticToggle_->setEnabled(configuration_.has_value());
    }
    if (checkNow_) checkNow_->setEnabled(canCheck_);
}

bool UpdateController::respondsToAction(std::string_view action) const {
    return action == "checkForUpdates:" || action == "showSettings:";
}

void UpdateController::performAction(std::string_view action, QObject *sender) {
    if (action == "checkForUpdates:") checkForUpdates(sender);
    else if (action == "showSettings:") showSettings(sender);
}

// Only the check itself can be turned down. The settings stay reachable without an updater, so the
// panel can show the status.
bool UpdateController::validateAction(std::string_view action, QAction *) {
    return action != "checkForUpdates:" || canCheck_;
}

} // namespace vesk
