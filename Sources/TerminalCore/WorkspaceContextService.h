#pragma once

// Answers the pane methods of the local context protocol for AI clients that the connection
// manager has admitted: listing the shared panes, reading a pane's context, visible output
// and mailbox, and the writing methods (submitting a command, setting the task and owner,
// leaving a message for another pane). Each request sees the panes as the provider gives
// them at that moment, so a pane that was listed may be gone or unshared by the next one.
//
// Writes carry a client-chosen request_id: the outcome of the last 128 successful writes is
// remembered, and a repeated request with the same arguments gets the same reply without
// acting twice, so a client can retry a write whose reply was lost.
//
// State (receipts, mailboxes, the message counter) is in memory only. Main thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/UUID.h"
#include "TerminalCore/ContextPane.h"

namespace vesk {

class WorkspaceContextService final {
public:
    // Every live pane of every window, shared or not.
    using Provider = std::function<std::vector<ContextPane>()>;

    // Bounds on what clients can make the service hold or return.
    static constexpr std::size_t maximumListedPanes = 128;
    static constexpr std::size_t maximumOutputBytes = 32'768;
    static constexpr std::size_t maximumReceipts = 128;
    static constexpr std::size_t maximumInboxMessages = 64;
    static constexpr std::size_t maximumRequestIDBytes = 128;
    static constexpr std::size_t maximumMessageBytes = 4'096;

    explicit WorkspaceContextService(Provider provider);

    // {"method", "arguments", ...} in; {"ok": true, "result"} or {"ok": false, "error":
    // {"code", "message"}} out. Never throws: every failure is an error reply.
    nlohmann::json handle(const nlohmann::json &request);

private:
    struct Receipt {
        std::string arguments; // canonical bytes: sorted keys, no whitespace
        nlohmann::json result;
    };

    nlohmann::json perform(const nlohmann::json &request);
    void pruneInbox(const std::vector<const ContextPane *> &shared);
    nlohmann::json listPanes(const std::vector<const ContextPane *> &shared) const;
    nlohmann::json readOutput(const ContextPane &pane) const;
    nlohmann::json readMessages(const ContextPane &pane, const nlohmann::json &arguments) const;
    nlohmann::json write(std::string_view method, const ContextPane &pane, const std::vector<ContextPane> &panes,
                         const nlohmann::json &arguments);
    void execute(const ContextPane &pane, const nlohmann::json &arguments, nlohmann::json &result);
    void setContext(const ContextPane &pane, const nlohmann::json &arguments, nlohmann::json &result);
    void sendMessage(const ContextPane &pane, const std::vector<ContextPane> &panes, const nlohmann::json &arguments,
                     nlohmann::json &result);

    Provider provider_;
    std::unordered_map<std::string, Receipt> receipts_;
    std::deque<std::string> receiptOrder_; // the keys of receipts_, oldest first
    std::unordered_map<UUID, std::deque<nlohmann::json>> inbox_; // oldest first
    std::uint64_t sequence_ = 0; // the last message number handed out, across all panes
};

} // namespace vesk
