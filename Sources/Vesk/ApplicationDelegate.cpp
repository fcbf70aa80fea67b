#include "ApplicationDelegate.h"

#include "Vesk/AboutWindowController.h"
#include "Vesk/UpdateController.h"
#include "Platform/Bundle.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include <algorithm>

#include "TerminalCore/MCPConnectionManager.h"
#include "TerminalCore/Notifications.h"
#include "TerminalCore/TerminalSession.h"
#include "TerminalCore/WorkspaceContextService.h"
#include "Vesk/AboutPanel.h"
#include "Vesk/Platform/ErrorPresenter.h"
#include "Vesk/NativeTabRenameGesture.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalWindowController.h"

namespace vesk {

ApplicationDelegate::ApplicationDelegate(CloseConfirmation closeConfirmation, std::function<void(bool)> terminationReply,
                                         ConfigurationProvider makeConfiguration,
                                         std::shared_ptr<PreferencesStore> preferences,
                                         NotificationCenter &workspaceNotifications)
    : closeConfirmation_(std::move(closeConfirmation)), terminationReply_(std::move(terminationReply)),
      makeConfiguration_(std::move(makeConfiguration)), preferences_(PreferencesStore::orShared(std::move(preferences))),
      displayLifecycle_(std::make_unique<DisplayLifecycle>(workspaceNotifications)),
      secureKeyboardEntry_(std::make_unique<SecureKeyboardEntry>()),
      updateController_(std::make_unique<UpdateController>()) {
    requestTermination = [this] { terminate(); };
    // The menu's shortcuts and "New Tab with Profile" follow the store.
    QPointer<ApplicationDelegate> weakSelf(this);
    preferencesObservation_ = NotificationCenter::defaultCenter().addObserver(
        std::string(notifications::veskPreferencesChanged), preferences_.get(), [weakSelf](const Notification &) {
            if (weakSelf) weakSelf->preferencesChanged();
        });
    observeSecureKeyboardEntry();
    makeContextHosting();
}

ApplicationDelegate::~ApplicationDelegate() {
    // Windows that finish closing after the delegate find nothing to refresh.
    for (const auto &controller : terminals_) {
        controller->onClose = {};
        controller->onContextChange = {};
    }
    endContextHosting();
}

void ApplicationDelegate::applicationDidFinishLaunching() {
    // Window managers show it on every window, and the confirmation panels take it from there.
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(AboutWindowController::applicationIcon())));
    updateController_->start(Bundle::main());
    installMenu();
    installTabRenameGesture();
    createWindow(nullptr, std::nullopt);
    // A first window that failed leaves nothing to show: end once its error was read.
    terminateIfWindowless();
}

void ApplicationDelegate::applicationWillTerminate() {
    suspendSecureKeyboardEntry();
    endContextHosting();
}

bool ApplicationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) createWindow(nullptr, std::nullopt);
    return true;
}

void ApplicationDelegate::newWindow() { createWindow(nullptr, std::nullopt); }

// The key window is the selected page of the active host; a plain top-level (settings, About)
// or none gives a window of its own.
void ApplicationDelegate::newTab() { createWindow(TabbedWindow::keyWindow(), std::nullopt); }

void ApplicationDelegate::newWindowForTab() { newTab(); }

std::vector<TabbedWindow *> ApplicationDelegate::tabRenameWindows() const {
    std::vector<TabbedWindow *> windows;
    for (const auto &controller : terminals_)
        if (auto *window = controller->window()) windows.push_back(window);
    return windows;
}

bool ApplicationDelegate::respondsToAction(std::string_view action) const {
    return action == "newWindow:" || action == "newTab:" || action == "newWindowForTab:" || action == "showAbout:" ||
           action == "toggleSecureKeyboardEntry:" || respondsToMenuAction(action);
}

void ApplicationDelegate::performAction(std::string_view action, QObject *sender) {
    if (action == "newWindow:") newWindow();
    else if (action == "newTab:") newTab();
    else if (action == "newWindowForTab:") newWindowForTab();
    else if (action == "showAbout:") showAbout();
    else if (action == "toggleSecureKeyboardEntry:") toggleSecureKeyboardEntry();
    else performMenuAction(action, sender);
}

void ApplicationDelegate::createWindow(TabbedWindow *tabbedWith, std::optional<TerminalProfile> profile) {
    if (terminationState_ != TerminationState::idle) return;
    const TerminalProfile chosen = profile ? *profile : preferences_->value().defaultProfile();

    std::shared_ptr<TerminalSession> session;
    try {
        session = std::make_shared<TerminalSession>(TerminalSize(100, 30));
    } catch (const std::exception &error) {
        presentError(error);
        return;
    }
    auto controller = TerminalWindowController::create(session, closeConfirmation_, chosen, preferences_);

    QPointer<ApplicationDelegate> weakSelf(this);
    std::weak_ptr<TerminalWindowController> weakController = controller;
    controller->onClose = [weakSelf, weakController] {
        if (weakSelf) weakSelf->windowClosed(weakController);
    };
    controller->onContextChange = [weakSelf] {
        if (weakSelf) weakSelf->refreshContextServer();
    };
    controller->onManageMCP = [weakSelf] {
        if (weakSelf) weakSelf->showMCPConnections();
    };
    controller->isMCPEnabled = [weakSelf] { return weakSelf && weakSelf->mcp_->enabled(); };

    try {
        const ShellConfiguration configuration =
            makeConfiguration_ ? makeConfiguration_() : shellConfigurationFromEnvironment(chosen);
        controller->session()->start(configuration);
    } catch (const std::exception &error) {
        // The controller goes without ever being shown or listed.
        presentError(error);
        return;
    }
    terminals_.push_back(controller);
    refreshMCPAppearance();

    TabbedWindow *window = controller->window();
    const bool terminalWindow =
        tabbedWith && std::any_of(terminals_.begin(), terminals_.end(),
                                  [&](const auto &other) { return other != controller && other->window() == tabbedWith; });
    // Our tab groups never join by themselves: a window either goes right after the key terminal
    // window in its group or keeps the host of its own it was made with.
    if (terminalWindow && window) tabbedWith->addTabbedWindow(window, /*above=*/true);
    controller->showWindow();
    if (window) window->makeKeyAndOrderFront();
}

void ApplicationDelegate::windowClosed(const std::weak_ptr<TerminalWindowController> &closed) {
    auto controller = closed.lock();
    if (!controller) return;
    std::erase(terminals_, controller);
    refreshContextServer();
    terminateIfWindowless();
}

void ApplicationDelegate::terminateIfWindowless() {
    if (!terminals_.empty()) return;
    QPointer<ApplicationDelegate> weakSelf(this);
    ErrorPresenter::shared().afterAlerts([weakSelf] {
        // A shown settings window keeps the application alive; hiding it comes back here.
        if (!weakSelf || !weakSelf->terminals_.empty()) return;
        if (weakSelf->settingsWindow_ && weakSelf->settingsWindow_->isVisible()) return;
        if (weakSelf->requestTermination) weakSelf->requestTermination();
    });
}

void ApplicationDelegate::terminate() {
    applicationWillTerminate();
    // The delegate has decided: exit ends every event loop, a question's nested one included,
    // where quit would first ask each window to close and stop at the first that declines (a
    // tab host only closes page by page).
    QCoreApplication::exit(0);
}

} // namespace vesk
