#include "MetalRenderer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "TerminalRenderError.h"
#include "TerminalTextDrawing.h"

namespace vesk {

namespace {

constexpr std::uint32_t selectionBackground = 0x315D9B;
constexpr std::uint16_t keyFlagMask = 0x11F; // what changes a glyph's pixels: bold to faint, overline

struct Rect {
    double x, y, width, height;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool intersects(double w, double h) const { return x < w && maxX() > 0 && y < h && maxY() > 0; }
};

class QuadBuilder {
public:
    QuadBuilder(double width, double height) : width_(width), height_(height) {}

    void quad(std::vector<RenderVertex> &out, const Rect &rect, std::array<float, 4> color,
              const QRectF &uv = QRectF(0, 0, 1, 1)) const {
        const float left = static_cast<float>(2.0 * rect.x / width_ - 1.0);
        const float right = static_cast<float>(2.0 * rect.maxX() / width_ - 1.0);
        const float top = static_cast<float>(1.0 - 2.0 * rect.y / height_);
        const float bottom = static_cast<float>(1.0 - 2.0 * rect.maxY() / height_);
        const float u0 = static_cast<float>(uv.left()), v0 = static_cast<float>(uv.top());
        const float u1 = static_cast<float>(uv.right()), v1 = static_cast<float>(uv.bottom());
        const RenderVertex topLeft{{left, top}, {u0, v0}, color}, bottomLeft{{left, bottom}, {u0, v1}, color},
            topRight{{right, top}, {u1, v0}, color};
        const RenderVertex vertices[6] = {topLeft, bottomLeft, topRight, topRight, bottomLeft,
                                          {{right, bottom}, {u1, v1}, color}};
        out.insert(out.end(), std::begin(vertices), std::end(vertices));
    }
    void quad(std::vector<RenderVertex> &out, const QRectF &rect, std::array<float, 4> color, const QRectF &uv) const {
        quad(out, Rect{rect.x(), rect.y(), rect.width(), rect.height()}, color, uv);
    }

private:
    double width_;
    double height_;
};

void combine(std::size_t &seed, std::uint64_t value) {
    seed ^= value * 0xC2B2AE3D27D4EB4FULL + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
}

bool finitePositive(double value) { return std::isfinite(value) && value > 0; }

double decorationPhase(TerminalUnderline underline, double left, double thickness, double scale) {
    const double pixels = std::max(1.0, std::round(thickness * scale));
    const double unit = std::max(pixels / scale, 1.0);
    double period;
    switch (underline) {
    case TerminalUnderline::curly: period = 6.0; break;
    case TerminalUnderline::dotted: period = 3 * unit; break;
    case TerminalUnderline::dashed: period = 7 * unit; break;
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

MetalContext &checkedContext(long atlasPageSize, long maximumAtlasPages) {
    if (maximumAtlasPages < 1 || maximumAtlasPages > 4 || atlasPageSize < 64 || atlasPageSize > 1024) {
        throw TerminalRenderError::invalid("atlas configuration");
    }
    return MetalContext::shared();
}

} // namespace

MetalRenderer::MetalRenderer(long atlasPageSize, long maximumAtlasPages)
    : context_(checkedContext(atlasPageSize, maximumAtlasPages)), atlas_(&context_, atlasPageSize, maximumAtlasPages) {}

std::size_t MetalRenderer::CellGlyphHash::operator()(const CellGlyph &glyph) const {
    std::uint64_t words[2];
    std::memcpy(words, glyph.text.data(), sizeof words);
    const double phaseValue = glyph.decorationPhase + 0.0; // -0 and 0 are equal: one hash
    std::uint64_t phase;
    std::memcpy(&phase, &phaseValue, sizeof phase);
    std::size_t seed = words[0] * 0x9E3779B97F4A7C15ULL ^ words[1];
    combine(seed, (std::uint64_t{glyph.foreground} << 32) | glyph.underlineColor);
    combine(seed, (std::uint64_t{glyph.flags} << 48) | (std::uint64_t{static_cast<std::uint8_t>(glyph.underline)} << 40) |
                      (std::uint64_t{glyph.length} << 32) | static_cast<std::uint32_t>(glyph.columns));
    combine(seed, (std::uint64_t{static_cast<std::uint32_t>(glyph.start)} << 32) ^ phase);
    return seed;
}

MetalRendererStatistics MetalRenderer::statistics() const {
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

std::unique_ptr<MetalSubmission> MetalRenderer::prepare(const TerminalRenderScene &scene,
                                                        const TerminalRenderDamage &damage) {
    const TerminalFrame &frame = scene.frame();
    const double scale = scene.scale();
    const double width = scene.size().width(), height = scene.size().height();
    const double cellWidth = scene.cellSize().width(), cellHeight = scene.cellSize().height();
    if (!finitePositive(scale) || scale > 4.0 || !finitePositive(width) || !finitePositive(height) ||
        scale * width > maximumTargetSide || scale * height > maximumTargetSide || !finitePositive(cellWidth) ||
        !finitePositive(cellHeight)) {
        throw TerminalRenderError::invalid("scene dimensions");
    }
    if (static_cast<long>(frame.cells.size()) > maximumCells || static_cast<std::size_t>(scene.composition().toUtf8().size()) > maximumCompositionBytes) {
        throw TerminalRenderError::budget("scene content");
    }
    const long targetWidth = static_cast<long>(std::ceil(scale * width));
    const long targetHeight = static_cast<long>(std::ceil(scale * height));
    if (targetWidth * targetHeight > maximumTargetPixels) throw TerminalRenderError::budget("render target");

    if (!context_.frameSlots().try_acquire()) return nullptr;
    // From here on the permit gives the slot back if anything throws.
    auto permit = std::make_unique<FramePermit>(context_.frameSlots());

    const long rowCount = frame.size.rows;
    std::vector<bool> damaged(static_cast<std::size_t>(rowCount), damage.isFull());
    if (!damage.isFull()) {
        for (long row : damage.rowList()) {
            if (row < 0 || row >= rowCount) throw TerminalRenderError::invalid("damage rows");
            damaged[static_cast<std::size_t>(row)] = true;
        }
    }
    const auto isDamaged = [&](long row) { return row >= 0 && row < rowCount && damaged[static_cast<std::size_t>(row)]; };

    const double inset = scene.inset();
    const QuadBuilder quads(width, height);
    const auto cellRect = [&](long column, long row, long columns) {
        return Rect{static_cast<double>(column) * cellWidth + inset, static_cast<double>(row) * cellHeight + inset,
                    static_cast<double>(columns) * cellWidth, cellHeight};
    };

    std::vector<RenderVertex> &backgrounds = backgrounds_, &cursor = cursor_, &composition = composition_;
    backgrounds.clear();
    cursor.clear();
    composition.clear();
    keys_.clear();
    requests_.clear();
    keyOf_.clear();
    itemRects_.clear();
    newCellGlyphs_.clear();

    if (!damage.isFull()) {
        for (long row : damage.rowList()) {
            quads.quad(backgrounds,
                       Rect{inset, static_cast<double>(row) * cellHeight + inset, std::max(width - 2 * inset, 1.0), cellHeight},
                       renderColor(frame.background, 1));
        }
    }
    // A full frame's runs come straight from the frame's cells; a partial one's from a copy of
    // the damaged rows' cells.
    damagedCells_.clear();
    if (!damage.isFull()) {
        for (const TerminalCell &cell : frame.cells) {
            if (isDamaged(cell.row)) damagedCells_.push_back(cell);
        }
    }
    const std::vector<TerminalCell> &textCells = damage.isFull() ? frame.cells : damagedCells_;
    // A renderer's first frame sizes the lists at once instead of growing them cell by cell.
    backgrounds.reserve(6 * (textCells.size() + damage.rowList().size()));
    requests_.reserve(textCells.size());
    keyOf_.reserve(textCells.size());
    itemRects_.reserve(textCells.size());
    for (const TerminalCell &cell : textCells) {
        if (cell.width <= 0) continue;
        const Rect rect = cellRect(cell.column, cell.row, cell.width);
        if (!rect.intersects(width, height)) continue;
        const std::uint32_t color = (cell.flags & TerminalCell::selected) ? selectionBackground : cell.background;
        if (color != frame.background) quads.quad(backgrounds, rect, renderColor(color, 1));
    }

    const TerminalFont &font = *scene.font();
    const std::string &fontName = font.fontName();
    const double fontSize = font.pointSize();
    const double thickness = font.underlineThickness();
    const long sliceColumns = std::max(1L, static_cast<long>(std::floor((atlas_.pageSize() - 2) / (scale * cellWidth))));

    // Cell glyphs found earlier hold for the same font, scale and cell size until the atlas resets.
    const CellGlyphFrame glyphFrame{fontName, fontSize, scale, cellWidth, cellHeight, atlas_.resets()};
    if (!(glyphFrame == cellGlyphFrame_)) {
        cellGlyphs_.clear();
        cellGlyphFrame_ = glyphFrame;
    }
    const auto addKey = [&](GlyphKey key, const QRectF &rect) {
        keyOf_.push_back(static_cast<std::uint32_t>(keys_.size()));
        keys_.push_back(std::move(key));
        requests_.push_back({nullptr, nullptr});
        itemRects_.push_back(rect);
    };
    // One run's slices: a cell drawn on its own (`run` null), or a shaped run. A run of one
    // cluster has the key of its cell alone, so both are looked up by cell first.
    const auto addRun = [&](const TerminalCell &cell, long runWidth, const TerminalTextRun *run) {
        if ((cell.flags & TerminalCell::blink) && !scene.blinkVisible()) return;
        if (!cellRect(cell.column, cell.row, runWidth).intersects(width, height)) return;
        const bool selected = (cell.flags & TerminalCell::selected) != 0;
        const std::uint32_t foreground = selected ? 0xFFFFFFu : cell.foreground;
        const std::uint32_t underlineColor = selected ? 0xFFFFFFu : cell.underlineColor;
        const auto flags = static_cast<std::uint16_t>(cell.flags & keyFlagMask);
        const bool byCell = (run == nullptr || run->clusters.empty()) && cell.text.size() <= CellGlyph{}.text.size();
        for (long start = 0; start < runWidth; start += sliceColumns) {
            const long columns = std::min(sliceColumns, runWidth - start);
            const Rect slice = cellRect(cell.column + start, cell.row, columns);
            const QRectF rect(slice.x, slice.y, slice.width, slice.height);
            const double phase = decorationPhase(cell.underline, slice.x, thickness, scale);
            if (byCell) {
                CellGlyph glyph{{}, static_cast<std::uint8_t>(cell.text.size()), foreground, underlineColor, flags, cell.underline,
                                static_cast<std::int32_t>(runWidth), static_cast<std::int32_t>(start), phase};
                std::memcpy(glyph.text.data(), cell.text.data(), cell.text.size());
                if (const auto known = cellGlyphs_.find(glyph); known != cellGlyphs_.end()) {
                    requests_.push_back({nullptr, known->second});
                    keyOf_.push_back(0);
                    itemRects_.push_back(rect);
                    continue;
                }
                newCellGlyphs_.emplace_back(glyph, static_cast<std::uint32_t>(requests_.size()));
            }
            addKey(GlyphKey{
                       run != nullptr ? run->text : QString::fromStdString(cell.text),
                       fontName,
                       fontSize,
                       scale,
                       static_cast<long>(std::ceil(slice.width * scale)),
                       static_cast<long>(std::ceil(slice.height * scale)),
                       foreground,
                       flags,
                       run != nullptr ? run->clusters : std::vector<TerminalTextCluster>{},
                       cellWidth,
                       runWidth,
                       static_cast<double>(start) * cellWidth,
                       cell.underline,
                       underlineColor,
                       phase,
                   },
                   rect);
        }
    };
    TerminalTextDrawing::forEachRun(
        textCells, [&](const TerminalCell &cell) { addRun(cell, cell.width, nullptr); },
        [&](TerminalTextRun &&run) { addRun(run.cell, run.width, &run); });
    const std::size_t runCount = requests_.size();

    const QString &marked = scene.composition();
    if (frame.cursorVisible &&
        !(scene.focused() && frame.cursorBlinking && !scene.blinkVisible() && marked.isEmpty()) &&
        (damage.isFull() || isDamaged(frame.cursorRow))) {
        const Rect rect = cellRect(frame.cursorColumn, frame.cursorRow, 1);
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
        double markedWidth = std::min({font.advance(marked), (atlas_.pageSize() - 2) / scale, width - inset - origin.x});
        markedWidth = std::max(markedWidth, cellWidth);
        const Rect rect{origin.x, origin.y, markedWidth, cellHeight};
        quads.quad(composition, rect, renderColor(frame.background, 1));
        addKey(GlyphKey{marked, fontName, fontSize, scale, static_cast<long>(std::ceil(rect.width * scale)),
                        static_cast<long>(std::ceil(rect.height * scale)), frame.foreground, 0, {}, 0, 0, 0,
                        TerminalUnderline::none, 0, 0},
               QRectF(rect.x, rect.y, rect.width, rect.height));
        quads.quad(composition, Rect{rect.x, rect.maxY() - 1, rect.width, 1}, renderColor(frame.foreground, 1));
    }

    const std::size_t vertexCount = backgrounds.size() + cursor.size() + composition.size() + 6 * requests_.size();
    if (vertexCount * sizeof(RenderVertex) > maximumVertexBytes) throw TerminalRenderError::budget("frame geometry");

    MetalContext::Current current(context_);
    // One call for the whole frame, so a reset halfway still leaves all of its keys present.
    for (std::size_t i = 0; i < requests_.size(); ++i) {
        if (requests_[i].entry == nullptr) requests_[i].key = &keys_[keyOf_[i]];
    }
    atlas_.ensure(requests_, found_);
    if (atlas_.resets() != cellGlyphFrame_.atlasResets) {
        cellGlyphs_.clear(); // their entries went with the reset
        cellGlyphFrame_.atlasResets = atlas_.resets();
    }
    for (const auto &[glyph, request] : newCellGlyphs_) cellGlyphs_.emplace(glyph, found_[request]);
    const std::vector<std::shared_ptr<MetalTexture>> pages = atlas_.textures();

    std::vector<MetalBatch> batches;
    const auto solidBatch = [&](const std::vector<RenderVertex> &vertices) {
        if (vertices.empty()) return;
        auto buffer = context_.makeBuffer(vertices.size() * sizeof(RenderVertex), vertices.data());
        if (!buffer) throw TerminalRenderError::unavailable("vertex buffer");
        batches.push_back({std::move(buffer), context_.white(), static_cast<long>(vertices.size())});
    };
    if (pageVertices_.size() < pages.size()) pageVertices_.resize(pages.size());
    const auto textBatches = [&](std::size_t first, std::size_t last) {
        std::vector<std::size_t> counts(pages.size(), 0);
        for (std::size_t i = first; i < last; ++i) ++counts[static_cast<std::size_t>(found_[i]->second.page)];
        for (std::size_t page = 0; page < pages.size(); ++page) {
            pageVertices_[page].clear();
            pageVertices_[page].reserve(6 * counts[page]);
        }
        for (std::size_t i = first; i < last; ++i) {
            const AtlasGlyph &glyph = found_[i]->second;
            quads.quad(pageVertices_[static_cast<std::size_t>(glyph.page)], itemRects_[i], {1, 1, 1, 1}, glyph.uv);
        }
        for (std::size_t page = 0; page < pages.size(); ++page) {
            const std::vector<RenderVertex> &vertices = pageVertices_[page];
            if (vertices.empty()) continue;
            auto buffer = context_.makeBuffer(vertices.size() * sizeof(RenderVertex), vertices.data());
            if (!buffer) throw TerminalRenderError::unavailable("vertex buffer");
            batches.push_back({std::move(buffer), pages[page], static_cast<long>(vertices.size())});
        }
    };
    solidBatch(backgrounds);
    textBatches(0, runCount);
    solidBatch(cursor);
    solidBatch(composition);
    textBatches(runCount, requests_.size());

    vertexBytes_ = static_cast<std::int64_t>(vertexCount * sizeof(RenderVertex));
    ++preparedFrames_;
    const auto channel = [&](int shift) { return static_cast<double>((frame.background >> shift) & 0xFF) / 255.0; };
    return std::make_unique<MetalSubmission>(context_.pipeline(), context_.queue(), std::move(batches), std::move(permit),
                                             MetalClearColor{channel(16), channel(8), channel(0), 1.0},
                                             !damage.isFull(), targetWidth, targetHeight);
}

std::optional<MetalCapture> MetalRenderer::capture(const TerminalRenderScene &scene) {
    std::unique_ptr<MetalSubmission> submission = prepare(scene);
    if (!submission) return std::nullopt;
    return capture(*submission);
}

MetalCapture MetalRenderer::capture(MetalSubmission &submission, std::shared_ptr<MetalTexture> target) {
    MetalContext::Current current(context_);
    const long width = submission.width(), height = submission.height();
    if (!target) {
        target = context_.makeTexture({width, height, MetalPixelFormat::bgra8Unorm, MetalTextureUsage::renderTarget, false});
    }
    const std::size_t bytesPerRow = (static_cast<std::size_t>(width) * 4 + 255) / 256 * 256;
    std::shared_ptr<MetalBuffer> buffer = context_.makeReadbackBuffer(bytesPerRow * static_cast<std::size_t>(height));
    if (!target || !buffer) {
        submission.cancel();
        throw TerminalRenderError::unavailable("capture resources");
    }
    auto command = submission.encode(*target, std::nullopt, MetalReadback{buffer, bytesPerRow});
    return MetalCapture{width, height, bytesPerRow, std::move(command), std::move(buffer)};
}

} // namespace vesk
