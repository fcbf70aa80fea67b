/*
 * Admits clients by handing out leases, forwards their requests to a service and records the
 * outcome of some of them. A request passes the switch and the pane count, then expired clients
 * are dropped, and only then is it admitted as a new connection or matched from lease to client.
 * The client list and the lease map must stay in step: connecting adds to both, disconnecting
 * removes from both and also revokes the id. The timer exists only to expire silent clients, so it
 * starts with the first client and stops with the last.
 */
#include "MCPConnectionManager.h"

#include <algorithm>
#include <array>
#include <set>

#include "Platform/UUID.h"
#include "Platform/UnicodeText.h"

namespace vesk {

using nlohmann::json;

namespace {

// Only these methods leave a use record and set lastUsed. Others that reach the service get its
// reply back unrecorded.
constexpr std::array<std::string_view, 7> trackedMethods{
    "list_panes", "get_context", "read_output", "execute", "set_context", "send_message", "read_messages",
};

json errorReply(std::string_view code, std::string_view message) {
    return {{"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

json successReply(json result) { return {{"ok", true}, {"result", std::move(result)}}; }

// The result points into the given object and is valid only as long as that object is. A value
// that is not an object is treated like one without the key.
const json *member(const json &object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const std::string *stringMember(const json &object, std::string_view key) {
    const json *value = member(object, key);
    return value && value->is_string() ? value->get_ptr<const std::string *>() : nullptr;
}

std::optional<std::string> optionalString(const json &object, std::string_view key) {
    if (const std::string *value = stringMember(object, key)) return *value;
    return std::nullopt;
}

// The limit counts bytes, not characters: a name of two-byte letters may have at most 50.
bool isValidClientName(const std::string &name) {
    return !name.empty() && name.size() <= MCPConnectionManager::maximumClientNameBytes &&
           !containsControlCharacters(name);
}

json mcpDisabled() { return errorReply("mcp_disabled", "MCP is Off in Vesk. Enable it in MCP Connections."); }
json noSharedPanes() {
    return errorReply("no_shared_panes", "No panes are shared. Apply pane access in Workspace Context first.");
}
json invalidRequest() { return errorReply("invalid_request", "A method is required."); }
json invalidClient() { return errorReply("invalid_client", "A bounded MCP client identity is required."); }
json idRevoked() {
    return errorReply("connection_revoked",
                      "This connection was disconnected in Vesk. Restart the MCP connection in your client.");
}
json connectionLimit() {
    return errorReply("connection_limit", "Reconnect the MCP client or close unused connections.");
}
json leaseInvalid() {
    return errorReply("connection_revoked",
                      "MCP connection is no longer authorized. Reconnect using the current Vesk bridge.");
}

} // namespace

MCPConnectionManager::MCPConnectionManager(Defaults &defaults, Clock clock, std::shared_ptr<MainQueue> queue)
    : enabled_(defaults.boolean(enabledKey).value_or(false)), defaults_(defaults), clock_(std::move(clock)),
      queue_(std::move(queue)), self_(std::make_shared<MCPConnectionManager *>(this)) {}

MCPConnectionManager::~MCPConnectionManager() {
    // Stopping the timer ends new ticks; releasing self_ then makes an expiry task already queued
    // find no manager and do nothing.
    timer_.reset();
    self_.reset();
}

json MCPConnectionManager::handle(const json &request, const Service &service) {
    if (!enabled_) return mcpDisabled();
    if (sharedPaneCount_ <= 0) return noSharedPanes();
    // Expiry is applied here too, not just by the timer, so an overdue lease is refused between
    // ticks and its place is free before connect counts clients.
    prune();

    const std::string *method = stringMember(request, "method");
    if (!method) return invalidRequest();
    if (*method == "mcp_connect") return connect(request);

    const std::string *lease = stringMember(request, "connection_id");
    if (!lease) return leaseInvalid();
    const auto leased = leases_.find(*lease);
    if (leased == leases_.end()) return leaseInvalid();
    Client *caller = client(leased->second);
    if (!caller) return leaseInvalid();
    // Any request with a valid lease renews it, even one that the service goes on to refuse.
    caller->lastSeen = clock_();

    if (*method == "mcp_disconnect") {
        // Passes a copy, because disconnect erases the Client that holds this string while still
        // comparing against it.
        disconnect(std::string(caller->id));
        return successReply(json::object());
    }
    if (*method == "mcp_heartbeat" || *method == "mcp_status") return successReply({{"enabled", true}});

    // The service may change sharing and so the client list: keep what the use record needs.
    const std::string clientID = caller->id;
    const std::string clientName = caller->name;
    json reply = service(request);
    if (std::find(trackedMethods.begin(), trackedMethods.end(), *method) == trackedMethods.end()) return reply;

    const Date now = clock_();
    // Looked up again because caller may dangle after the service call. If the client has gone,
    // the use is still recorded under the saved name.
    if (Client *used = client(clientID)) {
        used->lastUsed = now;
        used->lastOperation = *method;
    }
    const json *arguments = member(request, "arguments");
    // Needs a name so that args can refer to it. Missing or non-object arguments count as empty,
    // leaving the pane and tab unset.
    const json noArguments = json::object();
    const json &args = arguments && arguments->is_object() ? *arguments : noArguments;
    // Only a boolean true counts as success; a reply without "ok", or with "ok": 1, is recorded as
    // failed.
    const json *ok = member(reply, "ok");
    uses_.push_back(Use{
        .client = clientName,
        .method = *method,
        .paneID = optionalString(args, "pane_id"),
        .tabID = optionalString(args, "tab_id"),
        .date = now,
        .succeeded = ok && ok->is_boolean() && ok->get<bool>(),
    });
    // New uses go to the back, so the oldest are trimmed from the front: the 51st entry pushes out
    // the first.
    if (uses_.size() > usesKept) uses_.erase(uses_.begin(), uses_.end() - usesKept);
    changed();
    return reply;
}

json MCPConnectionManager::connect(const json &request) {
    const json *identity = member(request, "client");
    if (!identity || !identity->is_object()) return invalidClient();
    // A non-string value under any key refuses the whole identity, even a key not used below.
    for (const auto &[key, value] : identity->items())
        if (!value.is_string()) return invalidClient();
    const std::string *id = stringMember(*identity, "id");
    const std::string *name = stringMember(*identity, "name");
    if (!id || !UUID::parse(*id) || !name || !isValidClientName(*name)) return invalidClient();

    if (revoked_.contains(*id)) return idRevoked();
    // An id that is already connected gets the same refusal as a full list, which keeps ids unique
    // in clients_ and lets lookups by id find one client.
    if (clients_.size() >= maximumClients || client(*id)) return connectionLimit();

    const std::string lease = UUID::random().string();
    const Date now = clock_();
    clients_.push_back(Client{.id = *id, .name = *name, .connectedAt = now, .lastSeen = now, .lastUsed = {}, .lastOperation = {}});
    leases_[lease] = *id;
    if (!timer_) {
        // The tick only queues the expiry because prune can disconnect the last client, which
        // destroys this timer; done directly, that would happen inside the timer's own callback.
        // The weak captures let the manager and the queue be released while the timer callback
        // exists.
        timer_ = RepeatingTimer::scheduled(
            leaseTimerInterval, leaseTimerTolerance,
            [self = std::weak_ptr(self_), queue = std::weak_ptr(queue_)] {
                // Expiry runs as a task of its own, never inside the timer's tick.
                if (auto main = queue.lock())
                    main->async([self] {
                        if (auto manager = self.lock()) (*manager)->prune();
                    });
            },
            queue_);
    }
    changed();
    return successReply({{"connection_id", lease}});
}

void MCPConnectionManager::prune() {
    const Date cutoff = clock_() - leaseLifetime;
    // Ids are collected first because disconnect erases from clients_, which would invalidate the
    // loop. The comparison is strict: a client silent for exactly 45 seconds stays until a later
    // prune.
    std::vector<std::string> expired;
    for (const Client &each : clients_)
        if (each.lastSeen < cutoff) expired.push_back(each.id);
    for (const std::string &id : expired) disconnect(id);
}

// The id must not refer to a string inside clients_ or leases_, since both are erased from while
// it is in use. onChange is called even if the id was not connected.
void MCPConnectionManager::disconnect(const std::string &clientID) {
    std::erase_if(clients_, [&](const Client &each) { return each.id == clientID; });
    std::erase_if(leases_, [&](const auto &entry) { return entry.second == clientID; });
    if (revoked_.size() < maximumRevoked) revoked_.insert(clientID);
    stopTimerIfIdle();
    changed();
}

void MCPConnectionManager::disconnectAll() {
    std::vector<std::string> ids;
    for (const Client &each : clients_) ids.push_back(each.id);
    for (const std::string &id : ids) disconnect(id);
}

void MCPConnectionManager::updateSharedPaneCount(int count) {
    if (sharedPaneCount_ == count) return;
    // Set before the disconnections so that the onChange calls they trigger already see the new
    // count. Dropping to zero with two clients gives three calls, one for each client and one for
    // the count.
    sharedPaneCount_ = count;
    if (count <= 0) disconnectAll();
    changed();
}

std::expected<void, DefaultsError> MCPConnectionManager::setEnabled(bool enabled) {
    // Setting the current value writes nothing to the defaults and leaves connections and
    // revocations alone.
    if (enabled_ == enabled) return {};
    enabled_ = enabled;
    auto stored = defaults_.set(enabledKey, enabled);
    // Both directions forgive every revocation.
    clients_.clear();
    // Cleared directly rather than through disconnect, which would add revocations and call
    // onChange for each client. The record of uses is kept.
    leases_.clear();
    revoked_.clear();
    timer_.reset();
    changed();
    return stored;
}

std::string MCPConnectionManager::status() const {
    if (!enabled_) return "Off";
    if (sharedPaneCount_ <= 0) return "No panes shared";
    if (clients_.empty()) return "Waiting for a client";
    // The set sorts the names and merges equal ones, while the number at the end counts
    // connections: clients B, A and A give "Connected: A, B · 3 clients". At most three names are
    // shown.
    std::set<std::string> names;
    for (const Client &each : clients_) names.insert(each.name);
    std::string text = "Connected: ";
    std::size_t shown = 0;
    for (const std::string &name : names) {
        if (shown == 3) break;
        if (shown++) text += ", ";
        text += name;
    }
    text += " \u00B7 " + std::to_string(clients_.size()) + (clients_.size() == 1 ? " client" : " clients");
    return text;
}

void MCPConnectionManager::stopTimerIfIdle() {
    if (clients_.empty()) timer_.reset();
}

void MCPConnectionManager::changed() const {
    if (onChange) onChange();
}

// The pointer leads into the vector, so adding or erasing clients can invalidate it; look the
// client up again after anything that might do so.
MCPConnectionManager::Client *MCPConnectionManager::client(const std::string &id) {
    const auto found = std::find_if(clients_.begin(), clients_.end(), [&](const Client &each) { return each.id == id; });
    return found == clients_.end() ? nullptr : &*found;
}

} // namespace vesk
