// Searching a full history: a 120x40 terminal with a 10,000-row history, the needle every
// 1,000 rows (none in the active area). The host's loop (feed, then up to four ticks while
// searching) runs until the search is done.
//
// Reported per run: microseconds until the first match is counted and until the search is
// done, the matches found, and the peak bytes held by the history window, which should stay
// about one page of text plus the needle's length (a 120-column page of text is ~51 KiB of
// cell map plus its bytes; the page itself is 401,408 bytes).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "quorvel.h"
#include "terminal/search/c_search.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvel::search::screen::ScreenSearch;

constexpr std::uint16_t cols = 120;
constexpr std::uint16_t rows = 40;
constexpr std::uint64_t history_rows = 10'000;

QuorvelTerminal *filledTerminal() {
    QuorvelTerminal *t = nullptr;
    if (quorvel_terminal_new(nullptr, &t, cols, rows) != 0) return nullptr;
    const std::uint64_t limit = history_rows;
    quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, nullptr);
    quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_SCROLLBACK_LIMIT, &limit);
    std::string text;
    for (std::uint64_t i = 0; i < history_rows + rows; ++i) {
        const bool hit = i % 1000 == 500 && i < history_rows;
        text += hit ? "a line of ordinary output that holds the needle we look for" : "a line of ordinary output";
        text += " " + std::to_string(i) + "\r\n";
    }
    quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    return t;
}

std::size_t historyWindowBytes(const QuorvelSearch *s) {
    std::size_t held = 0;
    for (const ScreenSearch *screen : s->search->screens)
        if (screen && screen->history) held += screen->history->search.window.heldBytes();
    return held;
}

void fullHistory(benchmark::State &state) {
    QuorvelTerminal *t = filledTerminal();
    if (!t) {
        state.SkipWithError("terminal");
        return;
    }
    double first_us = 0, done_us = 0;
    std::uint64_t total = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        QuorvelSearch *s = nullptr;
        quorvel_search_new(nullptr, &s, t);
        const std::string_view needle = "the needle";
        const QuorvelString v{reinterpret_cast<const std::uint8_t *>(needle.data()), needle.size()};
        const auto start = Clock::now();
        quorvel_search_set(s, QUORVEL_SEARCH_OPT_NEEDLE, &v);
        bool seen_first = false;
        std::uint32_t st = QUORVEL_SEARCH_NEED_FEED;
        while (st != QUORVEL_SEARCH_DONE) {
            quorvel_search_feed(s);
            quorvel_search_get(s, QUORVEL_SEARCH_DATA_STATE, &st);
            for (int i = 0; i < 4 && st == QUORVEL_SEARCH_SEARCHING; ++i) {
                peak = std::max(peak, historyWindowBytes(s));
                quorvel_search_tick(s, &st);
            }
            if (!seen_first) {
                quorvel_search_get(s, QUORVEL_SEARCH_DATA_TOTAL, &total);
                if (total > 0) {
                    seen_first = true;
                    first_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                }
            }
        }
        done_us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        quorvel_search_get(s, QUORVEL_SEARCH_DATA_TOTAL, &total);
        quorvel_search_free(s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_match_us"] = first_us / n;
    state.counters["done_us"] = done_us / n;
    state.counters["matches"] = static_cast<double>(total);
    state.counters["peak_window_bytes"] = static_cast<double>(peak);
    quorvel_terminal_free(t);
}

BENCHMARK(fullHistory)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
