// The window's side of the workspace context: the "Workspace Context" sheet for a pane and the
// MCP state on every pane header.

#include "Vesk/TerminalWindowController.h"

#include <QLocale>

#include "TerminalCore/MCPConnectionManager.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/PaneContextPanel.h"
#include "Vesk/PanelText.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalPaneView.h"

namespace vesk {

// Context travels from a session to the sheet and, once the user answers, back to that same
// session. MCP state flows the other way: the manager's enabled flag and its list of uses are
// reduced to two fields on each live pane view. Both paths end in the pane redrawing its context
// badge, and both go through panes_, where a view may already be gone and is then skipped.
void TerminalWindowController::showPaneContext(const UUID &paneID) {
    if (!canManageLayout() || !window_) return;
    auto found = workspace_->sessions().find(paneID);
    if (found == workspace_->sessions().end()) return;
    // Taken before the sheet opens, because the sheet moves the focus and the completion has to
    // put it back.
    const FocusState focus = rememberFocus();
    QString name = QStringLiteral("Pane");
    if (auto it = panes_.find(paneID); it != panes_.end() && it->second) name = it->second->paneName();
    std::weak_ptr<TerminalWindowController> weak = weak_from_this();
    std::weak_ptr<TerminalSession> weakSession = found->second;
    PaneContextPanel::present(*window_, name, found->second->context(), isMCPEnabled ? isMCPEnabled() : false,
                              onManageMCP, [weak, weakSession, paneID, focus](const PaneContext &context) {
                                  auto self = weak.lock();
                                  auto session = weakSession.lock();
                                  if (!self || !session) return;
                                  // The sheet can stay open while panes close. The edit is applied
                                  // only if this ID still leads to the very session it was made
                                  // for.
                                  auto current = self->workspace_->sessions().find(paneID);
                                  if (current == self->workspace_->sessions().end() || current->second != session)
                                      return;
                                  // A changed context reaches the badge and onContextChange through
                                  // the session's own callback; an unchanged one is announced here.
                                  const bool changed = session->context() != context;
                                  // The comparison has to come first, since after this call the
                                  // two contexts would no longer differ.
                                  session->setContext(context);
                                  self->restoreFocus(focus);
                                  if (changed) return;
                                  if (auto it = self->panes_.find(paneID); it != self->panes_.end() && it->second)
                                      it->second->refreshContextAppearance();
                                  if (self->onContextChange) self->onContextChange();
                              });
}

void TerminalWindowController::refreshMCPAppearance(const MCPConnectionManager &manager) {
    for (auto &[id, pane] : panes_) {
        if (!pane) continue;
        std::optional<QString> activity;
        const auto &uses = manager.uses();
        // Walks from the back and stops at the first match, so the last successful use in the list
        // names the activity. With no match the activity stays empty and clears an older text.
        for (auto use = uses.rbegin(); use != uses.rend(); ++use) {
            // The id as the client sent it: the service accepts either letter case.
            if (!use->succeeded || !use->paneID || UUID::parse(*use->paneID) != id) continue;
            activity = QStringLiteral("Used by ") + QString::fromStdString(use->client) + QStringLiteral(" at ") +
                       panel_text::mediumTime(use->date);
            break;
        }
        // A pane whose state is unchanged is not redrawn.
        if (pane->mcpEnabled == manager.enabled() && pane->mcpActivity == activity) continue;
        pane->mcpEnabled = manager.enabled();
        pane->mcpActivity = activity;
        pane->refreshContextAppearance();
    }
}

} // namespace vesk
