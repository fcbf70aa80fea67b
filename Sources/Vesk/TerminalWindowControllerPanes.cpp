// The window controller's pane and window commands, the closing of single panes, and the
// dragging and swapping of panes.

#include "Vesk/TerminalWindowController.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <array>

#include "Platform/TextTrimming.h"
#include "Platform/UnicodeText.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/CloseConfirmationDialog.h"
#include "Vesk/PaneActionsButton.h"
#include "Vesk/PaneDropIndicatorView.h"
#include "Vesk/PaneHeaderView.h"
#include "Vesk/Platform/ErrorPresenter.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/TerminalLayoutBuilder.h"
#include "Vesk/TerminalView.h"
#include "Vesk/TerminalWorkspaceViewport.h"

namespace vesk {

namespace {

// Commands reach the controller by two routes, the callbacks of a pane view and the named actions
// of the responder chain, and meet in the same methods. Those methods check canManageLayout, find
// the pane by its ID and let the workspace or the pane view do the work. Closing passes through a
// confirming state that may outlast the call, so its completion looks everything up again. A drag
// is a small state machine of source, target, indicator and Escape monitor; updatePaneDrag
// advances it and cancelPaneDrag clears it, also on the way to a swap.
const QString splitRoomTip = QStringLiteral("Not enough space to split. Enlarge this pane or open a new tab.");
constexpr std::size_t maximumTabNameCharacters = 128;
constexpr double largestMenuFontSize = 72;
constexpr double smallestMenuFontSize = 6;

// One presenter shared by all controllers. It is empty until set, and renameTab then shows
// nothing.
TerminalWindowController::RenameTabPresenter &renameTabPresenter() {
    static TerminalWindowController::RenameTabPresenter presenter;
    return presenter;
}

// While a pane is dragged: Escape cancels the drag and reaches nobody else.
class PaneDragEscapeMonitor final : public QObject {
public:
    // A filter on the application sees key events before the widget they are meant for, wherever
    // the focus is. It lasts as long as this object.
    explicit PaneDragEscapeMonitor(std::function<void()> cancel) : cancel_(std::move(cancel)) {
        qApp->installEventFilter(this);
    }
    ~PaneDragEscapeMonitor() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        if (static_cast<QKeyEvent *>(event)->key() != Qt::Key_Escape) return false;
        // Taking the override keeps a shortcut on Escape from firing in the key press's place.
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            // The callback ends in cancelPaneDrag, which destroys this monitor and cancel_ with
            // it. The local copy keeps the running function alive, and no member may be touched
            // afterwards.
            auto cancel = cancel_; // the monitor goes inside
            cancel();
        }
        return true;
    }

private:
    std::function<void()> cancel_;
};

// The part of the widget that its ancestors leave visible (a viewport clips panes scrolled out
// of it), in the coordinates of its top-level window.
QRect visibleRectInWindow(const QWidget &widget) {
    QRect visible = widget.rect();
    // Each step moves the rectangle into the parent's coordinates and clips it there. A 400 by 300
    // pane at y = -100 in a parent 500 by 250 becomes y 0 to 199, so 400 by 200. A pane scrolled
    // fully out gives an empty rectangle, which contains no point.
    for (const QWidget *w = &widget; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        visible.translate(w->pos());
        visible &= w->parentWidget()->rect();
    }
    return visible;
}

} // namespace

void TerminalWindowController::setRenameTabPresenter(RenameTabPresenter presenter) {
    renameTabPresenter() = std::move(presenter);
}

TerminalPaneView *TerminalWindowController::paneView(const UUID &id) const {
    auto it = panes_.find(id);
    // Null means either an unknown ID or a view that has been destroyed, since the map holds
    // QPointers. Callers have to check.
    return it == panes_.end() ? nullptr : it->second.data();
}

TerminalPaneView *TerminalWindowController::activePane() const { return paneView(workspace_->activeID()); }

void TerminalWindowController::configurePaneCommands(PaneView *pane, const std::shared_ptr<TerminalSession> &session) {
    // The callbacks keep the session's ID rather than the pane or session, so they own neither and
    // each call looks up the current state. Once the controller is gone they answer with false or
    // an empty list.
    std::weak_ptr<TerminalWindowController> weak = weak_from_this();
    const UUID id = session->id();
    pane->onAction = [weak, id](TerminalAction action) {
        if (auto self = weak.lock()) self->performPaneAction(action, id);
    };
    pane->splitAvailability = [weak, id](TerminalSplitAxis axis) {
        auto self = weak.lock();
        return self && self->canSplit(axis, id);
    };
    pane->swapDestinations = [weak, id] {
        auto self = weak.lock();
        return self ? self->swapDestinations(id) : std::vector<TerminalPaneView::SwapDestination>{};
    };
    pane->onSwap = [weak, id](const UUID &other) {
        if (auto self = weak.lock()) self->swapPanes(id, other);
    };
    pane->onDragChanged = [weak, id](QPoint point) {
        auto self = weak.lock();
        return self && self->updatePaneDrag(id, point);
    };
    pane->onDragEnded = [weak, id](std::optional<QPoint> point) {
        if (auto self = weak.lock()) self->finishPaneDrag(id, point);
    };
}

void TerminalWindowController::focusPane(const UUID &id) {
    TerminalPaneView *pane = paneView(id);
    if (!pane || !window_) return;
    window_->makeFirstResponder(pane->terminal());
    // The focus moves at once only in a key window; the pane is the active one either way.
    if (workspace_->activeID() != id)
        if (auto it = workspace_->sessions().find(id); it != workspace_->sessions().end()) paneFocused(it->second, pane);
}

// Closing one pane.

void TerminalWindowController::closePane(const UUID &paneID, QObject *) {
    auto found = workspace_->sessions().find(paneID);
    if (!canManageLayout() || found == workspace_->sessions().end()) return;
    // A drag must not outlive the layout it was started in.
    cancelPaneDrag();
    if (workspace_->sessions().size() == 1) {
        // The last pane: its close is the window's, asked about as the pane's.
        requestedCloseScope_ = CloseConfirmationRequest::Scope::pane;
        // The pane scope holds only while performClose runs. It is reset right after, so a later
        // close of the window is not asked about as a pane's.
        if (window_) window_->performClose();
        requestedCloseScope_ = CloseConfirmationRequest::Scope::tab;
        return;
    }
    // Set before anything is asked. The completion goes back to active only if the state is still
    // confirming, so a window close that has moved on meanwhile is not undone.
    closeState_ = CloseState::confirming;
    std::weak_ptr<TerminalWindowController> weak = weak_from_this();
    std::weak_ptr<TerminalSession> session = found->second;
    auto finish = [weak, paneID, session](bool confirmed) {
        auto self = weak.lock();
        if (!self) return;
        if (self->closeState_ == CloseState::confirming) self->closeState_ = CloseState::active;
        // A pane whose session was replaced meanwhile stays.
        auto it = self->workspace_->sessions().find(paneID);
        if (confirmed && it != self->workspace_->sessions().end() && it->second == session.lock())
            self->workspace_->closePane(paneID);
        // Runs after a refusal too, because the state has changed back either way.
        self->refreshPaneHeaders();
    };
    // A pane whose program has ended needs no question: finish runs at once, and the confirming
    // state lasts only for that call.
    if (found->second->isRunning())
        confirmClose({CloseConfirmationRequest::Scope::pane, {closeTarget(paneID)}}, finish);
    else
        finish(true);
}

void TerminalWindowController::confirmClose(const CloseConfirmationRequest &request, std::function<void(bool)> completion) {
    // An injected confirmation answers before this method returns, while the dialog may answer
    // later. Callers have to cope with a completion that runs inside the call.
    if (closeConfirmation_) {
        completion(closeConfirmation_(request));
        return;
    }
    // Without a window there is nowhere to ask, which counts as a refusal.
    if (!window_) {
        completion(false);
        return;
    }
    std::weak_ptr<TerminalWindowController> weak = weak_from_this();
    // Read before the dialog takes the focus. The pointer turns null if that widget is destroyed
    // while the dialog is open.
    QPointer<QWidget> responder = window_->firstResponder();
    auto finish = [weak, responder, completion = std::move(completion)](bool confirmed) {
        auto self = weak.lock();
        if (!self) return;
        // A cancelled close gives the focus back to where it was.
        if (!confirmed && responder && self->closeState_ == CloseState::confirming && self->window_)
            self->window_->makeFirstResponder(responder);
        // Comes after the focus step because the completion of closePane sets the state back to
        // active, and the check for confirming above would then fail.
        completion(confirmed);
    };
    // A window that already shows a sheet gets no second one. The request ends as refused, and the
    // completion still runs so that the caller can leave its confirming state.
    if (window_->attachedSheet()) {
        finish(false);
        return;
    }
    CloseConfirmationDialog::present(request, *window_, std::move(finish));
}

// Commands.

void TerminalWindowController::performPaneAction(TerminalAction action, const UUID &paneID) {
    if (!canManageLayout()) return;
    // Handled before the focus moves, so closing a pane from its own menu does not first make it
    // the active one.
    if (action == TerminalAction::closePane) {
        closePane(paneID);
        return;
    }
    TerminalPaneView *pane = paneView(paneID);
    if (!pane) return;
    // split and cyclePane start from the active pane, so the pane the action came from has to
    // become active first.
    focusPane(paneID);
    if (action == TerminalAction::splitRight) split(TerminalSplitAxis::columns);
    else if (action == TerminalAction::splitDown) split(TerminalSplitAxis::rows);
    else if (action == TerminalAction::find) pane->showFind();
    else if (action == TerminalAction::nextPane) cyclePane(1);
    else if (action == TerminalAction::previousPane) cyclePane(-1);
}

void TerminalWindowController::split(TerminalSplitAxis axis) {
    if (!canManageLayout()) return;
    if (!canSplit(axis)) {
        QApplication::beep();
        return;
    }
    // An exception from making the configuration or from the split itself is shown to the user and
    // does not reach the event loop.
    try {
        const ShellConfiguration configuration = makeConfiguration(currentProfile());
        workspace_->split(axis, configuration);
    } catch (const std::exception &error) {
        presentError(error);
    }
}

bool TerminalWindowController::canSplit(TerminalSplitAxis axis, std::optional<UUID> paneID) const {
    const UUID target = paneID.value_or(workspace_->activeID());
    TerminalPaneView *pane = paneView(target);
    if (!canManageLayout() || !window_ || !workspace_->layout() || !pane || !workspace_->sessions().contains(target))
        return false;
    // Three limits apply in turn: the pane must be large enough to halve, the whole tree with this
    // split added must fit the present content area, and it must fit the screen.
    if (!TerminalLayoutBuilder::canSplit(QSizeF(pane->size()), axis)) return false;
    const QSizeF required = TerminalLayoutBuilder::minimumSize(*workspace_->layout(), target, axis);
    QSizeF available;
    // Inside a viewport the room is its visible part, not the larger document that scrolls in it.
    if (auto *viewport = qobject_cast<TerminalWorkspaceViewport *>(contentView())) available = viewport->viewport()->size();
    else available = availableSize();
    if (available.width() < required.width() || available.height() < required.height()) return false;
    const auto area = screens.isFullScreen(*window_) ? screens.frame(*window_) : screens.visibleFrame(*window_);
    // With no known screen the checks against the window decide alone.
    if (!area) return true;
    // The screen area is taken as a window frame and reduced to its content. A tree needing 800 by
    // 500 fits a 960 by 600 window, but is refused if this content is 1280 by 480.
    const QRect content = window_->contentRectForFrameRect(*area);
    return required.width() <= content.width() && required.height() <= content.height();
}

void TerminalWindowController::cyclePane(int delta) {
    const auto &layout = workspace_->layout();
    if (!layout) return;
    const auto ids = layout->sessionIDs();
    const auto at = std::find(ids.begin(), ids.end(), workspace_->activeID());
    if (at == ids.end()) return;
    // Signed, so that stepping back from the first pane works: with three panes, i = 0 and delta =
    // -1, the remainder is -1, adding 3 gives 2, and the last pane is chosen.
    const long n = static_cast<long>(ids.size());
    const long i = at - ids.begin();
    // Modulo that stays positive for any delta.
    const UUID target = ids[static_cast<std::size_t>(((i + delta) % n + n) % n)];
    TerminalPaneView *pane = paneView(target);
    if (!pane) return;
    focusPane(target);
    // The target may be scrolled out of sight, and moving the focus alone is not relied on to show
    // it.
    if (auto *viewport = qobject_cast<TerminalWorkspaceViewport *>(contentView())) viewport->reveal(pane);
}

void TerminalWindowController::setTabName(const std::string &name) {
    if (!canManageLayout()) return;
    // Controls become spaces, and so do the line breaks beyond them (NEL, LINE SEPARATOR,
    // PARAGRAPH SEPARATOR): the name stays one line.
    std::string text;
    text.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const std::string_view rest = std::string_view(name).substr(at);
        const auto lineBreak = [&](std::string_view encoded) { return rest.starts_with(encoded) ? encoded.size() : 0; };
        // At most one of the three can match at a position, so the sum is the length of that match
        // or zero. In UTF-8, NEL takes two bytes and the separators three each, so "a", LINE
        // SEPARATOR, "b" goes from five bytes to "a b".
        if (const std::size_t length = lineBreak("\u0085") + lineBreak("\u2028") + lineBreak("\u2029")) {
            text += ' ';
            at += length;
            continue;
        }
        // Unsigned on purpose: as a negative char, a byte of a multi-byte character would test as
        // below 0x20 and be replaced by a space.
        const unsigned char byte = static_cast<unsigned char>(name[at++]);
        text += byte < 0x20 || byte == 0x7F ? ' ' : static_cast<char>(byte);
    }
    const std::string_view trimmed = trimmingWhitespaceAndNewlines(text);
    // A name of nothing but blanks removes the custom name. The limit is counted in grapheme
    // clusters after trimming, so outer blanks use none of it and an accented letter or emoji is
    // not cut in half.
    if (trimmed.empty()) setCustomTabName(std::nullopt);
    else setCustomTabName(std::string(firstGraphemeClusters(trimmed, maximumTabNameCharacters)));
}

void TerminalWindowController::renameTab() {
    if (!canManageLayout() || !window_) return;
    cancelPaneDrag();
    // The sheet takes the focus, so whether the find field had it must be noted now.
    const auto focus = rememberFocus();
    auto &present = renameTabPresenter();
    if (!present) return;
    std::weak_ptr<TerminalWindowController> weak = weak_from_this();
    present(*window_, QString::fromStdString(customTabName_.value_or("")), QString::fromStdString(currentProfile().name),
            [weak, focus](std::optional<QString> name) {
                auto self = weak.lock();
                // The tab may have begun to close while the sheet was open. Then neither the name
                // nor the focus is touched.
                if (!self || self->closeState_ != CloseState::active || self->workspace_->isClosing()) return;
                // No value means the user cancelled, and the name stays. An empty string does go
                // through, and removes the custom name.
                if (name) self->setTabName(name->toStdString());
                if (!self->window_ || !self->window_->isKeyWindow()) return;
                TerminalPaneView *pane = self->activePane();
                if (!pane) return;
                // The find field gets the focus back only if it had it before, the same pane is
                // still active and its search is still showing. Otherwise the terminal gets it.
                const bool findAgain = focus.findFocus && focus.activeID == self->workspace_->activeID() &&
                                       pane->searchVisible() && pane->query();
                self->window_->makeFirstResponder(findAgain ? static_cast<QWidget *>(pane->query()) : pane->terminal());
            });
}

void TerminalWindowController::renamePane() {
    if (!canManageLayout()) return;
    if (TerminalPaneView *pane = activePane()) pane->renamePane();
}

void TerminalWindowController::detachTab(QObject *) {
    if (!canManageLayout() || !window_) return;
    TabGroup *group = window_->tabGroup();
    // A tab that is alone in its window has nothing to be detached from.
    if (!group || group->windows().size() < 2) return;
    preservingPaneFocus([this] { window_->moveTabToNewWindow(); });
}

void TerminalWindowController::adjustFontSize(double delta) {
    if (!canManageLayout()) return;
    if (TerminalPaneView *pane = activePane(); pane && pane->terminal()) pane->terminal()->adjustFontSize(delta);
}

void TerminalWindowController::resetFontSize() {
    if (!canManageLayout()) return;
    TerminalPaneView *pane = activePane();
    // With no override the font already follows the profile, so there is nothing to refresh.
    if (!pane || !pane->terminal() || !pane->terminal()->fontSizeOverride()) return;
    pane->terminal()->setFontSizeOverride(std::nullopt);
    pane->terminal()->refreshFontPresentation();
}

std::vector<TerminalPaneView::SwapDestination> TerminalWindowController::swapDestinations(const UUID &paneID) const {
    std::vector<TerminalPaneView::SwapDestination> destinations;
    if (!canManageLayout() || !workspace_->layout()) return destinations;
    for (const UUID &id : workspace_->layout()->sessionIDs()) {
        if (id == paneID) continue;
        TerminalPaneView *pane = paneView(id);
        const auto number = workspace_->paneNumber(id);
        // A pane without a view or a number cannot be offered by name and is left out.
        if (!pane || !number) continue;
        const QString automatic = QStringLiteral("Pane %1").arg(*number);
        // A custom name keeps the number beside it, as in "Build (Pane 2)", so two panes with
        // equal names can be told apart. Without one the entry is just "Pane 2".
        destinations.push_back(
            {id, pane->customPaneName ? *pane->customPaneName + QStringLiteral(" (") + automatic + QLatin1Char(')') : automatic});
    }
    return destinations;
}

void TerminalWindowController::swapPanes(const UUID &paneID, const UUID &otherID) {
    if (canManageLayout()) workspace_->swapPanes(paneID, otherID);
}

// The responder chain.

namespace {
// A new action needs an entry here, a larger array size and a branch in performAction. It also
// needs one in validateAction if more than canManageLayout decides whether it is enabled. The
// trailing colon is part of the name, and the comparison is exact.
constexpr std::array<std::string_view, 14> windowActions = {
    "splitRight:", "splitDown:",        "closePane:",        "detachTab:",     "showFind:",
    "findNext:",   "findPrevious:",     "increaseFontSize:", "decreaseFontSize:", "resetFontSize:",
    "renameTab:",  "renamePane:",       "nextPane:",         "previousPane:"};
} // namespace

bool TerminalWindowController::respondsToAction(std::string_view action) const {
    return std::find(windowActions.begin(), windowActions.end(), action) != windowActions.end();
}

void TerminalWindowController::performAction(std::string_view action, QObject *sender) {
    // May be null, so the branches that use the pane directly test it. The other commands find
    // their own pane and make their own checks.
    TerminalPaneView *pane = activePane();
    if (action == "splitRight:") split(TerminalSplitAxis::columns);
    else if (action == "splitDown:") split(TerminalSplitAxis::rows);
    else if (action == "closePane:") {
        if (pane) closePane(workspace_->activeID(), sender);
    } else if (action == "detachTab:") detachTab(sender);
    else if (action == "showFind:") {
        if (pane) pane->showFind();
    } else if (action == "findNext:") {
        if (pane) pane->findNext();
    } else if (action == "findPrevious:") {
        if (pane) pane->findPrevious();
    } else if (action == "increaseFontSize:") adjustFontSize(1.0);
    else if (action == "decreaseFontSize:") adjustFontSize(-1.0);
    else if (action == "resetFontSize:") resetFontSize();
    else if (action == "renameTab:") renameTab();
    else if (action == "renamePane:") renamePane();
    else if (action == "nextPane:") cyclePane(1);
    else if (action == "previousPane:") cyclePane(-1);
}

bool TerminalWindowController::validateAction(std::string_view action, QAction *item) {
    const bool isSplit = action == "splitRight:" || action == "splitDown:";
    // The starting answer for every action. The branches below replace it for some, while closing,
    // finding and renaming keep it.
    bool enabled = canManageLayout();
    if (enabled) {
        TerminalPaneView *pane = activePane();
        TerminalView *terminal = pane ? pane->terminal() : nullptr;
        // The limits are strict: at 71 points the font may still grow, at 72 the item is disabled.
        // The same holds for shrinking at 6.
        if (action == "increaseFontSize:") enabled = terminal && terminal->font()->pointSize() < largestMenuFontSize;
        else if (action == "decreaseFontSize:") enabled = terminal && terminal->font()->pointSize() > smallestMenuFontSize;
        else if (action == "resetFontSize:") enabled = terminal && terminal->fontSizeOverride().has_value();
        else if (action == "splitRight:") enabled = canSplit(TerminalSplitAxis::columns);
        else if (action == "splitDown:") enabled = canSplit(TerminalSplitAxis::rows);
        else if (action == "detachTab:") enabled = window_ && window_->tabGroup() && window_->tabGroup()->windows().size() > 1;
        else if (action == "nextPane:" || action == "previousPane:") enabled = workspace_->sessions().size() > 1;
    }
    // Only a missing room explains itself; a busy window just disables the item.
    if (isSplit && item && canManageLayout()) item->setToolTip(enabled ? QString() : splitRoomTip);
    return enabled;
}

// Dragging.

bool TerminalWindowController::isDraggablePane(const TerminalPaneView *pane) const {
    // Applies to the dragged pane and to possible targets alike. The last test refuses a pane
    // whose view sits in another window.
    return pane && pane->paneCount > 1 && pane->actions() && pane->actions()->isEnabled() && !pane->isRenamingPane() &&
           TabbedWindow::forWidget(pane) == window_;
}

void TerminalWindowController::ensureDropIndicator() {
    // One indicator serves all drags of this controller. It is made on first need, and again if
    // the earlier one was destroyed.
    if (!paneDropIndicator_) paneDropIndicator_ = new PaneDropIndicatorView;
}

bool TerminalWindowController::updatePaneDrag(const UUID &source, QPoint point) {
    // Checked on each movement, because the window or pane can change during a drag. A failure
    // ends the drag here, and false tells the pane to stop.
    if (!canManageLayout() || !window_ || !window_->isVisible() || !isDraggablePane(paneView(source))) {
        cancelPaneDrag();
        return false;
    }
    if (source != paneDragSource_) {
        // A first movement, or one from another pane, starts a new drag. The old one must be
        // cleared before the source is set, because cancelPaneDrag empties the source.
        cancelPaneDrag();
        paneDragSource_ = source;
        std::weak_ptr<TerminalWindowController> weak = weak_from_this();
        paneDragEscapeMonitor_ = std::make_unique<PaneDragEscapeMonitor>([weak] {
            if (auto self = weak.lock(); self && self->paneDragSource_) self->cancelPaneDrag();
        });
    }
    std::optional<UUID> target;
    const std::vector<UUID> ids = workspace_->layout() ? workspace_->layout()->sessionIDs() : std::vector<UUID>{};
    for (const UUID &id : ids) {
        TerminalPaneView *pane = paneView(id);
        if (id == source || !isDraggablePane(pane) || !pane->isVisible()) continue;
        // Only the visible part counts, so a pane scrolled out of the viewport cannot be hit
        // through whatever covers its place.
        if (visibleRectInWindow(*pane).contains(point)) {
            target = id;
            break;
        }
    }
    // The indicator is touched only when the target changes, not on each movement. It is first
    // detached, and stays so when the point is over no other pane.
    if (target != paneDropTarget_) {
        ensureDropIndicator();
        paneDropIndicator_->attach(nullptr);
        paneDropTarget_ = target;
        if (target) {
            TerminalPaneView *pane = paneView(*target);
            paneDropIndicator_->setPaneName(pane->paneName());
            paneDropIndicator_->attach(pane);
        }
    }
    return true;
}

void TerminalWindowController::finishPaneDrag(const UUID &source, std::optional<QPoint> point) {
    // After Escape the source is empty and compares unequal to any ID, so releasing the mouse
    // swaps nothing.
    if (source != paneDragSource_) return;
    std::optional<UUID> target;
    // The target is worked out again for the release point, which may differ from the last
    // movement. Without a point the drag ends with no swap.
    if (point && updatePaneDrag(source, *point)) target = paneDropTarget_;
    // The target was copied above because this call clears it. The drag is over before the swap
    // changes the layout.
    cancelPaneDrag();
    if (canManageLayout() && target) workspace_->swapPanes(source, *target);
}

void TerminalWindowController::cancelPaneDrag() {
    // Taken out first, so a nested call finds no source and does not reset the gesture again.
    // Calling this with no drag under way does no harm, which lets other commands call it freely.
    const auto source = std::exchange(paneDragSource_, std::nullopt);
    paneDropTarget_.reset();
    if (paneDropIndicator_) paneDropIndicator_->attach(nullptr);
    // Removes the Escape filter. This may be running inside that very filter, which is why it
    // calls a copy of its callback.
    paneDragEscapeMonitor_.reset();
    if (source)
        if (TerminalPaneView *pane = paneView(*source); pane && pane->header()) pane->header()->resetGesture();
}

} // namespace vesk
