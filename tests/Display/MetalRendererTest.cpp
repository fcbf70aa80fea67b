/*
 * Checks rendering by building small terminal scenes, preparing them with a renderer or a frame
 * cache, and comparing errors, slot counts, pixels and statistics with values worked out by hand.
 * The renderer and cache tests draw on the frame slots of one shared MetalContext, so a slot that
 * is not returned shows up in the next count. For the cache the order is prepare, draw, wait, then
 * complete; a frame that is reported as not shown, or is invalidated, cannot serve as the base of
 * a partial one. Pixels are read only after the GPU command has completed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "TerminalRendering/MetalFrameCache.h"
#include "TerminalRendering/MetalRenderer.h"
#include "TerminalRendering/TerminalRenderError.h"

using namespace vesk;

namespace {

constexpr std::uint32_t background = 0x181B21;
constexpr std::uint32_t foreground = 0xDCE0E8;

// The defaults give a surface of 100 x 84 points: 10 columns of 8 and 4 rows of 16, plus an inset
// of 10 on both sides. At scale 1 these are also pixels, which the coordinates in the tests rely
// on.
struct SceneSpec {
    long columns = 10, rows = 4;
    std::vector<TerminalCell> cells; // blank cells fill the rest
    double width = 0, height = 0;    // 0: the grid plus the inset on both sides
    double scale = 1, cellWidth = 8, cellHeight = 16, inset = 10;
    long cursorColumn = 0, cursorRow = 0;
    bool cursorVisible = false;
    std::uint8_t cursorStyle = 1;
    bool blinkVisible = true;
};

// Fills the grid with blank cells row by row, then lets the spec's cells replace those at their
// positions; if two name the same position, the later one wins. A spec cell has to lie inside the
// grid, since its row and column are turned straight into an index.
TerminalRenderScene sceneOf(const SceneSpec &spec) {
    std::vector<TerminalCell> cells;
    for (long row = 0; row < spec.rows; ++row) {
        for (long column = 0; column < spec.columns; ++column) cells.emplace_back(column, row, "", 1, foreground, background, 0);
    }
    for (const TerminalCell &cell : spec.cells) cells[static_cast<std::size_t>(cell.row * spec.columns + cell.column)] = cell;
    TerminalFrame frame(TerminalSize(spec.columns, spec.rows), std::move(cells), spec.cursorColumn, spec.cursorRow,
                        spec.cursorVisible, spec.cursorStyle, foreground, background, false);
    // Zero alone means "derive it". NaN and infinity compare unequal to 0, so they pass through
    // unchanged to the scene checks under test.
    const double width = spec.width == 0 ? spec.columns * spec.cellWidth + 2 * spec.inset : spec.width;
    const double height = spec.height == 0 ? spec.rows * spec.cellHeight + 2 * spec.inset : spec.height;
    return TerminalRenderScene(std::move(frame), QSizeF(width, height), spec.scale, TerminalFont::resolve(14, std::nullopt),
                               QSizeF(spec.cellWidth, spec.cellHeight), spec.inset, QString(), true, spec.blinkVisible);
}

// The cell height follows as twice the width, so a cell of -8 makes both sides negative.
TerminalRenderScene sizedScene(double width, double height, double scale, double cell = 8) {
    SceneSpec spec;
    spec.width = width, spec.height = height, spec.scale = scale, spec.cellWidth = cell, spec.cellHeight = cell * 2;
    return sceneOf(spec);
}

// Checks the kind and the exact text. An error of another type is not caught here and fails the
// test as an unexpected exception.
void expectError(const std::function<void()> &work, TerminalRenderError::Kind kind, const std::string &text) {
    try {
        work();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const TerminalRenderError &error) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.text(), text);
    }
}

// Runs the update's frame on the GPU into its retained texture, as the surface would.
void draw(const MetalFrameUpdate &update) {
    // The context stays current from encoding to the end of the wait, and on return the frame is
    // finished, so the caller may report it complete at once.
    MetalContext::Current current(MetalContext::shared());
    auto command = update.submission->encode(*update.texture);
    EXPECT_TRUE(command->waitUntilCompleted());
}

// Measures by taking slots until none is left, then gives the same number back, so the count
// leaves the slots as they were. It is right only while nothing else takes or returns slots.
int freeSlots() {
    FrameSlots &frameSlots = MetalContext::shared().frameSlots();
    int count = 0;
    while (frameSlots.try_acquire()) ++count;
    frameSlots.release(count);
    return count;
}

// The bytes of a pixel lie in the order blue, green, red, so they are reassembled into 0xRRGGBB to
// compare with the colour constants. Rows are stepped by bytesPerRow, not by width times 4,
// because rows carry padding: with 512 bytes per row, pixel (2, 1) starts at 512 + 8 = 520.
std::uint32_t rgbAt(const MetalCapture &capture, const std::vector<std::uint8_t> &bytes, long x, long y) {
    const std::size_t at = static_cast<std::size_t>(y) * capture.bytesPerRow + static_cast<std::size_t>(x) * 4;
    return (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at];
}

// The frame's pixels once the GPU is done.
std::vector<std::uint8_t> pixelsOf(MetalRenderer &renderer, const TerminalRenderScene &scene, MetalCapture &capture) {
    std::optional<MetalCapture> taken = renderer.capture(scene);
    EXPECT_TRUE(taken);
    capture = *taken;
    // Held until the return, so that both the wait and the reading of the bytes run with the
    // device's context current.
    MetalContext::Current current(renderer.device());
    EXPECT_TRUE(capture.command->waitUntilCompleted());
    return capture.bytes();
}

} // namespace

TEST(MetalRenderer, AtlasConfigurationLimits) {
    struct Case {
        long pageSize, pages;
        bool accepted;
    };
    // The accepted cases sit on the limits, 64 to 1024 for the page size and 1 to 4 for the pages.
    // Each rejected case moves one value a single step past a limit and keeps the other valid.
    for (const Case c : {Case{64, 1, true}, Case{1024, 4, true}, Case{1025, 4, false}, Case{63, 1, false},
                         Case{1024, 0, false}, Case{1024, 5, false}}) {
        SCOPED_TRACE(std::to_string(c.pageSize) + " x " + std::to_string(c.pages));
        if (c.accepted) {
            EXPECT_NO_THROW(MetalRenderer(c.pageSize, c.pages));
        } else {
            expectError([&] { MetalRenderer(c.pageSize, c.pages); }, TerminalRenderError::Kind::invalid,
                        "atlas configuration");
        }
    }
}

TEST(MetalRenderer, SceneChecksComeBeforeASlotIsTaken) {
    using Kind = TerminalRenderError::Kind;
    MetalRenderer renderer(1024, 4);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        TerminalRenderScene scene;
        std::optional<std::pair<Kind, const char *>> error;
    };
    SceneSpec dense;
    // The derived surface is 8020 x 1316 points, about 10.6 million pixels. That is below the 4096
    // x 4096 target accepted in the cases, so the error comes from the number of cells, not from
    // the size.
    dense.columns = 1000, dense.rows = 81; // 81,000 cells
    // At scale 2, 4097 points become 8194 pixels, which is refused as a dimension. 4096 x 4096 is
    // 16,777,216 pixels and still fits, while one more row goes over the budget although each side
    // alone is acceptable.
    const Case cases[] = {
        {"4097 x 100 at scale 2", sizedScene(4097, 100, 2), std::pair{Kind::invalid, "scene dimensions"}},
        {"4096 x 4096 at scale 1", sizedScene(4096, 4096, 1), std::nullopt},
        {"4096 x 4097 at scale 1", sizedScene(4096, 4097, 1), std::pair{Kind::budget, "render target"}},
        {"scale above 4", sizedScene(100, 100, 4.01), std::pair{Kind::invalid, "scene dimensions"}},
        {"scale 0", sizedScene(100, 100, 0), std::pair{Kind::invalid, "scene dimensions"}},
        {"NaN width", sizedScene(nan, 100, 1), std::pair{Kind::invalid, "scene dimensions"}},
        {"infinite height", sizedScene(100, inf, 1), std::pair{Kind::invalid, "scene dimensions"}},
        {"negative cell", sizedScene(100, 100, 1, -8), std::pair{Kind::invalid, "scene dimensions"}},
        {"81,000 cells", sceneOf(dense), std::pair{Kind::budget, "scene content"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) {
            expectError([&] { renderer.prepare(c.scene); }, c.error->first, c.error->second);
        } else {
            // The returned submission is a temporary that dies at the end of this statement and
            // gives its slot back, so the count below is 2 for the accepted case as well.
            EXPECT_NE(renderer.prepare(c.scene), nullptr);
        }
        EXPECT_EQ(freeSlots(), 2);
    }
}

// The slots are the limit here: two prepared frames use them up, a third gets null instead of an
// error, and dropping one makes room again.
TEST(MetalRenderer, TwoFramesInFlightAndBadDamageRowsFreeTheSlot) {
    MetalRenderer renderer(256, 1);
    const TerminalRenderScene scene = sceneOf({});
    auto first = renderer.prepare(scene);
    auto second = renderer.prepare(scene);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(renderer.prepare(scene), nullptr) << "a third frame finds no slot";
    first.reset();
    // The grid has rows 0 to 3, so -1 and 4 are the nearest rows outside it. One slot is free at
    // this point; if the first failure kept it, the second prepare would return null instead of
    // throwing.
    for (long row : {-1L, 4L}) {
        expectError([&] { renderer.prepare(scene, TerminalRenderDamage::rows({0, row})); },
                    TerminalRenderError::Kind::invalid, "damage rows");
    }
    // The second frame still holds its slot. Neither the refused third frame nor the two failed
    // ones count as prepared.
    EXPECT_EQ(freeSlots(), 1);
    EXPECT_EQ(renderer.statistics().preparedFrames, 2);
}

TEST(MetalRenderer, DrawsBackgroundsSelectionAndCursors) {
    MetalRenderer renderer(256, 1);
    SceneSpec spec;
    spec.cells = {
        TerminalCell(1, 0, "", 1, foreground, 0xAA0000, 0),
        TerminalCell(2, 0, "", 1, foreground, background, TerminalCell::selected),
        TerminalCell(3, 0, "", 1, foreground, 0x00AA00, TerminalCell::blink),
    };
    spec.cursorVisible = true;
    spec.cursorColumn = 5, spec.cursorRow = 1;
    // Puts the blinking cell in its hidden phase, so its green background has to survive that.
    spec.blinkVisible = false;
    struct CursorCase {
        std::uint8_t style;
        std::vector<std::pair<std::pair<long, long>, std::uint32_t>> expected; // offset in the cell -> colour
    };
    const std::uint32_t outline = foreground;
    // Mixes foreground over background channel by channel. With 0.65, red is 220 * 0.65 + 24 *
    // 0.35 = 151.4, rounded to 151 (0x97); the whole result is 0x979BA2.
    const auto blend = [](double alpha) {
        const auto mix = [&](int shift) {
            const double f = (foreground >> shift) & 0xFF, b = (background >> shift) & 0xFF;
            return static_cast<std::uint32_t>(std::lround(f * alpha + b * (1 - alpha))) << shift;
        };
        return mix(16) | mix(8) | mix(0);
    };
    // Each style is probed with a point on the cursor and one just beside or inside it. Style 1
    // colours the edges but leaves the middle as background, style 0 covers x = 1 but not x = 2,
    // and style 2 covers y = 15 but not y = 13.
    for (const CursorCase &c : {
             CursorCase{1, {{{0, 0}, outline}, {{7, 8}, outline}, {{3, 15}, outline}, {{3, 8}, background}}},
             CursorCase{3, {{{0, 8}, outline}, {{4, 4}, background}}},
             CursorCase{0, {{{1, 8}, blend(0.65)}, {{2, 8}, background}}},
             CursorCase{2, {{{4, 15}, blend(0.65)}, {{4, 13}, background}}},
         }) {
        SCOPED_TRACE("cursor style " + std::to_string(c.style));
        spec.cursorStyle = c.style;
        MetalCapture capture{};
        const auto pixels = pixelsOf(renderer, sceneOf(spec), capture);
        ASSERT_EQ(capture.width, 100);
        // Turns a cell and an offset in it into a pixel, with the middle of the cell as default.
        // For column 1, row 0 that is x = 10 + 8 + 4 = 22 and y = 10 + 8 = 18.
        const auto at = [&](long column, long row, long dx = 4, long dy = 8) {
            return rgbAt(capture, pixels, 10 + column * 8 + dx, 10 + row * 16 + dy);
        };
        // Pixel (2, 2) lies in the inset, where no cell draws.
        EXPECT_EQ(rgbAt(capture, pixels, 2, 2), background) << "the clear";
        EXPECT_EQ(at(0, 0), background);
        EXPECT_EQ(at(1, 0), 0xAA0000u);
        EXPECT_EQ(at(2, 0), 0x315D9Bu) << "selected on the default background";
        EXPECT_EQ(at(3, 0), 0x00AA00u) << "a blinking cell's background stays";
        for (const auto &[offset, color] : c.expected) {
            const std::uint32_t actual = at(5, 1, offset.first, offset.second);
            // The tolerance of 1 is for rounding in the blend and has to apply to a single
            // channel: in the packed number, one step of red would be a difference of 65536.
            for (int shift : {16, 8, 0}) {
                EXPECT_NEAR((actual >> shift) & 0xFF, (color >> shift) & 0xFF, 1)
                    << offset.first << "," << offset.second << std::hex << " 0x" << actual;
            }
        }
    }
}

TEST(MetalRenderer, CaptureRowsArePaddedTo256Bytes) {
    MetalRenderer renderer(256, 1);
    SceneSpec spec;
    // 50 points at scale 2 are 100 pixels, or 400 bytes, which are padded to the next multiple of
    // 256, namely 512. Ten such rows make the 5120 bytes.
    spec.width = 50, spec.height = 5, spec.scale = 2, spec.inset = 0, spec.columns = 1, spec.rows = 1;
    MetalCapture capture{};
    const auto pixels = pixelsOf(renderer, sceneOf(spec), capture);
    EXPECT_EQ(capture.width, 100);
    EXPECT_EQ(capture.height, 10);
    EXPECT_EQ(capture.bytesPerRow, 512u);
    EXPECT_EQ(capture.buffer->length(), 5120u);
    EXPECT_EQ(pixels.size(), 5120u);
}

TEST(MetalRenderer, StatisticsAreKeyedByTheirNames) {
    // Eight different values, so two fields swapped in either direction of the conversion would be
    // noticed.
    const MetalRendererStatistics statistics{1, 2, 3, 4, 5, 6, 7, 8};
    const nlohmann::json json = statistics;
    EXPECT_EQ(json, nlohmann::json::parse(R"({"preparedFrames":1,"atlasResets":2,"rasterizedGlyphs":3,"cacheHits":4,
        "cachedGlyphs":5,"atlasPages":6,"atlasBytes":7,"lastVertexBytes":8})"));
    EXPECT_EQ(json.get<MetalRendererStatistics>(), statistics);
}

TEST(MetalFrameCache, RedrawsOnlyWhatChangedSinceTheLastCompletedFrame) {
    MetalRenderer renderer(256, 1);
    int allocations = 0;
    // Counts the textures the cache asks for, which shows whether a frame reused the retained
    // texture or started a new one. The context has to be current while the texture is made.
    MetalFrameCache cache(renderer, [&](const MetalTextureDescriptor &descriptor) {
        ++allocations;
        MetalContext::Current current(renderer.device());
        return renderer.device().makeTexture(descriptor);
    });
    SceneSpec spec;
    spec.cursorVisible = true;
    const TerminalRenderScene first = sceneOf(spec);

    IncrementalPreparation prepared = cache.prepare(first);
    ASSERT_EQ(prepared.kind, IncrementalPreparation::Kind::update);
    // A copy, because prepared is assigned again below and this texture is later compared with
    // that of the next frame.
    const MetalFrameUpdate update = *prepared.update;
    EXPECT_FALSE(update.submission->loadExisting()) << "the first frame is drawn in full";
    EXPECT_EQ(update.texture->width(), 100);
    EXPECT_EQ(cache.prepare(first).kind, IncrementalPreparation::Kind::busy) << "while the frame is pending";
    draw(update);
    cache.complete(update, true);
    // Completion with true made this scene the base, so the same scene now has nothing to redraw
    // and needs no submission.
    EXPECT_EQ(cache.prepare(first).kind, IncrementalPreparation::Kind::unchanged);

    // Moving the cursor from row 0 to row 2 changes two rows, the one it leaves and the one it
    // enters.
    spec.cursorRow = 2;
    prepared = cache.prepare(sceneOf(spec));
    ASSERT_EQ(prepared.kind, IncrementalPreparation::Kind::update);
    EXPECT_TRUE(prepared.update->submission->loadExisting());
    EXPECT_EQ(prepared.update->texture, update.texture) << "partial frames draw over the retained texture";
    draw(*prepared.update);
    cache.complete(*prepared.update, true);

    // A skipped frame leaves nothing to build on: the next one is full, into a new texture.
    spec.cursorRow = 3;
    prepared = cache.prepare(sceneOf(spec));
    ASSERT_EQ(prepared.kind, IncrementalPreparation::Kind::update);
    cache.complete(*prepared.update, false);
    // The update is still held by prepared here, so it is the report of the skipped frame that
    // returns the slot, not the end of the last copy.
    EXPECT_EQ(freeSlots(), 2);
    prepared = cache.prepare(sceneOf(spec));
    ASSERT_EQ(prepared.kind, IncrementalPreparation::Kind::update);
    EXPECT_FALSE(prepared.update->submission->loadExisting());
    EXPECT_EQ(allocations, 2);

    // A report for a frame that an invalidation dropped changes nothing.
    const MetalFrameUpdate stale = *prepared.update;
    cache.invalidate();
    cache.complete(stale, true);
    EXPECT_EQ(cache.texture(), nullptr);
    EXPECT_EQ(freeSlots(), 2);

    // The redrawn rows are 4 for the first full frame plus 2 for the cursor move, 6 in all. The
    // skipped frame and the invalidated one add none, although both were prepared.
    const IncrementalRendererStatistics expected{1, 1, 1, 1, 4 + 2, 4 + 4 + 4, 2};
    EXPECT_EQ(cache.statistics(), expected);
    const nlohmann::json json = cache.statistics();
    EXPECT_EQ(json.size(), 7u);
    EXPECT_EQ(json.at("redrawnRows"), 6);
    EXPECT_EQ(json.get<IncrementalRendererStatistics>(), expected);
}

TEST(MetalFrameCache, AFailedTextureAllocationGivesTheSlotBack) {
    MetalRenderer renderer(256, 1);
    // The allocation fails after the scene has been accepted, so the error has to return what the
    // preparation had already taken.
    MetalFrameCache cache(renderer, [](const MetalTextureDescriptor &) { return nullptr; });
    expectError([&] { cache.prepare(sceneOf({})); }, TerminalRenderError::Kind::unavailable, "retained frame texture");
    EXPECT_EQ(freeSlots(), 2);
}

TEST(MetalFrameCache, APartialFrameEqualsAFullRedrawOfTheSameScene) {
    MetalRenderer renderer(1024, 4);
    MetalFrameCache cache(renderer);
    SceneSpec spec;
    spec.columns = 12, spec.rows = 6, spec.scale = 2, spec.cursorVisible = true;
    // Fills one row with consecutive letters, for example "abcdefghijkl". The grey background in
    // every third column, bold in every fourth and the curly underline give a partial redraw
    // several kinds of drawing to get wrong.
    const auto letters = [&](long row, std::uint32_t color, char first) {
        for (long column = 0; column < spec.columns; ++column) {
            spec.cells.push_back(TerminalCell(column, row, std::string(1, static_cast<char>(first + column)), 1, color,
                                              column % 3 == 0 ? 0x303030 : background,
                                              column % 4 == 0 ? TerminalCell::bold : 0, TerminalUnderline::curly));
        }
    };
    for (long row = 0; row < spec.rows; ++row) letters(row, 0x80C0FF, 'a');
    // Draws one frame through the cache and returns its bytes. The wait comes before the report,
    // so the frame is finished when the cache takes it as the base for the next one.
    const auto drawn = [&](const TerminalRenderScene &scene, bool partial) {
        IncrementalPreparation prepared = cache.prepare(scene);
        EXPECT_EQ(prepared.kind, IncrementalPreparation::Kind::update);
        EXPECT_EQ(prepared.update->submission->loadExisting(), partial);
        MetalCapture capture = cache.capture(*prepared.update);
        MetalContext::Current current(renderer.device());
        EXPECT_TRUE(capture.command->waitUntilCompleted());
        cache.complete(*prepared.update, true);
        return capture.bytes();
    };
    drawn(sceneOf(spec), false);

    spec.cells.clear();
    for (long row = 0; row < spec.rows; ++row) letters(row, row == 3 ? 0xFFA040 : 0x80C0FF, row == 3 ? 'K' : 'a');
    // The cursor goes from row 0 to row 4 and the letters change in row 3, so rows 0, 3 and 4 have
    // to be redrawn and the other three kept.
    spec.cursorRow = 4;
    const TerminalRenderScene changed = sceneOf(spec);
    const auto partial = drawn(changed, true);
    EXPECT_EQ(cache.statistics().partialFrames, 1);
    EXPECT_EQ(cache.statistics().redrawnRows, 6 + 3) << "the changed row and both cursor rows";

    MetalCapture full{};
    // The reference goes through the renderer directly, without the cache, and so has no earlier
    // frame to build on.
    const auto redrawn = pixelsOf(renderer, changed, full);
    ASSERT_EQ(partial.size(), redrawn.size());
    EXPECT_TRUE(partial == redrawn);
}

TEST(MetalRenderer, RunsWiderThanAPageAreCutIntoSlicesOfTheWholeRun) {
    MetalRenderer renderer(1024, 4);
    SceneSpec spec;
    // A column is 8 points or 16 pixels wide, which makes the run 1600 pixels, more than a page of
    // 1024 can hold.
    spec.columns = 100, spec.rows = 1, spec.scale = 2, spec.cellWidth = 8;
    for (long column = 0; column < 100; ++column) {
        spec.cells.push_back(TerminalCell(column, 0, "\u0628", 1, foreground, background, 0, TerminalUnderline::dotted));
    }
    ASSERT_NE(renderer.prepare(sceneOf(spec)), nullptr);
    std::vector<GlyphKey> keys;
    for (const auto &[key, glyph] : renderer.atlas().entries()) keys.push_back(key);
    // The order of the atlas entries says nothing about their place in the run, so they are sorted
    // by offset before they are checked by index.
    std::sort(keys.begin(), keys.end(), [](const GlyphKey &a, const GlyphKey &b) { return a.offset < b.offset; });
    ASSERT_EQ(keys.size(), 2u) << "one run of 100 columns, in slices of floor(1022 / 16) = 63";
    EXPECT_EQ(keys[0].offset, 0);
    EXPECT_EQ(keys[0].pixelWidth, 63 * 16);
    // Offsets are in points and widths in pixels: the first slice covers 63 columns, 1008 pixels,
    // and the second starts at 504 points with the remaining 37 columns, 592 pixels.
    EXPECT_EQ(keys[1].offset, 63 * 8);
    EXPECT_EQ(keys[1].pixelWidth, 37 * 16);
    // Both keys carry the text and clusters of the whole run; just the offset and width tell the
    // slices apart.
    for (const GlyphKey &key : keys) {
        EXPECT_EQ(key.columns, 100);
        EXPECT_EQ(key.clusters.size(), 100u);
        EXPECT_EQ(key.text.size(), 100);
    }
    // The dotted pattern continues across the cut: the second slice starts 504 points into the
    // run, 10 + 504 from the surface's edge, period 3 points (a 1-point unit at this thickness).
    EXPECT_DOUBLE_EQ(keys[1].decorationPhase, std::fmod(10.0 + 504.0, 3.0));
}
