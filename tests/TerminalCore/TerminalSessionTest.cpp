// Sessions with real children: bash and zsh, and a scripted shell whose prompt marks the
// tests drive. Waits are on events with generous timeouts.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "Platform/MainQueue.h"
#include "support/scripted_shell.h"
#include "TerminalCore/QuorvelEngine.h"
#include "TerminalCore/TerminalError.h"
#include "TerminalCore/TerminalSession.h"
#include "TerminalCore/TerminalWorkspace.h"
#include "TerminalCore/WorkspaceContextError.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using State = TerminalActivity::State;

// Forwards to a real engine and keeps what went through it.
class RecordingEngine final : public TerminalEngine {
public:
    explicit RecordingEngine(TerminalSize size) : engine(size) {}
    TerminalActivity activity() override { return engine.activity(); }
    PromptCheckpoint promptCheckpoint() override { return engine.promptCheckpoint(); }
    Bytes feed(std::span<const std::uint8_t> bytes) override {
        // Keeps the child's raw bytes, escape sequences included, so that a test can look for text
        // that has scrolled away or never shows on the screen.
        output.append(bytes.begin(), bytes.end());
        Bytes replies = engine.feed(bytes);
        if (!replies.empty()) ++replyCount;
        return replies;
    }
    Bytes resize(TerminalSize s, std::uint32_t w, std::uint32_t h) override { return engine.resize(s, w, h); }
    TerminalFrame frame() override { return engine.frame(); }
    Bytes encode(const TerminalKey &key) override { return engine.encode(key); }
    bool mouseTrackingEnabled() override { return engine.mouseTrackingEnabled(); }
    Bytes encodeMouse(const TerminalMouse &mouse) override { return engine.encodeMouse(mouse); }
    std::optional<Bytes> paste(std::string_view text, bool allowUnsafe) override {
        // Counts the request before the engine judges the text, so a count of zero proves that the
        // session refused the paste itself.
        ++pasteCount;
        return engine.paste(text, allowUnsafe);
    }
    void scroll(long lines, bool toBottom) override { engine.scroll(lines, toBottom); }
    void pointer(const TerminalPointer &step) override { engine.pointer(step); }
    void selectAll() override { engine.selectAll(); }
    bool hasSelection() override { return engine.hasSelection(); }
    void clearSelection() override { engine.clearSelection(); }
    std::optional<std::string> selectedText() override { return engine.selectedText(); }
    void setSearch(std::string_view query) override { engine.setSearch(query); }
    TerminalSearchState stepSearch() override { return engine.stepSearch(); }
    void moveSearch(bool previous) override { engine.moveSearch(previous); }
    void setColors(std::uint32_t f, std::uint32_t b) override { engine.setColors(f, b); }

    QuorvelEngine engine;
    // Grows for as long as the engine lives and is searched from its start, so a text that
    // appeared once keeps matching; tests wait for a different one at each step.
    std::string output;
    int replyCount = 0;
    int pasteCount = 0;
};

using test::scriptedShell;

class TerminalSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<TerminalSession> makeSession() {
        auto engine = std::make_shared<RecordingEngine>(TerminalSize(80, 24));
        // A bare pointer beside the shared one: it is good only while the session or another owner
        // keeps the engine alive. A second call points it at the new engine, while errors and
        // exitStatus go on collecting from both sessions.
        recording = engine.get();
        auto session = std::make_shared<TerminalSession>(TerminalSize(80, 24), engine);
        session->onError = [this](const std::exception &error) { errors.push_back(error.what()); };
        session->onExit = [this](std::int32_t status) { exitStatus = status; };
        return session;
    }
    ShellConfiguration configuration(std::string program, std::vector<std::string> arguments,
                                      ShellConfiguration::Environment environment = {}) {
        // Replaces a PATH passed by the caller, so the scripts find their tools in the same two
        // directories whatever the test itself was started with.
        environment["PATH"] = "/usr/bin:/bin";
        return ShellConfiguration(std::move(program), std::move(arguments), "/", std::move(environment));
    }
    bool waitForOutput(const std::string &needle) {
        return loop->runUntil([&] { return recording->output.find(needle) != std::string::npos; });
    }
    bool waitForPrompt(TerminalSession &session, std::uint64_t generation) {
        return loop->runUntil([&] {
            const auto checkpoint = session.engine().promptCheckpoint();
            // The generation tells a new prompt from the one still on the screen. Right after a
            // command is sent at prompt 1 the old mark may still be current, and waiting for
            // generation 2 doesn't accept it.
            return checkpoint.isPrompt && checkpoint.generation >= generation;
        });
    }
    void closeAndWait(TerminalSession &session) {
        bool closed = false;
        session.close([&] { closed = true; });
        ASSERT_TRUE(loop->runUntil([&] { return closed; }));
    }

    // Tests wait by running this loop instead of sleeping, so output, exits and completions can be
    // handled in the meantime.
    std::shared_ptr<RunLoop> loop = RunLoop::installNew();
    RecordingEngine *recording = nullptr;
    std::vector<std::string> errors;
    // Empty until an exit is reported, which keeps "not yet" apart from an exit status of 0.
    std::optional<std::int32_t> exitStatus;
};

// The error type comes first so that a caller can name it and leave the callable to be deduced. An
// exception of another type isn't caught here and fails the test.
template <typename Error, typename Call>
void expectError(Call call, const Error &expected) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << expected.what();
    } catch (const Error &error) {
        EXPECT_EQ(error, expected);
    }
}

class RealShellTest : public TerminalSessionTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(RealShellTest, OneChildWithItsIdsAndRepliesOnlyWhileOpen) {
    const std::string shell = GetParam();
    auto session = makeSession();
    const UUID tab = UUID::random();
    // Must come before the start: the child gets its ids through its environment, which is fixed
    // once it runs. The "stale" value passed below has to give way to this one.
    session->setContextTabID(tab);
    // The reply to the query after the hang-up must not arrive: the session is closing.
    const std::string script =
        "trap '' TERM; trap 'printf \"\\033[c\"; if IFS= read -r -t 0.5 -d c r; then echo late-reply; fi; exit 0' HUP;"
        "stty -icanon -echo; echo \"pane=$VESK_PANE_ID tab=$VESK_TAB_ID\"; printf '\\033[c';"
        "IFS= read -r -d c reply; echo \"got=${reply#?}\"; while :; do sleep 1; done";
    session->start(configuration(shell, {"-c", script}, {{"VESK_TAB_ID", "stale"}}));
    const auto pid = session->processID();
    ASSERT_TRUE(pid.has_value());
    session->start(configuration(shell, {"-c", "echo second"})); // a child exists: nothing happens
    EXPECT_EQ(session->processID(), pid);
    EXPECT_EQ(session->executable(), shell);
    EXPECT_EQ(session->launchDirectory(), "/");
    EXPECT_TRUE(session->isRunning());

    // The script asks the terminal for its attributes and reads up to the closing "c" of the
    // reply. Turning off line mode lets the reply arrive without a newline. The script drops the
    // first character, the escape, before printing, so "got=[?" shows that the engine's reply went
    // all the way back to the child.
    ASSERT_TRUE(waitForOutput("got=[?")) << recording->output;
    EXPECT_NE(recording->output.find("pane=" + session->id().string() + " tab=" + tab.string()), std::string::npos)
        << recording->output;

    // The hang-up starts the script's trap, which sends the same query again and waits half a
    // second for a reply. If one arrived the trap would print "late-reply", so its absence shows
    // that replies stop once the closing has begun.
    closeAndWait(*session);
    EXPECT_EQ(recording->output.find("late-reply"), std::string::npos) << recording->output;
    EXPECT_FALSE(session->isRunning());
    EXPECT_TRUE(exitStatus.has_value());
    // Checked only after the child is gone, when a second child would have had time to print.
    EXPECT_EQ(recording->output.find("second"), std::string::npos);

    session->start(configuration(shell, {"-c", "echo third"})); // closed sessions start nothing
    EXPECT_EQ(session->processID(), pid);
}

TEST_P(RealShellTest, NoTabIDWithoutATabAndPixelSizesCapped) {
    auto session = makeSession();
    session->resize(TerminalSize(200, 30), 400, 16); // before the start: the child starts at this size
    // ${VESK_TAB_ID-none} gives "none" only when the variable is unset, not when it is empty, so
    // the stale value must be removed rather than blanked. The read holds the probe back until the
    // test sends a return.
    session->start(configuration(GetParam(), {"-c", "echo \"tab=${VESK_TAB_ID-none}\"; stty size; read -r x; " +
                                                        std::string(VESK_PTY_PROBE) + " state"},
                                 {{"VESK_TAB_ID", "stale"}}));
    // stty prints rows before columns. The tab line was printed earlier, so it can be looked up
    // below without another wait.
    ASSERT_TRUE(waitForOutput("30 200")) << recording->output;
    EXPECT_NE(recording->output.find("tab=none"), std::string::npos) << recording->output;
    session->resize(TerminalSize(200, 30), 400, 16);
    session->insertText("\r");
    // The pixel size is cells times cell size: 200 × 400 is 80000, which doesn't fit the 16-bit
    // field of the window size and is capped at 65535, while 30 × 16 gives 480.
    ASSERT_TRUE(waitForOutput("winsize: 30 200 65535 480")) << recording->output;
    ASSERT_TRUE(loop->runUntil([&] { return exitStatus.has_value(); }));
    EXPECT_EQ(*exitStatus, 0);
    EXPECT_TRUE(errors.empty());
}

// Test names may not contain slashes, so the directory is cut off. The second character tells
// "/bin/", 5 characters long, from "/usr/bin/", which has 9.
INSTANTIATE_TEST_SUITE_P(Shells, RealShellTest, ::testing::Values("/bin/bash", "/usr/bin/zsh"),
                         [](const auto &info) { return std::string(info.param).substr(info.param[1] == 'b' ? 5 : 9); });

TEST_F(TerminalSessionTest, PasteLimitIsExact) {
    auto session = makeSession();
    // Bracketed paste on: the two markers take the 12 bytes the limit leaves.
    session->start(configuration("/bin/sh", {"-c", "stty raw -echo; printf '\\033[?2004hready\\n'; cat >/dev/null"}));
    // The script switches bracketed paste on before it prints this word, so the mode is in force
    // when the wait ends.
    ASSERT_TRUE(waitForOutput("ready"));
    expectError<TerminalError>([&] { session->paste(std::string(TerminalSession::maximumPasteBytes + 1, 'a'), false); },
                               TerminalError::inputOverflow());
    EXPECT_EQ(recording->pasteCount, 0) << "refused before the engine is asked";
    EXPECT_TRUE(session->paste(std::string(TerminalSession::maximumPasteBytes, 'a'), false));
    EXPECT_TRUE(session->userInputSincePrompt());
    // Gives a failed write time to be reported, since the paste may return before its bytes have
    // gone out.
    loop->runFor(50ms);
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    closeAndWait(*session);
    EXPECT_TRUE(session->paste("after close", false)); // reports true, sends nothing
    // Still the one paste from before the close; the later one didn't reach the engine.
    EXPECT_EQ(recording->pasteCount, 1);
}

TEST_F(TerminalSessionTest, ContextCommandsOnlyAtAVerifiedEmptyPrompt) {
    auto session = makeSession();
    int contextChanges = 0;
    session->onContextChange = [&] { ++contextChanges; };
    // Permission is checked before the state of the session. Without a context, or with read
    // access only, the answer is "denied" although no shell runs either; only with control access
    // does the missing child show as "closed".
    expectError<WorkspaceContextError>([&] { session->submitContextCommand("ls"); }, WorkspaceContextError::denied());
    session->setContext({"Watch the build", "", PaneAccess::read});
    session->setContext({"Watch the build", "", PaneAccess::read});
    // Setting an equal context again is no change, so two calls give one notification.
    EXPECT_EQ(contextChanges, 1);
    expectError<WorkspaceContextError>([&] { session->submitContextCommand("ls"); }, WorkspaceContextError::denied());
    session->setContext({"Watch the build", "Ada", PaneAccess::control});
    EXPECT_EQ(contextChanges, 2);
    expectError<TerminalError>([&] { session->submitContextCommand("ls"); }, TerminalError::closed());

    session->start(configuration("/bin/sh", {"-c", scriptedShell}));
    ASSERT_TRUE(waitForPrompt(*session, 1));
    const auto invalid = WorkspaceContextError::invalid(
        "Commands must be one nonempty line without control characters, at most 16 KiB.");
    // Besides control characters the rule refuses U+200B, a space of zero width that nobody would
    // see in the command. The last entry is one byte over the limit of 16 × 1024 = 16384, and the
    // command below is exactly at it.
    for (std::string bad : {std::string(), std::string("ls\n"), std::string("a\tb"), std::string("\x1b[A"),
                            std::string("a\u200bb"), std::string(16'385, 'x')})
        expectError<WorkspaceContextError>([&] { session->submitContextCommand(bad); }, invalid);

    session->submitContextCommand(std::string(16'384, 'x'));
    // The submitted command itself counts as input at this prompt, so a second one is refused at
    // once, before the shell has answered.
    EXPECT_TRUE(session->userInputSincePrompt());
    expectError<WorkspaceContextError>([&] { session->submitContextCommand("ls"); }, WorkspaceContextError::busy());
    // The scripted shell reports the length of the line it ran: 16384 here, then 1 for "a", 11 for
    // "typed ahead" and 7 for "echo ok".
    ASSERT_TRUE(waitForOutput("ran:16384"));
    ASSERT_TRUE(waitForPrompt(*session, 2));
    EXPECT_FALSE(session->userInputSincePrompt());

    // A keystroke at the prompt makes it not empty.
    session->send(TerminalKey(0, 0, 'a', "a", false, false));
    expectError<WorkspaceContextError>([&] { session->submitContextCommand("ls"); }, WorkspaceContextError::busy());
    session->insertText("\r");
    ASSERT_TRUE(waitForOutput("ran:1"));
    ASSERT_TRUE(waitForPrompt(*session, 3));

    // While a command runs: busy; keys typed then still fill the next prompt's line.
    session->submitContextCommand("hold");
    // Without this wait the refusal below could come from the input just submitted rather than
    // from the running command.
    ASSERT_TRUE(loop->runUntil([&] { return session->engine().activity().state == State::running; }));
    expectError<WorkspaceContextError>([&] { session->submitContextCommand("ls"); }, WorkspaceContextError::busy());
    session->insertText("typed ahead\r");
    ASSERT_TRUE(waitForOutput("ran:11"));
    ASSERT_TRUE(waitForPrompt(*session, 4));
    // The prompt is new, but the flag isn't cleared, because the keys were typed before it
    // appeared. The return sent below leads to a prompt with nothing typed ahead, and commands are
    // taken again.
    EXPECT_TRUE(session->userInputSincePrompt());
    expectError<WorkspaceContextError>([&] { session->submitContextCommand("ls"); }, WorkspaceContextError::busy());

    session->insertText("\r");
    ASSERT_TRUE(waitForPrompt(*session, 5));
    session->submitContextCommand("echo ok");
    ASSERT_TRUE(waitForOutput("ran:7"));
    closeAndWait(*session);
    expectError<TerminalError>([&] { session->submitContextCommand("ls"); }, TerminalError::closed());
}

TEST_F(TerminalSessionTest, ForgedPromptMarksFromAForegroundJobAreNotAPrompt) {
    // An interactive bash with prompt marks; a job it runs prints a prompt mark of its own.
    char directory[] = "/tmp/vesk-session-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string rc = std::string(directory) + "/bashrc";
    // PS1 puts the prompt marks A and B around the "$ ". PS0 prints C after a command is read and
    // before it runs, and PROMPT_COMMAND prints D with the last exit status before the next
    // prompt. The \[ and \] tell bash that the marks take no width. The file is closed at the end
    // of the statement, before bash reads it.
    std::ofstream(rc) << "PS1=$'\\[\\e]133;A\\a\\]$ \\[\\e]133;B\\a\\]'\n"
                         "PS0=$'\\e]133;C\\a'\n"
                         "PROMPT_COMMAND='printf \"\\033]133;D;%s\\007\" \"$?\"'\n";
    auto session = makeSession();
    session->setContext({"Build", "", PaneAccess::control});
    session->start(configuration("/bin/bash", {"--noprofile", "--rcfile", rc, "-i"}));
    ASSERT_TRUE(waitForPrompt(*session, 1)) << recording->output;
    const auto generation = session->engine().promptCheckpoint().generation;
    // The job prints a prompt mark of its own and then becomes a sleep, so it keeps the terminal
    // and bash can't show a real prompt in the meantime.
    session->submitContextCommand("sh -c 'printf \"\\033]133;A\\007forged\\n\"; exec sleep 30'");
    ASSERT_TRUE(waitForOutput("forged"));
    ASSERT_TRUE(waitForPrompt(*session, generation + 1));
    // By now the marks say "prompt", the generation has gone up and nothing has been typed since.
    // Those signs alone would let the command through to the job, so the refusal below must rest
    // on something the job's output can't imitate.
    EXPECT_FALSE(session->userInputSincePrompt());
    expectError<WorkspaceContextError>([&] { session->submitContextCommand("rm -rf ~"); },
                                       WorkspaceContextError::busy());
    closeAndWait(*session);
    std::remove(rc.c_str());
    rmdir(directory);
}

TEST_F(TerminalSessionTest, KeysScrollToTheBottomAndMouseReportsNeedTracking) {
    auto session = makeSession();
    session->start(configuration("/bin/sh", {"-c", "stty -echo; i=0; while [ $i -lt 60 ]; do echo line $i; "
                                                   "i=$((i+1)); done; printf '\\033[?1000h\\033[?1006hdone'; cat"}));
    // Sixty lines overfill the 24 rows, so there is history to scroll into. The script turns mouse
    // tracking on before it prints this word, and echo is off so that the key sent below doesn't
    // alter the screen.
    ASSERT_TRUE(waitForOutput("done"));
    const std::string bottom = session->engine().frame().text();
    session->engine().scroll(-20, false);
    // Makes sure the view really moved; otherwise the return to the bottom below would be seen
    // even if the key did nothing.
    ASSERT_NE(session->engine().frame().text(), bottom);
    int changes = 0;
    session->onChange = [&] { ++changes; };
    session->send(TerminalKey(0, 0, 'x', "x", false, false));
    EXPECT_EQ(session->engine().frame().text(), bottom);
    EXPECT_EQ(changes, 1);
    const TerminalMouse press(TerminalMouse::Action::press, TerminalMouse::Button::left, 0, 1, 1,
                              TerminalSize(80, 24), 8, 16, true);
    EXPECT_TRUE(session->sendMouse(press));
    EXPECT_EQ(changes, 1) << "mouse reports change nothing the view shows";
    closeAndWait(*session);
    EXPECT_FALSE(session->sendMouse(press));

    // From here on the recorded output is that of the new session's engine. Its program never asks
    // for mouse reports, so the same press that was accepted above is refused.
    auto untracked = makeSession();
    untracked->start(configuration("/bin/sh", {"-c", "echo ready; cat"}));
    ASSERT_TRUE(waitForOutput("ready"));
    EXPECT_FALSE(untracked->sendMouse(press));
    closeAndWait(*untracked);
}

TEST_F(TerminalSessionTest, TheWorkspaceRunsRealSessions) {
    // These sessions make their own engines, so the recorder of the fixture stays unset and the
    // test must look at the frames instead of using waitForOutput().
    auto first = std::make_shared<TerminalSession>(TerminalSize(100, 30));
    // Creating the workspace gives the first session its tab id, so this has to come before the
    // start for the child to find the id in its environment.
    auto workspace = TerminalWorkspace::create(first);
    EXPECT_EQ(first->contextTabID(), workspace->id());
    first->start(configuration("/bin/sh", {"-c", "echo \"tab=$VESK_TAB_ID\"; cat"}));
    // split() starts the new session itself and gives it the tab id of the workspace, so both
    // children must print the same line.
    auto second = workspace->split(TerminalSplitAxis::columns,
                                   configuration("/bin/sh", {"-c", "echo \"tab=$VESK_TAB_ID\"; cat"}));
    EXPECT_TRUE(second->isRunning());
    EXPECT_EQ(second->contextTabID(), workspace->id());
    EXPECT_EQ(workspace->orderedSessions(), (std::vector{first, second}));
    const std::string expected = "tab=" + workspace->id().string();
    ASSERT_TRUE(loop->runUntil([&] {
        return first->engine().frame().text().find(expected) != std::string::npos &&
               second->engine().frame().text().find(expected) != std::string::npos;
    }));
    bool closed = false;
    workspace->closeAll([&] { closed = true; });
    ASSERT_TRUE(loop->runUntil([&] { return closed; }));
    EXPECT_FALSE(first->isRunning());
    EXPECT_FALSE(second->isRunning());
    EXPECT_TRUE(workspace->orderedSessions().empty());
}

// Closing the tab while its only child is exiting: before the exit is seen, while it is being
// reaped, and after the exit was reported. Every close completes, once.
TEST_F(TerminalSessionTest, ClosingTheWorkspaceAroundTheChildsExitCompletes) {
    // Milliseconds to wait between the last line sent and the close; -1 stands for waiting until
    // the exit has been reported.
    for (const int delay : {0, 1, 3, 10, 30, -1}) {
        SCOPED_TRACE(delay < 0 ? std::string("after the exit report") : std::to_string(delay) + " ms after the last line");
        auto session = makeSession();
        auto workspace = TerminalWorkspace::create(session);
        // The fixture keeps the status from the previous round; left in place it would end the
        // wait for the exit before this child has exited.
        exitStatus.reset();
        session->start(configuration("/bin/sh", {"-c", "echo ready; read -r line; exit 0"}));
        ASSERT_TRUE(waitForOutput("ready"));
        session->insertText("\r");
        if (delay < 0)
            ASSERT_TRUE(loop->runUntil([&] { return exitStatus.has_value(); }));
        else
            loop->runFor(std::chrono::milliseconds(delay));
        int completions = 0;
        workspace->closeAll([&] { ++completions; });
        ASSERT_TRUE(loop->runUntil([&] { return completions > 0; }, 10s));
        // Runs on after the first completion so that a second one would still be counted.
        loop->runFor(20ms);
        EXPECT_EQ(completions, 1);
        // Its own exit, or the hang-up of the close when that came first; reported either way.
        EXPECT_TRUE(exitStatus == 0 || exitStatus == SIGHUP) << exitStatus.value_or(-1);
        EXPECT_TRUE(workspace->sessions().empty());
    }
}

} // namespace
} // namespace vesk
