/*
 * Builds the CPU geometry of a frame and pairs it with atlas textures. Scene limits are checked
 * first, then a frame slot is taken, then cells, text runs, the cursor and marked text become
 * rectangles in logical units, which QuadBuilder maps to clip space. Only after the geometry
 * budget holds is a GL context made current, the atlas filled and the vertex buffers made.
 * Captures reuse the same path and add a readback buffer to the encoding.
 */
#include "MetalRenderer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

#include "TerminalRenderError.h"
#include "TerminalTextDrawing.h"

namespace vesk {

namespace {

// Replaces a selected cell's own background; the text drawn over it is forced to white in the
// glyph key.
constexpr std::uint32_t selectionBackground = 0x315D9B;
constexpr std::uint16_t keyFlagMask = 0x11F; // what changes a glyph's pixels: bold to faint, overline

// A rectangle in logical units with y growing downwards, before any scaling to pixels.
struct Rect {
    double x, y, width, height;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // The comparisons are strict, so a rectangle that only touches an edge is outside: x = -8 with
    // width 8 has maxX 0 and is skipped.
    bool intersects(double w, double h) const { return x < w && maxX() > 0 && y < h && maxY() > 0; }
};

// Text to draw: each key with the rectangle its bitmap goes to.
struct TextItems {
    // Parallel to rects: entry i of one belongs to entry i of the other, so both grow only through
    // add until prepare appends the composition's keys.
    std::vector<GlyphKey> keys;
    std::vector<Rect> rects;
    void add(GlyphKey key, const Rect &rect) {
        keys.push_back(std::move(key));
        rects.push_back(rect);
    }
    // Counts keys, not rectangles, so it changes once prepare appends the composition's keys to
    // the run keys.
    std::size_t size() const { return keys.size(); }
};

// Maps logical rectangles to clip space for a view of a fixed size. Width and height are divisors,
// so they must be non-zero; prepare checks this before it builds one.
class QuadBuilder {
public:
    QuadBuilder(double width, double height) : width_(width), height_(height) {}

    // Appends two triangles, six vertices, which is the factor used in the reserves and in the
    // vertex budget. The default uv covers the whole texture, as solid quads over the white
    // texture need.
    void quad(std::vector<RenderVertex> &out, const Rect &rect, std::array<float, 4> color,
              const QRectF &uv = QRectF(0, 0, 1, 1)) const {
        const auto vertex = [&](double x, double y, double u, double v) {
            RenderVertex vertex{};
            // Clip space runs from -1 to 1 with y upwards, so y is flipped: in an 800 by 600 view
            // the point (200, 150) becomes (-0.5, 0.5).
            vertex.position = {static_cast<float>(2.0 * x / width_ - 1.0), static_cast<float>(1.0 - 2.0 * y / height_)};
            vertex.uv = {static_cast<float>(u), static_cast<float>(v)};
            vertex.color = color;
            return vertex;
        };
        const double u0 = uv.left(), v0 = uv.top(), u1 = uv.right(), v1 = uv.bottom();
        // Top-left, bottom-left, top-right, then top-right, bottom-left, bottom-right: both
        // triangles share the diagonal.
        out.push_back(vertex(rect.x, rect.y, u0, v0));
        out.push_back(vertex(rect.x, rect.maxY(), u0, v1));
        out.push_back(vertex(rect.maxX(), rect.y, u1, v0));
        out.push_back(vertex(rect.maxX(), rect.y, u1, v0));
        out.push_back(vertex(rect.x, rect.maxY(), u0, v1));
        out.push_back(vertex(rect.maxX(), rect.maxY(), u1, v1));
    }

private:
    double width_;
    double height_;
};

bool finitePositive(double value) { return std::isfinite(value) && value > 0; }

// Tells how far into its repeating pattern an underline starts at this x, so that neighbouring
// slices join without a jump. With thickness 1.2 at scale 2 the line is 2 pixels, the unit 1 and
// the dotted period 3, so left = 100 gives phase 1.
double decorationPhase(TerminalUnderline underline, double left, double thickness, double scale) {
    // Rounded to whole pixels and never below one; the unit then goes back to logical size and is
    // also at least 1.
    const double pixels = std::max(1.0, std::round(thickness * scale));
    const double unit = std::max(pixels / scale, 1.0);
    double period;
    switch (underline) {
    case TerminalUnderline::curly: period = 6.0; break;
    case TerminalUnderline::dotted: period = 3 * unit; break;
    case TerminalUnderline::dashed: period = 7 * unit; break;
    // Plain underlines and none have no pattern. A constant 0 keeps the position out of the glyph
    // key, so equal text in different columns can share one bitmap.
    default: return 0;
    }
    return std::fmod(left, period);
}

} // namespace

void to_json(nlohmann::json &json, const MetalRendererStatistics &s) {
    json = {{"preparedFrames", s.preparedFrames}, {"atlasResets", s.atlasResets},
            {"rasterizedGlyphs", s.rasterizedGlyphs}, {"cacheHits", s.cacheHits},
            {"cachedGlyphs", s.cachedGlyphs}, {"atlasPages", s.atlasPages},
            {"atlasBytes", s.atlasBytes}, {"lastVertexBytes", s.lastVertexBytes}};
}

// Reads the same keys that to_json writes. A missing key makes at() throw, so a field added to one
// function must be added to the other.
void from_json(const nlohmann::json &json, MetalRendererStatistics &s) {
    json.at("preparedFrames").get_to(s.preparedFrames);
    json.at("atlasResets").get_to(s.atlasResets);
    json.at("rasterizedGlyphs").get_to(s.rasterizedGlyphs);
    json.at("cacheHits").get_to(s.cacheHits);
    json.at("cachedGlyphs").get_to(s.cachedGlyphs);
    json.at("atlasPages").get_to(s.atlasPages);
    json.at("atlasBytes").get_to(s.atlasBytes);
    json.at("lastVertexBytes").get_to(s.lastVertexBytes);
}

namespace {

// Runs inside the initializer list, so a bad configuration throws before the shared context is
// asked for and before the atlas is constructed.
MetalContext &checkedContext(long atlasPageSize, long maximumAtlasPages) {
    if (maximumAtlasPages < 1 || maximumAtlasPages > 4 || atlasPageSize < 64 || atlasPageSize > 1024) {
        throw TerminalRenderError::invalid("atlas configuration");
    }
    return MetalContext::shared();
}

} // namespace

MetalRenderer::MetalRenderer(long atlasPageSize, long maximumAtlasPages)
    : context_(checkedContext(atlasPageSize, maximumAtlasPages)), atlas_(&context_, atlasPageSize, maximumAtlasPages) {}

MetalRendererStatistics MetalRenderer::statistics() const {
    // Filled by position, so the order must follow the fields of the struct. Only the frame count
    // and vertex bytes are kept here; the rest is read from the atlas at the time of the call.
    return MetalRendererStatistics{
        preparedFrames_,
        atlas_.resets(),
        atlas_.rasterizations(),
        atlas_.hits(),
        static_cast<std::int64_t>(atlas_.entries().size()),
        static_cast<std::int64_t>(atlas_.pages().size()),
        static_cast<std::int64_t>(atlas_.pages().size()) * atlas_.pageSize() * atlas_.pageSize() * 4,
        vertexBytes_,
    };
}

// Works in three stages whose order matters: checks that need no resources, geometry on the CPU,
// then GL work. A throw in any stage leaves the statistics of this object as they were.
std::unique_ptr<MetalSubmission> MetalRenderer::prepare(const TerminalRenderScene &scene,
                                                        const TerminalRenderDamage &damage) {
    const TerminalFrame &frame = scene.frame();
    const double scale = scene.scale();
    const double width = scene.size().width(), height = scene.size().height();
    const double cellWidth = scene.cellSize().width(), cellHeight = scene.cellSize().height();
    // The finite checks come before the size limits and before the casts to long below, since
    // casting NaN or infinity to an integer is undefined.
    if (!finitePositive(scale) || scale > 4.0 || !finitePositive(width) || !finitePositive(height) ||
        scale * width > maximumTargetSide || scale * height > maximumTargetSide || !finitePositive(cellWidth) ||
        !finitePositive(cellHeight)) {
        throw TerminalRenderError::invalid("scene dimensions");
    }
    if (static_cast<long>(frame.cells.size()) > maximumCells || static_cast<std::size_t>(scene.composition().toUtf8().size()) > maximumCompositionBytes) {
        throw TerminalRenderError::budget("scene content");
    }
    // Rounded up so that a fractional logical size still gets its last partial pixel: 100.3 at
    // scale 1.5 is 150.45, so 151 pixels.
    const long targetWidth = static_cast<long>(std::ceil(scale * width));
    const long targetHeight = static_cast<long>(std::ceil(scale * height));
    // The area is limited separately from the sides: 4096 by 4096 just fits, while 8192 by 8192
    // passes the side check and is refused here.
    if (targetWidth * targetHeight > maximumTargetPixels) throw TerminalRenderError::budget("render target");

    // Does not wait for a slot. Nothing is held yet at this point, so returning null needs no
    // cleanup.
    if (!context_.frameSlots().try_acquire()) return nullptr;
    // From here on the permit gives the slot back if anything throws.
    auto permit = std::make_unique<FramePermit>(context_.frameSlots());

    const long rowCount = frame.size.rows;
    // One flag per row, all set for a full frame, so that later tests need not tell the two kinds
    // of damage apart.
    std::vector<bool> damaged(static_cast<std::size_t>(rowCount), damage.isFull());
    if (!damage.isFull()) {
        for (long row : damage.rowList()) {
            if (row < 0 || row >= rowCount) throw TerminalRenderError::invalid("damage rows");
            damaged[static_cast<std::size_t>(row)] = true;
        }
    }
    // Rows outside the frame count as undamaged, which keeps a stray cell or cursor row from
    // indexing past the flags.
    const auto isDamaged = [&](long row) { return row >= 0 && row < rowCount && damaged[static_cast<std::size_t>(row)]; };

    const double inset = scene.inset();
    const QuadBuilder quads(width, height);
    // Spans whole cells, so neighbours share an edge exactly: with cells 8 wide and an inset of 4,
    // column 3 spanning 2 columns covers x from 28 to 44.
    const auto cellRect = [&](long column, long row, long columns) {
        return Rect{static_cast<double>(column) * cellWidth + inset, static_cast<double>(row) * cellHeight + inset,
                    static_cast<double>(columns) * cellWidth, cellHeight};
    };

    std::vector<RenderVertex> backgrounds, cursor, composition;
    TextItems runItems, compositionItems;

    // A partial frame is drawn over the target's old contents, so each damaged row is first
    // painted over with the frame background. A full frame is cleared instead and needs no strips.
    if (!damage.isFull()) {
        for (long row : damage.rowList()) {
            quads.quad(backgrounds,
                       Rect{inset, static_cast<double>(row) * cellHeight + inset, std::max(width - 2 * inset, 1.0), cellHeight},
                       renderColor(frame.background, 1));
        }
    }
    // A full frame's runs come straight from the frame's cells; a partial one's from a copy of
    // the damaged rows' cells.
    std::vector<TerminalCell> damagedCells;
    if (!damage.isFull()) {
        for (const TerminalCell &cell : frame.cells) {
            if (isDamaged(cell.row)) damagedCells.push_back(cell);
        }
    }
    const std::vector<TerminalCell> &textCells = damage.isFull() ? frame.cells : damagedCells;
    // An upper bound of one quad per cell and one per damaged row, though cells in the default
    // background add none.
    backgrounds.reserve(6 * (textCells.size() + damage.rowList().size()));
    runItems.keys.reserve(textCells.size());
    runItems.rects.reserve(textCells.size());
    for (const TerminalCell &cell : textCells) {
        // A cell without width has no area to fill.
        if (cell.width <= 0) continue;
        const Rect rect = cellRect(cell.column, cell.row, cell.width);
        if (!rect.intersects(width, height)) continue;
        const std::uint32_t color = (cell.flags & TerminalCell::selected) ? selectionBackground : cell.background;
        // The clear or the row strip has already laid down the default background, so only
        // differing colours need a quad.
        if (color != frame.background) quads.quad(backgrounds, rect, renderColor(color, 1));
    }

    const TerminalFont &font = *scene.font();
    const std::string &fontName = font.fontName();
    const double fontSize = font.pointSize();
    const double thickness = font.underlineThickness();
    // The widest slice, in columns, whose bitmap fits a page less 2 pixels. A page of 512 at scale
    // 2 with cells 8 wide gives 510 / 16, so 31 columns. The minimum of 1 keeps the loop below
    // advancing.
    const long sliceColumns = std::max(1L, static_cast<long>(std::floor((atlas_.pageSize() - 2) / (scale * cellWidth))));
    for (const TerminalTextRun &run : TerminalTextDrawing::runs(textCells)) {
        const TerminalCell &cell = run.cell;
        // In the hidden blink phase only the text is left out; the cell's background was already
        // added above.
        if ((cell.flags & TerminalCell::blink) && !scene.blinkVisible()) continue;
        if (!cellRect(cell.column, cell.row, run.width).intersects(width, height)) continue;
        const bool selected = (cell.flags & TerminalCell::selected) != 0;
        // A run wider than a page is cut into slices: 70 columns with a limit of 31 become 31, 31
        // and 8.
        for (long start = 0; start < run.width; start += sliceColumns) {
            const long columns = std::min(sliceColumns, run.width - start);
            const Rect slice = cellRect(cell.column + start, cell.row, columns);
            // Each slice carries the run's full text and width plus its own offset into the run,
            // so slices of one run differ in their keys. Whatever changes the pixels has to be in
            // the key, or a cached bitmap would be reused wrongly.
            GlyphKey key{
                run.text,
                fontName,
                fontSize,
                scale,
                static_cast<long>(std::ceil(slice.width * scale)),
                static_cast<long>(std::ceil(slice.height * scale)),
                selected ? 0xFFFFFFu : cell.foreground,
                static_cast<std::uint16_t>(cell.flags & keyFlagMask),
                run.clusters,
                cellWidth,
                run.width,
                static_cast<double>(start) * cellWidth,
                cell.underline,
                selected ? 0xFFFFFFu : cell.underlineColor,
                decorationPhase(cell.underline, slice.x, thickness, scale),
            };
            runItems.add(std::move(key), slice);
        }
    }

    const QString &marked = scene.composition();
    // The blink phase hides the cursor only while the scene has focus and no text is being
    // composed. An unfocused blinking cursor therefore stays visible.
    if (frame.cursorVisible &&
        !(scene.focused() && frame.cursorBlinking && !scene.blinkVisible() && marked.isEmpty()) &&
        (damage.isFull() || isDamaged(frame.cursorRow))) {
        const Rect rect = cellRect(frame.cursorColumn, frame.cursorRow, 1);
        // Style 0 is a bar at the cell's left edge and 2 a line along its bottom, both
        // translucent. Other values give an outline of four edges, which leaves the character
        // inside readable.
        if (frame.cursorStyle == 0) {
            quads.quad(cursor, Rect{rect.x, rect.y, 2.0, cellHeight}, renderColor(frame.foreground, 0.65f));
        } else if (frame.cursorStyle == 2) {
            quads.quad(cursor, Rect{rect.x, rect.maxY() - 2.0, cellWidth, 2.0}, renderColor(frame.foreground, 0.65f));
        } else {
            const auto color = renderColor(frame.foreground, 1);
            quads.quad(cursor, Rect{rect.x, rect.y, rect.width, 1}, color);
            quads.quad(cursor, Rect{rect.x, rect.maxY() - 1, rect.width, 1}, color);
            quads.quad(cursor, Rect{rect.x, rect.y, 1, rect.height}, color);
            quads.quad(cursor, Rect{rect.maxX() - 1, rect.y, 1, rect.height}, color);
        }
    }
    if (!marked.isEmpty() && (damage.isFull() || isDamaged(frame.cursorRow))) {
        const Rect origin = cellRect(frame.cursorColumn, frame.cursorRow, 1);
        // Limited by the text's advance, by what one atlas page can hold, since this text is not
        // sliced, and by the room left before the right inset.
        double markedWidth = std::min({font.advance(marked), (atlas_.pageSize() - 2) / scale, width - inset - origin.x});
        // Comes after the limits so that a cursor at the right edge still gets one cell instead of
        // a zero or negative width.
        markedWidth = std::max(markedWidth, cellWidth);
        const Rect rect{origin.x, origin.y, markedWidth, cellHeight};
        // An opaque box hides the cells and the cursor beneath the marked text.
        quads.quad(composition, rect, renderColor(frame.background, 1));
        compositionItems.add(GlyphKey{marked, fontName, fontSize, scale,
                                      static_cast<long>(std::ceil(rect.width * scale)),
                                      static_cast<long>(std::ceil(rect.height * scale)), frame.foreground, 0, {}, 0, 0,
                                      0, TerminalUnderline::none, 0, 0},
                             rect);
        // A line one unit high along the bottom marks the text as not yet committed; the key
        // itself asks for no underline.
        quads.quad(composition, Rect{rect.x, rect.maxY() - 1, rect.width, 1}, renderColor(frame.foreground, 1));
    }

    // Has to be counted before the keys are merged below, or the composition's text would be
    // counted twice.
    const std::size_t vertexCount =
        backgrounds.size() + cursor.size() + composition.size() + 6 * (runItems.size() + compositionItems.size());
    if (vertexCount * sizeof(RenderVertex) > maximumVertexBytes) throw TerminalRenderError::budget("frame geometry");

    // The GL work starts here; the context has to stay current for the atlas and for the vertex
    // buffers until the function returns.
    MetalContext::Current current(context_);
    // One call for the whole frame, so a reset halfway still leaves all of its keys present.
    const std::size_t runCount = runItems.size();
    std::vector<GlyphKey> &keys = runItems.keys;
    std::move(compositionItems.keys.begin(), compositionItems.keys.end(), std::back_inserter(keys));
    std::vector<AtlasGlyph> glyphs;
    atlas_.ensure(keys, &glyphs);
    // Fetched after ensure, because the page numbers in glyphs refer to the atlas as that call
    // left it.
    const std::vector<std::shared_ptr<MetalTexture>> pages = atlas_.textures();

    std::vector<MetalBatch> batches;
    // Empty lists give no batch, so a frame without a cursor or composition has no zero-length
    // buffer.
    const auto solidBatch = [&](const std::vector<RenderVertex> &vertices) {
        if (vertices.empty()) return;
        auto buffer = context_.makeBuffer(vertices.size() * sizeof(RenderVertex), vertices.data());
        if (!buffer) throw TerminalRenderError::unavailable("vertex buffer");
        batches.push_back({std::move(buffer), context_.white(), static_cast<long>(vertices.size())});
    };
    // Groups quads by atlas page, because a batch has a single texture. Counting first lets each
    // list be reserved at its exact size.
    const auto textBatches = [&](const std::vector<Rect> &rects, std::size_t firstGlyph) {
        std::vector<std::vector<RenderVertex>> perPage(pages.size());
        std::vector<std::size_t> counts(pages.size(), 0);
        for (std::size_t i = 0; i < rects.size(); ++i) ++counts[static_cast<std::size_t>(glyphs[firstGlyph + i].page)];
        for (std::size_t page = 0; page < pages.size(); ++page) perPage[page].reserve(6 * counts[page]);
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const AtlasGlyph &glyph = glyphs[firstGlyph + i];
            // The bitmap was keyed with its colours, so the vertex colour stays white.
            quads.quad(perPage[static_cast<std::size_t>(glyph.page)], rects[i], {1, 1, 1, 1}, glyph.uv);
        }
        for (std::size_t page = 0; page < perPage.size(); ++page) {
            if (perPage[page].empty()) continue;
            auto buffer = context_.makeBuffer(perPage[page].size() * sizeof(RenderVertex), perPage[page].data());
            if (!buffer) throw TerminalRenderError::unavailable("vertex buffer");
            batches.push_back({std::move(buffer), pages[page], static_cast<long>(perPage[page].size())});
        }
    };
    // Batches are drawn in this order, so each covers the earlier ones: backgrounds, run text,
    // cursor, the composition's box, then its text.
    solidBatch(backgrounds);
    textBatches(runItems.rects, 0);
    solidBatch(cursor);
    solidBatch(composition);
    textBatches(compositionItems.rects, runCount);

    // Updated only once all buffers exist, so a frame that threw is not counted.
    vertexBytes_ = static_cast<std::int64_t>(vertexCount * sizeof(RenderVertex));
    ++preparedFrames_;
    // Takes one byte of the packed colour to the range 0 to 1; for 0x315D9B, shift 16 gives 49 /
    // 255, about 0.19.
    const auto channel = [&](int shift) { return static_cast<double>((frame.background >> shift) & 0xFF) / 255.0; };
    // The permit moves along with the batches, so the slot stays taken until the submission is
    // finished, cancelled or dropped.
    return std::make_unique<MetalSubmission>(context_.pipeline(), context_.queue(), std::move(batches), std::move(permit),
                                             MetalClearColor{channel(16), channel(8), channel(0), 1.0},
                                             !damage.isFull(), targetWidth, targetHeight);
}

std::optional<MetalCapture> MetalRenderer::capture(const TerminalRenderScene &scene) {
    std::unique_ptr<MetalSubmission> submission = prepare(scene);
    if (!submission) return std::nullopt;
    return capture(*submission);
}

// Only starts the readback: the result's bytes() throws until the command has completed. A target
// passed in must match the submission's size and format, which encode checks.
MetalCapture MetalRenderer::capture(MetalSubmission &submission, std::shared_ptr<MetalTexture> target) {
    MetalContext::Current current(context_);
    const long width = submission.width(), height = submission.height();
    if (!target) {
        target = context_.makeTexture({width, height, MetalPixelFormat::bgra8Unorm, MetalTextureUsage::renderTarget, false});
    }
    // Rounds the row up to a multiple of 256 bytes, as encode demands: 100 pixels are 400 bytes
    // and take 512, while 64 pixels are exactly 256.
    const std::size_t bytesPerRow = (static_cast<std::size_t>(width) * 4 + 255) / 256 * 256;
    std::shared_ptr<MetalBuffer> buffer = context_.makeReadbackBuffer(bytesPerRow * static_cast<std::size_t>(height));
    if (!target || !buffer) {
        // The submission may belong to the caller and live on, so its slot is given back now and
        // not only when it is destroyed.
        submission.cancel();
        throw TerminalRenderError::unavailable("capture resources");
    }
    auto command = submission.encode(*target, std::nullopt, MetalReadback{buffer, bytesPerRow});
    return MetalCapture{width, height, bytesPerRow, std::move(command), std::move(buffer)};
}

} // namespace vesk
