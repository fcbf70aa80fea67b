#pragma once

// The gate between local AI clients and the workspace context: the MCP switch, the
// shared-pane check, client admission with one lease each, lease expiry, the four connection
// methods and the record of which client used which pane. Every other method goes to the
// context service unchanged. Main thread only.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Defaults.h"
#include "Platform/MainQueue.h"
#include "Platform/RepeatingTimer.h"

namespace vesk {

class MCPConnectionManager {
public:
    using Date = std::chrono::system_clock::time_point;
    using Clock = std::function<Date()>;
    // The context service's request handler: the whole request in, its reply out.
    using Service = std::function<nlohmann::json(const nlohmann::json &request)>;

    struct Client {
        std::string id; // as the client sent it, letter case included
        std::string name;
        Date connectedAt;
        Date lastSeen;
        std::optional<Date> lastUsed;
        std::optional<std::string> lastOperation;
        friend bool operator==(const Client &, const Client &) = default;
    };

    struct Use {
        std::string client; // the client's name, not its id
        std::string method;
        std::optional<std::string> paneID;
        std::optional<std::string> tabID;
        Date date;
        bool succeeded = false;
        friend bool operator==(const Use &, const Use &) = default;
    };

    static constexpr std::string_view enabledKey = "mcp.enabled.v1";
    static constexpr std::size_t maximumClients = 32;
    static constexpr std::size_t maximumClientNameBytes = 100;
    static constexpr std::size_t maximumRevoked = 256;
    static constexpr std::size_t usesKept = 50;
    static constexpr std::chrono::seconds leaseTimerInterval{15};
    static constexpr std::chrono::seconds leaseTimerTolerance{3};
    // A client must send a leased request (a heartbeat at least) this often.
    static constexpr std::chrono::seconds leaseLifetime{45};

    // `enabled` starts as the boolean stored under "mcp.enabled.v1" (off when absent). The
    // lease timer runs on `queue`.
    MCPConnectionManager(Defaults &defaults, Clock clock, std::shared_ptr<MainQueue> queue = MainQueue::shared());
    ~MCPConnectionManager();
    MCPConnectionManager(const MCPConnectionManager &) = delete;
    MCPConnectionManager &operator=(const MCPConnectionManager &) = delete;

    // Answers one request of the local context protocol; every refusal is an error reply.
    nlohmann::json handle(const nlohmann::json &request, const Service &service);

    void updateSharedPaneCount(int count);
    // The switch takes effect at once; a failure to store it is returned (the switch then
    // holds for this run only).
    std::expected<void, DefaultsError> setEnabled(bool enabled);
    // Ends that client's connection and revokes its id, connected or not.
    void disconnect(const std::string &clientID);
    void disconnectAll();

    // One line for the MCP window.
    std::string status() const;

    bool enabled() const { return enabled_; }
    int sharedPaneCount() const { return sharedPaneCount_; }
    const std::vector<Client> &clients() const { return clients_; }
    const std::vector<Use> &uses() const { return uses_; }
    bool isTimerRunning() const { return timer_ != nullptr; }

    // Called after every change the application must reflect.
    std::function<void()> onChange;

private:
    nlohmann::json connect(const nlohmann::json &request);
    void prune();
    void stopTimerIfIdle();
    void changed() const;
    Client *client(const std::string &id);

    bool enabled_ = false;
    int sharedPaneCount_ = 0;
    std::vector<Client> clients_;
    std::vector<Use> uses_;
    std::unordered_map<std::string, std::string> leases_; // lease -> client id
    std::unordered_set<std::string> revoked_;
    Defaults &defaults_;
    Clock clock_;
    std::shared_ptr<MainQueue> queue_;
    std::unique_ptr<RepeatingTimer> timer_;
    // Held weakly by timer ticks, so a tick never touches a released manager.
    std::shared_ptr<MCPConnectionManager *> self_;
};

} // namespace vesk
