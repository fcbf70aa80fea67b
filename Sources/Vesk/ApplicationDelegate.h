#pragma once

// The application's spine: the one delegate, the ordered list of open terminal windows and the
// single routine through which every terminal window comes into being (launch, reopen, New
// Window, New Tab, the tab bar's "+"). It owns the long-lived services and wires them together;
// each service's field and wiring arrive with that service.
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "TerminalCore/CloseConfirmationRequest.h"
#include "Vesk/AboutAppInfo.h"
#include "Vesk/DisplayLifecycle.h"
#include "Vesk/SecureKeyboardEntry.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/ShellConfiguration.h"
#include "TerminalCore/TerminalProfile.h"
#include "Platform/NotificationCenter.h"
#include "Vesk/Platform/Responder.h"

namespace vesk {

class AboutWindowController;
class UpdateController;
class TabbedWindow;
class TerminalWindowController;

class ApplicationDelegate : public QObject, public Responder {
    Q_OBJECT

public:
    enum class TerminationState { idle, confirming, closing };
    using CloseConfirmation = std::function<bool(const CloseConfirmationRequest &)>;
    using ConfigurationProvider = std::function<ShellConfiguration()>;

    // `preferences` absent means the shared store; `workspaceNotifications` is where the
    // display-sleep tracker listens.
    ApplicationDelegate(CloseConfirmation closeConfirmation, std::function<void(bool)> terminationReply,
                        ConfigurationProvider makeConfiguration, std::shared_ptr<PreferencesStore> preferences,
                        NotificationCenter &workspaceNotifications);
    ~ApplicationDelegate() override;

    // Every open terminal window in creation order. A controller enters once its first session
    // has started and leaves when its window closes.
    const std::vector<std::shared_ptr<TerminalWindowController>> &terminals() const { return terminals_; }
    TerminationState terminationState() const { return terminationState_; }
    const std::shared_ptr<PreferencesStore> &preferences() const { return preferences_; }

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    bool applicationShouldOpenUntitledFile() const { return false; }
    // Always true; with no visible window it first opens one.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    void newWindow();
    void newTab();
    // What the tab bar's "+" sends; the same as New Tab.
    void newWindowForTab();

    // The windows of all terminal controllers in list order, skipping those without one.
    std::vector<TabbedWindow *> tabRenameWindows() const;

    // The About facts for this moment, with the renderer of the front terminal window.
    AboutAppInfo aboutInfo() const;
    // The About window, made on first use with fresh facts and reused; fresh facts every time.
    void showAbout();
    AboutWindowController *aboutWindow() const { return aboutWindow_.get(); }

    // Secure keyboard entry: on while requested and a terminal has the keyboard in the key
    // window of the active application, with no sheet over it and the displays awake.
    SecureKeyboardEntry &secureKeyboardEntry() const { return *secureKeyboardEntry_; }
    // Tests give the controller fake operations.
    void setSecureKeyboardEntry(std::unique_ptr<SecureKeyboardEntry> controller);
    bool secureInputEligible() const;
    // Applies a verdict (never while the displays sleep) and logs a failed transition.
    void updateSecureKeyboardEntry(bool eligible);
    // The menu action: flips the request; a failed transition is shown, not logged.
    void toggleSecureKeyboardEntry();
    void refreshSecureKeyboardEntry() { updateSecureKeyboardEntry(secureInputEligible()); }
    void suspendSecureKeyboardEntry() { updateSecureKeyboardEntry(false); }
    // The menu item's state (the "vesk.state" property: "on", "off" or "mixed") and tooltip.
    void validateSecureKeyboardEntryItem(QAction *item) const;
    const DisplayLifecycle &displayLifecycle() const { return *displayLifecycle_; }

    // Update checks: "Check for Updates…" and "Update Settings…" go to it.
    UpdateController &updateController() const { return *updateController_; }

    // The application's own actions, last on every responder chain: newWindow:, newTab:,
    // newWindowForTab:, showAbout:, toggleSecureKeyboardEntry:.
    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, QObject *sender) override;
    bool validateAction(std::string_view action, QAction *item) override;

    // How the application asks to end (Quit's road); replaced in tests.
    std::function<void()> requestTermination;

private:
    // `tabbedWith`: the key window, which is a terminal window only when it is a host's page.
    void createWindow(TabbedWindow *tabbedWith, std::optional<TerminalProfile> profile);
    void windowClosed(const std::weak_ptr<TerminalWindowController> &controller);
    // With no terminal window left and nothing else to show, the process would linger without a
    // window or a menu: it ends once any error alert has been read.
    void terminateIfWindowless();
    void terminate();
    void observeSecureKeyboardEntry();
    void terminalWillLoseFocus(const void *view);
    void secureSheetWillBegin(const void *window);

    std::vector<std::shared_ptr<TerminalWindowController>> terminals_;
    TerminationState terminationState_ = TerminationState::idle;
    CloseConfirmation closeConfirmation_;
    std::function<void(bool)> terminationReply_;
    ConfigurationProvider makeConfiguration_;
    std::shared_ptr<PreferencesStore> preferences_;
    NotificationCenter::Observation preferencesObservation_;
    std::unique_ptr<AboutWindowController> aboutWindow_;
    std::unique_ptr<DisplayLifecycle> displayLifecycle_;
    std::unique_ptr<SecureKeyboardEntry> secureKeyboardEntry_;
    std::unique_ptr<UpdateController> updateController_;
    std::vector<NotificationCenter::Observation> secureInputObservations_;
};

} // namespace vesk
