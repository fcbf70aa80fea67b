// Frame extraction through the native engine layer: a full frame of a styled screen copied
// cell by cell into a callback, as every redraw does, at a common window size (200x50) and at
// the largest grid (1000x500). Reported in cells per second; `allocs` counts heap calls per
// frame, expected 0: cells are read into stack buffers and the record's iterators are reused.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "VeskNative/Engine.h"

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);

namespace {
std::uint64_t heapCalls = 0;
}

// Every heap call of the process passes here, so the benchmark sees allocations made anywhere
// below the layer.
extern "C" void *malloc(size_t n) {
    ++heapCalls;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
    ++heapCalls;
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) {
    ++heapCalls;
    return __libc_realloc(p, n);
}

namespace {

std::string styledScreen(int cols, int rows) {
    std::string out = "\x1b[H";
    for (int y = 0; y < rows; ++y) {
        out += "\x1b[" + std::to_string(y + 1) + ";1H";
        for (int x = 0; x < cols; ++x) {
            out += "\x1b[" + std::string(x % 3 == 0 ? "1;" : "22;") + "38;5;" + std::to_string((x + y) % 256) + "m";
            out += static_cast<char>('a' + (x + y) % 26);
        }
    }
    return out + "\x1b[0m";
}

struct Sink {
    std::uint64_t cells = 0;
    std::uint64_t checksum = 0;
};

void onCell(void *context, uint16_t, uint16_t, const uint32_t *codepoints, uint32_t count, uint8_t width, uint32_t fg,
            uint32_t bg, uint16_t flags, uint8_t, uint32_t) {
    auto &sink = *static_cast<Sink *>(context);
    ++sink.cells;
    sink.checksum += (count ? codepoints[0] : 0) + width + fg + bg + flags;
}

void frame(benchmark::State &state) {
    const auto cols = static_cast<uint16_t>(state.range(0));
    const auto rows = static_cast<uint16_t>(state.range(1));
    VeskEngine *engine = vesk_engine_new(cols, rows);
    const std::string screen = styledScreen(cols, rows);
    vesk_engine_feed(engine, reinterpret_cast<const uint8_t *>(screen.data()), screen.size(), nullptr, nullptr);
    Sink sink;
    VeskFrameInfo header{};
    vesk_engine_frame(engine, &header, &onCell, &sink); // the first snapshot builds every row
    const std::uint64_t before = heapCalls;
    for (auto _ : state) {
        if (vesk_engine_frame(engine, &header, &onCell, &sink) != 0) state.SkipWithError("frame failed");
        benchmark::DoNotOptimize(sink.checksum);
    }
    const auto frames = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(heapCalls - before) / frames;
    state.counters["cells/s"] =
        benchmark::Counter(frames * cols * rows, benchmark::Counter::kIsRate);
    vesk_engine_free(engine);
}

} // namespace

BENCHMARK(frame)->Args({200, 50})->Args({1000, 500})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
