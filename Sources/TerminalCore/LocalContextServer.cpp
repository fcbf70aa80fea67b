#include "LocalContextServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "Platform/Bundle.h"
#include "Platform/Folders.h"

namespace vesk {

namespace {

std::string queueLabel(std::string_view suffix) {
    return std::string(Bundle::queueLabelPrefix) + std::string(suffix);
}

// Creates `path` and its missing parents with 0700 each; existing directories stay as they are.
// An existing entry of another kind at `path` itself is left for the privacy check to refuse.
void createPrivateDirectories(const std::filesystem::path &path) {
    std::filesystem::path partial;
    for (const auto &component : path) {
        partial /= component;
        if (component == partial.root_path() || component.empty()) continue;
        if (::mkdir(partial.c_str(), LocalContextServer::discoveryDirectoryMode) == 0) continue;
        const int error = errno;
        if (error == EEXIST) {
            struct stat status {};
            // The last component is judged by the privacy check; a parent must lead somewhere.
            if (partial == path || ::stat(partial.c_str(), &status) == 0) continue;
        }
        throw ContextServerError::fileSystem(error, partial);
    }
}

// A directory owned by this user with no group or other bits, not reached through a final
// symbolic link.
bool isPrivateDirectory(const std::filesystem::path &path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return false;
    return status.st_uid == ::getuid() && S_ISDIR(status.st_mode) && (status.st_mode & 077) == 0;
}

} // namespace

ContextServerError ContextServerError::notPrivate() {
    return {Domain::context, 1, "Context discovery directory must be a private directory owned by this user."};
}

ContextServerError ContextServerError::posix(int code) {
    return {Domain::posix, code, std::generic_category().message(code)};
}

ContextServerError ContextServerError::fileSystem(int code, const std::filesystem::path &path) {
    return {Domain::fileSystem, code,
            "The folder \"" + path.string() + "\" could not be created: " + std::generic_category().message(code)};
}

void ContextRequestTicket::answer(std::optional<nlohmann::json> response) {
    {
        std::lock_guard guard(lock_);
        response_ = std::move(response);
    }
    semaphore_.signal();
}

bool ContextRequestTicket::isCancelled() {
    std::lock_guard guard(lock_);
    return cancelled_;
}

std::optional<nlohmann::json> ContextRequestTicket::wait(std::chrono::steady_clock::duration timeout) {
    const bool signalled = semaphore_.wait(timeout);
    std::lock_guard guard(lock_);
    if (!signalled) {
        cancelled_ = true;
        return std::nullopt;
    }
    return std::move(response_);
}

std::shared_ptr<LocalContextServer> LocalContextServer::make(const std::filesystem::path &discoveryDirectory,
                                                             RequestReceived requestReceived, Handler handler) {
    return std::make_shared<LocalContextServer>(Passkey{}, discoveryDirectory, std::move(requestReceived),
                                                std::move(handler));
}

LocalContextServer::LocalContextServer(Passkey, const std::filesystem::path &discoveryDirectory,
                                       RequestReceived requestReceived, Handler handler)
    : instanceID_(UUID::random()),
      queue_(queueLabel(".context.listener")),
      workers_(queueLabel(".context.clients"), maximumClients),
      lifecycle_(std::make_shared<ContextServerLifecycle>()),
      requestReceived_(std::move(requestReceived)),
      handler_(std::make_shared<const Handler>(std::move(handler))) {
    // Without trailing separators: "link/" would make the check below look through a final link.
    std::string discovery = discoveryDirectory.string();
    while (discovery.size() > 1 && discovery.back() == '/') discovery.pop_back();
    createPrivateDirectories(discovery);
    if (!isPrivateDirectory(discovery)) throw ContextServerError::notPrivate();

    std::string pattern = (Folders::temporary() / temporaryDirectoryTemplate).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw ContextServerError::posix(EIO);
    directory_ = pattern;
    socketPath_ = (directory_ / socketFileName).string();
    manifestURL_ = std::filesystem::path(discovery) / (instanceID_.string() + std::string(manifestSuffix));
}

LocalContextServer::~LocalContextServer() { stop(); }

void LocalContextServer::start() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw ContextServerError::posix(EIO);
    if (socketPath_.size() > longestSocketPath) {
        ::close(fd);
        throw ContextServerError::posix(ENAMETOOLONG);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    // The temporary directory is new and private, so nothing is removed before binding.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::chmod(socketPath_.c_str(), socketMode) != 0 || ::listen(fd, listenBacklog) != 0) {
        ::close(fd);
        throw ContextServerError::posix(EIO);
    }
    // Non-blocking, so the accept loop drains what is pending and stops when nothing is left.
    ::fcntl(fd, F_SETFL, O_NONBLOCK);

    listener_ = fd;
    auto source = DispatchSource::makeRead(fd, queue_);
    source->setCancelHandler([fd] { ::close(fd); });
    source->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->acceptConnections();
    });
    lifecycle_->setActive(true);
    source_ = std::move(source);
    source_->resume();

    try {
        writeManifest();
    } catch (...) {
        stop();
        throw;
    }
}

void LocalContextServer::writeManifest() {
    const nlohmann::json manifest = {
        {"protocol_version", protocolVersion},
        {"instance_id", instanceID_.string()},
        {"pid", ::getpid()},
        {"socket_path", socketPath_},
    };
    const std::string bytes = manifest.dump(); // throws for a path that is not UTF-8
    // Exclusive and not through a link: whatever already sits at this name is not ours to write.
    const int fd = ::open(manifestURL_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, manifestMode);
    if (fd < 0) throw ContextServerError::posix(EIO);
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) throw ContextServerError::posix(EIO);
}

void LocalContextServer::stop() {
    lifecycle_->setActive(false);
    if (source_) {
        // The cancel handler closes the listening socket on the listener queue, after any accept
        // loop already running there; `listener_` stays as it is, since that loop still reads it.
        source_->cancel();
        source_.reset();
    }
    std::error_code ignored;
    if (!manifestURL_.empty()) std::filesystem::remove(manifestURL_, ignored);
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

nlohmann::json LocalContextServer::stoppedReply() {
    return {{"ok", false}, {"error", {{"code", "mcp_disabled"}, {"message", "This MCP listener was stopped."}}}};
}

} // namespace vesk
