/*
 * Exercises the MCP connection manager through handle, its request entry, with a clock and a main
 * queue that the test moves by hand, so leases run out without waiting. A typical test turns the
 * switch on, shares a pane, connects a client to obtain a lease and then sends requests carrying
 * it. The fixture's service records what the manager passes on and returns a reply the test has
 * chosen, while a counter on onChange shows which steps are announced. Revoked identities outlast
 * their connections, so several tests connect again with the same ID to see whether it is still
 * barred.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Platform/Defaults.h"
#include "Platform/MainQueue.h"
#include "Platform/UUID.h"
#include "TerminalCore/MCPConnectionManager.h"
#include "support/temp_dir.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace vesk {
namespace {

// A main queue whose delayed work runs only when the test says the time has come.
class ManualQueue final : public MainQueue {
public:
    // The work is only stored, so nothing runs inside the manager's own call and a test can look
    // at the state in between.
    void async(std::function<void()> work) override { tasks.push_back(std::move(work)); }
    void asyncAfter(Clock::duration delay, std::function<void()> work) override {
        // The delays are kept as a history for the timer test; firing the work does not remove
        // them.
        delays.push_back(delay);
        delayed.push_back(std::move(work));
    }
    // The test's own thread plays the main queue, so the manager always finds itself on the right
    // one.
    bool isCurrent() const override { return true; }

    // Each task leaves the queue before it runs, so it may add further ones. Those run in the same
    // call, which ends only when the queue is empty.
    void runTasks() {
        while (!tasks.empty()) {
            auto work = std::move(tasks.front());
            tasks.pop_front();
            work();
        }
    }
    // The batch is taken out first, so work that schedules itself again lands in the fresh list
    // and waits for the next call. Running the list in place would let such an addition invalidate
    // the loop's iterators. The clear is needed because a moved-from vector is not guaranteed to
    // be empty.
    void fireDelayed() {
        auto due = std::move(delayed);
        delayed.clear();
        for (auto &work : due) work();
    }

    std::deque<std::function<void()>> tasks;
    std::vector<std::function<void()>> delayed;
    std::vector<Clock::duration> delays;
};

const std::string disabledMessage = "MCP is Off in Vesk. Enable it in MCP Connections.";
// This text and the one below come with the same code, connection_revoked, so only the message
// tells them apart. This one answers a connect with a barred identity, the other a request without
// a valid lease.
const std::string idRevokedMessage =
    "This connection was disconnected in Vesk. Restart the MCP connection in your client.";
const std::string leaseInvalidMessage =
    "MCP connection is no longer authorized. Reconnect using the current Vesk bridge.";

// Any reply whose ok is not false counts as "ok" here, and a reply without that key throws.
std::string errorCode(const json &reply) { return reply.at("ok") == false ? reply.at("error").at("code").get<std::string>() : "ok"; }
std::string errorMessage(const json &reply) { return reply.at("error").at("message").get<std::string>(); }

// The name is taken as JSON so that a test can also send one that is not a string.
json connectRequest(const std::string &id, const json &name) {
    return {{"method", "mcp_connect"}, {"client", {{"id", id}, {"name", name}}}};
}

class MCPConnectionManagerTest : public ::testing::Test {
protected:
    MCPConnectionManagerTest() {
        // The clock reads the fixture's now at each call, so adding to that field moves the
        // manager's time at once.
        manager = std::make_unique<MCPConnectionManager>(defaults, [this] { return now; }, queue);
        manager->onChange = [this] { ++changes; };
        service = [this](const json &request) {
            served.push_back(request);
            return serviceReply;
        };
    }

    // The count is reset last, so a test counts only the changes it causes itself and not those of
    // the setup.
    void turnOn(int shared = 1) {
        ASSERT_TRUE(manager->setEnabled(true));
        manager->updateSharedPaneCount(shared);
        changes = 0;
    }

    // The service is handed over with each request, so a test may replace it between two calls.
    json send(const json &request) { return manager->handle(request, service); }

    // Connects a new client and returns its lease.
    std::string connect(const std::string &name = "codex", std::string id = UUID::random().string()) {
        json reply = send(connectRequest(id, name));
        EXPECT_EQ(errorCode(reply), "ok") << reply.dump();
        // If the connect was refused there is no result, and at() throws, which ends the test
        // instead of letting it go on with an empty lease.
        return reply.at("result").at("connection_id").get<std::string>();
    }

    // The arguments may be any JSON value, so a test can send something other than an object.
    json leased(const std::string &lease, const std::string &method, json arguments = json::object()) {
        return send({{"method", method}, {"connection_id", lease}, {"arguments", std::move(arguments)}});
    }

    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    MCPConnectionManager::Date now = MCPConnectionManager::Date{} + std::chrono::hours(1000);
    // Declared after the defaults, the clock value and the queue, and therefore destroyed before
    // them.
    std::unique_ptr<MCPConnectionManager> manager;
    MCPConnectionManager::Service service;
    json serviceReply = {{"ok", true}, {"result", {{"panes", json::array()}}}};
    std::vector<json> served;
    int changes = 0;
};

TEST_F(MCPConnectionManagerTest, GatesComeFirstAndChangeNothing) {
    EXPECT_EQ(errorMessage(send(connectRequest(UUID::random().string(), "codex"))), disabledMessage);
    EXPECT_EQ(errorCode(send({{"method", "list_panes"}})), "mcp_disabled");
    manager->updateSharedPaneCount(2);
    // An empty object has no method, yet the answer is about the switch, so the gate comes before
    // any look at the request's form.
    EXPECT_EQ(errorCode(send(json::object())), "mcp_disabled");

    ASSERT_TRUE(manager->setEnabled(true));
    // With the switch on, the next gate is the number of shared panes, and it too is passed before
    // a client is admitted.
    manager->updateSharedPaneCount(0);
    const json noShared = send(connectRequest(UUID::random().string(), "codex"));
    EXPECT_EQ(errorCode(noShared), "no_shared_panes");
    EXPECT_EQ(errorMessage(noShared), "No panes are shared. Apply pane access in Workspace Context first.");

    manager->updateSharedPaneCount(1);
    // Only with both gates open is the method examined. A missing one, a number and null get the
    // same answer.
    for (const json &request : {json::object(), json{{"method", 7}}, json{{"method", nullptr}}}) {
        const json reply = send(request);
        EXPECT_EQ(errorCode(reply), "invalid_request") << request.dump();
        EXPECT_EQ(errorMessage(reply), "A method is required.");
    }
    EXPECT_TRUE(manager->clients().empty());
    EXPECT_TRUE(served.empty());
}

TEST_F(MCPConnectionManagerTest, ConnectAdmitsOnlyABoundedIdentity) {
    turnOn();
    const std::string id = UUID::random().string();
    // Forty characters would fit a limit of 100 characters. The name is refused because the limit
    // counts UTF-8 bytes.
    std::string threeByteName;
    for (int i = 0; i < 40; ++i) threeByteName += "\u20AC"; // 120 bytes
    // Each entry has one fault: a client that is missing or no object, a surplus key, an ID that
    // is absent or does not parse as a whole, or a name that is absent, empty, too long, not a
    // string, or holds a control or invisible character.
    const std::vector<json> refused = {
        {{"method", "mcp_connect"}},
        {{"method", "mcp_connect"}, {"client", "codex"}},
        {{"method", "mcp_connect"}, {"client", {{"id", id}, {"name", "codex"}, {"version", 2}}}},
        {{"method", "mcp_connect"}, {"client", {{"name", "codex"}}}},
        connectRequest("not-a-uuid", "codex"),
        connectRequest(id + "0", "codex"),
        connectRequest(id, ""),
        connectRequest(id, std::string(101, 'a')),
        connectRequest(id, threeByteName),
        connectRequest(id, "co\tdex"),
        connectRequest(id, "co\u200Ddex"),
        connectRequest(id, 5),
        {{"method", "mcp_connect"}, {"client", {{"id", id}}}},
    };
    for (const json &request : refused) {
        const json reply = send(request);
        EXPECT_EQ(errorCode(reply), "invalid_client") << request.dump();
        EXPECT_EQ(errorMessage(reply), "A bounded MCP client identity is required.");
    }
    EXPECT_EQ(changes, 0);

    std::string lower = UUID::random().string();
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Exactly 100 bytes are accepted, one fewer than the refused name above. The lower-case ID is
    // accepted too and kept as it was sent, whereas the lease is in upper case.
    const std::string lease = connect(std::string(100, 'a'), lower);
    ASSERT_TRUE(UUID::parse(lease));
    EXPECT_EQ(lease, UUID::parse(lease)->string()); // upper-case form
    ASSERT_EQ(manager->clients().size(), 1u);
    const auto &client = manager->clients().front();
    EXPECT_EQ(client.id, lower);
    EXPECT_EQ(client.connectedAt, now);
    EXPECT_EQ(client.lastSeen, now);
    // Connecting sets lastSeen but does not count as a use.
    EXPECT_FALSE(client.lastUsed);
    EXPECT_EQ(changes, 1);
}

TEST_F(MCPConnectionManagerTest, ThirtyTwoClientsAndOneConnectionPerIdentity) {
    turnOn();
    const std::string id = UUID::random().string();
    connect("first", id);
    // The second connect neither replaces the first nor takes up a place, as the final count of 32
    // confirms.
    EXPECT_EQ(errorMessage(send(connectRequest(id, "again"))), "Reconnect the MCP client or close unused connections.");
    // One client is in already, so the 31 rounds from 1 to 31 fill the limit of 32.
    for (int i = 1; i < 32; ++i) connect("client");
    EXPECT_EQ(errorCode(send(connectRequest(UUID::random().string(), "one too many"))), "connection_limit");
    EXPECT_EQ(manager->clients().size(), 32u);
}

TEST_F(MCPConnectionManagerTest, DisconnectRevokesTheIdentityUntilTheSwitchIsFlipped) {
    turnOn();
    const std::string id = UUID::random().string();
    const std::string lease = connect("codex", id);
    changes = 0;
    const json bye = leased(lease, "mcp_disconnect");
    EXPECT_EQ(bye, (json{{"ok", true}, {"result", json::object()}}));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(manager->clients().empty());
    // The lease timer stops with the last client, as there is nothing left to expire.
    EXPECT_FALSE(manager->isTimerRunning());

    // An ended lease, one never issued, one that is not a string and a missing one all get the
    // same answer.
    for (const json &request : {json{{"method", "mcp_status"}, {"connection_id", lease}},
                                json{{"method", "mcp_status"}, {"connection_id", UUID::random().string()}},
                                json{{"method", "mcp_status"}, {"connection_id", 4}}, json{{"method", "list_panes"}}}) {
        const json reply = send(request);
        EXPECT_EQ(errorCode(reply), "connection_revoked") << request.dump();
        EXPECT_EQ(errorMessage(reply), leaseInvalidMessage);
    }
    const json again = send(connectRequest(id, "codex"));
    EXPECT_EQ(errorCode(again), "connection_revoked");
    EXPECT_EQ(errorMessage(again), idRevokedMessage);
    EXPECT_TRUE(served.empty());

    // Turning the switch off and on forgets the revocations, so the same identity may connect
    // again.
    ASSERT_TRUE(manager->setEnabled(false));
    ASSERT_TRUE(manager->setEnabled(true));
    connect("codex", id);
}

TEST_F(MCPConnectionManagerTest, ALeaseLastsFortyFiveSecondsFromTheLastLeasedRequest) {
    turnOn();
    const std::string id = UUID::random().string();
    const std::string lease = connect("codex", id);
    // The limit is inclusive: after exactly 45 seconds the lease still holds, and the heartbeat
    // starts the time afresh.
    now += 45s;
    EXPECT_EQ(leased(lease, "mcp_heartbeat"), (json{{"ok", true}, {"result", {{"enabled", true}}}}));
    EXPECT_EQ(manager->clients().front().lastSeen, now);

    // One millisecond past the limit, counted from the heartbeat and not from the connect, is
    // enough to lose the lease.
    now += 45s + 1ms;
    // Even a refused request expires idle clients first.
    EXPECT_EQ(errorCode(send({{"method", 3}})), "invalid_request");
    EXPECT_TRUE(manager->clients().empty());
    EXPECT_EQ(errorMessage(leased(lease, "mcp_status")), leaseInvalidMessage);
    // Expiry bars the identity just as an explicit disconnect does.
    EXPECT_EQ(errorMessage(send(connectRequest(id, "codex"))), idRevokedMessage);
}

TEST_F(MCPConnectionManagerTest, HeartbeatAndStatusRenewWithoutAnnouncingAChange) {
    turnOn();
    const std::string lease = connect();
    changes = 0;
    for (const char *method : {"mcp_heartbeat", "mcp_status"}) {
        now += 10s;
        EXPECT_EQ(leased(lease, method), (json{{"ok", true}, {"result", {{"enabled", true}}}}));
        EXPECT_EQ(manager->clients().front().lastSeen, now);
    }
    // lastSeen moves without a call to onChange, so an observer does not learn of renewals through
    // it.
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(served.empty());
}

TEST_F(MCPConnectionManagerTest, PaneMethodsGoToTheServiceUnchangedAndTrackedOnesAreRecorded) {
    turnOn();
    const std::string lease = connect("claude");
    changes = 0;
    const json request = {{"method", "read_output"},
                          {"connection_id", lease},
                          {"arguments", {{"pane_id", "p"}, {"tab_id", 9}}},
                          {"extra", {1, 2}}};
    // The clock moves on so that the time of use differs from the time of connecting.
    now += 5s;
    EXPECT_EQ(send(request), serviceReply);
    ASSERT_EQ(served.size(), 1u);
    // The service sees the whole request, including the lease and the key the manager has no use
    // for.
    EXPECT_EQ(served.front(), request);
    ASSERT_EQ(manager->uses().size(), 1u);
    // The pane ID is a string and is recorded. The tab ID is the number 9, so nullopt stands in
    // its place.
    EXPECT_EQ(manager->uses().front(), (MCPConnectionManager::Use{"claude", "read_output", "p", std::nullopt, now, true}));
    EXPECT_EQ(manager->clients().front().lastUsed, now);
    EXPECT_EQ(manager->clients().front().lastOperation, "read_output");
    EXPECT_EQ(changes, 1);

    // A refusal of the service, and a reply without a boolean "ok", count as not succeeded.
    for (const json &reply : {json{{"ok", false}, {"error", {{"code", "stale_target"}, {"message", "m"}}}},
                              json{{"ok", "true"}}, json::object()}) {
        serviceReply = reply;
        // Malformed arguments do not stop the request: the service's reply still comes back
        // unchanged, and the use is recorded without a pane.
        EXPECT_EQ(leased(lease, "get_context", "not an object"), reply);
        EXPECT_FALSE(manager->uses().back().succeeded);
        EXPECT_FALSE(manager->uses().back().paneID);
    }

    // An unknown method is still answered by the service but leaves no trace.
    serviceReply = {{"ok", false}, {"error", {{"code", "invalid_request"}, {"message", "unknown"}}}};
    changes = 0;
    EXPECT_EQ(leased(lease, "frobnicate"), serviceReply);
    // One successful use and three failed ones make four, and the unknown method has added none.
    EXPECT_EQ(manager->uses().size(), 4u);
    EXPECT_EQ(manager->clients().front().lastOperation, "get_context");
    EXPECT_EQ(changes, 0);

    serviceReply = {{"ok", true}, {"result", json::object()}};
    // These 50 would bring the total to 54, but the list holds 50, so the four oldest fall out and
    // pane 0 comes first.
    for (int i = 0; i < 50; ++i) leased(lease, "list_panes", {{"pane_id", std::to_string(i)}});
    ASSERT_EQ(manager->uses().size(), 50u);
    EXPECT_EQ(manager->uses().front().paneID, "0");
    EXPECT_EQ(manager->uses().back().paneID, "49");
}

TEST_F(MCPConnectionManagerTest, AServiceThatStopsSharingMidRequestStillGetsItsUseRecorded) {
    turnOn();
    const std::string lease = connect("claude");
    // The service calls back into the manager while handle is still running, and that drops the
    // very client being served. Recording the use afterwards must not depend on the client's entry
    // still being there.
    service = [this](const json &) {
        manager->updateSharedPaneCount(0);
        return json{{"ok", true}, {"result", json::object()}};
    };
    EXPECT_EQ(errorCode(leased(lease, "set_context")), "ok");
    EXPECT_TRUE(manager->clients().empty());
    ASSERT_EQ(manager->uses().size(), 1u);
    EXPECT_EQ(manager->uses().front().client, "claude");
}

TEST_F(MCPConnectionManagerTest, LosingTheLastSharedPaneDropsAndRevokesEveryClient) {
    turnOn(2);
    const std::string id = UUID::random().string();
    connect("codex", id);
    connect("claude");
    changes = 0;
    // Setting the count to the value it already has is not announced.
    manager->updateSharedPaneCount(2);
    EXPECT_EQ(changes, 0);

    manager->updateSharedPaneCount(0);
    EXPECT_TRUE(manager->clients().empty());
    EXPECT_EQ(changes, 3); // one per client, then the count
    // Sharing a pane again reopens the gate but does not lift the revocations.
    manager->updateSharedPaneCount(1);
    EXPECT_EQ(errorMessage(send(connectRequest(id, "codex"))), idRevokedMessage);
}

TEST_F(MCPConnectionManagerTest, OnlyTheFirst256RevocationsAreRecorded) {
    turnOn();
    // Disconnecting an ID that was never connected still records it, so these calls fill the list
    // of 256.
    for (int i = 0; i < 256; ++i) manager->disconnect(UUID::random().string());
    const std::string id = UUID::random().string();
    const std::string lease = connect("codex", id);
    // The list is full, so this identity is dropped without being recorded, and the connect below
    // succeeds.
    leased(lease, "mcp_disconnect");
    connect("codex", id);
}

TEST_F(MCPConnectionManagerTest, StatusLine) {
    EXPECT_EQ(manager->status(), "Off");
    ASSERT_TRUE(manager->setEnabled(true));
    EXPECT_EQ(manager->status(), "No panes shared");
    manager->updateSharedPaneCount(1);
    EXPECT_EQ(manager->status(), "Waiting for a client");
    connect("x");
    EXPECT_EQ(manager->status(), "Connected: x \u00B7 1 client");
    manager->disconnectAll();
    // A repeated name is shown once, but the count covers clients, so two names stand beside 3.
    // Names are sorted and do not follow the order of connecting.
    for (const char *name : {"codex", "claude", "claude"}) connect(name);
    EXPECT_EQ(manager->status(), "Connected: claude, codex \u00B7 3 clients");
    // The distinct names are now a, b, claude, codex and d. Only the first three in sorted order
    // are shown, while the count still covers all six clients.
    for (const char *name : {"d", "a", "b"}) connect(name);
    EXPECT_EQ(manager->status(), "Connected: a, b, claude \u00B7 6 clients");
}

TEST_F(MCPConnectionManagerTest, TheSwitchIsStoredAndClearsConnectionsButNotUses) {
    turnOn(3);
    const std::string lease = connect();
    leased(lease, "list_panes");
    changes = 0;
    // Turning on what is already on succeeds without an announcement.
    ASSERT_TRUE(manager->setEnabled(true));
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(manager->setEnabled(false));
    // The switch announces once even though a client goes with it, unlike the loss of the last
    // shared pane, which also announces each client.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(manager->clients().empty());
    EXPECT_FALSE(manager->isTimerRunning());
    EXPECT_EQ(manager->uses().size(), 1u);
    EXPECT_EQ(manager->sharedPaneCount(), 3);
    // A second Defaults object on the same path reads the file afresh, so the value must have
    // reached the disk.
    EXPECT_EQ(Defaults(defaults.path()).boolean(MCPConnectionManager::enabledKey), false);

    ASSERT_TRUE(manager->setEnabled(true));
    const auto clock = [] { return MCPConnectionManager::Date{}; };
    Defaults stored(defaults.path()), empty(dir.path() / "none.json");
    EXPECT_TRUE(MCPConnectionManager(stored, clock, queue).enabled());
    // Without a stored value the switch starts off.
    EXPECT_FALSE(MCPConnectionManager(empty, clock, queue).enabled());
}

TEST_F(MCPConnectionManagerTest, TheLeaseTimerPrunesInATaskOfItsOwnWhileClientsAreConnected) {
    turnOn();
    EXPECT_FALSE(manager->isTimerRunning());
    connect();
    ASSERT_TRUE(manager->isTimerRunning());
    ASSERT_EQ(queue->delays.size(), 1u);
    // The test expects a delay of 15 seconds and accepts up to one second less.
    EXPECT_LE(queue->delays.front(), 15s);
    EXPECT_GT(queue->delays.front(), 14s);

    // One second past the lease, but no request arrives to trigger the expiry, so only the timer
    // can do it.
    now += 46s;
    queue->fireDelayed(); // the tick only schedules the expiry
    EXPECT_EQ(manager->clients().size(), 1u);
    queue->runTasks();
    EXPECT_TRUE(manager->clients().empty());
    EXPECT_FALSE(manager->isTimerRunning());

    // A released manager is never touched by a tick or an expiry already queued.
    connect();
    // The tick leaves an expiry task in the queue, and the manager is released before that task
    // runs. Both kinds of queued work must notice that the manager is gone and not use it.
    queue->fireDelayed();
    manager.reset();
    queue->runTasks();
    queue->fireDelayed();
    queue->runTasks();
    // No tick has scheduled another one after the release, so the timer does not keep itself
    // going.
    EXPECT_TRUE(queue->delayed.empty());
}

} // namespace
} // namespace vesk
