// Our engine through its C interface, set up as the application sets up a session's terminal.
// Built only once the engine's header declares the terminal functions (see CMakeLists.txt).

#include "quorvel.h"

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

Feed feedVesk(std::span<const std::uint8_t> stream) {
    CountingHeap heap;
    Handle terminal{};
    if (quorvel_terminal_new(&heap.host, &terminal, columns, rows) != 0) {
        std::fprintf(stderr, "quorvel_terminal_new failed\n");
        std::exit(1);
    }
#ifdef VESK_PEERS_HAVE_TERMINAL_SET
    set(terminal, option_scrollback_bytes, application_scrollback_bytes);
    set(terminal, option_scrollback_limit, scrollback_rows);
#endif

    // The interface cuts writes into 4,096-byte slices itself; writing in pty-sized pieces
    // keeps the call pattern the same as the peers'. Allocations are counted over the second
    // half of the writes, when the scrollback is full and pages are recycled.
    const std::size_t writes = (stream.size() + write_size - 1) / write_size;
    std::uint64_t heap_before = 0, pages_before = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t w = 0; w < writes; ++w) {
        if (w == writes / 2) {
            heap_before = heap.calls;
            pages_before = quorvel::os::TaggedPageAllocator::stats().mmap_calls;
        }
        const std::size_t at = w * write_size;
        const std::size_t len = stream.size() - at < write_size ? stream.size() - at : write_size;
        quorvel_terminal_vt_write(terminal, stream.data() + at, len);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const Feed feed{.seconds = elapsed.count(),
                    .steady_writes = writes - writes / 2,
                    .heap_allocations = heap.calls - heap_before,
                    .page_allocations = quorvel::os::TaggedPageAllocator::stats().mmap_calls - pages_before};

    quorvel_terminal_free(terminal);
    return feed;
}

} // namespace vesk::bench::peers
