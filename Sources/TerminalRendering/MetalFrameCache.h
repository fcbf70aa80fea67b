#pragma once

// A surface's retained frame texture: the last frame that reached the screen, the damage
// tracker that compares new scenes with it, and the one frame in flight.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "MetalRenderer.h"
#include "TerminalDamageTracker.h"

namespace vesk {

struct MetalFrameUpdate {
    std::shared_ptr<MetalSubmission> submission;
    std::shared_ptr<MetalTexture> texture; // the retained texture the submission renders into
    std::uint64_t id = 0;
};

struct IncrementalPreparation {
    enum class Kind { update, unchanged, busy };
    Kind kind;
    std::optional<MetalFrameUpdate> update;
};

struct IncrementalRendererStatistics {
    std::int64_t fullFrames = 0;
    std::int64_t partialFrames = 0;
    std::int64_t unchangedFrames = 0;
    std::int64_t busyRequests = 0;
    std::int64_t redrawnRows = 0;
    std::int64_t possibleRows = 0;
    std::int64_t invalidations = 0;
    friend bool operator==(const IncrementalRendererStatistics &, const IncrementalRendererStatistics &) = default;
};
void to_json(nlohmann::json &json, const IncrementalRendererStatistics &statistics);
void from_json(const nlohmann::json &json, IncrementalRendererStatistics &statistics);

class MetalFrameCache {
public:
    using TextureAllocator = std::function<std::shared_ptr<MetalTexture>(const MetalTextureDescriptor &)>;

    // Without an allocator, textures come from the renderer's device.
    explicit MetalFrameCache(MetalRenderer &renderer, TextureAllocator allocateTexture = {});

    // Throws the renderer's TerminalRenderError, or "retained frame texture".
    IncrementalPreparation prepare(const TerminalRenderScene &scene);
    void complete(const MetalFrameUpdate &update, bool succeeded);
    void cancel(const MetalFrameUpdate &update);
    void invalidate();
    // Diagnostics: reads the update's frame back from the retained texture.
    MetalCapture capture(const MetalFrameUpdate &update);

    MetalRenderer &renderer() const { return renderer_; }
    const IncrementalRendererStatistics &statistics() const { return statistics_; }
    const std::shared_ptr<MetalTexture> &texture() const { return texture_; }

private:
    struct Pending {
        std::uint64_t id;
        std::shared_ptr<const TerminalRenderScene> scene;
        TerminalRenderDamage damage;
        std::shared_ptr<MetalSubmission> submission;
    };

    MetalRenderer &renderer_;
    TerminalDamageTracker tracker_;
    std::shared_ptr<MetalTexture> texture_;
    std::optional<Pending> pending_;
    std::uint64_t generation_ = 0;
    TextureAllocator allocateTexture_;
    IncrementalRendererStatistics statistics_;
};

} // namespace vesk
