// Render-state updates through the exported interface, next to the cost of producing the same
// screen from its bytes:
// - `unchanged/200x60`: an update of a screen that did not change since the last one. The
//   counters show the allocations per update (`allocs`, expected 0) and the rows rebuilt
//   (`rows_rebuilt`, expected 0: the state stays clean).
// - `full/300x100`: a full rebuild of a screen where every cell is styled (a colour option set
//   before each update forces it), in cells per second.
// - `write/300x100`: writing the bytes that draw that styled screen, for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "lib/allocator.h"
#include "quorvel.h"

namespace {

// A heap allocator that counts its allocating calls.
struct Counting {
    std::uint64_t calls = 0;
    QuorvelAllocatorVtable vtable{&alloc, &resize, &remap, &free};
    QuorvelAllocator host{this, &vtable};

    static Counting &self(void *ctx) { return *static_cast<Counting *>(ctx); }
    static std::size_t bytes(uint8_t alignment) { return std::size_t{1} << alignment; }
    static void *alloc(void *ctx, size_t len, uint8_t alignment, uintptr_t) {
        ++self(ctx).calls;
        return quorvel::lib::Allocator::heap().alloc(len, bytes(alignment));
    }
    static bool resize(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len, uintptr_t) {
        if (new_len > len) ++self(ctx).calls;
        return quorvel::lib::Allocator::heap().resize(memory, len, bytes(alignment), new_len);
    }
    static void *remap(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len, uintptr_t) {
        if (new_len > len) ++self(ctx).calls;
        return quorvel::lib::Allocator::heap().remap(memory, len, bytes(alignment), new_len);
    }
    static void free(void *, void *memory, size_t len, uint8_t alignment, uintptr_t) {
        quorvel::lib::Allocator::heap().free(memory, len, bytes(alignment));
    }
};

// Every cell styled: the foreground cycles through the 256-colour palette and every third
// cell is bold, so neighbouring cells rarely share a style run.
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

void write(QuorvelTerminal *t, const std::string &bytes) {
    quorvel_terminal_vt_write(t, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

void unchanged(benchmark::State &state) {
    Counting counting;
    QuorvelTerminal *t = nullptr;
    QuorvelRenderState *rs = nullptr;
    quorvel_terminal_new(nullptr, &t, 200, 60);
    quorvel_render_state_new(&counting.host, &rs);
    write(t, styledScreen(200, 60));
    quorvel_render_state_update(rs, t);
    quorvel_render_state_clean(rs);
    const std::uint64_t before = counting.calls;
    std::uint64_t rebuilt = 0;
    for (auto _ : state) {
        quorvel_render_state_update(rs, t);
        std::uint32_t dirty = 0;
        quorvel_render_state_get(rs, QUORVEL_RENDER_STATE_DATA_DIRTY, &dirty);
        rebuilt += dirty != 0;
    }
    state.counters["allocs"] = static_cast<double>(counting.calls - before);
    state.counters["rows_rebuilt"] = static_cast<double>(rebuilt);
    quorvel_render_state_free(rs);
    quorvel_terminal_free(t);
}

void full(benchmark::State &state) {
    QuorvelTerminal *t = nullptr;
    QuorvelRenderState *rs = nullptr;
    quorvel_terminal_new(nullptr, &t, 300, 100);
    quorvel_render_state_new(nullptr, &rs);
    write(t, styledScreen(300, 100));
    quorvel_render_state_update(rs, t);
    const QuorvelRGB fg{200, 200, 200};
    for (auto _ : state) {
        quorvel_terminal_set(t, QUORVEL_TERMINAL_OPT_FOREGROUND, &fg);
        quorvel_render_state_update(rs, t);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 300 * 100);
    quorvel_render_state_free(rs);
    quorvel_terminal_free(t);
}

void writeScreen(benchmark::State &state) {
    QuorvelTerminal *t = nullptr;
    quorvel_terminal_new(nullptr, &t, 300, 100);
    const std::string bytes = styledScreen(300, 100);
    for (auto _ : state) write(t, bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 300 * 100);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    quorvel_terminal_free(t);
}

BENCHMARK(unchanged)->Name("unchanged/200x60");
BENCHMARK(full)->Name("full/300x100");
BENCHMARK(writeScreen)->Name("write/300x100");

} // namespace

BENCHMARK_MAIN();
