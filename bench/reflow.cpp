// Reflow of a full scrollback: 10,000 rows of history (the application's row limit, 16 MiB)
// re-wrapped between 80 and 132 columns, one terminal resize at a time.
//
// Reported per width change: the time of one resize, the page list's bytes, and the most page
// memory the resize held at once beyond what the screen held before it (the old pages stay
// until the new list is complete, so a failure can restore them).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "terminal/terminal.h"

namespace {

using quorvel::terminal::Terminal;

// Page memory from the heap, with its live bytes and their high-water mark.
struct PageHeap {
    static inline std::uint64_t live = 0;
    static inline std::uint64_t peak = 0;
    static void *alloc(void *, size_t len, uint8_t alignment, uintptr_t) {
        const size_t a = std::max<size_t>(size_t{1} << alignment, alignof(std::max_align_t));
        void *p = std::aligned_alloc(a, (len + a - 1) / a * a);
        if (p) {
            live += len;
            peak = std::max(peak, live);
        }
        return p;
    }
    static bool resize(void *, void *, size_t len, uint8_t, size_t new_len, uintptr_t) { return new_len <= len; }
    static void *remap(void *, void *, size_t, uint8_t, size_t, uintptr_t) { return nullptr; }
    static void free(void *, void *memory, size_t len, uint8_t, uintptr_t) {
        live -= len;
        std::free(memory);
    }
};
const QuorvelAllocatorVtable page_vtable{&PageHeap::alloc, &PageHeap::resize, &PageHeap::remap, &PageHeap::free};
const QuorvelAllocator page_heap{nullptr, &page_vtable};

void fill(Terminal &t) {
    // Lines of 0 to 300 characters, so most wrap at 80 and many at 132.
    std::uint32_t seed = 1;
    for (int line = 0; line < 15000; ++line) {
        seed = seed * 1103515245 + 12345;
        const int len = static_cast<int>((seed >> 8) % 300);
        for (int i = 0; i < len; ++i) (void)t.print('a' + (i + line) % 26);
        t.screen().cursor.pending_wrap = false;
        t.screen().cursorHorizontalAbsolute(0);
        (void)t.index();
    }
}

void reflow(benchmark::State &state) {
    Terminal::Options o;
    o.max_scrollback_bytes = 16'777'216;
    o.max_scrollback_rows = 10'000;
    o.cols = 80;
    o.rows = 40;
    o.page_allocator = quorvel::lib::Allocator(&page_heap);
    Terminal t;
    if (!Terminal::init(t, {}, quorvel::lib::Allocator(), o)) {
        state.SkipWithError("terminal init failed");
        return;
    }
    fill(t);
    std::uint16_t cols = 80;
    std::uint64_t worst_extra = 0, list_bytes = 0;
    for (auto _ : state) {
        cols = cols == 80 ? 132 : 80;
        const std::uint64_t before = PageHeap::live;
        PageHeap::peak = before;
        quorvel::terminal::ResizeSize size;
        size.cols = cols;
        size.rows = 40;
        if (!t.resize(t.allocator, size)) {
            state.SkipWithError("resize failed");
            return;
        }
        worst_extra = std::max(worst_extra, PageHeap::peak - before);
        list_bytes = t.screen().page_list.page_size;
    }
    const auto &list = t.screen().page_list;
    state.counters["rows"] = static_cast<double>(list.total_rows);
    state.counters["list_MiB"] = static_cast<double>(list_bytes) / (1 << 20);
    state.counters["peak_extra_MiB"] = static_cast<double>(worst_extra) / (1 << 20);
    state.counters["peak_over_list"] = list_bytes ? static_cast<double>(worst_extra) / static_cast<double>(list_bytes) : 0;
}

BENCHMARK(reflow)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
