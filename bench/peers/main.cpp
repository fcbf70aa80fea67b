// bench_peers: our engine's throughput beside libvterm and @xterm/headless, on the same byte
// streams in one run.
//   bench_peers [--mib N] [--reps N] [--only NAME,...] [--engines NAME,...]
// Each workload is generated once, fed to every engine `reps` times, and the best run counts.
// An engine that is not available prints "n/a", and the reason is given below the table.
// "limit" is the least work any engine must do with the bytes (limit_runner.cpp); "heap/kw"
// and "pages/kw" count our engine's heap allocations and page mappings per 1,000 writes in
// the steady state, which should be 0: in a pass of the stream of its own, once the
// scrollback is full (see countVeskAllocations).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "runners.h"
#include "workloads.h"

namespace peers = vesk::bench::peers;

namespace {

struct Options {
    std::size_t size = 32u << 20;
    int reps = 3;
    std::string only;    // comma-separated workload names; empty: all
    std::string engines; // comma-separated: vesk, libvterm, xterm, limit; empty: all (a profile takes one)
};

bool listed(const std::string &names, const char *name) {
    if (names.empty()) return true;
    const std::string list = "," + names + ",";
    return list.find("," + std::string(name) + ",") != std::string::npos;
}

template <typename Feed>
double bestOf(int reps, Feed feed) {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < reps; ++i) best = std::min(best, feed());
    return best;
}

std::string quoted(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The node runner reads the workload from a file, so neither node's start nor the transfer
// is timed; it prints one line of seconds per run.
std::optional<double> feedXtermHeadless(const std::vector<std::uint8_t> &stream, int reps) {
    const char *tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vesk-peers-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return std::nullopt;
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    const bool written = file != nullptr && std::fwrite(stream.data(), 1, stream.size(), file) == stream.size();
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        unlink(path.c_str());
        return std::nullopt;
    }

    const std::string command = "node " + quoted(std::string(VESK_PEERS_DIR) + "/xterm_headless.js") + " " +
                                quoted(path) + " " + std::to_string(reps) + " " + std::to_string(peers::columns) +
                                " " + std::to_string(peers::rows) + " " + std::to_string(peers::scrollback_rows) +
                                " " + std::to_string(peers::write_size);
    std::optional<double> best;
    if (FILE *child = popen(command.c_str(), "r")) {
        double seconds = 0;
        while (std::fscanf(child, "%lf", &seconds) == 1) best = std::min(best.value_or(seconds), seconds);
        if (pclose(child) != 0) best.reset();
    }
    unlink(path.c_str());
    return best;
}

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

    std::printf("%ux%u terminal, %llu rows of scrollback, %zu-byte writes, best of %d runs; MB/s = 10^6 bytes/s\n\n",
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
        auto rate = [&](double seconds) { return mb / seconds; };

        std::optional<double> vesk, libvterm, xterm, heap_allocs, page_allocs;
#ifdef VESK_PEERS_HAVE_VESK
        if (listed(options.engines, "vesk")) {
            vesk = rate(bestOf(options.reps, [&] { return peers::feedVesk(stream); }));
            const peers::Allocations counted = peers::countVeskAllocations(stream);
            const double per = 1000.0 / static_cast<double>(std::max<std::uint64_t>(counted.writes, 1));
            heap_allocs = static_cast<double>(counted.heap_allocations) * per;
            page_allocs = static_cast<double>(counted.page_allocations) * per;
        }
#endif
        std::optional<double> limit;
        if (listed(options.engines, "limit")) limit = rate(bestOf(options.reps, [&] { return peers::feedLimit(stream); }));
#ifdef VESK_PEERS_HAVE_LIBVTERM
        if (listed(options.engines, "libvterm")) libvterm = rate(bestOf(options.reps, [&] { return peers::feedLibvterm(stream); }));
#endif
        if (have_xterm) {
            if (auto seconds = feedXtermHeadless(stream, options.reps)) {
                xterm = rate(*seconds);
            } else {
                have_xterm = false;
                notes.push_back("xterm-headless: n/a, the node runner failed (its messages are above)");
            }
        }

        std::printf("%-9s %6.1f", workload.name, static_cast<double>(stream.size()) / (1 << 20));
        printCell(vesk, "  ");
        printCell(libvterm, "  ");
        printCell(xterm, "  ");
        printCell(limit, "  ");
        printCell(ratio(vesk, libvterm), "x");
        printCell(ratio(vesk, xterm), "x");
        printCell(ratio(vesk, limit), "x", 3);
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
