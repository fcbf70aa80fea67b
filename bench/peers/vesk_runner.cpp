// Our engine through its C interface, set up as the application sets up a session's terminal.
// Built only once the engine's header declares the terminal functions (see CMakeLists.txt).

#include "quorvel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lib/allocator.h"
#include "os/tagged_page_allocator.h"
#include "runners.h"
#include "workloads.h"

namespace vesk::bench::peers {
namespace {

// The handle type is whatever the releasing function takes, so this file does not care
// whether the header names the record or a pointer to it.
template <typename F> struct FirstParameter;
template <typename R, typename P, typename... Rest> struct FirstParameter<R(P, Rest...)> {
    using type = P;
};
using Handle = FirstParameter<decltype(quorvel_terminal_free)>::type;

#ifdef VESK_PEERS_HAVE_TERMINAL_SET
constexpr std::uint32_t option_scrollback_bytes = 27; // u64
constexpr std::uint32_t option_scrollback_limit = 28; // u64 rows
constexpr std::uint64_t application_scrollback_bytes = 16 * 1024 * 1024;
constexpr std::uint32_t data_scrollback_rows = 15; // u64
// Enough for the slowest-scrolling workload to fill the scrollback at the smallest size.
constexpr int max_fill_passes = 64;

void set(Handle terminal, std::uint32_t option, std::uint64_t value) {
    if (quorvel_terminal_set(terminal, option, &value) != 0) {
        std::fprintf(stderr, "quorvel_terminal_set(%u) failed\n", option);
        std::exit(1);
    }
}
#endif

// The process heap behind a host allocator that counts the calls that take memory, so the
// runner sees every heap allocation the engine makes, as bench/print.cpp does.
struct CountingHeap {
    std::uint64_t calls = 0;
    QuorvelAllocatorVtable vtable{&alloc, &resize, &remap, &free};
    QuorvelAllocator host{this, &vtable};

    static CountingHeap &self(void *ctx) { return *static_cast<CountingHeap *>(ctx); }
    static std::size_t bytes(std::uint8_t alignment) { return std::size_t{1} << alignment; }
    static quorvel::lib::Allocator heap() { return quorvel::lib::Allocator::heap(); }
    static void *alloc(void *ctx, size_t len, uint8_t alignment, uintptr_t) {
        ++self(ctx).calls;
        return heap().alloc(len, bytes(alignment));
    }
    static bool resize(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len, uintptr_t) {
        if (new_len > len) ++self(ctx).calls;
        return heap().resize(memory, len, bytes(alignment), new_len);
    }
    static void *remap(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len, uintptr_t) {
        if (new_len > len) ++self(ctx).calls;
        return heap().remap(memory, len, bytes(alignment), new_len);
    }
    static void free(void *, void *memory, size_t len, uint8_t alignment, uintptr_t) {
        heap().free(memory, len, bytes(alignment));
    }
};

} // namespace

const char *veskCaveat() {
#ifdef VESK_PEERS_HAVE_TERMINAL_SET
    return nullptr;
#else
    return "vesk: quorvel_terminal_set is not there yet, so its scrollback is the engine's default";
#endif
}

namespace {

struct Terminal {
    CountingHeap heap;
    Handle handle{};

    Terminal() {
        if (quorvel_terminal_new(&heap.host, &handle, columns, rows) != 0) {
            std::fprintf(stderr, "quorvel_terminal_new failed\n");
            std::exit(1);
        }
#ifdef VESK_PEERS_HAVE_TERMINAL_SET
        set(handle, option_scrollback_bytes, application_scrollback_bytes);
        set(handle, option_scrollback_limit, scrollback_rows);
#endif
    }
    ~Terminal() { quorvel_terminal_free(handle); }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // The interface cuts writes into 4,096-byte slices itself; writing in pty-sized pieces
    // keeps the call pattern the same as the peers'.
    template <typename EachWrite>
    void feed(std::span<const std::uint8_t> stream, EachWrite eachWrite) {
        for (std::size_t at = 0; at < stream.size(); at += write_size) {
            quorvel_terminal_vt_write(handle, stream.data() + at, std::min(write_size, stream.size() - at));
            eachWrite();
        }
    }

#ifdef VESK_PEERS_HAVE_TERMINAL_SET
    std::uint64_t scrollbackRows() {
        std::uint64_t value = 0;
        if (quorvel_terminal_get(handle, data_scrollback_rows, &value) != 0) {
            std::fprintf(stderr, "quorvel_terminal_get(scrollback rows) failed\n");
            std::exit(1);
        }
        return value;
    }
#endif
};

std::uint64_t pageMappings() { return quorvel::os::TaggedPageAllocator::stats().mmap_calls; }

} // namespace

double feedVesk(std::span<const std::uint8_t> stream) {
    Terminal terminal;
    const auto start = std::chrono::steady_clock::now();
    terminal.feed(stream, [] {});
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

// Allocations are counted once the scrollback is full and its oldest pages are recycled; a
// workload that scrolls little needs the stream several times to get there. One that scrolls
// nothing into the scrollback is steady from its first pass on.
Allocations countVeskAllocations(std::span<const std::uint8_t> stream) {
    Terminal terminal;
    std::uint64_t writes = 0;
#ifdef VESK_PEERS_HAVE_TERMINAL_SET
    bool recycled = false;
    for (int pass = 0; !recycled && pass < max_fill_passes; ++pass) {
        const std::uint64_t before = terminal.scrollbackRows();
        std::uint64_t last = before;
        terminal.feed(stream, [&] {
            const std::uint64_t now = terminal.scrollbackRows();
            recycled = recycled || now < last;
            last = now;
        });
        if (last == before) break; // nothing reached the scrollback
    }
#else
    terminal.feed(stream, [] {});
#endif
    const std::uint64_t heap_before = terminal.heap.calls;
    const std::uint64_t pages_before = pageMappings();
    terminal.feed(stream, [&] { ++writes; });
    return {.writes = writes,
            .heap_allocations = terminal.heap.calls - heap_before,
            .page_allocations = pageMappings() - pages_before};
}

} // namespace vesk::bench::peers
