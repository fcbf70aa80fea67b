#pragma once

// The application's spine: the one delegate, the ordered list of open terminal windows and the
// single routine through which every terminal window comes into being (launch, reopen, New
// Window, New Tab, the tab bar's "+"). It owns the long-lived services and wires them together;
// each service's field and wiring arrive with that service.
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "TerminalCore/CloseConfirmationRequest.h"
#include "TerminalCore/ContextPane.h"
#include "TerminalCore/LocalContextServer.h"
#include "Vesk/AboutAppInfo.h"
#include "Vesk/DisplayLifecycle.h"
#include "Vesk/SecureKeyboardEntry.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/ShellConfiguration.h"
#include "TerminalCore/TerminalProfile.h"
#include "Platform/NotificationCenter.h"
#include "Vesk/Platform/Responder.h"

class QWidget;

namespace vesk {

class AboutPanel;
class AboutWindowController;
class MCPConnectionManager;
class UpdateController;
struct Menu;
struct MenuItem;
class NativeTabRenameGesture;
class TabbedWindow;
class TerminalWindowController;
class WorkspaceContextService;

class ApplicationDelegate : public QObject, public Responder {
    Q_OBJECT

public:
    enum class TerminationState { idle, confirming, closing };
    // The answers to a request to end the application.
    enum class TerminateReply { terminateCancel = 0, terminateNow = 1, terminateLater = 2 };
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

    // The settings window (ApplicationDelegateSettings.cpp): made on first use over the
    // delegate's store, then only hidden and shown again with its unsaved draft.
    void showSettings();
    QWidget *settingsWindow() const { return settingsWindow_.get(); }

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
    // newWindowForTab:, showAbout:, toggleSecureKeyboardEntry:, and the menu's
    // (ApplicationDelegateMenu.cpp).
    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, QObject *sender) override;
    // The delegate's menu validation.
    bool validateAction(std::string_view action, QAction *item) override;

    // The main menu (ApplicationDelegateMenu.cpp). `installMenu` builds and installs it once;
    // `preferencesChanged` re-applies the shortcuts and rebuilds "New Tab with Profile".
    void installMenu();
    void preferencesChanged();
    // The double click on a tab that renames it; made once, at launch.
    void installTabRenameGesture();
    NativeTabRenameGesture *tabRenameGesture() const { return tabRenameGesture_.get(); }
    // The application menu's MCP item, once the menu is installed.
    const std::shared_ptr<MenuItem> &mcpMenuItem() const { return mcpMenuItem_; }
    // The action of the profile items: a tab of the key window with the item's profile.
    void newTabWithProfile(QObject *sender);

    // Window merging (ApplicationDelegateMenu.cpp): every terminal window into the target's group.
    bool canMergeTerminalWindows(TabbedWindow *target) const;
    void mergeTerminalWindows(TabbedWindow *target);

    // The workspace context (ApplicationDelegateContext.cpp): the local context server runs
    // exactly while MCP is on and at least one pane is shared, and serves its requests through
    // the manager and the one context service.
    MCPConnectionManager &mcp() const { return *mcp_; }
    const std::shared_ptr<LocalContextServer> &contextServer() const { return contextServer_; }
    // VESK_CONTEXT_DIRECTORY when set (whatever its value), else the bundle's folder under the
    // user's data home; read afresh on every call, neither created nor checked here.
    static std::filesystem::path contextDirectory();
    // Every live pane of every terminal window, in window order, shared or not.
    std::vector<ContextPane> contextPanes() const;
    // Recounts the shared panes, tells the manager and starts or stops the server; a server that
    // cannot start is presented and tried again on the next refresh.
    void refreshContextServer();
    // The MCP item's title, the panes' MCP state and the MCP window.
    void refreshMCPAppearance();
    // The MCP Connections window, made on first use and reused; each showing checks the client.
    void showMCPConnections();
    AboutPanel *mcpWindow() const { return mcpWindow_.get(); }
    // What each server runs on the main thread per request; {"ok": false} once the delegate is gone.
    LocalContextServer::Handler contextRequestHandler();

    // How the application asks to end (Quit's road); replaced in tests.
    std::function<void()> requestTermination;

    // Termination (ApplicationDelegateTermination.cpp): whether the application may end now,
    // must ask first, or must wait until its running sessions have closed; a deferred answer
    // comes through `terminationReply` once the last live workspace has closed.
    TerminateReply applicationShouldTerminate();
    // What Quit sends: ends at once when the answer allows it.
    void terminateRequested();
    // SIGTERM, SIGINT or SIGHUP: the running sessions close without a question, then the
    // application ends through `terminationReply` as after a confirmed quit.
    void terminationSignalled();

private:
    // `tabbedWith`: the key window, which is a terminal window only when it is a host's page.
    void createWindow(TabbedWindow *tabbedWith, std::optional<TerminalProfile> profile);
    void windowClosed(const std::weak_ptr<TerminalWindowController> &controller);
    // With no terminal window left and nothing else to show, the process would linger without a
    // window or a menu: it ends once any error alert has been read.
    void terminateIfWindowless();
    // The controllers whose workspace still runs a child, in list order.
    std::vector<std::shared_ptr<TerminalWindowController>> liveTerminals() const;
    // Enters `closing` and closes the given workspaces; the last to finish answers the quit.
    void closeLiveTerminals(const std::vector<std::shared_ptr<TerminalWindowController>> &live);
    void terminate();
    bool respondsToMenuAction(std::string_view action) const;
    void performMenuAction(std::string_view action, QObject *sender);
    std::shared_ptr<Menu> makeApplicationMenu();
    void observeSecureKeyboardEntry();
    void terminalWillLoseFocus(const void *view);
    // Made at the first request and kept for the rest of the run.
    WorkspaceContextService &contextService();
    void makeContextHosting();
    // Stops the server and disconnects every client, with no refresh on the way.
    void endContextHosting();
    void secureSheetWillBegin(const void *window);

    std::vector<std::shared_ptr<TerminalWindowController>> terminals_;
    TerminationState terminationState_ = TerminationState::idle;
    CloseConfirmation closeConfirmation_;
    std::function<void(bool)> terminationReply_;
    ConfigurationProvider makeConfiguration_;
    std::shared_ptr<PreferencesStore> preferences_;
    NotificationCenter::Observation preferencesObservation_;
    std::unique_ptr<AboutWindowController> aboutWindow_;
    std::unique_ptr<QWidget> settingsWindow_;
    std::unique_ptr<DisplayLifecycle> displayLifecycle_;
    std::unique_ptr<SecureKeyboardEntry> secureKeyboardEntry_;
    std::unique_ptr<UpdateController> updateController_;
    std::vector<NotificationCenter::Observation> secureInputObservations_;
    std::shared_ptr<MenuItem> mcpMenuItem_;
    std::unique_ptr<NativeTabRenameGesture> tabRenameGesture_;
    // The defaults the MCP switch is stored in: the preferences store's.
    std::shared_ptr<Defaults> mcpDefaults_;
    std::unique_ptr<MCPConnectionManager> mcp_;
    std::unique_ptr<WorkspaceContextService> contextService_;
    std::shared_ptr<LocalContextServer> contextServer_;
    std::unique_ptr<AboutPanel> mcpWindow_;
};

} // namespace vesk
