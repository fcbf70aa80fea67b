// Bulk UTF-8 decode throughput per path on one 4,096-byte chunk (the stream's chunk size):
// ASCII, CJK (three-byte characters) and mixed terminal-like text.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "simd/vt.h"

namespace {

namespace vt = quorvel::simd::vt;
using Bytes = std::vector<std::uint8_t>;

// Appends one codepoint as UTF-8, one to four bytes by range. U+4E2D takes the three-byte branch:
// 0xE0 | 4, 0x80 | 0x38, 0x80 | 0x2D, giving E4 B8 AD. Surrogates and values past U+10FFFF are not
// checked; the generators below stay clear of both.
void appendUtf8(Bytes &b, std::uint32_t cp) {
    if (cp < 0x80) {
        b.push_back(static_cast<std::uint8_t>(cp));
    } else if (cp < 0x800) {
        b.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
        b.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        b.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
        b.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        b.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        b.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
        b.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        b.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        b.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    }
}

// Fills a chunk with whole characters from `next` and pads the tail with ASCII, so every byte
// is decoded and nothing is left over.
template <typename Next>
Bytes chunk(Next next) {
    Bytes b;
    for (;;) {
        // Encoded on its own first, so its length is known before it joins the chunk and no
        // character is cut at the end.
        Bytes c;
        appendUtf8(c, next());
        // Stops at the first character that does not fit. With a limit of 4,096 and three-byte
        // characters, 1,365 of them fill 4,095 bytes and the padding adds one space.
        if (b.size() + c.size() > vt::max_input) break;
        b.insert(b.end(), c.begin(), c.end());
    }
    b.resize(vt::max_input, ' ');
    return b;
}

// Repeats one directory-listing line, newline included, from its start whenever it runs out. The
// cast to an unsigned codepoint relies on the line being pure ASCII; a negative char would turn
// into a huge value.
Bytes asciiText() {
    const std::string line = "drwxr-xr-x  2 user user  4096 Jun 11 12:00 build-output-directory\n";
    std::size_t i = 0;
    return chunk([&] { return static_cast<std::uint32_t>(line[i++ % line.size()]); });
}

Bytes cjkText() {
    // A fixed seed gives the same text on every run with the same standard library, so timings can
    // be compared. Every codepoint in the range takes three bytes.
    std::mt19937 rng(1);
    return chunk([&] { return std::uniform_int_distribution<std::uint32_t>(0x4E00, 0x9FFF)(rng); });
}

// Mostly ASCII words with accented Latin, box drawing, CJK and the odd emoji between them.
Bytes mixedText() {
    std::mt19937 rng(2);
    // The return type is spelled out because the branches yield different types, which a lambda
    // cannot deduce. The shares are per character, not per byte: 100 characters average 78 + 14 +
    // 21 + 21 + 4 = 138 bytes, so ASCII is about 57 % of the bytes.
    return chunk([&]() -> std::uint32_t {
        const auto r = rng() % 100;
        if (r < 70) return 'a' + rng() % 26;
        if (r < 78) return ' ';
        if (r < 85) return 0xE0 + rng() % 0x20;     // é and friends
        if (r < 92) return 0x2500 + rng() % 0x80;   // box drawing
        if (r < 99) return 0x4E00 + rng() % 0x5000; // CJK
        return 0x1F600 + rng() % 0x40;              // emoji
    });
}

using DecodeFn = vt::DecodeResult (*)(std::span<const std::uint8_t>, vt::CodepointBuffer);

// Times one decoder on one prepared chunk. The AVX2 check must come before the first call, since
// running those instructions on a CPU without them kills the process.
void run(benchmark::State &state, DecodeFn fn, const Bytes &input, bool needs_avx2) {
    if (needs_avx2 && !vt::avx2Supported()) {
        state.SkipWithError("AVX2 not supported on this CPU");
        return;
    }
    // Shared by all the benchmarks and overwritten on each pass. One slot per input byte is
    // enough, because a character takes at least one byte.
    static std::array<std::uint32_t, vt::max_input> out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(input.data());
        const vt::DecodeResult r = fn(input, out);
        benchmark::DoNotOptimize(r);
        // Makes the compiler treat the codepoints written to `out` as read, so the stores cannot
        // be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

// Built during static initialisation, before main, so generating the text is never timed.
const Bytes ascii = asciiText();
const Bytes cjk = cjkText();
const Bytes mixed = mixedText();

// Defines and registers four benchmarks for one input. `text` serves both as part of the function
// names and as the name of the chunk passed to `run`, so it must be one of the constants above.
// The last registration has no semicolon; the line using the macro supplies it.
#define VESK_UTF8_BENCH(text)                                                                      \
    void BM_##text##_scalar(benchmark::State &s) { run(s, vt::utf8DecodeUntilControlSeqScalar, text, false); } \
    void BM_##text##_sse2(benchmark::State &s) { run(s, vt::utf8DecodeUntilControlSeqSse2, text, false); }     \
    void BM_##text##_avx2(benchmark::State &s) { run(s, vt::utf8DecodeUntilControlSeqAvx2, text, true); }      \
    void BM_##text##_dispatch(benchmark::State &s) { run(s, vt::utf8DecodeUntilControlSeq, text, false); }     \
    BENCHMARK(BM_##text##_scalar);                                                                 \
    BENCHMARK(BM_##text##_sse2);                                                                   \
    BENCHMARK(BM_##text##_avx2);                                                                   \
    BENCHMARK(BM_##text##_dispatch)

VESK_UTF8_BENCH(ascii);
VESK_UTF8_BENCH(cjk);
VESK_UTF8_BENCH(mixed);

} // namespace

BENCHMARK_MAIN();
