// PTYProcess with real children: output before the exit, bounded reads and batches, the
// input budget, close escalation and completions, reaping with a waiter that stalls.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MainQueue.h"
#include "TerminalCore/PTYProcess.h"
#include "support/child_processes.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Copies the characters without a terminating NUL, so the child receives exactly the text given.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class PTYProcessTest : public ::testing::Test {
protected:
    // What the handlers saw, in the order the main thread saw it.
    struct Record {
        // Holds all batches joined, so a search also finds text that was split between two
        // batches.
        std::string output;
        std::vector<std::size_t> batches;
        // The raw wait status, empty until the exit handler has run. An exit code sits in its
        // second byte, so tests compare shifted values or use the WIF macros.
        std::optional<std::int32_t> exit;
        std::vector<TerminalError> errors;
        std::vector<std::string> events;
        // Set when a batch arrives with the exit already recorded, which would break the rule that
        // output comes first.
        bool outputAfterExit = false;
    };

    // Launches command.front() with the remaining strings as its arguments, in "/" and with PATH
    // as the one configured variable. The handlers keep their own reference to the current record,
    // so a test may replace the member and start again while earlier handlers still write to the
    // old record.
    std::shared_ptr<PTYProcess> start(std::vector<std::string> command,
                                      PTYProcess::ChildWaiter waiter = PTYProcess::waitWithoutBlocking,
                                      std::function<void()> onBatch = {}) {
        // Copied before the erase below, which destroys the first element.
        const std::string program = command.front();
        command.erase(command.begin());
        ShellConfiguration config(program, command, "/", {{"PATH", "/usr/bin:/bin"}});
        auto r = record;
        return PTYProcess::start(
            config, TerminalSize(100, 30),
            [r, onBatch](std::span<const std::uint8_t> batch) {
                if (r->exit) r->outputAfterExit = true;
                r->batches.push_back(batch.size());
                r->output.append(batch.begin(), batch.end());
                r->events.push_back("output");
                // Runs inside the output handler after the batch is recorded, so a callback that
                // sleeps holds up the delivery of later output.
                if (onBatch) onBatch();
            },
            [r](std::int32_t status) {
                r->exit = status;
                r->events.push_back("exit");
            },
            [r](const TerminalError &error) { r->errors.push_back(error); },
            std::move(waiter));
    }

    // The result must be asserted before a test reads record->exit, because false means that no
    // exit was seen.
    bool runUntilExit() {
        return loop->runUntil([&] { return record->exit.has_value(); });
    }
    bool runUntilOutput(const std::string &needle) {
        return loop->runUntil([&] { return record->output.find(needle) != std::string::npos; });
    }

    // Created with the fixture, so the loop is installed before the test body starts a process.
    std::shared_ptr<RunLoop> loop = RunLoop::installNew();
    std::shared_ptr<Record> record = std::make_shared<Record>();
};

TEST_F(PTYProcessTest, FailedLaunchThrowsAndCallsNothing) {
    try {
        start({"/nonexistent/shell"});
        FAIL() << "no error";
    } catch (const TerminalError &error) {
        EXPECT_EQ(error, TerminalError::system("Launch shell", ENOENT));
        EXPECT_EQ(error.errorDescription(), "Launch shell: No such file or directory");
    }
    // An argument with a NUL inside would reach the program cut short.
    EXPECT_THROW(start({"/bin/sh", std::string("-c\0rm", 5)}), TerminalError);
    // Gives a handler queued by mistake the chance to run before the record is checked for
    // silence.
    loop->runFor(50ms);
    EXPECT_TRUE(record->events.empty());
}

TEST_F(PTYProcessTest, AllOutputArrivesBeforeTheRawExitStatus) {
    auto process = start({"/bin/sh", "-c", "i=0; while [ $i -lt 200 ]; do echo line $i; i=$((i+1)); done; exit 3"});
    EXPECT_GT(process->pid(), 0);
    process.reset(); // the process keeps itself alive until the child is reaped
    ASSERT_TRUE(runUntilExit());
    // Exit code 3 in the raw status is 3 * 256 = 768.
    EXPECT_EQ(*record->exit, 768);
    EXPECT_FALSE(record->outputAfterExit);
    // The shell writes a bare newline; the terminal's output processing turns it into a carriage
    // return and newline.
    EXPECT_NE(record->output.find("line 0\r\n"), std::string::npos);
    EXPECT_NE(record->output.find("line 199\r\n"), std::string::npos);
    EXPECT_EQ(record->events.back(), "exit");
    EXPECT_TRUE(record->errors.empty());
}

TEST_F(PTYProcessTest, ChildGetsExactlyTheConfiguredArgumentsAndSortedEnvironment) {
    start({VESK_PTY_PROBE, "env"});
    ASSERT_TRUE(runUntilExit());
    // Matching neighbouring lines as one string checks the sorting as well as the values: LANG
    // must come directly after COLORTERM.
    EXPECT_NE(record->output.find("env: COLORTERM=truecolor\r\nenv: LANG="), std::string::npos) << record->output;
    EXPECT_NE(record->output.find("env: PATH=/usr/bin:/bin\r\nenv: TERM=xterm-256color\r\nenv: TERM_PROGRAM=Vesk\r\n"
                                  "env: TERM_PROGRAM_VERSION="),
              std::string::npos)
        << record->output;
    EXPECT_EQ(record->output.find("HOME="), std::string::npos) << "nothing is inherited";

    // A fresh record keeps the output and exit of the first child from satisfying the checks on
    // the second.
    record = std::make_shared<Record>();
    start({VESK_PTY_PROBE, "args", "", "two words"});
    ASSERT_TRUE(runUntilExit());
    // The empty argument must survive as an "arg: " line of its own, and "two words" must stay one
    // argument. The program path comes first, as the child's argument zero.
    EXPECT_NE(record->output.find(std::string("arg: ") + VESK_PTY_PROBE + "\r\narg: args\r\narg: \r\narg: two words\r\n"),
              std::string::npos)
        << record->output;
}

TEST_F(PTYProcessTest, GrandchildHoldingTheTerminalDoesNotDelayTheExit) {
    // The background sleep inherits the terminal and keeps it open, so waiting for end of file
    // would hold the exit back for 300 seconds.
    start({"/bin/sh", "-c", "sleep 300 & echo \"job $!\"; exit 0"});
    ASSERT_TRUE(runUntilExit());
    EXPECT_EQ(*record->exit, 0);
    auto at = record->output.find("job ");
    ASSERT_NE(at, std::string::npos) << record->output;
    // Skips the four characters of "job "; the number ends at the carriage return, where stol
    // stops.
    const pid_t job = static_cast<pid_t>(std::stol(record->output.substr(at + 4)));
    // The session was sent SIGKILL at the exit.
    EXPECT_TRUE(loop->runUntil([&] { return test::processGone(job); }));
}

TEST_F(PTYProcessTest, FloodComesInBoundedReadsAndBatches) {
    // 8 << 20 is 8,388,608 bytes. They are all zero, with no newline for the terminal to expand,
    // so the output size must match exactly.
    constexpr std::size_t total = 8 << 20;
    int slowBatches = 4;
    start({"/usr/bin/head", "-c", std::to_string(total), "/dev/zero"}, PTYProcess::waitWithoutBlocking, [&] {
        // A slow main thread for a few batches lets output pile up to the high-water mark.
        if (slowBatches-- > 0) std::this_thread::sleep_for(50ms);
    });
    ASSERT_TRUE(runUntilExit());
    EXPECT_EQ(record->output.size(), total);
    std::size_t largest = 0;
    for (auto size : record->batches) largest = std::max(largest, size);
    EXPECT_LE(largest, PTYProcess::outputHighWaterBytes);
    EXPECT_GE(largest, PTYProcess::outputHighWaterBytes / 2) << "the slow batches let output pile up";
    EXPECT_LE(PTYProcess::largestReadRequest(), PTYProcess::readChunkBytes);
    // Without this the upper bound above would also hold if no read had been measured.
    EXPECT_GT(PTYProcess::largestReadRequest(), 0u);
}

TEST_F(PTYProcessTest, InputIsWrittenInOrderAndResizeReachesTheTerminal) {
    // The shell runs stty only after its second read, so a resize made before the second line is
    // sent is in force when the size is printed.
    auto process = start({"/bin/sh", "-c", "read a; read b; stty size; echo \"got $a $b\""});
    // Empty input is accepted and reports no error.
    EXPECT_TRUE(process->send({}));
    EXPECT_TRUE(process->send(bytes("first\n")));
    process->resize(TerminalSize(120, 50), 960, 800);
    EXPECT_TRUE(process->enqueue(bytes("second\n"), false));
    ASSERT_TRUE(runUntilExit());
    // stty prints rows before columns, so 120 columns by 50 rows reads "50 120".
    EXPECT_NE(record->output.find("50 120\r\ngot first second"), std::string::npos) << record->output;
    EXPECT_TRUE(record->errors.empty());
}

// With L as the limit, L + 1 is refused and reserves nothing, and L - 10 is admitted. Of the
// remaining 10, a request for 11 fails whole and a request for 10 fills the budget. Releasing 1
// byte makes room for exactly 1 more.
TEST(PendingInputBudget, AdmitsExactlyItsLimit) {
    PendingInputBudget budget(PTYProcess::maximumPendingInputBytes);
    using A = PendingInputBudget::Admission;
    EXPECT_EQ(budget.reserve(PTYProcess::maximumPendingInputBytes + 1), A::overLimit);
    EXPECT_EQ(budget.reserve(PTYProcess::maximumPendingInputBytes - 10), A::admitted);
    EXPECT_EQ(budget.reserve(11), A::overLimit);
    EXPECT_EQ(budget.reserve(10), A::admitted);
    EXPECT_EQ(budget.reserve(1), A::overLimit);
    budget.release(1);
    EXPECT_EQ(budget.reserve(1), A::admitted);
    budget.close();
    // Bytes reserved before the close can still be released after it, yet new requests get closed
    // although the budget is empty.
    budget.release(PTYProcess::maximumPendingInputBytes);
    EXPECT_EQ(budget.reserved(), 0u);
    EXPECT_EQ(budget.reserve(1), A::closed);
}

TEST_F(PTYProcessTest, InputBudgetRefusesOverflowAndInputAfterClose) {
    // The ignored hangup stays ignored across exec, so the sleep neither reads input nor ends at
    // the first signal of the close.
    auto process = start({"/bin/sh", "-c", "trap '' HUP; exec sleep 300"}); // never reads
    const std::vector<std::uint8_t> big(PTYProcess::maximumPendingInputBytes, 'x');
    std::vector<std::uint8_t> tooBig(PTYProcess::maximumPendingInputBytes + 1, 'x');
    EXPECT_FALSE(process->send(tooBig));
    EXPECT_TRUE(process->send(big));
    // The terminal takes a few kilobytes at most, so nearly all of it is still pending.
    EXPECT_FALSE(process->enqueue(std::vector<std::uint8_t>(PTYProcess::maximumPendingInputBytes / 2, 'y'), false));
    // The refused calls return false at once, but their errors are awaited through the loop.
    ASSERT_TRUE(loop->runUntil([&] { return record->errors.size() == 2; }));
    EXPECT_EQ(record->errors[0], TerminalError::inputOverflow());
    EXPECT_EQ(record->errors[1], TerminalError::inputOverflow()) << "overflow is reported for replies too";

    bool closed = false;
    // After this both calls return false; the user input adds a closed error and the reply adds
    // none.
    process->close([&] { closed = true; });
    EXPECT_FALSE(process->send(bytes("late")));
    EXPECT_FALSE(process->enqueue(bytes("reply"), false));
    ASSERT_TRUE(loop->runUntil([&] { return closed; }));
    ASSERT_EQ(record->errors.size(), 3u) << "only the user input reports the close";
    EXPECT_EQ(record->errors[2], TerminalError::closed());
}

TEST_F(PTYProcessTest, ChildIgnoringHangupAndTerminateIsKilled) {
    auto process = start({"/bin/sh", "-c", "trap '' HUP TERM; echo ready; while :; do sleep 1; done"});
    // Waiting for the text ensures that the traps are set before any signal is sent.
    ASSERT_TRUE(runUntilOutput("ready"));
    std::vector<std::string> order;
    const auto began = Clock::now();
    process->close([&] { order.push_back("first"); });
    // A second close while the first is under way must also get its completion, after the first
    // one's.
    process->close([&] { order.push_back("second"); });
    ASSERT_TRUE(loop->runUntil([&] { return order.size() == 2; }));
    const auto took = Clock::now() - began;
    ASSERT_TRUE(record->exit);
    EXPECT_TRUE(WIFSIGNALED(*record->exit) && WTERMSIG(*record->exit) == SIGKILL) << *record->exit;
    EXPECT_GE(took, 700ms) << "SIGKILL comes 0.75 s after the close began";
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(record->events.back(), "exit") << "completions run after the exit report";

    // Closing a process that has already ended still runs the completion, and records no further
    // output after the exit.
    process->close([&] { order.push_back("after"); });
    ASSERT_TRUE(loop->runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(record->events.back(), "exit");
}

TEST_F(PTYProcessTest, HangupEndsAPlainShellAtOnce) {
    auto process = start({"/bin/sh", "-c", "echo ready; while :; do sleep 1; done"});
    ASSERT_TRUE(runUntilOutput("ready"));
    bool done = false;
    process->close([&] { done = true; });
    ASSERT_TRUE(loop->runUntil([&] { return done; }));
    // Death by SIGHUP shows that the first signal was enough and no stronger one was needed.
    EXPECT_TRUE(WIFSIGNALED(*record->exit) && WTERMSIG(*record->exit) == SIGHUP) << *record->exit;
}

// The waiter answers 20 times that nothing has ended, with a pid of 0, and collects the child on
// call 21. The count must stop there, so the process has to keep asking after each empty answer
// and never ask again once the child is reported.
TEST_F(PTYProcessTest, StalledWaiterIsAskedAgainUntilItReportsTheChild) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    start({"/bin/sh", "-c", "exit 5"}, [asked](pid_t pid) {
        if (++*asked <= 20) return ChildExitObservation{0, 0, 0};
        int status = 0;
        // A blocking wait is fine here because the child exits by itself.
        pid_t r = waitpid(pid, &status, 0);
        return ChildExitObservation{r, status, 0};
    });
    ASSERT_TRUE(runUntilExit());
    EXPECT_EQ(*record->exit, 5 << 8);
    EXPECT_EQ(asked->load(), 21);
}

TEST_F(PTYProcessTest, HungUpTerminalDoesNotSpinWhileTheChildLives) {
    // The shell closes every terminal descriptor and keeps running: the master hangs up long
    // before the exit.
    const double cpuBefore = test::processCpuSeconds();
    const auto began = Clock::now();
    start({"/bin/sh", "-c", "echo bye; exec 0<&- 1>&- 2>&-; sleep 1"});
    ASSERT_TRUE(runUntilExit());
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    EXPECT_GE(wall, 0.9);
    // For a wall time of 1 s this allows 0.5 s of CPU. A loop that kept waking on the hung-up
    // terminal would use close to the whole second.
    EXPECT_LT(test::processCpuSeconds() - cpuBefore, 0.5 * wall);
    EXPECT_NE(record->output.find("bye"), std::string::npos);
}

} // namespace
} // namespace vesk
