// Print throughput of the terminal: lines of text handed to Terminal.printSlice the way the
// stream hands them over (one run per line, then carriage return and line feed), into a
// 120x40 terminal with the application's scrollback limits and grapheme clustering on. The
// figures are MB/s of the UTF-8 the lines stand for. Each workload first fills the scrollback,
// so the loop measures the steady state in which the oldest pages are recycled. The counters
// are allocations per iteration there: `allocs` from the engine's heap (it stays 0) and
// `page_allocs` of page memory (0 as long as pages keep the standard size; lines dense with
// grapheme clusters outgrow it and get larger pages of their own).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "quorvel.h"
#include "terminal/terminal.h"

namespace {

using namespace quorvel;

// An allocator that counts the allocating calls it passes on to another one.
struct Counting {
    lib::Allocator inner;
    std::uint64_t calls = 0;
    QuorvelAllocatorVtable vtable{&alloc, &resize, &remap, &free};
    QuorvelAllocator host{this, &vtable};

    explicit Counting(lib::Allocator in) : inner(in) {}
    Counting(const Counting &) = delete;
    lib::Allocator allocator() const { return lib::Allocator(&host); }

    static Counting &self(void *ctx) { return *static_cast<Counting *>(ctx); }
    static std::size_t bytes(uint8_t alignment) { return std::size_t{1} << alignment; }
    static void *alloc(void *ctx, size_t len, uint8_t alignment, uintptr_t) {
        ++self(ctx).calls;
        return self(ctx).inner.alloc(len, bytes(alignment));
    }
    static bool resize(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len, uintptr_t) {
        if (new_len > len) ++self(ctx).calls;
        return self(ctx).inner.resize(memory, len, bytes(alignment), new_len);
    }
    static void *remap(void *ctx, void *memory, size_t len, uint8_t alignment, size_t new_len, uintptr_t) {
        if (new_len > len) ++self(ctx).calls;
        return self(ctx).inner.remap(memory, len, bytes(alignment), new_len);
    }
    static void free(void *ctx, void *memory, size_t len, uint8_t alignment, uintptr_t) {
        self(ctx).inner.free(memory, len, bytes(alignment));
    }
};

struct Workload {
    std::vector<std::vector<std::uint32_t>> lines;
    std::size_t bytes = 0; // UTF-8 bytes, CR LF included
};

std::size_t utf8Length(std::uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// The stream hands over runs from a decode buffer that is hot in cache; 256 KiB of text (1 MiB
// of codepoints) stays in cache too, so the loop measures printing, not fetching its input.
constexpr std::size_t workload_bytes = 256 << 10;

template <typename MakeLine>
Workload build(MakeLine &&makeLine) {
    Workload w;
    std::mt19937 rng(42);
    while (w.bytes < workload_bytes) {
        std::vector<std::uint32_t> line = makeLine(rng);
        for (std::uint32_t cp : line) w.bytes += utf8Length(cp);
        w.bytes += 2;
        w.lines.push_back(std::move(line));
    }
    return w;
}

// Program output: printable ASCII lines of 20 to 119 characters.
Workload asciiLines() {
    return build([](std::mt19937 &rng) {
        std::vector<std::uint32_t> line(20 + rng() % 100);
        for (auto &cp : line) cp = 0x20 + rng() % 0x5F;
        return line;
    });
}

// Wide text: CJK ideographs, kana and Hangul with a few spaces and ASCII words, up to a full
// 120-column row.
Workload cjkLines() {
    return build([](std::mt19937 &rng) {
        std::vector<std::uint32_t> line;
        const std::size_t n = 20 + rng() % 40;
        for (std::size_t i = 0; i < n; ++i) {
            switch (rng() % 10) {
            case 0: line.push_back(' '); break;
            case 1: line.push_back(0x3041 + rng() % 0x50); break;
            case 2: line.push_back(0xAC00 + rng() % 0x2BA4); break;
            default: line.push_back(0x4E00 + rng() % 0x5200); break;
            }
        }
        return line;
    });
}

// Chat-like lines: words with emoji, skin tones, ZWJ families, flags and presentation
// selectors between them.
Workload emojiLines() {
    return build([](std::mt19937 &rng) {
        std::vector<std::uint32_t> line;
        while (line.size() < 50) {
            switch (rng() % 8) {
            case 0:
            case 1:
                for (int i = 0, n = 2 + rng() % 6; i < n; ++i) line.push_back('a' + rng() % 26);
                line.push_back(' ');
                break;
            case 2: line.push_back(0x1F600 + rng() % 0x50); break;
            case 3: line.insert(line.end(), {0x1F44D, 0x1F3FB + static_cast<std::uint32_t>(rng() % 5)}); break;
            case 4: line.insert(line.end(), {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}); break;
            case 5:
                line.insert(line.end(), {0x1F1E6 + static_cast<std::uint32_t>(rng() % 26),
                                         0x1F1E6 + static_cast<std::uint32_t>(rng() % 26)});
                break;
            case 6: line.insert(line.end(), {0x2764, 0xFE0F}); break;
            default: line.push_back(0x1F300 + rng() % 0x100); break;
            }
        }
        return line;
    });
}

struct Session {
    Counting heap{lib::Allocator::heap()};
    Counting pages{screen::PageList::taggedPageAllocator()};
    terminal::Terminal t;

    Session() {
        terminal::Terminal::Options o;
        o.max_scrollback_bytes = 16'777'216;
        o.max_scrollback_rows = 10'000;
        o.cols = 120;
        o.rows = 40;
        o.page_allocator = pages.allocator();
        if (!terminal::Terminal::init(t, {}, heap.allocator(), o)) std::abort();
        t.modes.set(modes::Mode::grapheme_clustering, true);
    }

    // What the stream does with "text\r\n".
    void line(const std::vector<std::uint32_t> &cps) {
        if (!t.printSlice(cps)) std::abort();
        screen::Screen &s = t.screen();
        s.cursor.pending_wrap = false;
        s.cursorHorizontalAbsolute(0);
        if (!t.index()) std::abort();
    }

    void feed(const Workload &w) {
        for (const auto &l : w.lines) line(l);
    }
};

void printLines(benchmark::State &state, const Workload &w) {
    Session session;
    // Fill the scrollback first: from then on pages are recycled, as in a long-running shell.
    // Twice the row limit of lines is more than the history holds.
    for (std::size_t fed = 0; fed < 2 * 10'000; fed += w.lines.size()) session.feed(w);
    const std::uint64_t calls = session.heap.calls;
    const std::uint64_t page_calls = session.pages.calls;
    for (auto _ : state) session.feed(w);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.bytes));
    const auto per = [&](std::uint64_t n) {
        return benchmark::Counter(static_cast<double>(n) / static_cast<double>(state.iterations()));
    };
    state.counters["allocs"] = per(session.heap.calls - calls);
    state.counters["page_allocs"] = per(session.pages.calls - page_calls);
}

void BM_PrintAsciiLines(benchmark::State &state) {
    static const Workload w = asciiLines();
    printLines(state, w);
}
void BM_PrintCjkLines(benchmark::State &state) {
    static const Workload w = cjkLines();
    printLines(state, w);
}
void BM_PrintEmojiLines(benchmark::State &state) {
    static const Workload w = emojiLines();
    printLines(state, w);
}

BENCHMARK(BM_PrintAsciiLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrintCjkLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrintEmojiLines)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
