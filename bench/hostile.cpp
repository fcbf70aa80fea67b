// bench_hostile: output a hostile program can write, each stream replayed through the engine
// interface in 4 KiB writes, beside the peer workloads' ordinary output. These streams once
// froze the terminal for seconds in one write; the target is that none does again:
//   - MB/s of input, and nanoseconds per printed cell (every character the stream prints,
//     each copy of a repeat counted), so a stream that prints 65,535 cells from 8 bytes is
//     held to what printing that many cells costs;
//   - the slowest single write, which must stay under 50 ms.
//   bench_hostile [--reps N] [--only FILE-PREFIX]
// The streams are the recordings the regression tests replay (tests/engine/hostile/inputs).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel.h"
#include "terminal/stream.h"

namespace {

constexpr std::size_t write_size = 4096;
constexpr double max_write_ms = 50;

struct Stream {
    const char *file;
    std::uint16_t cols, rows;
    const char *what;
};

constexpr Stream streams[] = {
    {"insert_mode_rep_slow.80x24.vt", 80, 24, "insert mode, repeats of 65,535"},
    {"insert_mode_rep_slow_300.300x100.vt", 300, 100, "the same at 300 columns"},
    {"rep_link_scroll_region_slow.300x100.vt", 300, 100, "linked repeats scrolling a region"},
    {"rep_link_into_history.300x100.vt", 300, 100, "linked repeats scrolling into the history"},
    {"rep_side_margins_slow.300x100.vt", 300, 100, "repeats scrolling a region with side margins"},
    {"rep_link_alt_screen.300x100.vt", 300, 100, "linked repeats scrolling the alternate screen"},
    {"rep_wide_link_scroll_region.300x100.vt", 300, 100, "linked repeats of a wide character scrolling a region"},
    {"rep_wide_link_into_history.300x100.vt", 300, 100, "the same scrolling into the history"},
    {"rep_wide_link_alt_screen.300x100.vt", 300, 100, "the same scrolling the alternate screen"},
    {"osc8_long_uri_rows.80x24.vt", 80, 24, "a 1 MiB link URI, then lines"},
    {"scrollback_bytes_split_pages.158x50.vt", 158, 50, "linked repeats splitting pages into history"},
};

std::filesystem::path inputs() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "engine" / "hostile" / "inputs";
}

std::string read(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), {}};
}

// Counts the cells a stream prints without a terminal: text, and each repeat (CSI b) at its
// count.
struct CellCounter {
    std::uint64_t cells = 0;

    void vt(const quorvel::action::Action &action) {
        using quorvel::action::Tag;
        if (action.tag == Tag::print) ++cells;
        if (action.tag == Tag::print_slice) cells += action.get<Tag::print_slice>().size();
    }
    void execute(std::uint8_t) {}
    void escDispatch(const quorvel::Parser::EscCommand &) {}
    void csiDispatch(const quorvel::Parser::CsiCommand &command) {
        if (command.final != 'b' || !command.intermediates.empty()) return;
        const std::uint16_t count = command.params.empty() ? 1 : command.params[0];
        cells += std::max<std::uint16_t>(count, 1);
    }
    void oscDispatch(const quorvel::osc::Command &) {}
};

std::uint64_t printedCells(const std::string &bytes) {
    quorvel::stream::Stream<CellCounter> counter;
    counter.nextSlice({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
    return counter.handler.cells;
}

struct Run {
    double seconds;
    double worst_write_ms;
};

Run feed(const Stream &s, const std::string &bytes) {
    QuorvelTerminal *terminal = nullptr;
    if (quorvel_terminal_new(nullptr, &terminal, s.cols, s.rows) != QUORVEL_SUCCESS) {
        std::fprintf(stderr, "quorvel_terminal_new failed\n");
        std::exit(1);
    }
    Run run{0, 0};
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    for (std::size_t at = 0; at < bytes.size(); at += write_size) {
        const auto start = std::chrono::steady_clock::now();
        quorvel_terminal_vt_write(terminal, data + at, std::min(write_size, bytes.size() - at));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        run.seconds += took.count();
        run.worst_write_ms = std::max(run.worst_write_ms, took.count() * 1e3);
    }
    quorvel_terminal_free(terminal);
    return run;
}

} // namespace

int main(int argc, char **argv) {
    int reps = 3;
    std::string only; // runs the streams whose file name starts with it, for profiling one
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--reps" && i + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (std::string(argv[i]) == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_hostile [--reps N] [--only FILE-PREFIX]\n");
            return 2;
        }
    }

    std::printf("%zu-byte writes, best of %d runs; MB/s = 10^6 bytes of input per second; a write over %.0f ms "
                "fails the target\n\n",
                write_size, reps, max_write_ms);
    std::printf("%-40s %9s %12s %10s %12s %14s  %s\n", "stream", "size", "cells", "MB/s", "ns/cell", "worst write",
                "");
    bool all_within = true;
    for (const Stream &s : streams) {
        if (!std::string_view(s.file).starts_with(only)) continue;
        const std::string bytes = read(inputs() / s.file);
        const std::uint64_t cells = printedCells(bytes);
        Run best{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
        for (int i = 0; i < reps; ++i) {
            const Run r = feed(s, bytes);
            best.seconds = std::min(best.seconds, r.seconds);
            best.worst_write_ms = std::min(best.worst_write_ms, r.worst_write_ms);
        }
        const bool within = best.worst_write_ms <= max_write_ms;
        all_within = all_within && within;
        std::printf("%-40s %9zu %12llu %10.2f %12.2f %11.1f ms  %s\n", s.file, bytes.size(),
                    static_cast<unsigned long long>(cells), static_cast<double>(bytes.size()) / 1e6 / best.seconds,
                    best.seconds * 1e9 / static_cast<double>(std::max<std::uint64_t>(cells, 1)), best.worst_write_ms,
                    within ? "" : "over target");
        std::fflush(stdout);
    }
    std::printf("\n");
    for (const Stream &s : streams) std::printf("%-40s %s (%ux%u)\n", s.file, s.what, s.cols, s.rows);
    return all_within ? 0 : 1;
}
