// The zsh shell tracking among the resources, sourced in a real zsh at an unmarked prompt the
// way a user pastes it: the pane becomes one that takes an AI client's command, and every
// command's text and exit status come through.

#include <gtest/gtest.h>

#include <unistd.h>

#include "Platform/Bundle.h"
#include "Platform/MainQueue.h"
#include "TerminalCore/QuorvelEngine.h"
#include "TerminalCore/TerminalSession.h"
#include "TerminalCore/WorkspaceContextError.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using State = TerminalActivity::State;

constexpr const char *zsh = "/usr/bin/zsh";

class ShellIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(zsh, X_OK) != 0) GTEST_SKIP() << "zsh is not installed";
        script = Bundle::main().pathForResource("vesk-shell-integration.zsh");
        ASSERT_TRUE(script) << "the resource is missing";
        session = std::make_shared<TerminalSession>(TerminalSize(80, 24));
        session->setContext(PaneContext{"build", "", PaneAccess::control});
        // No rc files and a prompt of our own; the shell holds the terminal as a login shell does.
        session->start(ShellConfiguration(zsh, {"-f", "-i"}, "/",
                                          {{"PATH", "/usr/bin:/bin"}, {"PS1", "zsh-ready> "}, {"TERM", "xterm-256color"}}));
    }
    void TearDown() override {
        if (!session) return;
        bool closed = false;
        session->close([&] { closed = true; });
        loop->runUntil([&] { return closed; }, 10s);
    }
    State state() { return session->engine().activity().state; }
    bool screenShows(const std::string &text) {
        return loop->runUntil([&] { return session->engine().frame().text().find(text) != std::string::npos; }, 20s);
    }
    void type(const std::string &text) { session->insertText(text); }
    void source() {
        type("source '" + script->string() + "'\r");
        ASSERT_TRUE(loop->runUntil([&] { return session->acceptsContextCommand(); }, 20s))
            << "state " << TerminalActivity::rawValue(state()) << ", typed since prompt "
            << session->userInputSincePrompt();
    }

    std::shared_ptr<RunLoop> loop = RunLoop::installNew();
    std::optional<std::filesystem::path> script;
    std::shared_ptr<TerminalSession> session;
};

TEST_F(ShellIntegrationTest, SourcedAtAnUnmarkedPromptThePaneTakesCommandsAndReportsThem) {
    ASSERT_TRUE(screenShows("zsh-ready>"));
    EXPECT_EQ(state(), State::unknown) << "plain zsh marks nothing";
    EXPECT_FALSE(session->acceptsContextCommand());
    source();
    EXPECT_EQ(state(), State::prompt);

    // A command line with characters that must not end the mark early.
    const std::string command = "echo 'a;b' \"$((6*7))\" caf\u00e9; false";
    session->submitContextCommand(command);
    ASSERT_TRUE(screenShows("a;b 42 caf\u00e9"));
    ASSERT_TRUE(loop->runUntil([&] { return session->acceptsContextCommand(); }, 20s))
        << "back at an empty prompt after the command";
    TerminalActivity activity = session->engine().activity();
    EXPECT_EQ(activity.lastCommand, command);
    EXPECT_EQ(activity.exitCode, 1);
    const std::string directory = activity.reportedDirectory.value_or("none");
    EXPECT_TRUE(directory.starts_with("file://") && directory.ends_with("/")) << directory << ", the shell is in /";

    // The user typing at the prompt takes it from the client until the next prompt.
    type("true");
    EXPECT_FALSE(session->acceptsContextCommand());
    EXPECT_THROW(session->submitContextCommand("echo no"), WorkspaceContextError);
    type("\r");
    ASSERT_TRUE(loop->runUntil([&] { return session->acceptsContextCommand(); }, 20s));
    EXPECT_EQ(session->engine().activity().lastCommand, "true");
    EXPECT_EQ(session->engine().activity().exitCode, 0);

    // Sourcing again adds no second set of marks: one prompt per command, as before.
    type("source '" + script->string() + "'\r");
    ASSERT_TRUE(loop->runUntil([&] { return session->acceptsContextCommand(); }, 20s));
    const std::uint64_t generation = session->engine().activity().promptGeneration;
    session->submitContextCommand("echo once");
    ASSERT_TRUE(loop->runUntil(
        [&] { return session->acceptsContextCommand() && session->engine().activity().lastCommand == "echo once"; }, 20s));
    EXPECT_EQ(session->engine().activity().promptGeneration, generation + 1);
}

} // namespace
} // namespace vesk
