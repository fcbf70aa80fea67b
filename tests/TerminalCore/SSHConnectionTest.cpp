/*
 * Checks how an SSHConnection's host, user and port become the argument list for the ssh client,
 * and which message a rejected value gives. Two tables pin the lists and the messages without
 * running a program. The later tests need the installed client: one hands the lists to the
 * client's own option parser and compares what it understood, the other checks the terminal
 * profile made from a connection and a second profile that supplies the appearance.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "TerminalCore/PreferencesError.h"
#include "TerminalCore/SSHConnection.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the client
// runs with the test's own environment.
extern char **environ;

namespace vesk {
namespace {

using Args = std::vector<std::string>;

const std::string hostMessage = "Enter a host or SSH config alias without spaces, options, or a username.";
const std::string bracketMessage = "Brackets are only valid around an IPv6 address.";
const std::string scopeMessage = "An interface scope is only valid with an IPv6 address.";
const std::string ipv6Message = "IPv6 address or interface scope is invalid.";
const std::string userMessage = "User must contain only letters, numbers, dots, underscores, hyphens, or @.";
const std::string portMessage = "Port must be between 1 and 65535.";

// The arguments, or the message of the error they throw.
std::variant<Args, std::string> argumentsOf(const SSHConnection &connection) {
    // PreferencesError is the one type turned into a value; an exception of another type escapes
    // and fails the calling test.
    try {
        return connection.arguments();
    } catch (const PreferencesError &error) {
        return error.message();
    }
}

TEST(SSHConnection, HostValidation) {
    struct Case {
        std::string host;
        std::string result; // the destination, or the message
    } cases[] = {
        {"example.org", "example.org"},
        {" \texample.org\t ", "example.org"},
        {"192.168.1.10", "192.168.1.10"},
        {"my_alias-2", "my_alias-2"},
        {std::string(255, 'h'), std::string(255, 'h')},
        {std::string(256, 'h'), hostMessage},
        {"", hostMessage},
        {"   ", hostMessage},
        {"exa mple.org", hostMessage},
        {"alice@example.org", hostMessage},
        {"-oProxyCommand=evil", hostMessage},
        {"-v", hostMessage},
        {"h\xc3\xa9te", hostMessage},
        {"host;rm", hostMessage},
        {"[::1]", "::1"},
        {"::1", "::1"},
        {"[-::1]", hostMessage},
        {"[example.org]", bracketMessage},
        {"fe80::1%en0", "fe80::1%en0"},
        {"[fe80::1%en0]", "fe80::1%en0"},
        {"fe80::1%", ipv6Message},
        {"fe80::1%en0%en1", ipv6Message},
        {"example.org%en0", scopeMessage},
        {"1:2:3", ipv6Message},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"2001:db8::1", "2001:db8::1"},
    };
    // The outcome decides which way a row is compared. Accepted arguments must be exactly "--" and
    // the destination, so an empty user and a missing port add nothing, and "[::1]" loses its
    // brackets while the scope in fe80::1%en0 stays. A wrongly accepted host also fails, because
    // the row's message is then compared with a destination.
    for (const auto &c : cases) {
        const auto got = argumentsOf(SSHConnection{c.host, "", std::nullopt});
        if (const auto *args = std::get_if<Args>(&got)) {
            EXPECT_EQ(*args, (Args{"--", c.result})) << c.host;
        } else {
            EXPECT_EQ(std::get<std::string>(got), c.result) << c.host;
        }
    }
}

TEST(SSHConnection, ArgumentLists) {
    struct Case {
        SSHConnection connection;
        std::variant<Args, std::string> expected;
    } cases[] = {
        {{"example.org", "", std::nullopt}, Args{"--", "example.org"}},
        {{"example.org", "alice", 2222}, Args{"-p", "2222", "-l", "alice", "--", "example.org"}},
        {{"example.org", " bob.smith@corp ", std::nullopt}, Args{"-l", "bob.smith@corp", "--", "example.org"}},
        {{"example.org", "", 1}, Args{"-p", "1", "--", "example.org"}},
        {{"example.org", "", 65535}, Args{"-p", "65535", "--", "example.org"}},
        {{"example.org", "", 0}, portMessage},
        {{"example.org", "", 65536}, portMessage},
        {{"example.org", "", -22}, portMessage},
        {{"example.org", "al ice", std::nullopt}, userMessage},
        {{"example.org", std::string(256, 'u'), std::nullopt}, userMessage},
        {{"example.org", std::string(255, 'u'), std::nullopt}, Args{"-l", std::string(255, 'u'), "--", "example.org"}},
        {{"example.org", "x;y", std::nullopt}, userMessage},
        {{"bad host", "al ice", 0}, hostMessage},      // the host is checked first
        {{"example.org", "al ice", 0}, userMessage},   // then the user
    };
    // Comparing variants first compares which alternative is held, so a list where a message is
    // expected is a mismatch too.
    for (const auto &c : cases) EXPECT_EQ(argumentsOf(c.connection), c.expected) << c.connection.host;
}

// What `ssh -G` (configuration only, no connection) makes of the arguments.
std::map<std::string, std::string> sshConfiguration(const Args &arguments) {
    // With -F the client skips the system-wide configuration as well as the user's, so a User or
    // Port line on the machine can't change the result.
    Args command{SSHConnection::clientPath, "-G", "-F", "/dev/null"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of command, so command must stay unchanged until the
    // spawn is done. posix_spawn also needs the null pointer at the end of the array.
    for (auto &a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output goes into the pipe; the client's error messages still appear in the
    // test's own output.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // read returns 0 only when no write end is open, which is why the parent closed its own first;
    // the child's go when it exits. Reading to the end before waitpid matters too: a client that
    // fills the pipe would block, and waiting for it then would never finish.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The raw wait status is 0 only for a normal exit with code 0, so a death by signal fails here
    // as well.
    EXPECT_EQ(status, 0) << text;
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Splitting at the first space keeps later spaces in the value: "hostname ::1" gives
        // hostname and ::1. When a keyword is repeated, emplace keeps its first value.
        auto space = line.find(' ');
        if (space != std::string::npos) values.emplace(line.substr(0, space), line.substr(space + 1));
    }
    return values;
}

TEST(SSHConnection, ClientReadsTheArgumentsAsMeant) {
    if (access(SSHConnection::clientPath, X_OK) != 0) GTEST_SKIP() << "no ssh client";
    struct Case {
        SSHConnection connection;
        std::string user, port, hostname;
    } cases[] = {
        {{"example.org", "alice", 2222}, "alice", "2222", "example.org"},
        {{"[::1]", "bob@corp", 22}, "bob@corp", "22", "::1"},
        {{"fe80::1%eth0", "x-y_z.w", 65535}, "x-y_z.w", "65535", "fe80::1%eth0"},
        {{"192.0.2.7", "", 1}, "", "1", "192.0.2.7"},
    };
    for (const auto &c : cases) {
        const auto config = sshConfiguration(c.connection.arguments());
        // With no user given the client falls back to a name of its own, which depends on who runs
        // the test, so that row leaves it unchecked.
        if (!c.user.empty()) {
            EXPECT_EQ(config.at("user"), c.user);
        }
        EXPECT_EQ(config.at("port"), c.port);
        EXPECT_EQ(config.at("hostname"), c.hostname);
    }
}

TEST(SSHConnection, ProfileRunsTheClientWithTheAppearance) {
    if (access(SSHConnection::clientPath, X_OK) != 0) GTEST_SKIP() << "no ssh client";
    // Shell, arguments and directory here differ from what the made profile must hold, so copying
    // one of them over would show; size, theme and renderer must come through unchanged.
    TerminalProfile look{UUID::random(), "Look", "/bin/sh", {"-x"}, "/tmp", 18, TerminalTheme::light,
                         TerminalRendererPreference::native};
    const auto made = SSHConnection{" [::1] ", "alice", 2200}.profile("  Box  ", look);
    EXPECT_NE(made.id, look.id);
    EXPECT_EQ(made.name, "Box");
    EXPECT_EQ(made.shell, "/usr/bin/ssh");
    EXPECT_EQ(made.arguments, (Args{"-p", "2200", "-l", "alice", "--", "::1"}));
    EXPECT_EQ(made.directory, "");
    EXPECT_EQ(made.fontSize, 18);
    EXPECT_EQ(made.theme, TerminalTheme::light);
    EXPECT_EQ(made.renderer, TerminalRendererPreference::native);

    const SSHConnection plain{"example.org", "", std::nullopt};
    EXPECT_EQ(plain.profile(" \n ", look).name, "SSH example.org");
    const SSHConnection longHost{std::string(200, 'a'), "", std::nullopt};
    // The fallback name takes only the first 120 characters of the 200-character host.
    EXPECT_EQ(longHost.profile("", look).name, "SSH " + std::string(120, 'a'));
    try {
        // A name the caller gives is not shortened like the host above: 161 characters throw.
        plain.profile(std::string(161, 'n'), look);
        FAIL();
    } catch (const PreferencesError &e) {
        EXPECT_EQ(e.message(), "Profile name and font size (10\u201328 pt) must be valid.");
    }
    // Building a connection with a bad host doesn't throw; the error comes when the profile is
    // asked for, which is why only that call stands inside the check.
    const SSHConnection option{"-bad", "", std::nullopt};
    EXPECT_THROW(option.profile("x", look), PreferencesError);
}

} // namespace
} // namespace vesk
