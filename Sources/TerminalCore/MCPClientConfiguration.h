#pragma once

// Wiring the MCP bridge into the AI clients' own configuration: finds python3, runs the
// client-registration script among the resources and decodes its one JSON answer, and builds
// the setup command line a user can paste into a shell instead. `run` blocks until the script
// has finished: never call it on the main thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct MCPClientRegistration {
    std::string id; // handed back to the script with "--registration"
    std::string title;
    bool managed = false; // made by this application's own registration
    friend bool operator==(const MCPClientRegistration &, const MCPClientRegistration &) = default;
};

struct MCPClientConfigurationResult {
    bool ok = false;
    std::optional<std::string> message;
    std::optional<bool> cliAvailable;
    std::optional<std::vector<MCPClientRegistration>> registrations;
    friend bool operator==(const MCPClientConfigurationResult &, const MCPClientConfigurationResult &) = default;

    // One JSON object: "ok" required, "message", "cli_available" and "registrations" optional
    // (null counts as absent), unknown keys ignored. Any faulty entry fails the whole answer;
    // the error is the reason.
    static std::expected<MCPClientConfigurationResult, std::string> decode(std::string_view bytes);
};

class MCPClientConfigurationError {
public:
    enum class Kind {
        noPython,          // "VeskMCP" 1
        responseTooLarge,  // "VeskMCP" 2
        launch,            // the system's error number
        decoding,          // the answer is not a valid result
    };
    static constexpr std::string_view domain = "VeskMCP";

    static MCPClientConfigurationError noPython();
    static MCPClientConfigurationError responseTooLarge();
    static MCPClientConfigurationError launch(int error);
    static MCPClientConfigurationError decoding(std::string reason);

    Kind kind() const { return kind_; }
    // 1 and 2 for the two "VeskMCP" errors, the errno of a failed launch, 0 otherwise.
    int code() const { return code_; }
    const std::string &errorDescription() const { return description_; }

private:
    MCPClientConfigurationError(Kind kind, int code, std::string description)
        : kind_(kind), code_(code), description_(std::move(description)) {}
    Kind kind_;
    int code_;
    std::string description_;
};

struct MCPClientConfiguration {
    static constexpr std::string_view bridgeScript = "vesk_mcp.py";
    static constexpr std::string_view clientsScript = "vesk_mcp_clients.py";
    static constexpr std::size_t maximumResponseBytes = 262'144; // 256 KiB

    std::filesystem::path resources; // the folder that holds both scripts
    std::filesystem::path directory; // the context discovery directory

    // "/opt/homebrew/bin", "/usr/local/bin", ~/.local/bin, then every entry of PATH ("/usr/bin:/bin"
    // when unset), each with "/python3" appended.
    static std::vector<std::filesystem::path> pythonSearchPaths();
    // The first of those that is an executable file; no version test.
    static std::optional<std::filesystem::path> python();

    // Runs the client-registration script once with `action` ("status", "install", "remove")
    // for `client` ("claude", "codex"). The exit status is not examined: the answer is what
    // the script wrote to its standard output.
    std::expected<MCPClientConfigurationResult, MCPClientConfigurationError>
    run(const std::string &action, const std::string &client, const std::optional<std::string> &registration) const;

    // The script's arguments after the interpreter: each value one argument, no shell.
    std::vector<std::string> scriptArguments(const std::string &action, const std::string &client,
                                             const std::optional<std::string> &registration) const;

    // The command line that registers the bridge with `client` ("codex", else the claude form).
    std::string setup(const std::string &client) const;
};

// The text as one word for a POSIX shell: in apostrophes, each apostrophe inside as '"'"'.
std::string shellQuoted(std::string_view text);

} // namespace vesk
