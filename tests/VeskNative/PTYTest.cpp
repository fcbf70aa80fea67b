// The pseudo-terminal functions against real children: spawn failures leave nothing behind,
// a child starts with a clean slate on its own session, and session signals reach every
// process group of the session.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "VeskNative/PTY.h"
#include "support/child_processes.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Counts the entries of /proc/self/fd, which exists on Linux. Comparing two counts shows a leak
// without knowing which descriptors the test program itself holds.
int openDescriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1; // the directory's own descriptor
}

// With no children, waitpid fails with ECHILD. It returns 0 for a running child and the pid for
// one that has exited, and both count as having children; an exited one is reaped by this very
// call.
bool hasChildren() {
    errno = 0;
    return !(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

struct Spawned {
    int error = 0;
    pid_t pid = -1;
    int master = -1;
};

// The argv pointers refer to the strings in args, which is taken by value so that they are
// writable and live until the spawn has returned. The child's environment holds nothing but PATH.
Spawned spawn(std::vector<std::string> args, const std::string &directory = "/", std::uint16_t columns = 80,
              std::uint16_t rows = 24) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    char *envp[] = {path.data(), nullptr};
    Spawned s;
    s.error = vesk_pty_spawn(args[0].c_str(), argv.data(), envp, directory.c_str(), columns, rows, &s.pid, &s.master);
    return s;
}

// What the child writes until `needle` has arrived, or with no needle until the terminal
// reports that every slave descriptor is closed.
std::string readFrom(int master, const std::string &needle = {}) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((needle.empty() || out.find(needle) == std::string::npos) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        // Wakes at least once a second, so the deadline is also checked while the child is silent.
        poll(&p, 1, 1000);
        char buffer[4096];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
        // The master does not block, so EAGAIN only means that nothing has arrived yet. On Linux a
        // read fails with EIO once the last slave descriptor is closed, which is the normal end
        // here.
        if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    }
    return out;
}

// Blocks until the child has ended, and starts again when a signal interrupts the wait.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(PTYSpawn, FailuresReturnTheErrnoAndLeaveNothingBehind) {
    char plain[] = "/tmp/vesk-plain-XXXXXX"; // mode 0600: not executable, not even for root
    ::close(mkstemp(plain));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string directory;
        int error;
    } cases[] = {
        {"missing program", {"/nonexistent/program"}, "/", ENOENT},
        {"missing directory", {"/bin/sh", "-c", "true"}, "/nonexistent/directory", ENOENT},
        {"directory as program", {"/usr"}, "/", EACCES},
        {"file without execute permission", {plain}, "/", EACCES},
    };
    const int before = openDescriptors();
    for (const auto &c : cases) {
        Spawned s = spawn(c.args, c.directory);
        EXPECT_EQ(s.error, c.error) << c.name;
        EXPECT_EQ(s.pid, -1) << c.name;
        // fcntl fails on -1 as well as on a closed number, so this holds whichever of the two the
        // failed spawn left in master.
        EXPECT_EQ(fcntl(s.master, F_GETFD), -1) << c.name << ": the master is closed";
        EXPECT_EQ(openDescriptors(), before) << c.name;
        EXPECT_FALSE(hasChildren()) << c.name << ": the child was reaped";
    }
    unlink(plain);
}

TEST(PTYSpawn, ChildStartsCleanAsSessionLeaderOnItsTerminal) {
    // Dirty the parent: a blocked and an ignored signal and an inheritable descriptor.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    signal(SIGUSR2, SIG_IGN);
    signal(SIGRTMIN + 3, SIG_IGN);
    // A duplicate made by dup is not close-on-exec, so the child would inherit it unless the spawn
    // closes it. The expected line with descriptors 0, 1 and 2 checks that.
    int leak = dup(1);

    // Columns are passed before rows, while the probe prints rows first: 132 by 43 appears as 43
    // 132.
    Spawned s = spawn({VESK_PTY_PROBE, "state"}, "/tmp", 132, 43);
    ASSERT_EQ(s.error, 0);
    EXPECT_EQ(fcntl(s.master, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(fcntl(s.master, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    const std::string out = readFrom(s.master);
    for (const char *line : {"fds: 0 1 2\r\n", "blocked: 0\r\n", "ignored: 0\r\n", "leader: 1\r\n", "foreground: 1\r\n",
                             "controlling: 1\r\n", "stdio: 1\r\n", "winsize: 43 132 0 0\r\n", "cwd: /tmp\r\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
    EXPECT_EQ(reap(s.pid), 0);
    ::close(s.master);
    ::close(leak);
    // Dispositions and the mask belong to the whole test process, so they are put back for the
    // tests that follow.
    signal(SIGUSR2, SIG_DFL);
    signal(SIGRTMIN + 3, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &block, nullptr);
}

TEST(PTYResize, SetsTheWindowSizeOrReturnsTheErrno) {
    // Waiting for input keeps the child alive, and with it the terminal, while the size is
    // changed.
    Spawned s = spawn({"/bin/sh", "-c", "read line"});
    ASSERT_EQ(s.error, 0);
    EXPECT_EQ(vesk_pty_resize(s.master, 200, 60, 1600, 900), 0);
    winsize size{};
    ASSERT_EQ(ioctl(s.master, TIOCGWINSZ, &size), 0);
    EXPECT_EQ(size.ws_col, 200);
    EXPECT_EQ(size.ws_row, 60);
    EXPECT_EQ(size.ws_xpixel, 1600);
    EXPECT_EQ(size.ws_ypixel, 900);
    vesk_pty_signal_session(s.pid, SIGKILL);
    reap(s.pid);
    ::close(s.master);
    EXPECT_EQ(vesk_pty_resize(s.master, 80, 24, 0, 0), EBADF);
}

TEST(PTYSignalSession, ReachesBackgroundJobsInTheirOwnGroups) {
    // With job control on, the background sleep gets a process group of its own.
    Spawned s = spawn({"/bin/sh", "-c", "set -m; sleep 300 & echo \"job $!\"; wait"});
    ASSERT_EQ(s.error, 0);
    // Waits for the end of the line, so the pid parsed below cannot be cut short.
    std::string out = readFrom(s.master, "\r\n");
    auto at = out.find("job ");
    ASSERT_NE(at, std::string::npos) << out;
    const pid_t job = static_cast<pid_t>(std::stol(out.substr(at + 4)));
    ASSERT_GT(job, 0);
    // The job shares the shell's session but not its process group, so a signal sent to the
    // shell's group alone would miss it.
    EXPECT_EQ(getsid(job), s.pid);
    EXPECT_NE(getpgid(job), s.pid);

    vesk_pty_signal_session(0, SIGKILL);  // would be this process group
    vesk_pty_signal_session(-1, SIGKILL); // would be every process
    vesk_pty_signal_session(job, SIGKILL); // not a session leader
    // None of the three calls above may reach the job, although it lies in a session that this
    // test started.
    EXPECT_FALSE(test::processGone(job));

    vesk_pty_signal_session(s.pid, SIGTERM);
    // The job is the shell's child, not ours, so waitpid cannot be used and its end has to be
    // polled for.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!test::processGone(job) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(test::processGone(job));
    const int status = reap(s.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    vesk_pty_signal_session(s.pid, SIGKILL); // reaped: nothing to signal
    ::close(s.master);
}

} // namespace
} // namespace vesk
