#include "PTY.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Descriptors the child must keep through the dup2 onto 0-3 sit at 10 or above.
constexpr int highDescriptor = 10;
// The status pipe's write end in the child.
constexpr int statusDescriptor = 3;

// Opens a pseudo-terminal pair with both ends close-on-exec from the start: another thread
// may fork and exec at any moment, and must not inherit either end.
int openPseudoTerminal(int *master, int *slave, const winsize *size) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return errno;
    *master = m;
    if (grantpt(m) != 0 || unlockpt(m) != 0) {
        int error = errno;
        ::close(m);
        return error;
    }
    int s = ioctl(m, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        char name[128];
        if (ptsname_r(m, name, sizeof name) != 0) {
            int error = errno;
            ::close(m);
            return error;
        }
        s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s < 0) {
            int error = errno;
            ::close(m);
            return error;
        }
    }
    if (ioctl(s, TIOCSWINSZ, size) != 0) {
        int error = errno;
        ::close(s);
        ::close(m);
        return error;
    }
    *slave = s;
    return 0;
}

// Child side: async-signal-safe calls only.
[[noreturn]] void reportAndExit(int error) {
    const char *bytes = reinterpret_cast<const char *>(&error);
    std::size_t done = 0;
    while (done < sizeof error) {
        ssize_t n = ::write(statusDescriptor, bytes + done, sizeof error - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    _exit(127);
}

[[noreturn]] void runChild(const char *path, char *const argv[], char *const envp[], const char *directory,
                           int slave, int statusRead, int statusWrite, rlim_t descriptorLimit) {
    ::close(statusRead);
    if (statusWrite != statusDescriptor && dup2(statusWrite, statusDescriptor) < 0) _exit(127);
    if (fcntl(statusDescriptor, F_SETFD, FD_CLOEXEC) != 0) reportAndExit(errno);
    if (setsid() < 0) reportAndExit(errno);
    if (ioctl(slave, TIOCSCTTY, 0) != 0) reportAndExit(errno);
    if (tcsetpgrp(slave, getpgrp()) != 0) reportAndExit(errno);
    for (int fd = 0; fd <= 2; ++fd)
        if (dup2(slave, fd) < 0) reportAndExit(errno);
    if (descriptorLimit >= 5) {
        // close_range closes the same span in one call; the loop is the fallback for kernels
        // without it.
        const unsigned last = descriptorLimit - 1 > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<unsigned>(descriptorLimit - 1);
        if (syscall(SYS_close_range, 4u, last, 0u) != 0)
            for (unsigned fd = 4; fd <= last; ++fd) ::close(static_cast<int>(fd));
    }
    sigset_t empty;
    sigemptyset(&empty);
    if (sigprocmask(SIG_SETMASK, &empty, nullptr) != 0) reportAndExit(errno);
    // Every signal back to its default, the real-time ones included: exec keeps ignored
    // dispositions, and a child must not inherit them. SIGKILL and SIGSTOP refuse quietly.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &action, nullptr);
    if (chdir(directory) != 0) reportAndExit(errno);
    execve(path, argv, envp);
    reportAndExit(errno);
}

void killAndReap(pid_t child) {
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

extern "C" int vesk_pty_spawn(const char *path, char *const argv[], char *const envp[], const char *directory,
                              uint16_t columns, uint16_t rows, pid_t *pid, int *master) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return errno;

    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    int slave = -1;
    if (int error = openPseudoTerminal(master, &slave, &size)) return error;

    int movedSlave = fcntl(slave, F_DUPFD_CLOEXEC, highDescriptor);
    if (movedSlave < 0) {
        int error = errno;
        ::close(slave);
        ::close(*master);
        return error;
    }
    ::close(slave);
    slave = movedSlave;

    // The master was opened close-on-exec; setting it again keeps that explicit.
    if (fcntl(*master, F_SETFD, FD_CLOEXEC) != 0) {
        int error = errno;
        ::close(slave);
        ::close(*master);
        return error;
    }

    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(slave);
        ::close(*master);
        return error;
    }
    int statusWrite = fcntl(status[1], F_DUPFD_CLOEXEC, highDescriptor);
    if (statusWrite < 0) {
        int error = errno;
        ::close(status[0]);
        ::close(status[1]);
        ::close(slave);
        ::close(*master);
        return error;
    }
    ::close(status[1]);
    const int statusRead = status[0];

    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        ::close(statusRead);
        ::close(statusWrite);
        ::close(slave);
        ::close(*master);
        return error;
    }
    if (child == 0) runChild(path, argv, envp, directory, slave, statusRead, statusWrite, limit.rlim_cur);

    ::close(slave);
    ::close(statusWrite);

    int report = 0;
    std::size_t received = 0;
    int readError = 0;
    while (received < sizeof report) {
        ssize_t n = ::read(statusRead, reinterpret_cast<char *>(&report) + received, sizeof report - received);
        if (n > 0) {
            received += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            readError = errno;
            break;
        }
    }
    ::close(statusRead);

    int failure = 0;
    if (readError != 0) {
        failure = readError;
    } else if (received != 0) {
        // A full report names the failed step; a short one keeps the bytes that arrived,
        // and one that says 0 is no explanation at all.
        failure = report != 0 ? report : EIO;
    }
    if (failure != 0) {
        killAndReap(child);
        ::close(*master);
        return failure;
    }
    if (fcntl(*master, F_SETFL, O_NONBLOCK) != 0) {
        int error = errno;
        killAndReap(child);
        ::close(*master);
        return error;
    }
    *pid = child;
    return 0;
}

extern "C" int vesk_pty_resize(int master, uint16_t columns, uint16_t rows, uint16_t pixelWidth,
                               uint16_t pixelHeight) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    size.ws_xpixel = pixelWidth;
    size.ws_ypixel = pixelHeight;
    return ioctl(master, TIOCSWINSZ, &size) == 0 ? 0 : errno;
}

extern "C" void vesk_pty_signal_session(pid_t pid, int signal) {
    if (pid < 1) return;
    if (getsid(pid) != pid) return;
    const bool groupSignalled = kill(-pid, signal) == 0;
    // The process list comes from /proc: every process of the session outside the leader's
    // own group (job-control groups, background jobs) gets the signal once.
    DIR *proc = opendir("/proc");
    if (!proc) return;
    while (dirent *entry = readdir(proc)) {
        char *end = nullptr;
        long id = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || id <= 0) continue;
        const pid_t other = static_cast<pid_t>(id);
        if (getsid(other) != pid) continue;
        if (groupSignalled && getpgid(other) == pid) continue;
        kill(other, signal);
    }
    closedir(proc);
}
