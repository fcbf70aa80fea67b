// Pseudo-terminal throughput: `cat` of a large file through PTYProcess (read on its queue,
// batches handed to a main run loop) against a raw poll-and-read loop on the same kind of
// pseudo-terminal. The target is at least 80 % of the raw figure.
//
//   bench_pty [MiB] [repetitions]     defaults: 64 MiB, best of 5

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/MainQueue.h"
#include "TerminalCore/PTYProcess.h"
#include "VeskNative/PTY.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writes whole 100-byte lines, 99 printable characters and a newline, until at least `bytes` are
// out, so the size rounds up to a multiple of 100: 64 MiB (67,108,864) becomes 67,108,900. The
// caller removes the file.
std::string makeFile(std::size_t bytes) {
    std::string path = (std::filesystem::temp_directory_path() / "vesk-bench-pty-XXXXXX").string();
    // mkstemp creates the file and overwrites the X's in `path` with the name it chose, so the
    // stream below must open `path` after this call.
    int fd = mkstemp(path.data());
    ::close(fd);
    std::ofstream out(path, std::ios::binary);
    std::string line;
    // 94 characters run from '!' to '~'; the last five of the 99 start again at '!'. None is a
    // control character the terminal would act on.
    for (int i = 0; i < 99; ++i) line.push_back(static_cast<char>('!' + i % 94));
    line.push_back('\n');
    for (std::size_t written = 0; written < bytes; written += line.size()) out << line;
    return path;
}

// Bytes per second of a raw loop: 16 KiB reads until the terminal is empty, then poll.
double raw(const std::string &file, std::size_t &received) {
    std::string cat = "/bin/cat";
    char *argv[] = {cat.data(), const_cast<char *>(file.c_str()), nullptr};
    char *envp[] = {nullptr};
    pid_t pid;
    int master;
    const auto began = Clock::now();
    // The child gets an empty environment and a 120 x 40 terminal, the same size as in
    // throughPTYProcess, so both sides do the same work. The clock is already running, so the
    // spawn counts in both figures.
    if (int error = vesk_pty_spawn(cat.c_str(), argv, envp, "/", 120, 40, &pid, &master)) {
        std::fprintf(stderr, "spawn failed: %d\n", error);
        std::exit(1);
    }
    static char buffer[16384];
    received = 0;
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            received += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{master, POLLIN, 0};
            // No timeout: the wait ends when there is data or the other side hangs up. The result
            // is ignored because the next read tells which it was.
            poll(&p, 1, -1);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // End of output. Besides a plain 0, Linux reports EIO on the master once the last
            // slave descriptor is closed, so an error here is the normal end.
            break;
        }
    }
    // Taken before waitpid, so reaping the child is not part of the figure.
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    waitpid(pid, nullptr, 0);
    ::close(master);
    return static_cast<double>(received) / seconds;
}

// Counts the bytes of each batch while the run loop delivers them, and stops when the exit
// callback sets `exited`. The callbacks hold references to this frame's locals; `process` is
// declared after them and so is destroyed first.
double throughPTYProcess(vesk::RunLoop &loop, const std::string &file, std::size_t &received) {
    received = 0;
    bool exited = false;
    vesk::ShellConfiguration config("/bin/cat", {file}, "/", {});
    const auto began = Clock::now();
    auto process = vesk::PTYProcess::start(
        config, vesk::TerminalSize(120, 40), [&](std::span<const std::uint8_t> batch) { received += batch.size(); },
        [&](std::int32_t) { exited = true; }, [](const vesk::TerminalError &) {});
    loop.runUntil([&] { return exited; }, std::chrono::minutes(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return static_cast<double>(received) / seconds;
}

} // namespace

int main(int argc, char **argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string file = makeFile(mib << 20);
    // Installed before any PTYProcess starts; the one loop serves all repetitions.
    auto loop = vesk::RunLoop::installNew();

    double bestRaw = 0, bestProcess = 0;
    std::size_t rawBytes = 0, processBytes = 0;
    for (int i = 0; i < repetitions; ++i) {
        // Each call resets its byte count, so after the loop the two counts describe the last
        // repetition only, while the speeds are the best of all.
        bestRaw = std::max(bestRaw, raw(file, rawBytes));
        bestProcess = std::max(bestProcess, throughPTYProcess(*loop, file, processBytes));
    }
    // Removed before the counts are compared, so the early return leaves no temporary file behind.
    std::filesystem::remove(file);
    // The rates are comparable only if both sides carried the same bytes. The file's size is no
    // yardstick here, since a terminal may turn each newline into CR LF.
    if (rawBytes != processBytes) {
        std::fprintf(stderr, "byte counts differ: raw %zu, PTYProcess %zu\n", rawBytes, processBytes);
        return 1;
    }
    const double ratio = bestProcess / bestRaw;
    std::printf("pty cat of %zu MiB (%zu bytes through the terminal), best of %d\n", mib, rawBytes, repetitions);
    std::printf("  raw read loop   %8.1f MB/s\n", bestRaw / 1e6);
    std::printf("  PTYProcess      %8.1f MB/s\n", bestProcess / 1e6);
    std::printf("  ratio           %8.1f %%  (target >= 80 %%)\n", ratio * 100);
    return 0;
}
