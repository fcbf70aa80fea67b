/*
 * Runs a Python script as a child process and turns the JSON it prints into a typed result, or
 * builds a shell command line for registering by hand. The run path goes from the interpreter
 * search through the argument list and the spawn to a bounded read of the child's output, then the
 * wait and the decoding, and its failures come back as error values. The setup path shares the
 * interpreter search and the script locations but starts no process, so it works without an
 * interpreter too. Nothing is cached: both paths search for Python again on each call.
 */
#include "MCPClientConfiguration.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "Platform/Folders.h"

extern char **environ;

namespace vesk {

using nlohmann::json;

namespace {

// A required member of the given type, or an optional one that may be absent or null.
const json *field(const json &object, const char *key, json::value_t type, bool required, std::string &error) {
    // A null return has two meanings: a fault, with error filled in, or an optional member that is
    // absent, with error untouched. Callers of optional members must therefore test error as well.
    // For example, "message": null gives null and no error, while "ok": null fails the type test
    // below.
    const auto found = object.find(key);
    if (found == object.end() || (!required && found->is_null())) {
        if (required) error = std::string("missing \"") + key + "\"";
        return nullptr;
    }
    if (found->type() != type) {
        error = std::string("\"") + key + "\" has the wrong type";
        return nullptr;
    }
    return &*found;
}

// stat follows symbolic links, so a python3 that links to a versioned binary counts. The
// regular-file test is needed because a directory can pass X_OK too, where it means permission to
// search.
bool isExecutableFile(const std::filesystem::path &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Sole owner of one descriptor. Copying is deleted because two owners would close the same number
// twice, and the second close could hit a descriptor opened in between.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        // The -1 makes a second reset do nothing, so run can close an end early and the destructor
        // still runs harmlessly.
        fd_ = -1;
    }

private:
    int fd_;
};

} // namespace

std::expected<MCPClientConfigurationResult, std::string> MCPClientConfigurationResult::decode(std::string_view bytes) {
    // The final false makes a parse failure yield a discarded value instead of an exception. Empty
    // output, as from a script that died early, ends up there too.
    const json answer = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (answer.is_discarded()) return std::unexpected("the answer is not JSON");
    if (!answer.is_object()) return std::unexpected("the answer is not a JSON object");

    std::string error;
    MCPClientConfigurationResult result;
    const json *ok = field(answer, "ok", json::value_t::boolean, true, error);
    if (!ok) return std::unexpected(error);
    result.ok = ok->get<bool>();
    if (const json *message = field(answer, "message", json::value_t::string, false, error))
        result.message = message->get<std::string>();
    // Checked after each optional member, since a null pointer alone does not tell a wrong type
    // from an absent member.
    if (!error.empty()) return std::unexpected(error);
    if (const json *available = field(answer, "cli_available", json::value_t::boolean, false, error))
        result.cliAvailable = available->get<bool>();
    if (!error.empty()) return std::unexpected(error);
    if (const json *entries = field(answer, "registrations", json::value_t::array, false, error)) {
        std::vector<MCPClientRegistration> registrations;
        for (const json &entry : *entries) {
            if (!entry.is_object()) return std::unexpected("a registration is not an object");
            const json *id = field(entry, "id", json::value_t::string, true, error);
            // Each lookup runs only if the one before it succeeded, so error names the first
            // faulty member and no null pointer is dereferenced below. An entry with only "id"
            // fails with: registration: missing "title".
            const json *title = id ? field(entry, "title", json::value_t::string, true, error) : nullptr;
            const json *managed = title ? field(entry, "managed", json::value_t::boolean, true, error) : nullptr;
            if (!managed) return std::unexpected("registration: " + error);
            registrations.push_back({id->get<std::string>(), title->get<std::string>(), managed->get<bool>()});
        }
        // Set even for an empty array, so callers can tell "no registrations" from an answer that
        // did not list them.
        result.registrations = std::move(registrations);
    }
    if (!error.empty()) return std::unexpected(error);
    return result;
}

MCPClientConfigurationError MCPClientConfigurationError::noPython() {
    return {Kind::noPython, 1, "Install Python 3.9 or later to manage MCP connections."};
}

MCPClientConfigurationError MCPClientConfigurationError::responseTooLarge() {
    return {Kind::responseTooLarge, 2, "Client configuration response is too large."};
}

// Takes an errno value or the return value of posix_spawn; both use the same numbering, so
// strerror fits either.
MCPClientConfigurationError MCPClientConfigurationError::launch(int error) {
    return {Kind::launch, error, std::strerror(error)};
}

// The reason goes in mid-sentence and the full stop is added here, so decode's messages carry
// none.
MCPClientConfigurationError MCPClientConfigurationError::decoding(std::string reason) {
    return {Kind::decoding, 0, "The client configuration response could not be read: " + reason + "."};
}

// The order is the priority, since python() takes the first match: a python3 in /usr/local/bin
// wins over one in any PATH folder that is not listed before it here.
std::vector<std::filesystem::path> MCPClientConfiguration::pythonSearchPaths() {
    std::vector<std::string> folders{"/opt/homebrew/bin", "/usr/local/bin", Folders::home().string() + "/.local/bin"};
    const char *path = std::getenv("PATH");
    const std::string_view entries = path ? path : "/usr/bin:/bin";
    // Empty entries are kept, as the split gives them.
    for (std::size_t start = 0;;) {
        const std::size_t colon = entries.find(':', start);
        // With "/a:/b" the first colon is at 2, giving "/a" and a new start of 3. The next search
        // finds none, and npos as the length takes the rest, "/b".
        folders.emplace_back(entries.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    std::vector<std::filesystem::path> candidates;
    for (const std::string &folder : folders) candidates.emplace_back(folder + "/python3");
    return candidates;
}

std::optional<std::filesystem::path> MCPClientConfiguration::python() {
    for (const auto &candidate : pythonSearchPaths())
        if (isExecutableFile(candidate)) return candidate;
    return std::nullopt;
}

std::vector<std::string> MCPClientConfiguration::scriptArguments(const std::string &action, const std::string &client,
                                                                 const std::optional<std::string> &registration) const {
    std::vector<std::string> arguments{
        (resources / clientsScript).string(), action, "--client", client, "--bridge", (resources / bridgeScript).string(),
        "--directory", directory.string(),
    };
    // Without a registration the flag is left out altogether; an empty string is still passed as
    // an argument of its own.
    if (registration) {
        arguments.emplace_back("--registration");
        arguments.push_back(*registration);
    }
    return arguments;
}

std::expected<MCPClientConfigurationResult, MCPClientConfigurationError>
MCPClientConfiguration::run(const std::string &action, const std::string &client,
                            const std::optional<std::string> &registration) const {
    const auto interpreter = python();
    if (!interpreter) return std::unexpected(MCPClientConfigurationError::noPython());

    std::vector<std::string> arguments = scriptArguments(action, client, registration);
    // The interpreter becomes argv[0] and also the path to start: posix_spawn, unlike
    // posix_spawnp, does not search PATH.
    arguments.insert(arguments.begin(), interpreter->string());
    std::vector<char *> argv;
    // These pointers lead into the strings of arguments, which must stay alive and unchanged until
    // the spawn returns. The null pushed afterwards marks the end of the list.
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both ends out of programs started meanwhile by other threads. A stray
    // copy of the write end would hold back end-of-file from the read loop.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(MCPClientConfigurationError::launch(errno));
    FileDescriptor output(fds[0]), input(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicate on standard output does not inherit close-on-exec, so it survives into the
    // script while the original is closed.
    posix_spawn_file_actions_adddup2(&actions, input.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The script gets nothing else of ours: no socket or pipe of another request.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number rather than reporting through errno. The actions are
    // already destroyed here, and both pipe ends close on return.
    if (spawned != 0) return std::unexpected(MCPClientConfigurationError::launch(spawned));
    // Our copy of the write end must go before reading starts. While it is open, read never
    // reports end-of-file and the loop would hang after the script exits.
    input.reset();

    // Reading stops one byte past the limit: that byte alone decides the answer is too large.
    std::string bytes;
    char chunk[16384];
    while (bytes.size() <= maximumResponseBytes) {
        // The loop condition keeps the subtraction from wrapping. With 262,000 bytes held, at most
        // 145 more are requested; with exactly 262,144, one more.
        const std::size_t wanted = std::min(sizeof chunk, maximumResponseBytes + 1 - bytes.size());
        const ssize_t count = ::read(output.get(), chunk, wanted);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(count));
    }
    // A script still writing gets a broken pipe instead of blocking us.
    output.reset();
    int status = 0;
    // Collects the child so it does not remain a zombie, retrying when a signal interrupts. The
    // read end must be closed first, or a script stuck on a full pipe would never exit and this
    // would wait forever.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    // Tested before decoding, because a cut-off answer would otherwise be reported as malformed
    // JSON.
    if (bytes.size() > maximumResponseBytes) return std::unexpected(MCPClientConfigurationError::responseTooLarge());
    // An answer with "ok": false still decodes and is returned as a value; the error side means
    // that no usable answer was obtained.
    auto result = MCPClientConfigurationResult::decode(bytes);
    if (!result) return std::unexpected(MCPClientConfigurationError::decoding(result.error()));
    return *result;
}

std::string MCPClientConfiguration::setup(const std::string &client) const {
    std::string line = client == "codex" ? "codex mcp add vesk --" : "claude mcp add --scope user --transport stdio vesk --";
    const auto interpreter = python();
    // Falls back to the bare name so the user's shell can look it up. The paths are quoted because
    // this text passes through a shell, unlike the arguments in run.
    line += " " + shellQuoted(interpreter ? interpreter->string() : "python3");
    line += " " + shellQuoted((resources / bridgeScript).string());
    line += " --directory " + shellQuoted(directory.string());
    return line;
}

std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Nothing can be escaped inside apostrophes, so the quoting is closed, the apostrophe put
        // in double quotes and the quoting reopened: it's becomes 'it'"'"'s'. Empty text becomes
        // '', still one word.
        if (c == '\'') quoted += "'\"'\"'";
        else quoted += c;
    }
    return quoted + "'";
}

} // namespace vesk
