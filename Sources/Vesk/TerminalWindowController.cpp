/*
 * Runs one terminal window from creation to close: it keeps a pane view per workspace session,
 * rebuilds the widget tree when the layout changes, and handles focus, titles, screens and
 * closing. A layout change runs rebuildLayout() and then updateWorkspaceViewport(), which puts the
 * tree in a scrolling viewport when the window is too small for it. While updatingViewport_ is
 * set, focus changes are parked in deferredFocus_ and replayed afterwards. closeState_ moves from
 * active to closed, by way of confirming and closing when sessions still run, and gates layout
 * commands and pane buttons.
 */
#include "TerminalWindowController.h"

#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cassert>

#include "Platform/Defaults.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/Platform/ErrorPresenter.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/NativeTabAppearance.h"
#include "Vesk/TerminalLayoutBuilder.h"
#include "Vesk/PaneActionsButton.h"
#include "Vesk/TerminalPaneView.h"
#include "Vesk/TerminalView.h"
#include "Vesk/TerminalWindowChrome.h"
#include "Vesk/TerminalWorkspaceViewport.h"
#include "Vesk/WorkspaceNotifications.h"

namespace vesk {

namespace {

const QString emDash = QString::fromUtf8(" \u2014 ");

std::string windowTitle(const std::string &profileName) { return "Vesk \u2014 " + profileName; }

// Returned by reference so that setPaneViewFactory() can overwrite the one factory shared by the
// controllers in the process.
TerminalWindowController::PaneViewFactory &paneViewFactory() {
    static TerminalWindowController::PaneViewFactory factory =
        [](const std::shared_ptr<TerminalSession> &session, const TerminalProfile &profile,
           const std::shared_ptr<PreferencesStore> &store) { return new TerminalPaneView(session, profile, store); };
    return factory;
}

// The exit code a status shows: a signal's number plus 128, else the exit status.
int exitCode(int status) { return (status & 0x7f) != 0 ? (status & 0x7f) + 128 : (status >> 8) & 0xff; }

} // namespace

// The window's content: it holds the layout root or the viewport around it. Swapping its child
// keeps every pane view inside the same top-level window, so a view's GL surface goes on drawing.
class TerminalWindowController::ContentView final : public QWidget {
public:
    ContentView() {
        setObjectName(QStringLiteral("workspace.content"));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
    }
    QWidget *view() const { return view_.data(); }
    // The previous view is only taken out of the layout; hiding or deleting it is up to the
    // caller, which may have moved panes out of it. A null view leaves the content empty.
    void setView(QWidget *view) {
        if (view == view_) return;
        if (view_) layout_->removeWidget(view_);
        view_ = view;
        if (view) {
            // setParent() hides a widget, hence the show() below. The geometry is set directly so
            // that callers can measure the view as soon as setView() returns.
            if (view->parentWidget() != this) view->setParent(this);
            layout_->addWidget(view);
            view->setGeometry(rect());
            view->show();
        }
        layout_->activate();
    }

private:
    QVBoxLayout *layout_;
    // A QPointer, because callers delete views themselves; view() then gives null instead of a
    // dangling pointer.
    QPointer<QWidget> view_;
};

std::shared_ptr<TerminalWindowController> TerminalWindowController::create(std::shared_ptr<TerminalSession> session,
                                                                           CloseConfirmation closeConfirmation,
                                                                           std::optional<TerminalProfile> profile,
                                                                           std::shared_ptr<PreferencesStore> preferences) {
    std::shared_ptr<TerminalWindowController> controller(new TerminalWindowController(
        std::move(session), std::move(closeConfirmation), std::move(profile), std::move(preferences)));
    // Kept out of the constructor because weak_from_this() is empty until the shared_ptr exists,
    // and the callbacks that setUp() installs would then never reach the controller.
    controller->setUp();
    return controller;
}

TerminalWindowController::TerminalWindowController(std::shared_ptr<TerminalSession> session,
                                                   CloseConfirmation closeConfirmation,
                                                   std::optional<TerminalProfile> profile,
                                                   std::shared_ptr<PreferencesStore> preferences)
    : session_(std::move(session)), tabProfile_(TerminalProfile::builtInDefault()),
      preferences_(PreferencesStore::orShared(std::move(preferences))), closeConfirmation_(std::move(closeConfirmation)) {
    // Replaces the built-in profile from the initializer list, now that preferences_ can be asked
    // for the default.
    tabProfile_ = profile ? *profile : preferences_->value().defaultProfile();
    workspace_ = TerminalWorkspace::create(session_);
    // Window geometry is asked for through these hooks. setUp() already calls visibleFrame, so a
    // hook replaced after create() returns affects later fits but not the first one. No screen
    // gives nullopt, and the fit is skipped.
    screens.visibleFrame = [](const TabbedWindow &window) -> std::optional<QRect> {
        if (QScreen *screen = window.screen()) return screen->availableGeometry();
        return std::nullopt;
    };
    screens.isFullScreen = [](const TabbedWindow &window) { return window.isFullScreen(); };
    screens.frame = [](const TabbedWindow &window) -> std::optional<QRect> {
        if (QScreen *screen = window.screen()) return screen->geometry();
        return std::nullopt;
    };
    makeConfiguration = [](const TerminalProfile &profile) { return shellConfigurationFromEnvironment(profile); };
}

void TerminalWindowController::setUp() {
    // Made before the window because its size sets the size of the content and of the tab group.
    auto *pane = makePaneView(session_, tabProfile_);

    window_ = new TabbedWindow;
    window_->setTitle(QString::fromStdString(windowTitle(tabProfile_.name)));
    window_->setBackgroundColor(QColor(0x18, 0x1B, 0x21));
    window_->setDelegate(this);
    window_->setNextResponder(this);
    window_->setTabbingIdentifier(QString::fromLatin1(tabbingIdentifier));
    window_->page()->setMinimumSize(minimumFrameSize);

    content_ = new ContentView;
    content_->resize(pane->size());
    window_->setContentWidget(content_);
    TerminalWindowChrome::install(*window_);
    window_->setMinimumContentSize(minimumContentSize);
    tabAppearance_ = new NativeTabAppearance(window_); // the window owns it
    panes_[session_->id()] = pane;
    configure(pane, session_);
    content_->setView(pane);
    window_->makeFirstResponder(pane->terminal()); // focused once the window is key
    if (auto *group = window_->tabGroup()) group->resize(pane->size().expandedTo(minimumFrameSize));

    // Held weakly: the controller owns the workspace, so a strong pointer in its callback would
    // form a cycle and keep both alive.
    std::weak_ptr<TerminalWindowController> weak = weak_from_this();
    workspace_->onLayoutChange = [weak] {
        if (auto self = weak.lock()) self->rebuildLayout();
    };

    updateWindowTitle(windowTitle(tabProfile_.name));
    // Each step overrides the one before: centred by default, then the saved frame if it is valid,
    // then whatever shift or shrink this screen needs, as when the frame was saved on a larger
    // one.
    window_->center();
    restoreAutosavedFrame();
    if (auto visible = screens.visibleFrame(*window_))
        window_->setFrame(TerminalWindowChrome::fittingFrame(window_->frame(), *visible));
    // The signal covers the whole application, so focusChanged() picks out the widgets that belong
    // to this window's panes.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { focusChanged(now); });
    // Each resize restarts the 500 ms, so a long drag of the window edge leads to one write after
    // it pauses rather than one per step.
    frameSaver_ = new QTimer(this);
    frameSaver_->setSingleShot(true);
    frameSaver_->setInterval(500);
    connect(frameSaver_, &QTimer::timeout, this, [this] { autosaveFrame(); });
    observeScreens();
}

TerminalWindowController::~TerminalWindowController() {
    // Pane views are queued for deletion in case one is outside the window's tree; Qt drops the
    // request for those that die with the window. Deleting the window clears content_ through its
    // QPointer if it went too, so the last delete does nothing then.
    paneDragEscapeMonitor_.reset();
    delete paneDropIndicator_.data();
    for (auto &connection : screenConnections_) disconnect(connection);
    for (auto &[id, pane] : panes_)
        if (pane) pane->deleteLater();
    delete window_.data();
    delete content_.data();
}

// Affects pane views made from now on, in every controller; existing panes stay as they are.
void TerminalWindowController::setPaneViewFactory(PaneViewFactory factory) { paneViewFactory() = std::move(factory); }

TerminalWindowController::PaneView *TerminalWindowController::makePaneView(
    const std::shared_ptr<TerminalSession> &session, const TerminalProfile &profile) {
    return paneViewFactory()(session, profile, preferences_);
}

void TerminalWindowController::configure(PaneView *pane, const std::shared_ptr<TerminalSession> &session) {
    // Focus entering the pane view arrives through focusChanged.
    std::weak_ptr<TerminalWindowController> weak = weak_from_this();
    // The session stores onExit, so capturing it strongly there would make it own itself. The pane
    // is a QPointer because rebuildLayout() can delete it while the session lives on.
    std::weak_ptr<TerminalSession> weakSession = session;
    QPointer<PaneView> weakPane(pane);
    session->onContextChange = [weak, weakPane] {
        auto self = weak.lock();
        if (!self) return;
        if (weakPane) weakPane->refreshContextAppearance();
        if (self->onContextChange) self->onContextChange();
    };
    session->onError = [](const std::exception &error) { presentError(error); };
    session->onExit = [weak, weakSession](std::int32_t status) {
        auto self = weak.lock();
        auto session = weakSession.lock();
        if (self && session) self->sessionExited(session, status);
    };
    configurePaneCommands(pane, session);
}

// The focus callback: a widget inside one of this window's pane views took the focus.
void TerminalWindowController::focusChanged(QWidget *now) {
    // Null means that no widget of the application has the focus; the active pane stays active, so
    // it is still the one to return to.
    if (!now) return;
    for (const auto &[id, pane] : panes_) {
        // Focus usually lands on a child such as the terminal or the find field, so descendants
        // count as the pane itself.
        if (!pane || (pane != now && !pane->isAncestorOf(now))) continue;
        if (auto it = workspace_->sessions().find(id); it != workspace_->sessions().end())
            paneFocused(it->second, pane.data());
        return;
    }
}

void TerminalWindowController::paneFocused(const std::shared_ptr<TerminalSession> &session, PaneView *pane) {
    if (updatingViewport_) {
        // Qt hands the focus on while panes move between trees; the title follows once they have.
        deferredFocus_ = session->id();
        return;
    }
    // This focus is handled now, so an older parked one must not be replayed over it.
    deferredFocus_.reset();
    workspace_->focus(session->id());
    // If the workspace kept another pane active, the title, headers and session_ go on describing
    // that one.
    if (workspace_->activeID() != session->id()) return;
    session_ = session;
    refreshPaneHeaders();
    std::string title = windowTitle(currentProfile().name);
    if (!session->isRunning()) title += " \u2014 Session Ended";
    updateWindowTitle(title);
    if (auto *viewport = qobject_cast<TerminalWorkspaceViewport *>(contentView())) {
        // Scrolls only when part of the pane is out of sight: in a viewport 800 wide, a pane at x
        // 600 with width 400 ends at 1000 and is revealed, while focusing a fully visible pane
        // leaves the scroll position alone.
        const QRect shown(pane->mapTo(viewport->viewport(), QPoint(0, 0)), pane->size());
        if (!viewport->viewport()->rect().contains(shown)) viewport->reveal(pane);
    }
}

void TerminalWindowController::sessionExited(const std::shared_ptr<TerminalSession> &session, int status) {
    // The title belongs to the active pane. If another pane's session ends, paneFocused() adds the
    // ended note once that pane is focused, without the code. For the active pane, a status of 9
    // shows 137 and a status of 256 shows 1.
    if (workspace_->activeID() != session->id()) return;
    updateWindowTitle("Vesk \u2014 Session Ended (" + std::to_string(exitCode(status)) + ")");
}

void TerminalWindowController::setCustomTabName(std::optional<std::string> name) {
    customTabName_ = std::move(name);
    // Passing the present title back in leaves the window title as it is and recomputes the tab's
    // text and tooltip. With nullopt both fall back to the window title.
    updateWindowTitle(window_ ? window_->title().toStdString() : windowTitle(currentProfile().name));
}

void TerminalWindowController::updateWindowTitle(const std::string &title) {
    if (!window_) return;
    const QString text = QString::fromStdString(title);
    window_->setTitle(text);
    // A custom name replaces the text on the tab but not the window title, and the tooltip then
    // adds the profile name to it.
    window_->setTabTitle(customTabName_ ? QString::fromStdString(*customTabName_) : text);
    window_->setTabToolTip(customTabName_
                               ? QString::fromStdString(*customTabName_) + emDash + QString::fromStdString(currentProfile().name)
                               : text);
    scheduleTabRefresh();
}

void TerminalWindowController::scheduleTabRefresh() {
    if (tabAppearance_) tabAppearance_->scheduleRefresh();
}

void TerminalWindowController::refreshPaneHeaders() {
    const auto &layout = workspace_->layout();
    if (!layout) return;
    const auto ids = layout->sessionIDs();
    // One closing pane disables the buttons of all panes, as does a close under confirmation; this
    // must therefore be called again whenever either state changes.
    const bool enabled = workspace_->closingPanes().empty() && closeState_ == CloseState::active;
    for (const auto &id : ids) {
        const auto number = workspace_->paneNumber(id);
        auto it = panes_.find(id);
        if (!number || it == panes_.end() || !it->second) continue;
        PaneView &pane = *it->second;
        // The fields are set before the refresh calls below, which redraw the header from them.
        pane.isSelected = id == workspace_->activeID();
        pane.automaticPaneName = QStringLiteral("Pane %1").arg(*number);
        pane.paneCount = static_cast<int>(ids.size());
        pane.refreshPaneName();
        if (pane.closeButton()) pane.closeButton()->setEnabled(enabled);
        if (pane.actions()) pane.actions()->setEnabled(enabled);
        pane.refreshActionAvailability();
        pane.refreshHeaderColors();
        pane.refreshContextAppearance();
    }
}

// Looks first for the stored profile with this tab's id, so edits made since the window opened
// count. If it is gone, the first pane in order that has a terminal supplies its profile, and the
// starting profile is the last resort.
TerminalProfile TerminalWindowController::currentProfile() const {
    if (auto edited = preferences_->profile(tabProfile_.id)) return *edited;
    for (const auto &session : workspace_->orderedSessions())
        if (auto it = panes_.find(session->id()); it != panes_.end() && it->second && it->second->terminal())
            return it->second->terminal()->profile();
    return tabProfile_;
}

void TerminalWindowController::showWindow() {
    if (window_) window_->orderFront();
}

// Layout.

QWidget *TerminalWindowController::contentView() const { return content_ ? content_->view() : nullptr; }

// The split tree or single pane itself, whether or not a viewport is wrapped around it at the
// moment.
QWidget *TerminalWindowController::layoutRoot() const {
    if (!window_) return nullptr;
    QWidget *content = contentView();
    if (auto *viewport = qobject_cast<TerminalWorkspaceViewport *>(content)) return viewport->widget();
    return content;
}

// Layout commands wait while the tab or any pane is closing and while a sheet is up, since the
// layout could change under them.
bool TerminalWindowController::canManageLayout() const {
    return closeState_ == CloseState::active && !workspace_->isClosing() && workspace_->closingPanes().empty() &&
           !(window_ && window_->attachedSheet());
}

QSize TerminalWindowController::availableSize() const { return content_ ? content_->size() : QSize(); }

// A null widget would match an entry whose view has been deleted, so rebuildLayout() tests for
// null before asking.
bool TerminalWindowController::isPaneView(const QWidget *widget) const {
    return std::any_of(panes_.begin(), panes_.end(), [&](const auto &entry) { return entry.second == widget; });
}

// Taken before widgets move, because reparenting loses the focus. The id stays empty if the active
// session is no longer in the workspace, and restoreFocus() then does nothing.
TerminalWindowController::FocusState TerminalWindowController::rememberFocus() const {
    FocusState state;
    if (workspace_->sessions().contains(workspace_->activeID())) state.activeID = workspace_->activeID();
    if (auto it = panes_.find(workspace_->activeID()); it != panes_.end() && it->second)
        state.findFocus = it->second->hasFindFocus();
    return state;
}

void TerminalWindowController::restoreFocus(const FocusState &state) {
    if (!state.activeID) return;
    workspace_->focus(*state.activeID);
    auto it = panes_.find(*state.activeID);
    if (it == panes_.end() || !it->second || !window_) return;
    PaneView *pane = it->second.data();
    // A pane outside this window's tree cannot become its first responder.
    if (TabbedWindow::forWidget(pane) != window_) return;
    // The find field gets the focus back only if it had it and is still shown; otherwise the
    // terminal takes it, or the pane itself if it has no terminal.
    if (state.findFocus && pane->searchVisible() && pane->query())
        window_->makeFirstResponder(pane->query());
    else
        window_->makeFirstResponder(pane->terminal() ? static_cast<QWidget *>(pane->terminal()) : pane);
}

void TerminalWindowController::preservingPaneFocus(const std::function<void()> &body) {
    const auto state = rememberFocus();
    body();
    restoreFocus(state);
}

// Brings the views in line with the workspace's layout: drops views of removed sessions, makes
// missing ones, builds a new tree around them, and then puts back the split proportions, scroll
// position and focus.
void TerminalWindowController::rebuildLayout() {
    if (workspace_->isClosing()) return;
    cancelPaneDrag();
    if (auto it = workspace_->sessions().find(workspace_->activeID()); it != workspace_->sessions().end())
        session_ = it->second;
    const auto &layout = workspace_->layout();
    // No layout means that the last pane is gone, and the window goes with it.
    if (!layout) {
        closeWindow();
        return;
    }
    const auto ids = layout->sessionIDs();
    // Runs before the new tree is built, so that the builder is handed views of current sessions
    // only.
    std::erase_if(panes_, [&](const auto &entry) {
        if (std::find(ids.begin(), ids.end(), entry.first) != ids.end()) return false;
        if (entry.second) entry.second->deleteLater();
        return true;
    });
    for (const auto &session : workspace_->orderedSessions()) {
        // An entry whose view has been deleted counts as missing and gets a new view.
        if (auto it = panes_.find(session->id()); it != panes_.end() && it->second) continue;
        auto *pane = makePaneView(session, currentProfile());
        panes_[session->id()] = pane;
        configure(pane, session);
    }
    // Focus, proportions and scroll position are read here because build() takes the old tree
    // apart by moving the pane views out of it.
    const auto focus = rememberFocus();
    const auto proportions = TerminalLayoutBuilder::proportions(layoutRoot());
    const QSize frame = content_ && window_ ? content_->size() : fallbackFrameSize;
    QWidget *oldContent = contentView();
    QWidget *oldRoot = layoutRoot();
    std::optional<QPoint> scroll;
    if (auto *viewport = qobject_cast<TerminalWorkspaceViewport *>(oldContent))
        scroll = QPoint(viewport->horizontalScrollBar()->value(), viewport->verticalScrollBar()->value());

    TerminalLayoutBuilder::Panes views;
    for (const auto &[id, pane] : panes_) views[id] = pane.data();
    // From here until the flag is cleared, paneFocused() parks focus changes and
    // updateWorkspaceViewport() returns at once, so neither acts on a half-built tree.
    updatingViewport_ = true;
    QWidget *root = TerminalLayoutBuilder::build(*layout, views, QRect(QPoint(0, 0), frame), proportions, content_);
    content_->setView(root);
    // The old tree goes only now that every pane view has moved out of it.
    if (oldRoot && oldRoot != root && !isPaneView(oldRoot)) oldRoot->deleteLater();
    // If the old content was a viewport, it is a separate widget from the old root and has to be
    // removed as well.
    if (oldContent && oldContent != oldRoot && oldContent != root) {
        oldContent->hide();
        oldContent->deleteLater();
    }
    updatingViewport_ = false;

    // The new root was installed bare, so this wraps it again if the window is still too small. It
    // must follow the clearing of the flag, or it would return without doing anything.
    updateWorkspaceViewport();
    if (auto *viewport = qobject_cast<TerminalWorkspaceViewport *>(contentView()); viewport && scroll) {
        // The bars clamp the old position to the new document.
        viewport->horizontalScrollBar()->setValue(scroll->x());
        viewport->verticalScrollBar()->setValue(scroll->y());
    }
    restoreFocus(focus);
    replayDeferredFocus();
    refreshPaneHeaders();
    if (onContextChange) onContextChange();
}

void TerminalWindowController::replayDeferredFocus() {
    // Cleared before use, so that a second call, such as the one in rebuildLayout() after
    // updateWorkspaceViewport() has made its own, finds nothing to do.
    const auto id = std::exchange(deferredFocus_, std::nullopt);
    if (!id || !window_) return;
    auto session = workspace_->sessions().find(*id);
    auto pane = panes_.find(*id);
    if (session == workspace_->sessions().end() || pane == panes_.end() || !pane->second) return;
    // Focus may have moved again since it was parked, so the pane is activated only if it still
    // holds the focus.
    QWidget *focused = QApplication::focusWidget();
    if (focused && (focused == pane->second || pane->second->isAncestorOf(focused)))
        paneFocused(session->second, pane->second.data());
}

// Chooses between the bare tree and a scrolling viewport from the layout's minimum size. It is
// called after each change of layout or window size, and does nothing while an update is already
// running.
void TerminalWindowController::updateWorkspaceViewport() {
    if (updatingViewport_ || workspace_->isClosing() || !window_ || !workspace_->layout() || !layoutRoot()) return;
    updatingViewport_ = true;
    const QSizeF required = TerminalLayoutBuilder::minimumSize(*workspace_->layout());
    const QSize available = availableSize();
    // Both dimensions must fit: a layout that needs 900 by 500 in a content of 800 by 600 gets a
    // viewport for its width alone.
    const bool fits = available.width() >= required.width() && available.height() >= required.height();
    const auto focus = rememberFocus();
    auto *viewport = qobject_cast<TerminalWorkspaceViewport *>(contentView());
    QWidget *root = layoutRoot();
    if (fits && !viewport) {
        root->resize(available);
    } else if (fits && viewport) {
        cancelPaneDrag();
        // The root has to leave the viewport before the viewport is deleted, or it would be
        // deleted along with it, panes included.
        root->setParent(content_); // out of the viewport, still inside the window
        content_->setView(root);
        root->resize(available);
        viewport->hide();
        viewport->deleteLater();
        restoreFocus(focus);
    } else if (!fits && viewport) {
        viewport->tile();
    } else {
        cancelPaneDrag();
        auto *created = new TerminalWorkspaceViewport(root, required, QRect(QPoint(0, 0), available), content_);
        std::weak_ptr<TerminalWindowController> weak = weak_from_this();
        // Scrolling moves the panes under the pointer, so a drag in progress no longer matches
        // what it started over.
        created->onScroll = [weak] {
            if (auto self = weak.lock()) self->cancelPaneDrag();
        };
        // setView() gives the viewport its geometry, which has to be in place before it is tiled
        // and the active pane is scrolled into view.
        content_->setView(created);
        created->tile();
        if (auto it = panes_.find(workspace_->activeID()); it != panes_.end() && it->second)
            created->reveal(it->second.data());
        restoreFocus(focus);
    }
    // restoreFocus() above ran with the flag set, so its focus change was parked; clearing the
    // flag first lets the replay go through.
    updatingViewport_ = false;
    replayDeferredFocus();
}

void TerminalWindowController::fitWorkspace(const QRect &visible) {
    if (!window_ || updatingViewport_ || workspace_->isClosing()) return;
    if (!screens.isFullScreen(*window_)) {
        const QRect frame = window_->frame();
        // Remembers the size from before a small screen forced a shrink. A window of 1400 by 900
        // on a 1200 by 800 area becomes 1200 by 800 and keeps 1400 by 900 here; on a 1920 by 1080
        // area it grows back and the memory is cleared.
        const QSize wanted = screenRestoreSize_.value_or(frame.size());
        const QRect fitted = TerminalWindowChrome::fittingFrame(QRect(frame.topLeft(), wanted), visible);
        screenRestoreSize_ = fitted.size() == wanted ? std::nullopt : std::optional<QSize>(wanted);
        if (fitted != frame) window_->setFrame(fitted);
    }
    // Also runs in full screen, where the frame is left alone but the content may have a new size.
    updateWorkspaceViewport();
}

void TerminalWindowController::fitToCurrentScreen() {
    if (!window_ || !window_->isVisible()) return;
    if (auto visible = screens.visibleFrame(*window_)) fitWorkspace(*visible);
}

void TerminalWindowController::observeScreens() {
    // Old connections go first, since this runs again whenever the window changes screen and would
    // otherwise refit several times per signal and go on listening to the former screen.
    for (auto &connection : screenConnections_) disconnect(connection);
    screenConnections_.clear();
    auto refit = [this] { fitToCurrentScreen(); };
    screenConnections_.push_back(connect(qApp, &QGuiApplication::screenAdded, this, refit));
    screenConnections_.push_back(connect(qApp, &QGuiApplication::screenRemoved, this, refit));
    observedScreen_ = window_ ? window_->screen() : nullptr;
    if (observedScreen_) {
        screenConnections_.push_back(connect(observedScreen_, &QScreen::geometryChanged, this, refit));
        screenConnections_.push_back(connect(observedScreen_, &QScreen::availableGeometryChanged, this, refit));
    }
}

// The frame is kept in the defaults under the autosave name, and a new window starts there.
void TerminalWindowController::restoreAutosavedFrame() {
    auto saved = preferences_->defaults()->value(frameAutosaveName);
    // Expects x, y, width and height as four integers. Any other shape, or a size below the
    // minimum frame, is ignored and the window stays centred.
    if (!saved || !saved->is_array() || saved->size() != 4) return;
    for (const auto &v : *saved)
        if (!v.is_number_integer()) return;
    const QRect frame((*saved)[0].get<int>(), (*saved)[1].get<int>(), (*saved)[2].get<int>(), (*saved)[3].get<int>());
    if (frame.width() >= minimumFrameSize.width() && frame.height() >= minimumFrameSize.height())
        window_->setFrame(frame);
}

void TerminalWindowController::autosaveFrame() {
    // A full-screen frame is not saved, so the next window starts from the last normal one instead
    // of covering the screen.
    if (!window_ || window_->isClosed() || window_->isFullScreen()) return;
    const QRect frame = window_->frame();
    // A failed write loses only the remembered position.
    (void)preferences_->defaults()->set(frameAutosaveName, {frame.x(), frame.y(), frame.width(), frame.height()});
}

// Closing. The window closes only through performClose (asking first) or close (after the
// sessions ended); windowWillClose is where the tab's sessions go.

bool TerminalWindowController::windowShouldClose(TabbedWindow &) {
    // While a question is open or sessions are ending, another request is refused, so the user is
    // not asked twice.
    if (closeState_ != CloseState::active) return closeState_ == CloseState::closed;
    const auto sessions = workspace_->orderedSessions();
    // With no session running there is nothing to lose, and the window may close without a
    // question.
    if (std::none_of(sessions.begin(), sessions.end(), [](const auto &session) { return session->isRunning(); }))
        return true;
    if (window_ && window_->attachedSheet()) return false;
    // Set before asking, because the callback ignores any answer that arrives in another state,
    // even one given at once.
    closeState_ = CloseState::confirming;
    std::weak_ptr<TerminalWindowController> weak = weak_from_this();
    confirmClose({requestedCloseScope_, {closeTarget()}}, [weak](bool confirmed) {
        auto self = weak.lock();
        // The window may have been closed by another route while the question was up; a late
        // answer must not restart the closing.
        if (!self || self->closeState_ != CloseState::confirming) return;
        if (!confirmed) {
            self->closeState_ = CloseState::active;
            self->refreshPaneHeaders();
            return;
        }
        self->closeState_ = CloseState::closing;
        self->refreshPaneHeaders();
        // The window stays open until the sessions have ended, and closeWindow() then closes it
        // without asking again.
        self->workspace_->closeAll([weak] {
            if (auto self = weak.lock()) self->closeWindow();
        });
    });
    return false;
}

bool TerminalWindowController::windowIsClosing(TabbedWindow &) {
    return closeState_ == CloseState::closing || closeState_ == CloseState::closed;
}

void TerminalWindowController::closeWindow() {
    if (window_ && !window_->isClosed()) window_->close();
}

void TerminalWindowController::windowWillClose(TabbedWindow &) {
    if (closeState_ == CloseState::closed) return;
    // Set first, so that a repeated call returns above, and an answer that comes from ending the
    // sheet below is ignored by the callback in windowShouldClose().
    closeState_ = CloseState::closed;
    if (tabAppearance_) tabAppearance_->detach();
    for (auto &connection : screenConnections_) disconnect(connection);
    screenConnections_.clear();
    observedScreen_ = nullptr;
    cancelPaneDrag();
    if (window_ && window_->attachedSheet()) window_->endSheet(window_->attachedSheet(), 0);
    // A pending save is replaced by the direct one on the next line.
    if (frameSaver_) frameSaver_->stop();
    autosaveFrame();
    std::weak_ptr<TerminalWindowController> weak = weak_from_this();
    // closeAll() may finish before it returns; the flag tells windowDidFinishClosing() that it is
    // still inside this call and has to put off onClose.
    inWindowWillClose_ = true;
    workspace_->closeAll([weak] {
        if (auto self = weak.lock()) self->windowDidFinishClosing();
    });
    inWindowWillClose_ = false;
}

void TerminalWindowController::windowDidFinishClosing() {
    if (inWindowWillClose_) {
        // The application drops this controller in onClose, and the window is still inside
        // its close: tell it from the next turn.
        std::weak_ptr<TerminalWindowController> weak = weak_from_this();
        // The timer holds the controller weakly: if it has been released by the next turn, onClose
        // is not called.
        QTimer::singleShot(0, qApp, [weak] {
            if (auto self = weak.lock()) self->windowDidFinishClosing();
        });
        return;
    }
    // The application drops this controller here: keep it alive until the call returns.
    auto keep = shared_from_this();
    if (onClose) onClose();
}

void TerminalWindowController::windowDidBecomeKey(TabbedWindow &) {
    scheduleTabRefresh();
    updateWorkspaceViewport();
}

void TerminalWindowController::windowDidResignKey(TabbedWindow &) { cancelPaneDrag(); }

void TerminalWindowController::windowDidResize(TabbedWindow &window) {
    // X leaves size hints to the window manager; with none (or one that ignores them) a window
    // could be made smaller than its minimum frame, so it grows back at once.
    if (const QRect frame = window.frame();
        frame.width() < minimumFrameSize.width() || frame.height() < minimumFrameSize.height()) {
        // Returns before the viewport update and the save timer, so the undersized frame is
        // neither laid out nor scheduled for saving here.
        window.setFrame(QRect(frame.topLeft(), frame.size().expandedTo(minimumFrameSize)));
        return;
    }
    scheduleTabRefresh();
    updateWorkspaceViewport();
    if (frameSaver_) frameSaver_->start();
}

// A size the user drags to replaces the remembered one; otherwise the next screen change would
// bring the old size back.
void TerminalWindowController::windowWillStartLiveResize(TabbedWindow &) { screenRestoreSize_.reset(); }

void TerminalWindowController::windowDidEnterFullScreen(TabbedWindow &) {
    scheduleTabRefresh();
    updateWorkspaceViewport();
}

void TerminalWindowController::windowDidExitFullScreen(TabbedWindow &) {
    scheduleTabRefresh();
    // Fits the frame as well as the viewport, because fitWorkspace() leaves the frame alone during
    // full screen and the screen may have changed meanwhile.
    fitToCurrentScreen();
}

void TerminalWindowController::windowWillMiniaturize(TabbedWindow &) { cancelPaneDrag(); }

void TerminalWindowController::windowDidChangeScreen(TabbedWindow &) {
    // Reconnects only for a different screen, while the fit below runs in either case.
    if (window_ && window_->screen() != observedScreen_) observeScreens();
    fitToCurrentScreen();
}

// What the application reads.

std::string TerminalWindowController::paneName(const UUID &id, int number) const {
    if (auto it = panes_.find(id); it != panes_.end() && it->second && it->second->customPaneName)
        return it->second->customPaneName->toStdString();
    return "Pane " + std::to_string(number);
}

// Describes this tab for the close question, with all its panes or just the one given; an id that
// matches no session leaves the pane list empty.
CloseConfirmationRequest::Tab TerminalWindowController::closeTarget(std::optional<UUID> paneID) const {
    CloseConfirmationRequest::Tab tab;
    tab.number = 1;
    if (window_) {
        if (auto *group = window_->tabGroup()) {
            const auto &windows = group->windows();
            // Tab numbers count from 1 in the group's order, so the third window gives 3. Without
            // a group, or if the window is not in it, the number stays 1.
            if (auto it = std::find(windows.begin(), windows.end(), window_.data()); it != windows.end())
                tab.number = static_cast<int>(it - windows.begin()) + 1;
        }
    }
    // The user's own name wins, then the text the tab shows, then the name of the starting
    // profile.
    if (customTabName_) tab.name = *customTabName_;
    else if (window_ && !window_->displayedTabTitle().isEmpty()) tab.name = window_->displayedTabTitle().toStdString();
    else tab.name = tabProfile_.name;
    for (const auto &session : workspace_->orderedSessions()) {
        if (paneID && session->id() != *paneID) continue;
        const int number = workspace_->paneNumber(session->id()).value_or(1);
        tab.panes.push_back({number, paneName(session->id(), number), session->isRunning()});
    }
    return tab;
}

std::vector<ContextPane> TerminalWindowController::contextPanes() const {
    std::vector<ContextPane> panes;
    if (workspace_->isClosing()) return panes;
    const auto tab = closeTarget();
    for (const auto &session : workspace_->orderedSessions()) {
        // Panes on their way out are left out, so the application is not offered a session that is
        // about to end.
        if (workspace_->closingPanes().contains(session->id())) continue;
        const int number = workspace_->paneNumber(session->id()).value_or(1);
        panes.push_back({session, workspace_->id(), tab.name, tab.number, paneName(session->id(), number), number});
    }
    return panes;
}

std::string TerminalWindowController::activeRendererDescription() const {
    auto it = panes_.find(workspace_->activeID());
    if (it == panes_.end() || !it->second) return "No active terminal";
    TerminalView *view = it->second->terminal();
    if (!view) return "No active terminal";
    // A surface that exists but is hidden does not count as drawing, so the answer falls through
    // to the native text, which notes whether OpenGL was requested.
    if (auto *surface = view->metalSurface(); surface && surface->widget() && !surface->widget()->isHidden())
        return "OpenGL";
    return view->useMetal() ? "Native (OpenGL requested)" : "Native";
}

} // namespace vesk
