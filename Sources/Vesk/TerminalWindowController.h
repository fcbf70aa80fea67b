#pragma once

// One terminal window (one tab): it owns the window, the tab's workspace and one pane view per
// session, wires panes and sessions to itself with callbacks that hold it weakly, keeps the
// window and tab titles, and rebuilds the split tree after every layout change, inside a
// scrolling viewport while the tree's minimum does not fit the window.
//
// Main thread only. Controllers are owned through shared pointers (the application's list);
// every callback installed here holds the controller, the session and the pane view weakly.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/UUID.h"
#include "TerminalCore/CloseConfirmationRequest.h"
#include "TerminalCore/ContextPane.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/ShellConfiguration.h"
#include "TerminalCore/TerminalAction.h"
#include "TerminalCore/TerminalProfile.h"
#include "TerminalCore/TerminalWorkspace.h"
#include "Vesk/Platform/Responder.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/PaneDropIndicatorView.h"
#include "Vesk/TerminalPaneView.h"

class QScreen;
class QTimer;

namespace vesk {

class NativeTabAppearance;
class TerminalSession;
class TerminalWorkspaceViewport;

class TerminalWindowController final : public QObject,
                                       public TabbedWindowDelegate,
                                       public Responder,
                                       public std::enable_shared_from_this<TerminalWindowController> {
    Q_OBJECT

public:
    enum class CloseState { active, confirming, closing, closed };
    using CloseConfirmation = std::function<bool(const CloseConfirmationRequest &)>;
    using PaneView = TerminalPaneView;
    using PaneViewFactory = std::function<PaneView *(const std::shared_ptr<TerminalSession> &, const TerminalProfile &,
                                                     const std::shared_ptr<PreferencesStore> &)>;

    // Where the window's screen is, and whether the window is in full screen: the window's own
    // by default; tests give other screens.
    struct ScreenSource {
        std::function<std::optional<QRect>(const TabbedWindow &)> visibleFrame;
        std::function<bool(const TabbedWindow &)> isFullScreen;
        // The screen's whole frame, which a full-screen window may use.
        std::function<std::optional<QRect>(const TabbedWindow &)> frame;
    };
    // Shows the tab-rename sheet on the window with the current name and the profile's name as
    // placeholder; the completion gets the typed name, or none when the user cancelled.
    using RenameTabPresenter = std::function<void(TabbedWindow &, const QString &name, const QString &profileName,
                                                  std::function<void(std::optional<QString>)> completion)>;

    static constexpr QSize minimumFrameSize{300, 200};
    static constexpr QSize minimumContentSize{260, 130};
    static constexpr const char *tabbingIdentifier = "VeskTerminal";
    static constexpr const char *frameAutosaveName = "VeskTerminal";
    // The frame a rebuild lays out in when there is no window to ask.
    static constexpr QSize fallbackFrameSize{960, 600};

    // Builds the window and its first pane around a session that is made but not started.
    static std::shared_ptr<TerminalWindowController> create(std::shared_ptr<TerminalSession> session,
                                                            CloseConfirmation closeConfirmation = {},
                                                            std::optional<TerminalProfile> profile = std::nullopt,
                                                            std::shared_ptr<PreferencesStore> preferences = nullptr);
    ~TerminalWindowController() override;

    // How pane views are made for every controller (terminal views by default); tests give their own.
    static void setPaneViewFactory(PaneViewFactory factory);
    // How every controller asks for a tab's new name (the rename sheet).
    static void setRenameTabPresenter(RenameTabPresenter presenter);
    // How a split's new session is configured; the profile's shell as the environment adjusts
    // it by default.
    std::function<ShellConfiguration(const TerminalProfile &)> makeConfiguration;

    const std::shared_ptr<TerminalSession> &session() const { return session_; }
    const std::shared_ptr<TerminalWorkspace> &workspace() const { return workspace_; }
    const std::unordered_map<UUID, QPointer<PaneView>> &panes() const { return panes_; }
    // The window's content: the layout root, or the viewport around it.
    QWidget *contentView() const;
    const TerminalProfile &tabProfile() const { return tabProfile_; }
    const std::shared_ptr<PreferencesStore> &preferences() const { return preferences_; }
    TabbedWindow *window() const { return window_.data(); }
    CloseState closeState() const { return closeState_; }
    bool updatingViewport() const { return updatingViewport_; }
    const std::optional<QSize> &screenRestoreSize() const { return screenRestoreSize_; }
    const std::optional<std::string> &customTabName() const { return customTabName_; }
    void setCustomTabName(std::optional<std::string> name);

    // Set by the application.
    std::function<void()> onClose;
    std::function<void()> onContextChange;
    std::function<void()> onManageMCP;
    std::function<bool()> isMCPEnabled = [] { return false; };

    ScreenSource screens;

    void showWindow();
    void updateWindowTitle(const std::string &title);
    void refreshPaneHeaders();
    // The tab's profile as the preferences have it now; else a pane's own; else as opened.
    TerminalProfile currentProfile() const;

    void rebuildLayout();
    void updateWorkspaceViewport();
    void fitWorkspace(const QRect &screenVisibleFrame);
    void preservingPaneFocus(const std::function<void()> &body);
    // The tree's root: the viewport's document when the content is a viewport.
    QWidget *layoutRoot() const;
    bool canManageLayout() const;

    CloseConfirmationRequest::Tab closeTarget(std::optional<UUID> paneID = std::nullopt) const;
    CloseConfirmationRequest::Scope requestedCloseScope() const { return requestedCloseScope_; }

    // Closing. A pane or the window whose program still runs closes only after the user
    // confirmed; the last pane's close is the window's close.
    void closePane(const UUID &paneID, QObject *sender = nullptr);
    // The completion gets true when the user confirmed; it never runs once the controller is gone.
    void confirmClose(const CloseConfirmationRequest &request, std::function<void(bool)> completion);
    std::vector<ContextPane> contextPanes() const;
    // "OpenGL", "Native (OpenGL requested)", "Native", or "No active terminal" (what the About
    // window shows, so it names the GPU interface this platform draws with).
    std::string activeRendererDescription() const;

    // TabbedWindowDelegate.
    bool windowShouldClose(TabbedWindow &window) override;
    void windowWillClose(TabbedWindow &window) override;
    bool windowIsClosing(TabbedWindow &window) override;
    void windowDidBecomeKey(TabbedWindow &window) override;
    void windowDidResignKey(TabbedWindow &window) override;
    void windowDidResize(TabbedWindow &window) override;
    void windowWillStartLiveResize(TabbedWindow &window) override;
    void windowDidEnterFullScreen(TabbedWindow &window) override;
    void windowDidExitFullScreen(TabbedWindow &window) override;
    void windowWillMiniaturize(TabbedWindow &window) override;
    void windowDidChangeScreen(TabbedWindow &window) override;

    // Pane and window commands. Each one that changes the layout, a name or a font does
    // nothing while canManageLayout is false.
    void performPaneAction(TerminalAction action, const UUID &paneID);
    void split(TerminalSplitAxis axis);
    // For the given pane, else the active one.
    bool canSplit(TerminalSplitAxis axis, std::optional<UUID> paneID = std::nullopt) const;
    void cyclePane(int delta);
    void setTabName(const std::string &name);
    void renameTab();
    void renamePane();
    void detachTab(QObject *sender = nullptr);
    void adjustFontSize(double delta);
    void resetFontSize();
    // The other panes this pane may change places with, in layout order.
    std::vector<TerminalPaneView::SwapDestination> swapDestinations(const UUID &paneID) const;
    void swapPanes(const UUID &paneID, const UUID &otherID);

    // Dragging a pane's header onto another pane swaps the two. Points are in the coordinates
    // of the top-level window. Whether the drag goes on:
    bool updatePaneDrag(const UUID &source, QPoint point);
    void finishPaneDrag(const UUID &source, std::optional<QPoint> point);
    // Ends any drag without swapping.
    void cancelPaneDrag();
    const std::optional<UUID> &paneDragSource() const { return paneDragSource_; }
    const std::optional<UUID> &paneDropTarget() const { return paneDropTarget_; }
    PaneDropIndicatorView *paneDropIndicator() const { return paneDropIndicator_.data(); }

    // Responder: the window-level actions arrive with the commands that perform them.
    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, QObject *sender) override;
    bool validateAction(std::string_view action, QAction *item) override;

private:
    struct FocusState {
        std::optional<UUID> activeID;
        bool findFocus = false; // the active pane's find field had the focus
    };

    TerminalWindowController(std::shared_ptr<TerminalSession> session, CloseConfirmation closeConfirmation,
                             std::optional<TerminalProfile> profile, std::shared_ptr<PreferencesStore> preferences);
    void setUp();
    PaneView *makePaneView(const std::shared_ptr<TerminalSession> &session, const TerminalProfile &profile);
    void configure(PaneView *pane, const std::shared_ptr<TerminalSession> &session);
    void focusChanged(QWidget *now);
    void paneFocused(const std::shared_ptr<TerminalSession> &session, PaneView *pane);
    void sessionExited(const std::shared_ptr<TerminalSession> &session, int status);
    FocusState rememberFocus() const;
    void restoreFocus(const FocusState &state);
    class ContentView;
    QSize availableSize() const;
    bool isPaneView(const QWidget *widget) const;
    void fitToCurrentScreen();
    void observeScreens();
    void restoreAutosavedFrame();
    void autosaveFrame();
    // The pane view's callbacks into the commands, the swaps and the drags.
    void configurePaneCommands(PaneView *pane, const std::shared_ptr<TerminalSession> &session);
    TerminalPaneView *activePane() const;
    TerminalPaneView *paneView(const UUID &id) const;
    // Makes the pane's terminal view the first responder, and the pane the active one.
    void focusPane(const UUID &id);
    // A pane that may take part in a drag: more than one pane, no close under way, not renaming.
    bool isDraggablePane(const TerminalPaneView *pane) const;
    void ensureDropIndicator();
    void closeWindow();
    void windowDidFinishClosing();
    // The pane's custom name, else "Pane " and its number.
    std::string paneName(const UUID &id, int number) const;
    void scheduleTabRefresh();
    void replayDeferredFocus();

    std::shared_ptr<TerminalSession> session_;
    std::shared_ptr<TerminalWorkspace> workspace_;
    TerminalProfile tabProfile_;
    std::shared_ptr<PreferencesStore> preferences_;
    std::unordered_map<UUID, QPointer<PaneView>> panes_;
    std::optional<std::string> customTabName_;
    bool updatingViewport_ = false;
    // A pane that took the focus while the layout was being rebuilt.
    std::optional<UUID> deferredFocus_;
    std::optional<QSize> screenRestoreSize_;
    CloseState closeState_ = CloseState::active;
    CloseConfirmationRequest::Scope requestedCloseScope_ = CloseConfirmationRequest::Scope::tab;
    CloseConfirmation closeConfirmation_;
    // Inside windowWillClose: a workspace that is done at once must not drop the controller
    // while its window is still closing.
    bool inWindowWillClose_ = false;
    QPointer<TabbedWindow> window_;
    QPointer<ContentView> content_;
    QPointer<NativeTabAppearance> tabAppearance_;
    std::vector<QMetaObject::Connection> screenConnections_;
    QPointer<QScreen> observedScreen_;
    QTimer *frameSaver_ = nullptr;
    std::optional<UUID> paneDragSource_;
    std::optional<UUID> paneDropTarget_;
    QPointer<PaneDropIndicatorView> paneDropIndicator_;
    std::unique_ptr<QObject> paneDragEscapeMonitor_;
};

} // namespace vesk
