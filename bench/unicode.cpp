// Lookup cost on printing's path: one property record per codepoint above U+00FF, one break
// table step per codepoint when grapheme clustering is on.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "unicode/grapheme.h"
#include "unicode/properties.h"

namespace {

using namespace quorvel::unicode;

// Text a terminal sees beyond ASCII: CJK, box drawing, accents, emoji with modifiers and ZWJ.
std::vector<std::uint32_t> mixedText(std::size_t n) {
    const std::uint32_t pool[] = {0x4E2D, 0x6587, 0x3042, 0xAC00, 0x2500, 0x2502, 0x00E9, 0x0301,
                                  0x1F600, 0x1F44D, 0x1F3FD, 0x200D, 0x1F525, 0xFE0F, 0x0915,
                                  0x094D, 0x0937, 0x1F1E9, 0x1F1EA, 0x0041};
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
    std::vector<std::uint32_t> out(n);
    for (auto &cp : out) cp = pool[pick(rng)];
    return out;
}

// Every codepoint of the BMP in order: the lookup with cold-ish, spread-out blocks.
std::vector<std::uint32_t> bmpSweep() {
    std::vector<std::uint32_t> out(0x10000);
    for (std::uint32_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

void widthLookup(benchmark::State &state, std::vector<std::uint32_t> text) {
    for (auto _ : state) {
        unsigned sum = 0;
        for (auto cp : text) sum += width(cp);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void breakWalk(benchmark::State &state) {
    const auto text = mixedText(4096);
    for (auto _ : state) {
        grapheme::BreakState st = 0;
        unsigned clusters = 0;
        for (std::size_t i = 1; i < text.size(); ++i) clusters += grapheme::graphemeBreak(text[i - 1], text[i], st);
        benchmark::DoNotOptimize(clusters);
    }
    state.SetItemsProcessed(state.iterations() * 4095);
}

BENCHMARK_CAPTURE(widthLookup, mixed, mixedText(4096));
BENCHMARK_CAPTURE(widthLookup, bmp, bmpSweep());
BENCHMARK(breakWalk);

} // namespace

BENCHMARK_MAIN();
