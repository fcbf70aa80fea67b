// Page hot paths: row copies (plain and with references), the offset map, the style set.
#include <benchmark/benchmark.h>

#include <cstring>

#include "terminal/page.h"

using namespace quorvel;
using page::Cell;
using page::Page;

namespace {

struct Pages {
    Page src = *Page::init({}, page::std_capacity);
    Page dst = *Page::init({}, page::std_capacity);
    ~Pages() {
        src.deinit({});
        dst.deinit({});
    }
};

void fillText(Page &p, std::size_t y) {
    auto cells = p.getCells(p.getRow(y));
    for (std::size_t x = 0; x < cells.size(); ++x) cells[x] = Cell::withCodepoint('a' + x % 26);
}

// Copying a row without styles, graphemes or links between pages: one block copy.
void BM_CloneRowPlain(benchmark::State &state) {
    Pages pages;
    fillText(pages.src, 0);
    for (auto _ : state) {
        auto r = pages.dst.cloneRowFrom(pages.src, pages.dst.getRow(0), pages.src.getRow(0));
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * 215 * sizeof(Cell));
}
BENCHMARK(BM_CloneRowPlain);

// Copying a row styled with 8 styles in runs of state.range(0) cells, between pages.
void BM_CloneRowStyled(benchmark::State &state) {
    const std::size_t run = static_cast<std::size_t>(state.range(0));
    Pages pages;
    fillText(pages.src, 0);
    auto &row = pages.src.getRow(0);
    auto cells = pages.src.getCells(row);
    for (std::size_t x = 0; x < cells.size(); ++x) {
        style::Style s;
        s.fg_color = style::Color::fromPalette(static_cast<std::uint8_t>(x / run % 8));
        cells[x].setStyleId(*pages.src.styles.add(pages.src.memory.data(), s));
    }
    row.setStyled(true);
    for (auto _ : state) {
        auto r = pages.dst.cloneRowFrom(pages.src, pages.dst.getRow(0), row);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * 215);
}
BENCHMARK(BM_CloneRowStyled)->Arg(1)->Arg(16);

// Put, get and remove in a grapheme map of the standard page at half load.
void BM_GraphemeMapChurn(benchmark::State &state) {
    Pages pages;
    auto map = pages.src.grapheme_map.map(pages.src.memory.data());
    for (size::Offset k = 0; k < 256; ++k) (void)map.putNoClobber(0x1000 + k * 8, {});
    size::Offset k = 0;
    for (auto _ : state) {
        const size::Offset key = 0x100000 + (k++ % 64) * 8;
        (void)map.putNoClobber(key, {});
        benchmark::DoNotOptimize(map.getPtr(key));
        map.remove(key);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GraphemeMapChurn);

// Adding a style that is already in the set (the common case when the pen changes).
void BM_StyleSetAddExisting(benchmark::State &state) {
    Pages pages;
    style::Style styles[64];
    for (unsigned i = 0; i < 64; ++i) {
        styles[i].fg_color = style::Color::fromRgb({static_cast<std::uint8_t>(i), 10, 20});
        (void)pages.src.styles.add(pages.src.memory.data(), styles[i]);
    }
    unsigned i = 0;
    for (auto _ : state) {
        auto id = pages.src.styles.add(pages.src.memory.data(), styles[i++ % 64]);
        benchmark::DoNotOptimize(id);
        pages.src.styles.release(pages.src.memory.data(), *id);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StyleSetAddExisting);

} // namespace

BENCHMARK_MAIN();
