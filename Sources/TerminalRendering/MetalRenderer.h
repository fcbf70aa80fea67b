#pragma once

// Turns a render scene, or only its damaged rows, into a submission: vertex batches over the
// white texture and the glyph atlas's pages, with the clear colour, the load behaviour and the
// target size. It only prepares; the surface encodes.

#include <QRectF>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "GlyphAtlas.h"
#include "MetalContext.h"
#include "MetalSubmission.h"
#include "TerminalDamageTracker.h"
#include "TerminalRenderScene.h"

namespace vesk {

struct MetalRendererStatistics {
    std::int64_t preparedFrames = 0;
    std::int64_t atlasResets = 0;
    std::int64_t rasterizedGlyphs = 0;
    std::int64_t cacheHits = 0;
    std::int64_t cachedGlyphs = 0;
    std::int64_t atlasPages = 0;
    std::int64_t atlasBytes = 0;
    std::int64_t lastVertexBytes = 0;
    friend bool operator==(const MetalRendererStatistics &, const MetalRendererStatistics &) = default;
};
void to_json(nlohmann::json &json, const MetalRendererStatistics &statistics);
void from_json(const nlohmann::json &json, MetalRendererStatistics &statistics);

class MetalRenderer {
public:
    static constexpr long maximumCells = 80'000;
    static constexpr std::size_t maximumCompositionBytes = 65'536;
    static constexpr long maximumTargetPixels = 16'777'216;
    static constexpr double maximumTargetSide = 8192;
    static constexpr std::size_t maximumVertexBytes = 33'554'432; // 32 MiB

    // Throws TerminalRenderError: "atlas configuration", or the context's remembered failure.
    MetalRenderer(long atlasPageSize, long maximumAtlasPages);

    // The device: the process context that textures and buffers are made on.
    MetalContext &device() const { return context_; }
    // None when both frame slots of the process are taken. Throws TerminalRenderError.
    std::unique_ptr<MetalSubmission> prepare(const TerminalRenderScene &scene,
                                             const TerminalRenderDamage &damage = TerminalRenderDamage::full());
    MetalRendererStatistics statistics() const;
    const GlyphAtlas &atlas() const { return atlas_; }

    // Diagnostics: the scene drawn in full and read back; none when no slot is free.
    std::optional<MetalCapture> capture(const TerminalRenderScene &scene);
    MetalCapture capture(MetalSubmission &submission, std::shared_ptr<MetalTexture> target = nullptr);

private:
    // A glyph of a cell that is a run of its own, keyed by what differs between such cells; the
    // rest of its atlas key comes from the frame (font, scale, cell size), which `CellGlyphFrame`
    // holds. Lookups by it spare building and hashing a whole atlas key per cell.
    struct CellGlyph {
        std::array<char, 16> text{}; // the cell's UTF-8 text, zero-padded; longer texts are not kept
        std::uint8_t length = 0;
        std::uint32_t foreground = 0;
        std::uint32_t underlineColor = 0;
        std::uint16_t flags = 0;
        TerminalUnderline underline = TerminalUnderline::none;
        std::int32_t columns = 0;
        std::int32_t start = 0; // the slice's first column in the cell
        double decorationPhase = 0;
        friend bool operator==(const CellGlyph &, const CellGlyph &) = default;
    };
    struct CellGlyphHash {
        std::size_t operator()(const CellGlyph &glyph) const;
    };
    struct CellGlyphFrame {
        std::string fontName;
        double fontSize = 0;
        double scale = 0;
        double cellWidth = 0;
        double cellHeight = 0;
        std::int64_t atlasResets = -1;
        friend bool operator==(const CellGlyphFrame &, const CellGlyphFrame &) = default;
    };

    MetalContext &context_;
    GlyphAtlas atlas_;
    std::int64_t preparedFrames_ = 0;
    std::int64_t vertexBytes_ = 0;

    // Atlas entries of cell glyphs, valid for `cellGlyphFrame_` and until the atlas resets.
    std::unordered_map<CellGlyph, const GlyphAtlas::Entry *, CellGlyphHash> cellGlyphs_;
    CellGlyphFrame cellGlyphFrame_;

    // Per-frame lists, kept so that their storage is reused from frame to frame.
    std::vector<RenderVertex> backgrounds_, cursor_, composition_;
    std::vector<std::vector<RenderVertex>> pageVertices_;
    std::vector<GlyphKey> keys_;                   // the frame's keys not found by cell
    std::vector<GlyphAtlas::Request> requests_;    // every text item's key, in drawing order
    std::vector<std::uint32_t> keyOf_;             // per request: its index into keys_ when it has no entry
    std::vector<std::pair<CellGlyph, std::uint32_t>> newCellGlyphs_; // misses to remember, with their request
    std::vector<QRectF> itemRects_;                // per request: where its bitmap goes
    std::vector<const GlyphAtlas::Entry *> found_;
    std::vector<TerminalCell> damagedCells_;
};

} // namespace vesk
