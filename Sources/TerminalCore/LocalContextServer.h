#pragma once

// The local server that AI clients reach through the bridge script. One object serves one
// period of sharing: it is made (discovery directory checked, a private temporary directory
// made), started (socket listening, manifest written) and stopped (manifest and temporary
// directory removed); the next period makes a new object with a new instance id.
//
// The protocol is one request per connection: one JSON object and a line feed in, one JSON
// object and a line feed out, then the server closes. Transport failures close without a reply;
// requests run on the main thread through the handler, which the serving thread waits for at
// most 3 seconds.
//
// Made, started and stopped on the main thread. The object is shared: work items that serve
// connections hold it, so dropping it never cuts a connection short, and the last release
// (which may happen on the listener queue) runs `stop`.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/Dispatch.h"
#include "Platform/UUID.h"

namespace vesk {

// What construction and start report. The description is what the user is shown.
class ContextServerError : public std::exception {
public:
    enum class Domain {
        context,    // "VeskContext": the discovery directory is not private (code 1)
        posix,      // a POSIX error number
        fileSystem, // the file system's error while creating the discovery directory (an errno)
    };

    static constexpr std::string_view contextDomain = "VeskContext";

    static ContextServerError notPrivate();
    static ContextServerError posix(int code);
    static ContextServerError fileSystem(int code, const std::filesystem::path &path);

    Domain domain() const { return domain_; }
    int code() const { return code_; }
    const std::string &errorDescription() const { return description_; }
    const char *what() const noexcept override { return description_.c_str(); }

private:
    ContextServerError(Domain domain, int code, std::string description)
        : domain_(domain), code_(code), description_(std::move(description)) {}

    Domain domain_;
    int code_;
    std::string description_;
};

// Whether the server is still running, shared with the requests in flight: a request that
// reaches the main thread after stop sees it and gets the stopped reply instead of the handler.
class ContextServerLifecycle {
public:
    bool isActive() {
        std::lock_guard guard(lock_);
        return active_;
    }
    void setActive(bool active) {
        std::lock_guard guard(lock_);
        active_ = active;
    }

private:
    std::mutex lock_;
    bool active_ = false;
};

// One request between its serving thread and the main thread. The lock makes giving up and
// answering exclusive: the serving thread either reads a stored response or marks the ticket
// cancelled, and the main thread either sees `cancelled` and skips the handler or stores its reply.
class ContextRequestTicket {
public:
    // The reply, or none when `timeout` passed first (the ticket is then cancelled) or the main
    // thread produced none.
    std::optional<nlohmann::json> wait(std::chrono::steady_clock::duration timeout);

    // Main thread: false when the serving thread has already given up.
    bool isCancelled();
    // Main thread: stores the reply (none for a failed handler) and wakes the serving thread.
    void answer(std::optional<nlohmann::json> response);

private:
    std::mutex lock_;
    DispatchSemaphore semaphore_{0};
    bool cancelled_ = false;
    std::optional<nlohmann::json> response_;
};

class LocalContextServer : public std::enable_shared_from_this<LocalContextServer> {
    struct Passkey {};

public:
    // Runs one request on the main thread; request and reply are JSON objects.
    using Handler = std::function<nlohmann::json(const nlohmann::json &request)>;
    // Called on the serving thread for every well-formed request, before it goes to the main thread.
    using RequestReceived = std::function<void()>;

    static constexpr int protocolVersion = 1;
    static constexpr std::string_view socketFileName = "bridge.sock";
    static constexpr std::string_view temporaryDirectoryTemplate = "vesk-context-XXXXXX";
    static constexpr std::string_view manifestSuffix = ".json";
    // Kept to the smallest path field of the platforms the bridge runs on, 104 bytes with the
    // terminating zero, so a path that works here works for every peer.
    static constexpr std::size_t longestSocketPath = 103;
    static constexpr int listenBacklog = 8;
    static constexpr mode_t discoveryDirectoryMode = 0700;
    static constexpr mode_t socketMode = 0600;
    static constexpr mode_t manifestMode = 0600;

    static constexpr std::size_t maximumClients = 8;
    static constexpr std::chrono::seconds ioTimeout{2};         // each read and each write
    static constexpr std::size_t readSize = 4096;
    static constexpr std::size_t requestLimit = 65536;          // bytes received on a connection
    static constexpr std::chrono::milliseconds readingDeadline{3000};
    static constexpr std::chrono::milliseconds mainThreadWait{3000};
    static constexpr std::size_t replyLimit = 262144;           // encoded reply, without its line feed

    // Creates the discovery directory (and missing parents, 0700) unless it exists, refuses it
    // unless it is a private directory of this user, and makes the private temporary directory.
    // Throws ContextServerError. No socket is open and no manifest is written yet.
    static std::shared_ptr<LocalContextServer> make(const std::filesystem::path &discoveryDirectory,
                                                    RequestReceived requestReceived, Handler handler);

    LocalContextServer(Passkey, const std::filesystem::path &discoveryDirectory, RequestReceived requestReceived,
                       Handler handler);
    ~LocalContextServer();
    LocalContextServer(const LocalContextServer &) = delete;
    LocalContextServer &operator=(const LocalContextServer &) = delete;

    // Once per object: listens, accepts connections and writes the manifest. Throws
    // ContextServerError (or the JSON encoder's error); on failure nothing keeps listening and no
    // manifest is left behind.
    void start();
    // Ends listening and removes the manifest and the temporary directory. Connections already
    // accepted are served to their end. Safe to call again and after a failed start.
    void stop();

    const UUID &instanceID() const { return instanceID_; }
    const std::string &socketPath() const { return socketPath_; }
    const std::filesystem::path &manifestURL() const { return manifestURL_; }
    const std::filesystem::path &directory() const { return directory_; }

    // What a request gets that reaches the main thread after stop ("instance_id" not yet added).
    static nlohmann::json stoppedReply();

private:
    void writeManifest();
    // Listener queue: accepts every pending connection.
    void acceptConnections();
    // Worker queue: serves one connection to its end and closes it.
    void serve(int fd);
    // Main thread: runs one request unless its ticket was cancelled.
    static void execute(ContextRequestTicket &ticket, ContextServerLifecycle &lifecycle, const Handler &handler,
                        const nlohmann::json &request);

    const UUID instanceID_;
    std::string socketPath_;
    std::filesystem::path manifestURL_;
    std::filesystem::path directory_;
    DispatchQueue queue_;
    ConcurrentDispatchQueue workers_;
    std::unique_ptr<DispatchSource> source_;
    int listener_ = -1;             // the listening socket; set once, before the source runs
    std::size_t activeClients_ = 0; // listener queue only
    std::shared_ptr<ContextServerLifecycle> lifecycle_;
    RequestReceived requestReceived_;
    std::shared_ptr<const Handler> handler_;
};

} // namespace vesk
