// The connections of the local context server: accepting on the listener queue, serving on the
// worker queue, running the request on the main thread.

#include "LocalContextServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/JSONInput.h"
#include "Platform/MainQueue.h"
#include "Platform/Sockets.h"

namespace vesk {

namespace {

// Closes the connection on every way out of `serve`.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

void setTimeout(int fd, int option, std::chrono::seconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count());
    ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

} // namespace

void LocalContextServer::acceptConnections() {
    for (;;) {
        // Close-on-exec from the start: a child spawned meanwhile must not inherit a connection.
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (activeClients_ >= maximumClients) {
            ::close(fd);
            continue;
        }
        const auto peer = Sockets::peerUserID(fd);
        if (!peer || *peer != ::getuid()) {
            ::close(fd);
            continue;
        }
        ::fcntl(fd, F_SETFL, 0); // blocking reads and writes, whatever the listener passed on
        ++activeClients_;
        workers_.async([self = shared_from_this(), fd]() mutable {
            self->serve(fd);
            // The count item takes the last hold this work item has, so the release that may end
            // the server happens on the listener queue.
            DispatchQueue &queue = self->queue_;
            queue.async([self = std::move(self)] { --self->activeClients_; });
        });
    }
}

void LocalContextServer::serve(int fd) {
    const Connection connection(fd);
    setTimeout(fd, SO_RCVTIMEO, ioTimeout);
    setTimeout(fd, SO_SNDTIMEO, ioTimeout);
    // Linux has no socket option against SIGPIPE: every send below passes MSG_NOSIGNAL.

    std::string buffer;
    char area[readSize];
    const auto deadline = std::chrono::steady_clock::now() + readingDeadline;
    // Bounded before it grows: at most one read past the limit, so the buffer never holds more
    // than requestLimit + readSize bytes.
    while (buffer.find('\n') == std::string::npos && buffer.size() <= requestLimit &&
           std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::read(fd, area, sizeof area);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the peer closed, the read failed or waited out its time-out
        buffer.append(area, static_cast<std::size_t>(n));
    }
    if (buffer.size() > requestLimit) return;
    const auto end = buffer.find('\n');
    if (end == std::string::npos) return;

    // Only the first line counts; whatever follows it is ignored. A line nested too deeply to
    // handle safely is refused like one that does not parse.
    auto request = json_input::parse(std::string_view(buffer).substr(0, end));
    if (request.is_discarded() || !request.is_object()) return;
    buffer.clear();

    if (requestReceived_) requestReceived_();
    auto ticket = std::make_shared<ContextRequestTicket>();
    MainQueue::shared()->async(
        [ticket, lifecycle = lifecycle_, handler = handler_, request = std::move(request)] {
            execute(*ticket, *lifecycle, *handler, request);
        });
    auto response = ticket->wait(mainThreadWait);
    if (!response) return;

    std::string bytes;
    try {
        (*response)["instance_id"] = instanceID_.string();
        bytes = response->dump();
    } catch (const nlohmann::json::exception &) {
        return; // a reply that is not valid UTF-8 is not sent at all
    }
    if (bytes.size() > replyLimit) return;
    bytes.push_back('\n');
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break; // failed, or stalled for the send time-out
        sent += static_cast<std::size_t>(n);
    }
}

void LocalContextServer::execute(ContextRequestTicket &ticket, ContextServerLifecycle &lifecycle,
                                 const Handler &handler, const nlohmann::json &request) {
    if (ticket.isCancelled()) return; // the serving thread gave up: the request has no effect
    std::optional<nlohmann::json> reply;
    if (lifecycle.isActive()) {
        // A handler that throws or returns no object must not take the main loop down; the
        // connection then closes without a reply, as for any other failure.
        try {
            auto result = handler(request);
            if (result.is_object()) reply = std::move(result);
        } catch (...) {
        }
    } else {
        reply = stoppedReply();
    }
    ticket.answer(std::move(reply));
}

} // namespace vesk
