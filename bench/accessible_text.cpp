// Building the accessible text model of the visible screen, as assistive technology's first
// read after a change does: from a full frame of a styled screen, at a common window size
// (200x50) and at the largest grid (1000x500, target under 30 ms). Reported per model and in
// cells per second.
#include <benchmark/benchmark.h>

#include <string>

#include "TerminalCore/QuorvelEngine.h"
#include "Vesk/TerminalAccessibleText.h"

namespace {

std::string screen(int columns, int rows) {
    std::string out = "\x1b[H";
    for (int y = 0; y < rows; ++y) {
        out += "\x1b[" + std::to_string(y + 1) + ";1H";
        for (int x = 0; x < columns; ++x) {
            if (x % 7 == 0) out += "\x1b[" + std::string(x % 2 ? "1" : "22") + "m";
            out += static_cast<char>('a' + (x + y) % 26);
        }
    }
    return out;
}

void buildModel(benchmark::State &state) {
    const int columns = static_cast<int>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    vesk::QuorvelEngine engine(vesk::TerminalSize(columns, rows));
    const std::string bytes = screen(columns, rows);
    engine.feed({reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()});
    const vesk::TerminalFrame frame = engine.frame();
    for (auto _ : state) {
        vesk::TerminalAccessibleText model(frame);
        benchmark::DoNotOptimize(model.length);
    }
    state.SetItemsProcessed(state.iterations() * columns * rows);
}

} // namespace

BENCHMARK(buildModel)->Args({200, 50})->Args({1000, 500})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
