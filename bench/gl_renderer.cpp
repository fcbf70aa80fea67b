// The OpenGL renderer's own figures: a warm full frame of a dense 200 x 50 scene (target 2 ms), a
// one-row partial frame through the frame cache (target 0.3 ms) and a full frame into a cold
// atlas, each prepared and run to its fence on the GPU; then the renderer's and the cache's
// statistics. Needs an X display with OpenGL 3.3 core (`make bench-gl` runs it under xvfb-run).

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "TerminalRendering/MetalFrameCache.h"
#include "TerminalRendering/MetalRenderer.h"
#include "TerminalRendering/TerminalRenderError.h"

using namespace vesk;

namespace {

constexpr long columns = 200, rows = 50;
constexpr double cellWidth = 8, cellHeight = 17, inset = 10;

// Letters and digits in 16 colours on 4 backgrounds: about a thousand distinct glyphs.
TerminalRenderScene denseScene(int generation) {
    static const char *alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static const std::uint32_t palette[16] = {0xE06C75, 0x98C379, 0xE5C07B, 0x61AFEF, 0xC678DD, 0x56B6C2, 0xDCDFE4, 0xABB2BF,
                                              0xBE5046, 0x7A9F60, 0xD19A66, 0x3B84C0, 0x9A52AF, 0x3C909B, 0xFFFFFF, 0x5C6370};
    std::vector<TerminalCell> cells;
    cells.reserve(columns * rows);
    for (long row = 0; row < rows; ++row) {
        for (long column = 0; column < columns; ++column) {
            // `generation` shifts the whole pattern by that many cells. Letter, colour, background
            // and weight follow from i with different periods, so they combine in many ways. At i
            // = 0 the cell is a bold 'a' in the first colour on the lighter background, which
            // covers 7 of every 28 cells.
            const long i = row * columns + column + generation;
            cells.emplace_back(column, row, std::string(1, alphabet[i % 62]), 1, palette[i % 16],
                               (i / 7) % 4 == 0 ? 0x282C34 : 0x181B21, (i % 11 == 0) ? TerminalCell::bold : 0);
        }
    }
    TerminalFrame frame(TerminalSize(columns, rows), std::move(cells), 0, 0, true, 1, 0xDCE0E8, 0x181B21, false);
    // Resolved once and shared by all scenes, so font lookup is not repeated.
    static const auto font = TerminalFont::resolve(14, std::string("DejaVu Sans Mono"));
    return TerminalRenderScene(std::move(frame), QSizeF(columns * cellWidth + 2 * inset, rows * cellHeight + 2 * inset),
                               1.0, font, QSizeF(cellWidth, cellHeight), inset, QString(), true, true);
}

// One row changed: the cells of `row` take the next generation's letters.
TerminalRenderScene withRowChanged(const TerminalRenderScene &scene, long row, int generation) {
    // Works on a copy and changes only the text of the row, leaving colours and weight alone.
    // Column 3 in generation 25 gets (3 + 25) % 26 = 2, a 'c'.
    TerminalFrame frame = scene.frame();
    for (TerminalCell &cell : frame.cells) {
        if (cell.row == row) cell.text = std::string(1, static_cast<char>('a' + (cell.column + generation) % 26));
    }
    return TerminalRenderScene(std::move(frame), scene.size(), scene.scale(), scene.font(), scene.cellSize(),
                               scene.inset(), scene.composition(), scene.focused(), scene.blinkVisible());
}

std::shared_ptr<MetalTexture> targetFor(const MetalSubmission &submission) {
    MetalContext::Current current(MetalContext::shared());
    return MetalContext::shared().makeTexture({submission.width(), submission.height(), MetalPixelFormat::bgra8Unorm,
                                               MetalTextureUsage::shaderRead | MetalTextureUsage::renderTarget, false});
}

// Waiting for completion makes a caller's time cover the finished GPU work and not just its
// submission.
void runToFence(MetalSubmission &submission, const MetalTexture &target) {
    MetalContext::Current current(MetalContext::shared());
    auto command = submission.encode(target);
    command->waitUntilCompleted();
}

// These outlive the renderers they describe, so main can print them after the run. They stay empty
// if a filter leaves the benchmark out, and a repeated run overwrites them.
std::optional<MetalRendererStatistics> warmStatistics;
std::optional<MetalRendererStatistics> partialRendererStatistics;
std::optional<IncrementalRendererStatistics> partialCacheStatistics;

// Preparation alone (what the main thread spends per frame); the submission is dropped unencoded.
void WarmPrepare(benchmark::State &state) {
    MetalRenderer renderer(1024, 4);
    const TerminalRenderScene scene = denseScene(0);
    // This untimed call fills the glyph atlas, so the loop measures preparation with the glyphs
    // already there.
    renderer.prepare(scene);
    for (auto _ : state) benchmark::DoNotOptimize(renderer.prepare(scene));
    warmStatistics = renderer.statistics();
}
BENCHMARK(WarmPrepare)->Unit(benchmark::kMillisecond);

void OneRowPartialPrepare(benchmark::State &state) {
    MetalRenderer renderer(1024, 4);
    MetalFrameCache cache(renderer);
    TerminalRenderScene scene = denseScene(0);
    // If the cache has no update to offer there is nothing to draw or complete. Otherwise the
    // update is completed even when drawing is skipped, before the next frame is prepared.
    const auto frame = [&](const TerminalRenderScene &next, bool draw) {
        IncrementalPreparation prepared = cache.prepare(next);
        if (prepared.kind != IncrementalPreparation::Kind::update) return;
        if (draw) runToFence(*prepared.update->submission, *prepared.update->texture);
        cache.complete(*prepared.update, true);
    };
    // The first full frame is drawn to its fence outside the timing; the loop then measures only
    // preparing and completing.
    frame(scene, true);
    int generation = 0;
    for (auto _ : state) {
        // Building the next scene copies all 10,000 cells, which would hide the cost of a one-row
        // update.
        state.PauseTiming();
        // Rows are taken in turn. Row 0 comes round again at generation 50, with its letters moved
        // by 50 % 26 = 24, so the row really does change.
        scene = withRowChanged(scene, generation % rows, generation);
        ++generation;
        state.ResumeTiming();
        frame(scene, false);
    }
    partialRendererStatistics = renderer.statistics();
    partialCacheStatistics = cache.statistics();
}
BENCHMARK(OneRowPartialPrepare)->Unit(benchmark::kMicrosecond);

// Preparation with every glyph rasterised and uploaded anew.
void ColdAtlasPrepare(benchmark::State &state) {
    const TerminalRenderScene scene = denseScene(0);
    for (auto _ : state) {
        // A new renderer in each iteration starts with an empty atlas. Its construction and
        // destruction are part of the measured time.
        MetalRenderer renderer(1024, 4);
        benchmark::DoNotOptimize(renderer.prepare(scene));
        // Assigned, not added: the counter shows the glyphs of one cold frame, however many
        // iterations run.
        state.counters["rasterizedGlyphs"] = static_cast<double>(renderer.statistics().rasterizedGlyphs);
    }
}
BENCHMARK(ColdAtlasPrepare)->Unit(benchmark::kMillisecond);

// The whole frame to its fence on the GPU (llvmpipe under xvfb-run).
void WarmFrameOnTheGPU(benchmark::State &state) {
    MetalRenderer renderer(1024, 4);
    const TerminalRenderScene scene = denseScene(0);
    // The first submission supplies the size of the target, which all later frames reuse, so
    // creating the texture is not timed.
    auto first = renderer.prepare(scene);
    const auto target = targetFor(*first);
    runToFence(*first, *target);
    for (auto _ : state) {
        auto submission = renderer.prepare(scene);
        runToFence(*submission, *target);
    }
}
BENCHMARK(WarmFrameOnTheGPU)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    // No display counts as a skipped run, not a failure, hence the exit code 0.
    if (std::getenv("DISPLAY") == nullptr) {
        std::puts("bench_gl_renderer: no X display; run it with `make bench-gl` (xvfb-run).");
        return 0;
    }
    // Qt reads this variable while the application object is built, so it must be set earlier. The
    // last argument replaces any value already present.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    MetalContext::prepareApplication();
    QGuiApplication application(argc, argv);
    try {
        // Creates the shared context now, so that a failure ends in a message and exit code 1
        // rather than in the middle of a benchmark.
        MetalContext::shared();
    } catch (const TerminalRenderError &error) {
        std::printf("bench_gl_renderer: %s\n", error.errorDescription().c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (warmStatistics) std::printf("warm renderer: %s\n", nlohmann::json(*warmStatistics).dump().c_str());
    // OneRowPartialPrepare sets both partial statistics together, so testing one is enough to
    // dereference the other.
    if (partialRendererStatistics) {
        std::printf("partial renderer: %s\n", nlohmann::json(*partialRendererStatistics).dump().c_str());
        std::printf("partial frame cache: %s\n", nlohmann::json(*partialCacheStatistics).dump().c_str());
    }
    return 0;
}
