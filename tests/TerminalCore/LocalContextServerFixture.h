#pragma once

// A private root with its own temporary directory (TMPDIR) and discovery directory for the
// local context server, a run loop as the main thread, and a scripted peer on a real socket.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MainQueue.h"
#include "TerminalCore/LocalContextServer.h"
#include "support/temp_dir.h"

namespace vesk::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline mode_t modeOf(const std::filesystem::path &path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode;
}

inline bool isEmptyDirectory(const std::filesystem::path &path) {
    return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

// One thing a peer does: send bytes, wait (watching for the server closing), or close its side.
struct PeerStep {
    enum class Kind { send, pause, closeWriting, closeAll } kind;
    std::string bytes;
    std::chrono::milliseconds pause{0};

    static PeerStep send(std::string bytes) { return {Kind::send, std::move(bytes), {}}; }
    static PeerStep wait(std::chrono::milliseconds pause) { return {Kind::pause, {}, pause}; }
    static PeerStep closeWriting() { return {Kind::closeWriting, {}, {}}; }
    static PeerStep closeAll() { return {Kind::closeAll, {}, {}}; }
};

// What the peer saw: the bytes received and whether and when the server closed the connection.
struct PeerResult {
    bool connected = false;
    std::string received;
    bool closed = false;
    Clock::duration elapsed{}; // from connecting until the close was seen
};

inline int connectTo(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what arrives within `limit`; true once the server has closed (end of file or reset).
inline bool readUntilClosed(int fd, std::string &received, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd poller{fd, POLLIN, 0};
        if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return true;
    }
}

// Plays the steps on a connection, then reads until the server closes (at most 10 s).
inline PeerResult runPeer(const std::string &path, const std::vector<PeerStep> &steps) {
    PeerResult result;
    const int fd = connectTo(path);
    if (fd < 0) return result;
    result.connected = true;
    const auto begin = Clock::now();
    auto finish = [&](bool closed) {
        result.closed = closed;
        result.elapsed = Clock::now() - begin;
        ::close(fd);
        return result;
    };
    for (const auto &step : steps) {
        switch (step.kind) {
        case PeerStep::Kind::send:
            // A server that has already closed makes this fail; what it sent is read below.
            for (std::size_t sent = 0; sent < step.bytes.size();) {
                const ssize_t n = ::send(fd, step.bytes.data() + sent, step.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            break;
        case PeerStep::Kind::pause:
            if (readUntilClosed(fd, result.received, step.pause)) return finish(true);
            break;
        case PeerStep::Kind::closeWriting:
            ::shutdown(fd, SHUT_WR);
            break;
        case PeerStep::Kind::closeAll:
            return finish(false);
        }
    }
    return finish(readUntilClosed(fd, result.received, 10s));
}

class LocalContextServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop = RunLoop::installNew();
        if (const char *value = std::getenv("TMPDIR")) savedTemporary = value;
        temporary = root.path() / "tmp";
        std::filesystem::create_directory(temporary);
        ::setenv("TMPDIR", temporary.c_str(), 1);
        discovery = root.path() / "discovery";
    }

    void TearDown() override {
        if (savedTemporary) {
            ::setenv("TMPDIR", savedTemporary->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        MainQueue::install(nullptr);
    }

    // A server whose handler answers {"ok": true, "result": {"method": <the request's method>}}
    // unless a test replaces `reply`.
    std::shared_ptr<LocalContextServer> makeServer(std::filesystem::path directory = {}) {
        return LocalContextServer::make(
            directory.empty() ? discovery : directory, [this] { ++received; },
            [this](const nlohmann::json &request) {
                ++handled;
                onMainThread = onMainThread && loop->isCurrent();
                requests.push_back(request);
                if (reply) return reply(request);
                return nlohmann::json{{"ok", true}, {"result", {{"method", request.value("method", "")}}}};
            });
    }

    std::shared_ptr<LocalContextServer> startServer() {
        auto server = makeServer();
        server->start();
        return server;
    }

    // Runs the peers at once while the main thread serves requests.
    std::vector<PeerResult> runPeers(const std::string &path, const std::vector<std::vector<PeerStep>> &peers) {
        std::vector<std::future<PeerResult>> futures;
        for (const auto &steps : peers) futures.push_back(std::async(std::launch::async, runPeer, path, steps));
        loop->runUntil([&] {
            for (auto &future : futures) {
                if (future.wait_for(0s) != std::future_status::ready) return false;
            }
            return true;
        });
        std::vector<PeerResult> results;
        for (auto &future : futures) results.push_back(future.get());
        return results;
    }

    PeerResult ask(const std::string &path, const std::string &line) {
        return runPeers(path, {{PeerStep::send(line)}}).front();
    }

    TempDir root;
    std::filesystem::path temporary;
    std::filesystem::path discovery;
    std::optional<std::string> savedTemporary;
    std::shared_ptr<RunLoop> loop;

    std::atomic<int> received{0};
    int handled = 0;
    bool onMainThread = true;
    std::vector<nlohmann::json> requests;
    std::function<nlohmann::json(const nlohmann::json &)> reply;
};

} // namespace vesk::test
