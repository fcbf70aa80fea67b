// Steady-state scrolling: a screen that keeps printing lines grows its page list by one row per
// line. Once the scrollback limits are reached, every new page must come from the list's own
// pools (a recycled page, or a pooled buffer handed back by pruning), so the measured phase
// makes no mmap or munmap call and no heap allocation.
//
// Reported per run: rows per second, and the mmap, munmap and heap allocation calls made while
// growing the measured rows (all expected 0).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "os/tagged_page_allocator.h"
#include "terminal/page_list.h"

namespace {

using quorvel::os::TaggedPageAllocator;
using quorvel::page_list::PageList;

// The heap, counting its allocating calls.
struct CountingHeap {
    static inline std::uint64_t allocs = 0;
    static void *alloc(void *, size_t len, uint8_t alignment, uintptr_t) {
        ++allocs;
        const size_t a = std::max<size_t>(size_t{1} << alignment, alignof(std::max_align_t));
        return std::aligned_alloc(a, (len + a - 1) / a * a);
    }
    static bool resize(void *, void *, size_t len, uint8_t, size_t new_len, uintptr_t) { return new_len <= len; }
    static void *remap(void *, void *, size_t, uint8_t, size_t, uintptr_t) { return nullptr; }
    static void free(void *, void *memory, size_t, uint8_t, uintptr_t) { std::free(memory); }
};
const QuorvelAllocatorVtable counting_vtable{&CountingHeap::alloc, &CountingHeap::resize, &CountingHeap::remap,
                                             &CountingHeap::free};
const QuorvelAllocator counting_heap{nullptr, &counting_vtable};

// The application's scrollback limits: 16 MiB and 10,000 rows.
constexpr std::uint64_t app_max_bytes = 16'777'216;
constexpr std::uint64_t app_max_rows = 10'000;
constexpr std::uint64_t measured_rows = 10'000'000;

void scrolling(benchmark::State &state, std::optional<std::uint64_t> max_bytes, std::optional<std::uint64_t> max_rows) {
    const auto cols = static_cast<std::uint16_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto made = PageList::init(quorvel::lib::Allocator(&counting_heap), cols, 24, max_bytes, max_rows);
        if (!made) {
            state.SkipWithError("page list init failed");
            return;
        }
        PageList list = std::move(*made);
        // A cursor, as a screen keeps one.
        auto cursor = list.trackPin(*list.getBottomRight(quorvel::point::Tag::screen));
        if (!cursor) {
            state.SkipWithError("trackPin failed");
            return;
        }
        // Warm-up: reach the limits, then run a few more pages through them so the pools hold
        // every node and buffer the steady state needs.
        const std::uint64_t warm_up = std::max<std::uint64_t>(max_rows.value_or(0), 200'000) + 10 * 1'000;
        for (std::uint64_t i = 0; i < warm_up; ++i) {
            if (!list.grow()) {
                state.SkipWithError("grow failed during warm-up");
                return;
            }
        }
        const TaggedPageAllocator::Stats before = TaggedPageAllocator::stats();
        const std::uint64_t allocs_before = CountingHeap::allocs;
        state.ResumeTiming();

        for (std::uint64_t i = 0; i < measured_rows; ++i) {
            auto grown = list.grow();
            if (!grown) [[unlikely]] {
                state.SkipWithError("grow failed");
                return;
            }
            **cursor = *list.getBottomRight(quorvel::point::Tag::screen);
        }

        state.PauseTiming();
        const TaggedPageAllocator::Stats after = TaggedPageAllocator::stats();
        state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(measured_rows), benchmark::Counter::kIsRate);
        state.counters["mmap_calls"] = static_cast<double>(after.mmap_calls - before.mmap_calls);
        state.counters["munmap_calls"] = static_cast<double>(after.munmap_calls - before.munmap_calls);
        state.counters["heap_allocs"] = static_cast<double>(CountingHeap::allocs - allocs_before);
        state.counters["pages"] = static_cast<double>(list.page_size / quorvel::page_list::std_page_size);
        std::printf("cols %u: %llu rows, mmap %llu, munmap %llu, heap allocations %llu, %llu pages held\n", cols,
                    static_cast<unsigned long long>(measured_rows),
                    static_cast<unsigned long long>(after.mmap_calls - before.mmap_calls),
                    static_cast<unsigned long long>(after.munmap_calls - before.munmap_calls),
                    static_cast<unsigned long long>(CountingHeap::allocs - allocs_before),
                    static_cast<unsigned long long>(list.page_size / quorvel::page_list::std_page_size));
        list.untrackPin(*cursor);
        list.deinit();
        state.ResumeTiming();
    }
}

// The application's limits: the row limit prunes first, so pages come back to the pool and go
// out again.
void BM_SteadyStateScrolling(benchmark::State &state) { scrolling(state, app_max_bytes, app_max_rows); }
// Only a byte limit: the oldest page is recycled in place as the newest.
void BM_SteadyStateScrollingByteLimit(benchmark::State &state) { scrolling(state, app_max_bytes, std::nullopt); }

BENCHMARK(BM_SteadyStateScrolling)->Arg(80)->Arg(215)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteadyStateScrollingByteLimit)->Arg(80)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
