#pragma once

// Turns a render scene, or only its damaged rows, into a submission: vertex batches over the
// white texture and the glyph atlas's pages, with the clear colour, the load behaviour and the
// target size. It only prepares; the surface encodes.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>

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
    MetalContext &context_;
    GlyphAtlas atlas_;
    std::int64_t preparedFrames_ = 0;
    std::int64_t vertexBytes_ = 0;
};

} // namespace vesk
