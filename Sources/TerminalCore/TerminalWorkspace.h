#pragma once

// The model of one tab: its panes' sessions by id, the split tree over them, the active
// pane, a number for every pane that is never given twice, and the closing of single panes
// or the whole tab. Main thread only; it knows nothing of views.
//
// The workspace is written against what it needs of a session, so the model stands on its
// own: `TerminalWorkspace` is it over `TerminalSession`.

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "Platform/UUID.h"
#include "TerminalCore/ShellConfiguration.h"
#include "TerminalCore/TerminalError.h"
#include "TerminalCore/TerminalPaneLayout.h"
#include "TerminalCore/TerminalSize.h"

namespace vesk {

// A session as the workspace uses it: made for a size (throwing on failure), started with a
// configuration (throwing), told its tab, and closed with a completion that runs on the main
// thread once its child is gone (at once when it has none).
template <class Session>
concept WorkspaceSession = std::constructible_from<Session, TerminalSize> &&
                           requires(Session &s, const ShellConfiguration &c, std::function<void()> done, UUID tab) {
                               { s.id() } -> std::convertible_to<UUID>;
                               s.setContextTabID(tab);
                               s.start(c);
                               s.close(done);
                           };

template <class Session>
class BasicTerminalWorkspace : public std::enable_shared_from_this<BasicTerminalWorkspace<Session>> {
public:
    using SessionPointer = std::shared_ptr<Session>;
    // The size of a pane made by a split until its view resizes it.
    static constexpr long splitColumns = 100;
    static constexpr long splitRows = 30;

    static std::shared_ptr<BasicTerminalWorkspace> create(SessionPointer session) {
        static_assert(WorkspaceSession<Session>);
        return std::shared_ptr<BasicTerminalWorkspace>(new BasicTerminalWorkspace(std::move(session)));
    }

    const UUID &id() const { return id_; }
    const std::optional<TerminalPaneLayout> &layout() const { return layout_; }
    const std::unordered_map<UUID, SessionPointer> &sessions() const { return sessions_; }
    const UUID &activeID() const { return activeID_; }
    bool isClosing() const { return isClosing_; }
    const std::set<UUID> &closingPanes() const { return closingPanes_; }
    std::function<void()> onLayoutChange;

    // The sessions in layout order.
    std::vector<SessionPointer> orderedSessions() const {
        std::vector<SessionPointer> ordered;
        if (!layout_) return ordered;
        for (const auto &id : layout_->sessionIDs())
            if (auto it = sessions_.find(id); it != sessions_.end()) ordered.push_back(it->second);
        return ordered;
    }

    std::optional<int> paneNumber(UUID session) const {
        if (auto it = paneNumbers_.find(session); it != paneNumbers_.end()) return it->second;
        return std::nullopt;
    }

    void focus(UUID session) {
        if (isClosing_ || !sessions_.contains(session) || closingPanes_.contains(session)) return;
        activeID_ = session;
    }

    bool swapPanes(UUID a, UUID b) {
        if (isClosing_ || !closingPanes_.empty() || a == b || !sessions_.contains(a) || !sessions_.contains(b) ||
            !layout_ || !layout_->contains(a) || !layout_->contains(b))
            return false;
        layout_ = layout_->swapping(a, b);
        notifyLayoutChange();
        return true;
    }

    // Splits the active pane; the new pane comes second (right or below) and becomes active.
    // Throws TerminalError::closed while the tab or any pane is closing, or the error of
    // making or starting the session; the workspace is then unchanged.
    SessionPointer split(TerminalSplitAxis axis, const ShellConfiguration &configuration) {
        if (isClosing_ || !closingPanes_.empty() || !layout_ || !sessions_.contains(activeID_))
            throw TerminalError::closed();
        auto session = std::make_shared<Session>(TerminalSize(splitColumns, splitRows));
        session->setContextTabID(id_);
        session->start(configuration);
        const UUID sessionID = session->id();
        sessions_[sessionID] = session;
        paneNumbers_[sessionID] = nextPaneNumber_++;
        layout_ = layout_->replacing(
            activeID_, TerminalPaneLayout::split(axis, TerminalPaneLayout::terminal(activeID_),
                                                 TerminalPaneLayout::terminal(sessionID), UUID::random()));
        activeID_ = sessionID;
        notifyLayoutChange();
        return session;
    }

    void closePane(UUID session) {
        auto it = sessions_.find(session);
        if (isClosing_ || it == sessions_.end() || closingPanes_.contains(session)) return;
        closingPanes_.insert(session);
        it->second->close([self = this->shared_from_this(), session] { self->finishClosingPane(session); });
    }

    // The completion runs on the main thread once the tab is empty; completions run in the
    // order they were given.
    void closeAll(std::function<void()> completion) {
        closeCompletions_.push_back(std::move(completion));
        if (isClosing_) {
            if (sessions_.empty()) runCloseCompletions();
            return;
        }
        isClosing_ = true;
        if (sessions_.empty()) {
            runCloseCompletions();
            return;
        }
        std::vector<SessionPointer> closing;
        for (const auto &[id, session] : sessions_) closing.push_back(session);
        auto remaining = std::make_shared<std::size_t>(closing.size());
        auto self = this->shared_from_this();
        for (const auto &session : closing) {
            session->close([self, remaining] {
                if (--*remaining > 0) return;
                self->sessions_.clear();
                self->paneNumbers_.clear();
                self->layout_.reset();
                self->closingPanes_.clear();
                self->runCloseCompletions();
            });
        }
    }

private:
    explicit BasicTerminalWorkspace(SessionPointer session) : id_(UUID::random()) {
        session->setContextTabID(id_);
        const UUID sessionID = session->id();
        sessions_[sessionID] = std::move(session);
        paneNumbers_[sessionID] = 1;
        activeID_ = sessionID;
        layout_ = TerminalPaneLayout::terminal(sessionID);
    }

    void finishClosingPane(UUID session) {
        closingPanes_.erase(session);
        sessions_.erase(session);
        paneNumbers_.erase(session);
        if (layout_) layout_ = layout_->removing(session);
        if (activeID_ == session && layout_) activeID_ = layout_->sessionIDs().front();
        notifyLayoutChange();
    }

    void runCloseCompletions() {
        auto completions = std::move(closeCompletions_);
        closeCompletions_.clear();
        for (auto &completion : completions)
            if (completion) completion();
    }

    void notifyLayoutChange() {
        if (onLayoutChange) onLayoutChange();
    }

    UUID id_;
    std::optional<TerminalPaneLayout> layout_;
    std::unordered_map<UUID, SessionPointer> sessions_;
    UUID activeID_;
    bool isClosing_ = false;
    std::set<UUID> closingPanes_;
    std::unordered_map<UUID, int> paneNumbers_;
    int nextPaneNumber_ = 2;
    std::vector<std::function<void()>> closeCompletions_;
};

class TerminalSession;
using TerminalWorkspace = BasicTerminalWorkspace<TerminalSession>;

} // namespace vesk
