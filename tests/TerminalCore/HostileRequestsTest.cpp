// Requests as a hostile or broken client could send them, through the connection manager and
// the context service over real sessions: every reply must keep the protocol's shape and
// codes and encode for the wire, and the bounded lists must stay bounded. The requests come
// from a fixed seed, so a failure names the request that caused it and repeats.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "Platform/Defaults.h"
#include "Platform/MainQueue.h"
#include "Platform/UUID.h"
#include "TerminalCore/ContextPane.h"
#include "TerminalCore/LocalContextServer.h"
#include "TerminalCore/MCPConnectionManager.h"
#include "TerminalCore/TerminalSession.h"
#include "TerminalCore/WorkspaceContextService.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

using json = nlohmann::json;

// Builds requests from pieces that pass some checks and values that fail others.
class RequestMaker {
public:
    // The two lists must not be empty, because pick cannot draw from an empty list. ids_ joins
    // both kinds, so a draw from it can put a tab's id where a pane's belongs.
    RequestMaker(std::vector<std::string> panes, std::vector<std::string> tabs) : panes_(std::move(panes)), tabs_(std::move(tabs)) {
        ids_ = panes_;
        ids_.insert(ids_.end(), tabs_.begin(), tabs_.end());
        ids_.push_back(UUID::random().string()); // names nothing
    }

    // Each part is drawn on its own: left out, filled from a list of known words, or filled with
    // an arbitrary value. About 81% of requests (95% of 85%) get a method from the list.
    json request(const std::vector<std::string> &leases) {
        json request = json::object();
        if (chance(95)) request["method"] = chance(85) ? json(pick(methods)) : value(1);
        // With no leases the test falls through to value(1), so pick never sees an empty list.
        if (chance(90)) request["connection_id"] = chance(80) && !leases.empty() ? json(pick(leases)) : value(1);
        if (chance(90)) request["arguments"] = chance(90) ? arguments() : value(2);
        if (chance(30)) request["client"] = client();
        // The key may be "method", "arguments" or "connection_id", and then it replaces the value
        // set above.
        if (chance(10)) request[pick(keys)] = value(2); // a stray key at the top
        return request;
    }

    json client() {
        if (chance(10)) return value(2);
        json client = json::object();
        if (chance(90)) client["id"] = chance(70) ? json(UUID::random().string()) : value(1);
        if (chance(90)) client["name"] = chance(60) ? json("codex") : value(1);
        if (chance(10)) client["version"] = value(1);
        return client;
    }

    // Draws 0 to 99, so chance(0) never holds and chance(100) always does. Each call advances the
    // shared engine, so adding or removing one changes all later requests.
    bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }

private:
    json arguments() {
        json arguments = json::object();
        // Each of the 14 keys is in or out by itself, about seven per request, whether or not the
        // chosen method has a use for it.
        for (const char *key : keys)
            if (chance(50)) arguments[key] = chance(60) ? good(key) : value(2);
        return arguments;
    }

    // A value that passes the key's own check, so that later checks are reached.
    json good(std::string_view key) {
        // The suffix test also catches "to_pane_id" and "to_tab_id"; "instance_id" and
        // "connection_id" end differently and get a text below.
        if (key.ends_with("pane_id") || key.ends_with("tab_id")) {
            const std::string id = chance(10) ? pick(ids_) : key.ends_with("pane_id") ? pick(panes_) : pick(tabs_);
            return chance(20) ? lower(id) : id;
        }
        // Only 301 different ids exist for thousands of requests, so the same id comes back many
        // times, often with different arguments.
        if (key == "request_id") return "r" + std::to_string(std::uniform_int_distribution<int>(0, 300)(random_));
        if (key == "after_sequence") return std::uniform_int_distribution<int>(0, 80)(random_);
        if (key == "owner") return chance(50) ? "" : "bot";
        return pick(texts);
    }

    // The depth bounds the recursion: arrays and objects are drawn only above 0, and their
    // elements get one less. value(2) thus nests at most two containers, value(1) gives a flat
    // one, and value(0) a scalar or string.
    json value(int depth) {
        switch (std::uniform_int_distribution<int>(0, depth > 0 ? 8 : 6)(random_)) {
        case 0: return nullptr;
        case 1: return chance(50);
        case 2: return pick(integers);
        case 3: return pick(doubles);
        case 4: return pick(texts);
        case 5: return pick(ids_);
        // Requests go straight to the manager here, not over a socket, so strings this long do
        // reach its own checks.
        case 6: return std::string(std::uniform_int_distribution<std::size_t>(0, 70000)(random_), 'x');
        case 7: {
            json array = json::array();
            for (int n = std::uniform_int_distribution<int>(0, 3)(random_); n > 0; --n) array.push_back(value(depth - 1));
            return array;
        }
        default: {
            // Keys can repeat, and a later value then replaces the earlier one, so the object may
            // end with fewer than n members.
            json object = json::object();
            for (int n = std::uniform_int_distribution<int>(0, 3)(random_); n > 0; --n)
                object[pick(keys)] = value(depth - 1);
            return object;
        }
        }
    }

    static std::string lower(std::string text) {
        // std::tolower is undefined for negative values other than EOF, hence the cast through
        // unsigned char.
        for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    // Returns a copy of a random element. The list must hold something: with size 0, size - 1
    // would wrap round to the largest index.
    template <class List>
    auto pick(const List &list) -> std::remove_cvref_t<decltype(list[0])> {
        return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(random_)];
    }

    static constexpr const char *methods[] = {
        "mcp_connect", "mcp_disconnect", "mcp_heartbeat", "mcp_status", "list_panes", "get_context",
        "read_output", "read_messages", "execute", "set_context", "send_message", "", "LIST_PANES", "nope",
    };
    static constexpr const char *keys[] = {
        "pane_id", "tab_id", "to_pane_id", "to_tab_id", "request_id", "command", "task", "owner", "text",
        "after_sequence", "method", "arguments", "connection_id", "instance_id",
    };
    // UINT64_MAX does not fit a signed 64-bit integer, so code that reads numbers as signed meets
    // a value out of range.
    const std::vector<json> integers = {json(0), json(-1), json(1), json(64), json(INT64_MIN), json(INT64_MAX),
                                        json(UINT64_MAX), json(129)};
    // The last one is 2 to the power 64, one more than UINT64_MAX; converting it or 1e300 to a
    // 64-bit integer without a range check is undefined.
    const std::vector<json> doubles = {json(0.5), json(-0.0), json(1e300), json(-1e300), json(18446744073709551616.0)};
    // Every text is valid UTF-8, which the test relies on when it dumps the request for its
    // messages. The length 6 keeps the text after the embedded nul, where a plain literal would
    // end at "nul".
    const std::vector<std::string> texts = {
        "", " ", "Fix tests", "ls", "  spaced  ", "a\nb", "tab\t", "\r", std::string("nul\0in", 6), "\u200d",
        "\u00e9t\u00e9", "\U0001F600", "\xc2\x85", std::string(512, 't'), std::string(513, 't'),
        std::string(4096, 'm'), std::string(4097, 'm'), std::string(16385, 'c'),
    };
    const std::vector<std::string> panes_, tabs_;
    std::vector<std::string> ids_;
    // The standard fixes this engine's sequence but not how the distributions use it, so another
    // standard library may build different requests from the same seed.
    std::mt19937 random_{20261227};
};

TEST(HostileRequests, EveryReplyKeepsTheProtocolsShape) {
    const std::shared_ptr<RunLoop> loop = RunLoop::installNew();
    const UUID tabA = UUID::random(), tabB = UUID::random();
    std::vector<ContextPane> panes;
    std::vector<std::string> ids;
    // Both tabs hold a pane with control; the others are one read-only pane and one that is off.
    const std::pair<PaneContext, UUID> contexts[] = {
        {{"Build", "me", PaneAccess::control}, tabA},
        {{"Watch", "", PaneAccess::read}, tabA},
        {{"", "", PaneAccess::off}, tabB},
        {{"Logs", "ops", PaneAccess::control}, tabB},
    };
    for (const auto &[context, tab] : contexts) {
        auto session = std::make_shared<TerminalSession>(TerminalSize(20, 3));
        session->setContext(context);
        // The byte 0xff never occurs in UTF-8, so every pane's output starts with input that would
        // make a reply fail to encode if it were passed on raw.
        const std::string screen = "\xe2\x94\x80 " + context.task + " \xff\r\n$ ";
        session->engine().feed({reinterpret_cast<const std::uint8_t *>(screen.data()), screen.size()});
        const int number = static_cast<int>(panes.size()) + 1;
        panes.push_back({session, tab, "Tab", number, "Pane " + std::to_string(number), number});
        ids.push_back(session->id().string());
    }

    test::TempDir dir;
    Defaults defaults(dir.path() / "defaults.json");
    auto now = MCPConnectionManager::Date{} + std::chrono::hours(1000);
    // The clock is read through a reference to now, so the loop below can move time forward
    // without sleeping.
    MCPConnectionManager manager(defaults, [&] { return now; }, loop);
    ASSERT_TRUE(manager.setEnabled(true));
    // Three of the four panes are not off; this count must follow the table above.
    manager.updateSharedPaneCount(3);
    WorkspaceContextService service([&] { return panes; });

    // The full list of codes a reply may carry; a new code in the manager or service has to be
    // added here too.
    const std::set<std::string> codes = {
        "mcp_disabled",       "no_shared_panes",  "invalid_request",   "invalid_client", "connection_revoked",
        "connection_limit",   "permission_denied", "stale_target",     "pane_busy",
    };
    RequestMaker maker(ids, {tabA.string(), tabB.string()});
    std::vector<std::string> leases;
    std::map<std::string, int> seen; // code (or "ok") to count, to show that the requests reach far
    for (int i = 0; i < 6000; ++i) {
        // Tops the pool up by at most one lease per round, each for a fresh client id. The extra
        // 3% push the number of clients upwards even when the pool is full enough.
        if (leases.size() < 3 || maker.chance(3)) {
            const json reply =
                manager.handle({{"method", "mcp_connect"}, {"client", {{"id", UUID::random().string()}, {"name", "x"}}}}, service);
            if (reply.value("ok", false)) leases.push_back(reply["result"]["connection_id"]);
        }
        const json request = maker.request(leases);
        const json reply = manager.handle(request, service);
        // Cut to 300 bytes, since a single string in a request can be 70,000 long.
        const std::string shown = request.dump().substr(0, 300);
        // Shape checks that later lines depend on are ASSERTs and end the test; the rest are
        // EXPECTs, so the run goes on.
        ASSERT_TRUE(reply.is_object()) << shown;
        ASSERT_TRUE(reply.contains("ok") && reply["ok"].is_boolean()) << shown;
        if (reply["ok"]) {
            EXPECT_TRUE(reply.contains("result") && reply["result"].is_object()) << shown;
            ++seen["ok"];
            // A random request can connect as well, and its lease joins the pool. The json()
            // default covers a request without a method.
            if (request.value("method", json()) == "mcp_connect") leases.push_back(reply["result"]["connection_id"]);
        } else {
            // Exactly two members, "code" and "message": an extra field in an error fails the
            // test.
            const json &error = reply.at("error");
            ASSERT_TRUE(error.is_object() && error.size() == 2) << shown;
            ASSERT_TRUE(error.contains("code") && error["code"].is_string()) << shown;
            ASSERT_TRUE(error.contains("message") && error["message"].is_string()) << shown;
            EXPECT_TRUE(codes.contains(error["code"])) << error["code"] << " for " << shown;
            EXPECT_FALSE(error["message"].get<std::string>().empty()) << shown;
            ++seen[error["code"]];
            // A dead lease leaves the pool, so that most requests get past the gate.
            if (error["code"] == "connection_revoked" && request.contains("connection_id") &&
                request["connection_id"].is_string())
                std::erase(leases, request["connection_id"].get<std::string>());
        }
        std::string wire;
        // dump throws on a string that is not UTF-8, which is how a raw 0xff from a screen would
        // show up.
        EXPECT_NO_THROW(wire = reply.dump()) << "the server could not send this reply: " << shown;
        EXPECT_LE(wire.size(), LocalContextServer::replyLimit) << shown;
        EXPECT_LE(manager.clients().size(), MCPConnectionManager::maximumClients);
        EXPECT_LE(manager.uses().size(), 50u);
        // About 120 jumps in 6000 rounds, some 100 minutes on the manager's clock.
        if (maker.chance(2)) now += std::chrono::seconds(50); // some leases run out
    }
    // The requests got past the gates to the panes, both to successes and to each kind of refusal.
    for (const char *code : {"ok", "invalid_request", "invalid_client", "connection_revoked", "permission_denied",
                             "stale_target"})
        EXPECT_GT(seen[code], 10) << code;
}

} // namespace
} // namespace vesk
