// Connections of the local context server over real sockets: one request per connection, the
// peer check, the limits on clients, bytes and time, the wait for the main thread and the reply.

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <thread>

#include "LocalContextServerFixture.h"

namespace vesk {
namespace {

using namespace test;

// A request line of exactly `size` bytes, line feed included.
std::string requestOfSize(std::size_t size) {
    const std::string head = R"({"method":"pad","pad":")", tail = "\"}\n";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

template <class Predicate>
bool eventually(Predicate done, Clock::duration limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool closedWithoutReply(const PeerResult &result) { return result.connected && result.closed && result.received.empty(); }

TEST_F(LocalContextServerTest, AnswersTheFirstLineOnlyOnTheMainThread) {
    auto server = startServer();
    reply = [](const nlohmann::json &request) {
        return nlohmann::json{{"ok", true}, {"result", {{"method", request["method"]}}}, {"instance_id", "not this"}};
    };
    const auto results = runPeers(server->socketPath(),
                                  {
                                      {PeerStep::send(R"({"method":"first"})" "\n" R"({"method":"second"})" "\n")},
                                      // Pieces that arrive well inside the deadline make one request.
                                      {PeerStep::send(R"({"meth)"), PeerStep::wait(400ms), PeerStep::send(R"(od":"slow"})"),
                                       PeerStep::wait(400ms), PeerStep::send("\n")},
                                  });
    for (const auto &result : results) {
        ASSERT_TRUE(result.closed);
        ASSERT_TRUE(result.received.ends_with("\n"));
        EXPECT_EQ(result.received.find('\n'), result.received.size() - 1); // one line, one line feed
        const auto answer = nlohmann::json::parse(result.received);
        EXPECT_EQ(answer["instance_id"], server->instanceID().string());
        EXPECT_EQ(answer["ok"], true);
    }
    EXPECT_EQ(nlohmann::json::parse(results[0].received)["result"]["method"], "first");
    EXPECT_EQ(nlohmann::json::parse(results[1].received)["result"]["method"], "slow");
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(received.load(), 2);
    EXPECT_TRUE(onMainThread);
}

TEST_F(LocalContextServerTest, MalformedRequestsCloseAtOnceWithoutReply) {
    auto server = startServer();
    const std::vector<std::pair<const char *, std::vector<PeerStep>>> cases = {
        {"not JSON", {PeerStep::send("{nope\n")}},
        {"empty line", {PeerStep::send("\n")}},
        {"array", {PeerStep::send("[1,2]\n")}},
        {"number", {PeerStep::send("42\n")}},
        {"not UTF-8", {PeerStep::send("{\"method\":\"\xff\"}\n")}},
        // Valid JSON, but nested deeper than anything may safely copy or encode.
        {"nested 30,000 deep",
         {PeerStep::send(R"({"method":"x","a":)" + std::string(30000, '[') + std::string(30000, ']') + "}\n")}},
        {"no line feed, writing closed", {PeerStep::send(R"({"method":"x"})"), PeerStep::closeWriting()}},
        {"one byte over the limit", {PeerStep::send(requestOfSize(LocalContextServer::requestLimit + 1))}},
        {"far over the limit", {PeerStep::send(requestOfSize(70000))}},
    };
    std::vector<std::vector<PeerStep>> peers;
    for (const auto &c : cases) peers.push_back(c.second);
    const auto results = runPeers(server->socketPath(), peers);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_TRUE(closedWithoutReply(results[i]));
        EXPECT_LT(results[i].elapsed, 1500ms);
    }
    // A peer that leaves at once costs nothing either.
    runPeers(server->socketPath(), {{PeerStep::closeAll()}});
    EXPECT_EQ(received.load(), 0);
    EXPECT_EQ(handled, 0);

    // The largest request that fits is answered.
    const auto fitting = ask(server->socketPath(), requestOfSize(LocalContextServer::requestLimit));
    EXPECT_EQ(nlohmann::json::parse(fitting.received)["result"]["method"], "pad");
}

TEST_F(LocalContextServerTest, PeersThatStallAreCutOff) {
    auto server = startServer();
    std::vector<PeerStep> trickle;
    for (int i = 0; i < 10; ++i) {
        trickle.push_back(PeerStep::send(" "));
        trickle.push_back(PeerStep::wait(700ms));
    }
    const auto results = runPeers(server->socketPath(), {
                                                            // Each read waits at most 2 seconds.
                                                            {PeerStep::send(R"({"method":"x"})")},
                                                            // Reading stops at the first check after 3 seconds.
                                                            trickle,
                                                        });
    EXPECT_TRUE(closedWithoutReply(results[0]));
    EXPECT_GE(results[0].elapsed, 1900ms);
    EXPECT_LT(results[0].elapsed, 2900ms);
    EXPECT_TRUE(closedWithoutReply(results[1]));
    EXPECT_GE(results[1].elapsed, 2900ms);
    EXPECT_LT(results[1].elapsed, 5000ms);
    EXPECT_EQ(handled, 0);
}

TEST_F(LocalContextServerTest, RepliesAreBoundedAndMustEncode) {
    auto server = startServer();
    // A reply padded so that its encoding, "instance_id" included, takes exactly `size` bytes.
    const auto padded = [id = server->instanceID().string()](std::size_t size) {
        nlohmann::json answer = {{"ok", true}, {"result", {{"pad", ""}}}, {"instance_id", id}};
        const std::size_t base = answer.dump().size();
        answer["result"]["pad"] = std::string(size - base, 'x');
        answer.erase("instance_id");
        return answer;
    };
    reply = [&](const nlohmann::json &request) -> nlohmann::json {
        const std::string method = request["method"];
        if (method == "fits") return padded(LocalContextServer::replyLimit);
        if (method == "over") return padded(LocalContextServer::replyLimit + 1);
        if (method == "throws") throw std::runtime_error("handler failed");
        if (method == "array") return nlohmann::json::array({1});
        return {{"ok", true}, {"result", {{"text", "\xff"}}}}; // not UTF-8
    };
    std::vector<std::vector<PeerStep>> peers;
    for (const char *method : {"fits", "over", "throws", "array", "unencodable"}) {
        peers.push_back({PeerStep::send(nlohmann::json{{"method", method}}.dump() + "\n")});
    }
    const auto results = runPeers(server->socketPath(), peers);
    ASSERT_TRUE(results[0].closed);
    EXPECT_EQ(results[0].received.size(), LocalContextServer::replyLimit + 1);
    EXPECT_EQ(nlohmann::json::parse(results[0].received)["instance_id"], server->instanceID().string());
    for (std::size_t i = 1; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(closedWithoutReply(results[i]));
    }
    EXPECT_EQ(handled, 5);

    // The main loop survived the throwing handler and still answers.
    reply = nullptr;
    EXPECT_EQ(nlohmann::json::parse(ask(server->socketPath(), R"({"method":"after"})" "\n").received)["ok"], true);
}

TEST_F(LocalContextServerTest, WaitsForTheMainThreadAtMostThreeSeconds) {
    auto server = startServer();
    const std::string line = R"({"method":"late"})" "\n";

    // The main thread is busy until after the time-out: the request is dropped unrun.
    auto peer = std::async(std::launch::async, runPeer, server->socketPath(), std::vector{PeerStep::send(line)});
    ASSERT_TRUE(eventually([&] { return received == 1; }));
    std::this_thread::sleep_for(3500ms);
    const auto dropped = peer.get();
    EXPECT_TRUE(closedWithoutReply(dropped));
    EXPECT_GE(dropped.elapsed, 2900ms);
    loop->runFor(200ms);
    EXPECT_EQ(handled, 0);

    // A handler that is still running when the time-out strikes keeps its effect, unanswered.
    reply = [](const nlohmann::json &) {
        std::this_thread::sleep_for(3500ms);
        return nlohmann::json{{"ok", true}, {"result", nlohmann::json::object()}};
    };
    const auto unanswered = ask(server->socketPath(), line);
    EXPECT_TRUE(closedWithoutReply(unanswered));
    EXPECT_EQ(handled, 1);
}

TEST_F(LocalContextServerTest, RequestsQueuedBeforeStopGetTheStoppedReply) {
    auto server = startServer();
    const std::string id = server->instanceID().string();
    const auto directory = server->directory();
    auto peer = std::async(std::launch::async, runPeer, server->socketPath(),
                           std::vector{PeerStep::send(R"({"method":"queued"})" "\n")});
    ASSERT_TRUE(eventually([&] { return received == 1; }));
    std::weak_ptr<LocalContextServer> weak = server;
    server->stop();
    server.reset(); // the connection keeps the server until it is served

    loop->runUntil([&] { return peer.wait_for(0s) == std::future_status::ready; });
    const auto result = peer.get();
    auto expected = LocalContextServer::stoppedReply();
    expected["instance_id"] = id;
    EXPECT_EQ(nlohmann::json::parse(result.received), expected);
    EXPECT_EQ(nlohmann::json::parse(result.received)["error"]["message"], "This MCP listener was stopped.");
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST_F(LocalContextServerTest, ServesEightConnectionsAtOnce) {
    auto server = startServer();
    const std::string line = R"({"method":"busy"})" "\n";
    std::vector<std::future<PeerResult>> served;
    for (int i = 0; i < 8; ++i) {
        served.push_back(std::async(std::launch::async, runPeer, server->socketPath(), std::vector{PeerStep::send(line)}));
    }
    // All eight wait for the main thread, which is not running yet.
    ASSERT_TRUE(eventually([&] { return received == 8; }));
    const auto ninth = runPeer(server->socketPath(), {PeerStep::send(line)});
    EXPECT_TRUE(closedWithoutReply(ninth));
    EXPECT_LT(ninth.elapsed, 1500ms);
    EXPECT_EQ(received.load(), 8);

    loop->runUntil([&] {
        for (auto &future : served) {
            if (future.wait_for(0s) != std::future_status::ready) return false;
        }
        return true;
    });
    for (auto &future : served) EXPECT_EQ(nlohmann::json::parse(future.get().received)["ok"], true);

    // Finished connections give their places back.
    bool answered = false;
    for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
        answered = !ask(server->socketPath(), line).received.empty();
        if (!answered) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(answered);
}

// Connects as `uid`, sends one request and reports what came back: 0 closed without a reply,
// 1 a reply, 2 no connection, 3 the identity could not be taken. The child of a threaded
// process: it makes system calls only, everything else is prepared before the fork.
int connectAs(uid_t uid, const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const pid_t child = ::fork();
    if (child == 0) {
        if (uid != ::getuid()) {
            // Keep the right to pass the private directory's permissions, so that only the
            // server's own check can refuse this peer.
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
            if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setresuid(uid, uid, uid) != 0 ||
                ::syscall(SYS_capset, &header, data) != 0) {
                ::_exit(3);
            }
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) ::_exit(2);
        static const char line[] = "{\"method\":\"x\"}\n";
        [[maybe_unused]] ssize_t w = ::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
        char byte;
        ::_exit(::recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
    }
    return child;
}

TEST_F(LocalContextServerTest, RefusesPeersOfAnotherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto server = startServer();
    for (const auto &[uid, expected] : {std::pair<uid_t, int>{65534, 0}, {0, 1}}) {
        SCOPED_TRACE(uid);
        const pid_t child = connectAs(uid, server->socketPath());
        int status = 0;
        loop->runUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), expected);
    }
    EXPECT_EQ(received.load(), 1);
    EXPECT_EQ(handled, 1);
}

} // namespace
} // namespace vesk
