// The delegate's answer to a request to end the application: at once when no terminal session
// still runs a program, after a confirmation and an orderly close of the live workspaces
// otherwise.

#include "Vesk/ApplicationDelegate.h"

#include <QApplication>
#include <QPointer>

#include <map>

#include "TerminalCore/TerminalSession.h"
#include "Vesk/CloseConfirmationDialog.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalWindowController.h"

namespace vesk {

ApplicationDelegate::TerminateReply ApplicationDelegate::applicationShouldTerminate() {
    switch (terminationState_) {
    case TerminationState::closing:
        // The countdown of the confirmed request answers.
        return TerminateReply::terminateLater;
    case TerminationState::confirming:
        return TerminateReply::terminateCancel;
    case TerminationState::idle:
        break;
    }

    const std::vector<std::shared_ptr<TerminalWindowController>> live = liveTerminals();
    if (live.empty()) return TerminateReply::terminateNow;
    // A sheet anywhere is a question already being asked: not a second one on top.
    for (const auto &controller : terminals_)
        if (TabbedWindow *window = controller->window(); window != nullptr && window->attachedSheet() != nullptr)
            return TerminateReply::terminateCancel;

    terminationState_ = TerminationState::confirming;
    // Native windows are numbered in list order by their group's first window.
    std::map<const void *, int> windowNumbers;
    const auto keyOf = [](TabbedWindow *window) -> const void * {
        TabGroup *group = window->tabGroup();
        return group != nullptr && !group->windows().empty() ? static_cast<const void *>(group->windows().front())
                                                             : static_cast<const void *>(window);
    };
    for (const auto &controller : terminals_) {
        TabbedWindow *window = controller->window();
        if (window == nullptr) continue;
        windowNumbers.try_emplace(keyOf(window), static_cast<int>(windowNumbers.size()) + 1);
    }
    CloseConfirmationRequest request{CloseConfirmationRequest::Scope::application, {}};
    for (const auto &controller : terminals_) {
        CloseConfirmationRequest::Tab tab = controller->closeTarget();
        tab.windowNumber.reset();
        if (windowNumbers.size() >= 2) {
            if (TabbedWindow *window = controller->window()) {
                if (auto it = windowNumbers.find(keyOf(window)); it != windowNumbers.end()) tab.windowNumber = it->second;
            }
        }
        request.tabs.push_back(std::move(tab));
    }

    QPointer<ApplicationDelegate> weakSelf(this);
    QPointer<QWidget> active = QApplication::activeWindow();
    const bool confirmed = closeConfirmation_ ? closeConfirmation_(request) : CloseConfirmationDialog::run(request);
    // The question ran an event loop of its own: the delegate may be gone.
    if (!weakSelf) return TerminateReply::terminateCancel;
    // A termination signal during the question has closed the sessions already.
    if (terminationState_ == TerminationState::closing) return TerminateReply::terminateLater;
    if (!confirmed) {
        // Without a window manager nothing gives the window its keyboard back.
        if (active != nullptr && active->isVisible()) active->activateWindow();
        terminationState_ = TerminationState::idle;
        return TerminateReply::terminateCancel;
    }
    closeLiveTerminals(live);
    return TerminateReply::terminateLater;
}

std::vector<std::shared_ptr<TerminalWindowController>> ApplicationDelegate::liveTerminals() const {
    std::vector<std::shared_ptr<TerminalWindowController>> live;
    for (const auto &controller : terminals_) {
        const auto sessions = controller->workspace()->orderedSessions();
        if (std::any_of(sessions.begin(), sessions.end(), [](const auto &session) { return session->isRunning(); }))
            live.push_back(controller);
    }
    return live;
}

void ApplicationDelegate::closeLiveTerminals(const std::vector<std::shared_ptr<TerminalWindowController>> &live) {
    terminationState_ = TerminationState::closing;
    QPointer<ApplicationDelegate> weakSelf(this);
    auto remaining = std::make_shared<std::size_t>(live.size());
    for (const auto &controller : live) {
        controller->workspace()->closeAll([weakSelf, remaining] {
            // Windows that ran nothing are not closed first: they end with the application.
            if (*remaining == 0 || --*remaining != 0) return;
            if (weakSelf && weakSelf->terminationReply_) weakSelf->terminationReply_(true);
        });
    }
}

void ApplicationDelegate::terminationSignalled() {
    // A quit already under way ends by itself within the children's signal escalation.
    if (terminationState_ == TerminationState::closing) return;
    // Nobody is there to answer a question: the sessions close as after a confirmed quit. A
    // confirmation still open ends with the event loops when the application quits.
    const std::vector<std::shared_ptr<TerminalWindowController>> live = liveTerminals();
    if (live.empty()) {
        if (requestTermination) requestTermination();
        return;
    }
    closeLiveTerminals(live);
}

void ApplicationDelegate::terminateRequested() {
    if (applicationShouldTerminate() == TerminateReply::terminateNow && requestTermination) requestTermination();
}

} // namespace vesk
