// Formatting throughput: a 120x40 terminal with 2,000 rows of history (mixed text, styles,
// links and wide characters) written out whole as plain text, VT and HTML, with the buffered
// run writer and with the cell-by-cell walk it must match. Figures are MB/s of output into a
// counting sink.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "lib/byte_sinks.h"
#include "quorvel.h"
#include "terminal/c/terminal.h"
#include "terminal/formatter/page_formatter.h"

namespace {

using namespace quorvel;

// A fixed seed makes each call in the same build return the same bytes. A line has 4 to 15 words
// of 1 to 8 letters, so its width varies: 15 words of 8 letters with their spaces already take 135
// columns, more than the 120 of the screen.
std::string content() {
    std::mt19937_64 rng(7);
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    std::string out;
    // 2,040 lines are the 40 of the screen plus 2,000 of history.
    for (int line = 0; line < 2040; ++line) {
        const std::size_t words = 4 + below(12);
        for (std::size_t w = 0; w < words; ++w) {
            if (below(8) == 0) out += "\x1b[1;3" + std::to_string(below(8)) + "m";
            if (below(40) == 0) out += "\x1b]8;;https://example/" + std::to_string(below(9)) + "\x1b\\";
            const std::size_t len = 1 + below(8);
            for (std::size_t i = 0; i < len; ++i) out += static_cast<char>('a' + below(26));
            if (below(20) == 0) out += "\xe4\xb8\xad";
            // Style and link stay open over later words until this resets both. The end of a line
            // resets only the style, so a link can run on into following lines.
            if (below(8) == 0) out += "\x1b[0m\x1b]8;;\x1b\\";
            out += ' ';
        }
        out += "\x1b[0m\r\n";
    }
    return out;
}

struct Screen {
    QuorvelTerminal *handle = nullptr;
    Screen() {
        quorvel_terminal_new(nullptr, &handle, 120, 40);
        quorvel_terminal_set(handle, QUORVEL_TERMINAL_OPT_SCROLLBACK_BYTES, nullptr); // keep all history
        const std::string bytes = content();
        quorvel_terminal_vt_write(handle, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
    ~Screen() { quorvel_terminal_free(handle); }
};

// The static screen is built on the first call, before the timed loop, and shared by all six
// captures, so each formats the same pages.
void formatScreen(benchmark::State &state, formatter::Format format, bool fast) {
    static Screen screen;
    const screen::Screen &s = screen.handle->terminal->screen();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        lib::CountingWriter sink;
        std::optional<formatter::TrailingState> carried;
        for (auto *node = s.page_list.first; node; node = node->next) {
            formatter::PageFormatter pf;
            pf.page = &node->page();
            pf.options.format = format;
            pf.state = carried;
            pf.fast_runs = fast;
            // The state one page ends with goes into the next, so the pages must be visited in
            // list order. Each iteration starts again with none.
            carried = *pf.formatWithState(sink);
        }
        bytes += sink.count;
        benchmark::DoNotOptimize(sink.count);
    }
    // The library expects the total over all iterations, which is why `bytes` is summed outside
    // the loop.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["rows"] = static_cast<double>(s.page_list.total_rows);
}

BENCHMARK_CAPTURE(formatScreen, plain_runs, formatter::Format::plain, true);
BENCHMARK_CAPTURE(formatScreen, plain_cell_walk, formatter::Format::plain, false);
BENCHMARK_CAPTURE(formatScreen, vt_runs, formatter::Format::vt, true);
BENCHMARK_CAPTURE(formatScreen, vt_cell_walk, formatter::Format::vt, false);
BENCHMARK_CAPTURE(formatScreen, html_runs, formatter::Format::html, true);
BENCHMARK_CAPTURE(formatScreen, html_cell_walk, formatter::Format::html, false);

} // namespace

BENCHMARK_MAIN();
