/*
 * Checks how a python3 is found, how the helper script is run with it, and how the JSON it prints
 * becomes a result or an error. The fixture points HOME and PATH into a temporary folder and puts
 * an answering script under the helper's file name, so a test selects a behaviour by the action it
 * passes to run. Tests that need the script to execute call installPython first, because the
 * search finds no interpreter before that. The setup lines are passed through a real shell to show
 * that their quoting holds.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "TerminalCore/MCPClientConfiguration.h"
#include "support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// A script that answers by its action, so one fixture covers the runner's cases.
constexpr const char *answeringScript = R"PY(import json, sys
action = sys.argv[1]
out = sys.stdout
if action == "echo":
    out.write(json.dumps({"ok": True, "message": json.dumps(sys.argv[1:])}))
elif action in ("exact", "over"):
    size = 262144 + (action == "over")
    out.write('{"ok":true,"message":"' + "x" * (size - 24) + '"}')
elif action == "flood":
    out.write("x" * (8 << 20))
elif action == "fail":
    sys.stderr.write("bad things\n")
    out.write('{"ok": false, "message": "no client", "registrations": [{"id": "a", "title": "A", "managed": true}]}\n')
    sys.exit(3)
)PY";

// Creates missing parent folders first, then replaces the file's mode with 0700, so the result
// does not depend on the umask.
void makeExecutable(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    test::writeFile(path, text);
    fs::permissions(path, fs::perms::owner_all);
}

// HOME and PATH point into a temporary folder, where python3 is a stand-in for the real one.
class MCPClientConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Neither HOME nor PATH can steer the search away from these two paths, so a machine that
        // has one of them cannot run these tests meaningfully.
        for (const char *fixed : {"/opt/homebrew/bin/python3", "/usr/local/bin/python3"})
            if (::access(fixed, X_OK) == 0) GTEST_SKIP() << fixed << " would be chosen before the test's python3";
        saved("HOME", home_);
        saved("PATH", path_);
        ::setenv("HOME", (dir.path() / "home").c_str(), 1);
        ::setenv("PATH", (dir.path() / "bin").c_str(), 1);
        configuration.resources = dir.path() / "Resources";
        // The fixture does not create this folder; the tests only compare its path as text.
        configuration.directory = dir.path() / "Context";
        fs::create_directories(configuration.resources);
        test::writeFile(configuration.resources / "vesk_mcp_clients.py", answeringScript);
    }
    void TearDown() override {
        restore("HOME", home_);
        restore("PATH", path_);
    }
    // An unset variable leaves the slot empty, while one set to an empty value stores an empty
    // string, so the two stay distinct. The value is copied because a later setenv may invalidate
    // the pointer from getenv.
    static void saved(const char *name, std::optional<std::string> &slot) {
        if (const char *value = std::getenv(name)) slot = value;
    }
    static void restore(const char *name, const std::optional<std::string> &slot) {
        if (slot) ::setenv(name, slot->c_str(), 1);
        else ::unsetenv(name);
    }
    // The wrapper names its interpreter by absolute path, as a search through the changed PATH
    // would find the wrapper itself. The quoted "$@" passes each argument on whole, which the
    // argument test relies on.
    void installPython() { makeExecutable(dir.path() / "bin" / "python3", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n"); }

    test::TempDir dir;
    MCPClientConfiguration configuration;
    std::optional<std::string> home_, path_;
};

TEST_F(MCPClientConfigurationTest, PythonIsSearchedInTheFixedFoldersThenPath) {
    // The empty entry between the two colons yields /python3, not a path in the current directory.
    const std::string home = (dir.path() / "home").string();
    ::setenv("PATH", "/a::/b", 1);
    EXPECT_EQ(MCPClientConfiguration::pythonSearchPaths(),
              (std::vector<fs::path>{"/opt/homebrew/bin/python3", "/usr/local/bin/python3", home + "/.local/bin/python3",
                                     "/a/python3", "/python3", "/b/python3"}));
    ::unsetenv("PATH");
    const auto unset = MCPClientConfiguration::pythonSearchPaths();
    // The first three entries do not depend on PATH and are skipped. An unset PATH is searched as
    // if it were /usr/bin:/bin.
    EXPECT_EQ(std::vector<fs::path>(unset.begin() + 3, unset.end()), (std::vector<fs::path>{"/usr/bin/python3", "/bin/python3"}));

    const fs::path local = dir.path() / "home/.local/bin/python3", onPath = dir.path() / "bin/python3";
    ::setenv("PATH", ((dir.path() / "empty").string() + ":" + (dir.path() / "bin").string()).c_str(), 1);
    // Directories normally carry execute bits, so an access check alone would accept this one.
    fs::create_directories(dir.path() / "empty/python3"); // a folder is no interpreter
    EXPECT_EQ(MCPClientConfiguration::python(), std::nullopt);
    makeExecutable(onPath, "#!/bin/sh\n");
    makeExecutable(local, "#!/bin/sh\n");
    EXPECT_EQ(MCPClientConfiguration::python(), local);
    // Without an execute bit the earlier candidate is passed over, and the search goes on to PATH
    // instead of giving up.
    fs::permissions(local, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(MCPClientConfiguration::python(), onPath);
}

TEST_F(MCPClientConfigurationTest, WithoutPythonRunFailsAndSetupNamesTheBareWord) {
    const auto result = configuration.run("status", "codex", std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), MCPClientConfigurationError::Kind::noPython);
    EXPECT_EQ(result.error().code(), 1);
    EXPECT_EQ(result.error().errorDescription(), "Install Python 3.9 or later to manage MCP connections.");
    // Unlike run, setup needs no interpreter. It falls back to the word python3, quoted as a path
    // would be, and leaves the lookup to the user's shell.
    EXPECT_EQ(configuration.setup("codex"), "codex mcp add vesk -- 'python3' '" + (configuration.resources / "vesk_mcp.py").string() +
                                               "' --directory '" + configuration.directory.string() + "'");
}

TEST_F(MCPClientConfigurationTest, TheScriptGetsOneArgumentPerValueAndNoShell) {
    installPython();
    const fs::path marker = dir.path() / "marker";
    // The quote would break out of a single-quoted word and run the first touch, while $(...)
    // would run the second inside double quotes. Either way a shell would leave the marker file
    // behind.
    const std::string hostile = "x'; touch " + marker.string() + " #$(touch " + marker.string() + ")";
    const std::string bridge = (configuration.resources / "vesk_mcp.py").string();
    const std::string context = configuration.directory.string();
    const struct {
        std::optional<std::string> registration;
        nlohmann::json expected;
    } cases[] = {
        {std::nullopt, {"echo", "--client", hostile, "--bridge", bridge, "--directory", context}},
        {"id with spaces", {"echo", "--client", hostile, "--bridge", bridge, "--directory", context, "--registration", "id with spaces"}},
    };
    for (const auto &each : cases) {
        const auto result = configuration.run("echo", hostile, each.registration);
        ASSERT_TRUE(result) << result.error().errorDescription();
        // The script returns its own arguments as JSON text inside the message, so this comparison
        // covers their number, order and exact content.
        EXPECT_EQ(nlohmann::json::parse(result->message.value()), each.expected);
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(MCPClientConfigurationTest, TheAnswerIsJudgedByWhatWasWrittenWithinTheLimit) {
    installPython();
    // The JSON around the x's takes 24 bytes, 22 before and 2 after. With 262144 - 24 letters the
    // whole answer is exactly 262144 bytes, the largest that is accepted.
    const auto exact = configuration.run("exact", "codex", std::nullopt);
    ASSERT_TRUE(exact) << exact.error().errorDescription();
    EXPECT_EQ(exact->message->size(), 262144u - 24);

    // The first answer is valid JSON of 262145 bytes, so size alone is the reason to refuse it.
    // The second is 8 MiB, more than a pipe holds, so a runner that waited for the exit before
    // reading would hang.
    for (const char *action : {"over", "flood"}) {
        const auto large = configuration.run(action, "codex", std::nullopt);
        ASSERT_FALSE(large) << action;
        EXPECT_EQ(large.error().code(), 2);
        EXPECT_EQ(large.error().errorDescription(), "Client configuration response is too large.");
    }

    // The script writes to stderr and exits with 3, yet the JSON on stdout decides. An answer with
    // ok false is still a result and not an error.
    const auto failed = configuration.run("fail", "claude", std::nullopt);
    ASSERT_TRUE(failed) << failed.error().errorDescription();
    EXPECT_EQ(*failed, (MCPClientConfigurationResult{false, "no client", std::nullopt,
                                                      std::vector<MCPClientRegistration>{{"a", "A", true}}}));

    // No branch of the script matches this action, so it exits normally without output, and empty
    // text does not decode.
    const auto silent = configuration.run("nothing", "claude", std::nullopt);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind(), MCPClientConfigurationError::Kind::decoding);

    fs::remove(configuration.resources / "vesk_mcp_clients.py");
    EXPECT_FALSE(configuration.run("status", "claude", std::nullopt)); // python3 reports, prints nothing
}

TEST(MCPClientConfigurationResult, DecodesAsAWholeOrNotAtAll) {
    using Registrations = std::vector<MCPClientRegistration>;
    // An expected nullopt means that decoding must fail. Missing and null optional fields are
    // alike, an empty registration list differs from none, and unknown keys are ignored at both
    // levels. A wrong type anywhere, even in one registration of several, spoils the whole answer.
    const struct {
        const char *json;
        std::optional<MCPClientConfigurationResult> expected;
    } cases[] = {
        {R"({"ok": true})", MCPClientConfigurationResult{true, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"ok": false, "message": null, "cli_available": null, "registrations": null, "other": 1})",
         MCPClientConfigurationResult{false, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"ok": true, "message": "m", "cli_available": true, "registrations": [{"id": "1", "title": "t", "managed": false, "x": 0}]})",
         MCPClientConfigurationResult{true, "m", true, Registrations{{"1", "t", false}}}},
        {R"({"ok": true, "registrations": []})", MCPClientConfigurationResult{true, std::nullopt, std::nullopt, Registrations{}}},
        {R"({"message": "m"})", std::nullopt},
        {R"({"ok": "true"})", std::nullopt},
        {R"({"ok": null})", std::nullopt},
        {R"({"ok": true, "message": 3})", std::nullopt},
        {R"({"ok": true, "cli_available": "yes"})", std::nullopt},
        {R"({"ok": true, "registrations": {}})", std::nullopt},
        {R"({"ok": true, "registrations": [{"id": "1", "title": "t", "managed": true}, {"id": "2", "title": "t"}]})", std::nullopt},
        {R"({"ok": true, "registrations": [{"id": 1, "title": "t", "managed": true}]})", std::nullopt},
        {R"({"ok": true, "registrations": [null]})", std::nullopt},
        {R"([{"ok": true}])", std::nullopt},
        {R"({"ok": true} trailing)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &each : cases) {
        const auto decoded = MCPClientConfigurationResult::decode(each.json);
        if (each.expected) {
            ASSERT_TRUE(decoded) << each.json << ": " << decoded.error();
            EXPECT_EQ(*decoded, *each.expected) << each.json;
        } else {
            EXPECT_FALSE(decoded) << each.json;
        }
    }
}

TEST_F(MCPClientConfigurationTest, SetupLinesReadBackExactlyInAShell) {
    installPython();
    // The folder need not exist, as setup only formats its path. If the quoting let $HOME expand,
    // the printed word would differ from the path.
    configuration.resources = dir.path() / "it's \"Vesk\" $HOME";
    // The closing quote mark puts an escaped character right at the end of the word.
    configuration.directory = dir.path() / "con'text'";
    const std::string python = (dir.path() / "bin/python3").string();
    const std::string bridge = (configuration.resources / "vesk_mcp.py").string();
    EXPECT_TRUE(configuration.setup("claude").starts_with("claude mcp add --scope user --transport stdio vesk -- '"));
    // A client name that is not codex gets the claude form here.
    EXPECT_TRUE(configuration.setup("anything").starts_with("claude mcp add --scope user --transport stdio vesk -- '"));

    const std::string line = configuration.setup("codex");
    const std::string prefix = "codex mcp add vesk -- ";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    // The shell prints back every word after "--", one per line.
    const std::string command = "printf '%s\\n' " + line.substr(prefix.size());
    // Two shells are involved: the one popen starts and the /bin/sh named here. shellQuoted
    // protects the command from the first, so the second is the one that reads the quoting made by
    // setup.
    FILE *shell = ::popen(("/bin/sh -c " + shellQuoted(command)).c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string words;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, shell)) words += buffer;
    ASSERT_EQ(::pclose(shell), 0);
    // Exactly four words come back. A path split at a space would add a line, and a lost quote
    // mark would change one.
    EXPECT_EQ(words, python + "\n" + bridge + "\n--directory\n" + configuration.directory.string() + "\n");
}

} // namespace
} // namespace vesk
