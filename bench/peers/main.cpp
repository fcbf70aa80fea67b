// bench_peers: our engine's throughput beside libvterm and @xterm/headless, on the same byte
// streams in one run.
//   bench_peers [--mib N] [--reps N] [--only NAME,...] [--engines NAME,...]
// Each workload is generated once and fed to every engine `reps` times, and each engine's best
// run counts. The engines take turns run by run (ours, limit, libvterm, @xterm/headless, then
// ours again, ...), so a slow spell of the machine hits them all alike instead of one engine's
// every run. An engine that is not available prints "n/a", and the reason is given below the
// table. "limit" is the least work any engine must do with the bytes (limit_runner.cpp);
// "heap/kw" and "pages/kw" count our engine's heap allocations and page mappings per 1,000
// writes in the steady state, which should be 0: in a pass of the stream of its own, once the
// scrollback is full (see countVeskAllocations).

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runners.h"
#include "workloads.h"

namespace peers = vesk::bench::peers;

namespace {

struct Options {
    std::size_t size = 32u << 20;
    int reps = 5;
    std::string only;    // comma-separated workload names; empty: all
    std::string engines; // comma-separated: vesk, libvterm, xterm, limit; empty: all (a profile takes one)
};

bool listed(const std::string &names, const char *name) {
    if (names.empty()) return true;
    const std::string list = "," + names + ",";
    return list.find("," + std::string(name) + ",") != std::string::npos;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The node runner, kept running for a workload so that its runs can take turns with the
// in-process engines: it reads the workload from a file (neither node's start nor the transfer
// is timed), then does one run for each line it reads and answers with a line of seconds.
class XtermHeadless {
public:
    explicit XtermHeadless(const std::vector<std::uint8_t> &stream) {
        const char *tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vesk-peers-XXXXXX";
        const int fd = mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            return;
        }
        FILE *file = fdopen(fd, "wb");
        if (file == nullptr) close(fd);
        const bool written = file != nullptr && std::fwrite(stream.data(), 1, stream.size(), file) == stream.size();
        if (file == nullptr || std::fclose(file) != 0 || !written) return;

        int to_child[2], from_child[2];
        if (pipe(to_child) != 0) return;
        if (pipe(from_child) != 0) {
            close(to_child[0]);
            close(to_child[1]);
            return;
        }
        const std::string script = std::string(VESK_PEERS_DIR) + "/xterm_headless.js";
        const std::string args[] = {std::to_string(peers::columns), std::to_string(peers::rows),
                                    std::to_string(peers::scrollback_rows), std::to_string(peers::write_size)};
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], STDIN_FILENO);
            dup2(from_child[1], STDOUT_FILENO);
            for (int p : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(p);
            execlp("node", "node", script.c_str(), path_.c_str(), args[0].c_str(), args[1].c_str(), args[2].c_str(),
                   args[3].c_str(), static_cast<char *>(nullptr));
            std::perror("bench_peers: node");
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        if (pid_ < 0) {
            close(to_child[1]);
            close(from_child[0]);
            return;
        }
        ask_ = fdopen(to_child[1], "w");
        answer_ = fdopen(from_child[0], "r");
    }
    ~XtermHeadless() {
        if (ask_ != nullptr) std::fclose(ask_); // end of input: the runner exits
        if (answer_ != nullptr) std::fclose(answer_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (!path_.empty()) unlink(path_.c_str());
    }
    XtermHeadless(const XtermHeadless &) = delete;
    XtermHeadless &operator=(const XtermHeadless &) = delete;

    // One run's seconds, or nothing once the runner has failed.
    std::optional<double> run() {
        double seconds = 0;
        if (ask_ == nullptr || answer_ == nullptr || std::fputs("run\n", ask_) < 0 || std::fflush(ask_) != 0 ||
            std::fscanf(answer_, "%lf", &seconds) != 1)
            return std::nullopt;
        return seconds;
    }

private:
    std::string path_;
    pid_t pid_ = -1;
    FILE *ask_ = nullptr;
    FILE *answer_ = nullptr;
};

// One engine's part in a workload: a run, and the best of the runs so far. A run that fails
// takes the engine out of the rest of the workload's runs.
struct Contender {
    std::function<std::optional<double>()> run;
    std::optional<double> best;
    bool failed = false;
};

void printCell(std::optional<double> value, const char *suffix, int precision = 1) {
    if (value) {
        std::printf(" %11.*f%s", precision, *value, suffix);
    } else {
        std::printf(" %11s%s", "n/a", *suffix != '\0' ? " " : "");
    }
}

std::optional<double> ratio(std::optional<double> ours, std::optional<double> theirs) {
    if (!ours || !theirs) return std::nullopt;
    return *ours / *theirs;
}

int usage() {
    std::fprintf(stderr, "usage: bench_peers [--mib N] [--reps N] [--only NAME,...] [--engines NAME,...]\nworkloads:");
    for (const auto &w : peers::workloads()) std::fprintf(stderr, " %s", w.name);
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--mib") {
            options.size = std::strtoull(argv[++i], nullptr, 10) << 20;
        } else if (arg == "--reps") {
            options.reps = std::atoi(argv[++i]);
        } else if (arg == "--only") {
            options.only = argv[++i];
        } else if (arg == "--engines") {
            options.engines = argv[++i];
        } else {
            return usage();
        }
    }
    if (options.size == 0 || options.reps < 1) return usage();

    std::vector<std::string> notes;
#ifdef VESK_PEERS_HAVE_VESK
    if (const char *caveat = peers::veskCaveat()) notes.push_back(caveat);
#else
    notes.push_back("vesk: n/a until the engine's header declares quorvel_terminal_new, _vt_write and _free; "
                    "the runner is built from the next configure on (make bench-peers)");
#endif
#ifndef VESK_PEERS_HAVE_LIBVTERM
    notes.push_back("libvterm: n/a, libvterm-dev was not found when configuring (make bench-peers installs it)");
#endif
    bool have_xterm = listed(options.engines, "xterm") && exists(std::string(VESK_PEERS_DIR) + "/node_modules/@xterm/headless/package.json");
    if (!have_xterm && listed(options.engines, "xterm")) notes.push_back("xterm-headless: n/a, bench/peers/node_modules is missing (make bench-peers runs npm ci)");
    // A runner that dies must not take the whole bench with it on the next write to its pipe.
    signal(SIGPIPE, SIG_IGN);

    std::printf("%ux%u terminal, %llu rows of scrollback, %zu-byte writes, best of %d runs taken in turns; "
                "MB/s = 10^6 bytes/s\n\n",
                peers::columns, peers::rows, static_cast<unsigned long long>(peers::scrollback_rows),
                peers::write_size, options.reps);
    std::printf("%-9s %6s %13s %13s %13s %13s %13s %13s %13s %9s %9s\n", "workload", "MiB", "vesk MB/s", "libvterm",
                "xterm-hdls", "limit", "vs libvterm", "vs xterm-hdls", "vs limit", "heap/kw", "pages/kw");
    std::fflush(stdout);

    std::uint64_t seed = 0x7665736B; // any fixed value: the streams only need to be the same each run
    for (const auto &workload : peers::workloads()) {
        ++seed;
        if (!listed(options.only, workload.name)) continue;
        const std::vector<std::uint8_t> stream = peers::generate(workload, options.size, seed);
        const double mb = static_cast<double>(stream.size()) / 1e6;

        auto inProcess = [&](double (*feed)(std::span<const std::uint8_t>)) {
            Contender c;
            c.run = [&stream, feed]() -> std::optional<double> { return feed(stream); };
            return c;
        };
        Contender vesk, limit, libvterm, xterm;
#ifdef VESK_PEERS_HAVE_VESK
        if (listed(options.engines, "vesk")) vesk = inProcess(peers::feedVesk);
#endif
        if (listed(options.engines, "limit")) limit = inProcess(peers::feedLimit);
#ifdef VESK_PEERS_HAVE_LIBVTERM
        if (listed(options.engines, "libvterm")) libvterm = inProcess(peers::feedLibvterm);
#endif
        std::optional<XtermHeadless> node;
        if (have_xterm) {
            node.emplace(stream);
            xterm.run = [&node] { return node->run(); };
        }

        for (int rep = 0; rep < options.reps; ++rep) {
            for (Contender *c : {&vesk, &limit, &libvterm, &xterm}) {
                if (!c->run || c->failed) continue;
                if (const std::optional<double> seconds = c->run())
                    c->best = std::min(c->best.value_or(*seconds), *seconds);
                else
                    c->failed = true;
            }
        }
        node.reset();
        if (xterm.failed) {
            have_xterm = false;
            notes.push_back("xterm-headless: n/a, the node runner failed (its messages are above)");
        }
        auto rate = [&](const Contender &c) -> std::optional<double> {
            if (!c.best || c.failed) return std::nullopt;
            return mb / *c.best;
        };

        std::optional<double> heap_allocs, page_allocs;
#ifdef VESK_PEERS_HAVE_VESK
        if (vesk.run) {
            const peers::Allocations counted = peers::countVeskAllocations(stream);
            const double per = 1000.0 / static_cast<double>(std::max<std::uint64_t>(counted.writes, 1));
            heap_allocs = static_cast<double>(counted.heap_allocations) * per;
            page_allocs = static_cast<double>(counted.page_allocations) * per;
        }
#endif

        std::printf("%-9s %6.1f", workload.name, static_cast<double>(stream.size()) / (1 << 20));
        printCell(rate(vesk), "  ");
        printCell(rate(libvterm), "  ");
        printCell(rate(xterm), "  ");
        printCell(rate(limit), "  ");
        printCell(ratio(rate(vesk), rate(libvterm)), "x");
        printCell(ratio(rate(vesk), rate(xterm)), "x");
        printCell(ratio(rate(vesk), rate(limit)), "x", 3);
        for (const std::optional<double> &allocs : {heap_allocs, page_allocs}) {
            if (allocs)
                std::printf(" %9.1f", *allocs);
            else
                std::printf(" %9s", "n/a");
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    if (!notes.empty()) std::printf("\n");
    for (const auto &note : notes) std::printf("%s\n", note.c_str());
    return 0;
}
