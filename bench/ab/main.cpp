// bench_ab: two builds of the engine side by side in one process, on bench_peers' streams, so
// that a change is measured against its base under the same machine state.
//   bench_ab A.so B.so [--only NAME,...] [--mib N] [--runs N]
// A and B are builds of the engine as a shared library, both linked the same way, best as
//   g++ -shared -Wl,-Bsymbolic -o A.so $(find build/engine/CMakeFiles/quorvel_objects.dir -name '*.o') -lz
// -Bsymbolic binds the calls inside the library as the static library's executables have them
// (through the PLT, each call between engine files costs more, which flatters changes that
// remove calls). Each is loaded with RTLD_LOCAL | RTLD_DEEPBIND and keeps its own statics; the
// same path twice is one library, so an A/A check takes a copy. For each workload the runs
// alternate (A B, then B A, ...); a run is a new terminal set up as bench_peers sets ours up,
// timed in thread CPU time. The output is the min and median MB/s of each build and B/A (above
// 1: B is faster). The machine is shared and its speed moves by the minute and by CPU: pin it
// (taskset -c N), repeat it on a few CPUs, and run it with A and B swapped before believing a
// few per cent.

#include "quorvel.h"

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "workloads.h"

namespace peers = vesk::bench::peers;

namespace {

struct Build {
    const char *path = nullptr;
    decltype(&quorvel_terminal_new) create = nullptr;
    decltype(&quorvel_terminal_free) destroy = nullptr;
    decltype(&quorvel_terminal_vt_write) write = nullptr;
    decltype(&quorvel_terminal_set) set = nullptr;
};

template <typename F>
void bind(void *library, const char *path, const char *name, F &out) {
    out = reinterpret_cast<F>(dlsym(library, name));
    if (out == nullptr) {
        std::fprintf(stderr, "%s: no %s\n", path, name);
        std::exit(1);
    }
}

Build load(const char *path) {
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(1);
    }
    Build b;
    b.path = path;
    bind(library, path, "quorvel_terminal_new", b.create);
    bind(library, path, "quorvel_terminal_free", b.destroy);
    bind(library, path, "quorvel_terminal_vt_write", b.write);
    bind(library, path, "quorvel_terminal_set", b.set);
    return b;
}

double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One run: the scrollback bench_peers gives ours (16 MiB, 10,000 rows), the stream in
// pty-sized writes.
double run(const Build &b, const std::vector<std::uint8_t> &stream) {
    QuorvelTerminal *terminal = nullptr;
    if (b.create(nullptr, &terminal, peers::columns, peers::rows) != 0) {
        std::fprintf(stderr, "%s: quorvel_terminal_new failed\n", b.path);
        std::exit(1);
    }
    const std::uint64_t bytes = 16 * 1024 * 1024, rows = peers::scrollback_rows;
    b.set(terminal, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, &bytes);
    b.set(terminal, QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &rows);
    const double start = threadSeconds();
    for (std::size_t at = 0; at < stream.size(); at += peers::write_size)
        b.write(terminal, stream.data() + at, std::min(peers::write_size, stream.size() - at));
    const double seconds = threadSeconds() - start;
    b.destroy(terminal);
    return seconds;
}

bool listed(const std::string &names, const char *name) {
    return names.empty() || ("," + names + ",").find("," + std::string(name) + ",") != std::string::npos;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_ab A.so B.so [--only NAME,...] [--mib N] [--runs N]\n");
        return 2;
    }
    const Build a = load(argv[1]), b = load(argv[2]);
    std::string only;
    double mib = 8;
    int runs = 16;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--only")
            only = argv[i + 1];
        else if (flag == "--mib")
            mib = std::atof(argv[i + 1]);
        else if (flag == "--runs")
            runs = std::max(2, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }

    std::uint64_t seed = 0x7665736B; // bench_peers' seeds: the same streams
    for (const peers::Workload &workload : peers::workloads()) {
        ++seed;
        if (!listed(only, workload.name)) continue;
        const auto stream = peers::generate(workload, static_cast<std::size_t>(mib * (1 << 20)), seed);
        run(a, stream); // first touches of code and memory, untimed
        run(b, stream);
        std::vector<double> ta, tb;
        for (int i = 0; i < runs; ++i) {
            if (i % 2 == 0) {
                ta.push_back(run(a, stream));
                tb.push_back(run(b, stream));
            } else {
                tb.push_back(run(b, stream));
                ta.push_back(run(a, stream));
            }
        }
        std::sort(ta.begin(), ta.end());
        std::sort(tb.begin(), tb.end());
        const double mb = static_cast<double>(stream.size()) / 1e6;
        const std::size_t mid = ta.size() / 2;
        std::printf("%-8s A %7.1f / %7.1f MB/s  B %7.1f / %7.1f MB/s  B/A min %.3f median %.3f\n", workload.name,
                    mb / ta[0], mb / ta[mid], mb / tb[0], mb / tb[mid], ta[0] / tb[0], ta[mid] / tb[mid]);
        std::fflush(stdout);
    }
    return 0;
}
