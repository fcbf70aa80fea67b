/*
 * Decides whether a scene needs no drawing, some rows or a full frame, and keeps the texture that
 * partial frames build on. `prepare` hands out one update at a time, and the caller must report it
 * through `complete` or `cancel` before the next. Only a successful `complete` makes the scene the
 * baseline for later damage; a pending frame that fails or is cancelled discards texture and
 * baseline together.
 */
#include "MetalFrameCache.h"

#include <nlohmann/json.hpp>

#include "TerminalRenderError.h"

namespace vesk {

void to_json(nlohmann::json &json, const IncrementalRendererStatistics &s) {
    json = {{"fullFrames", s.fullFrames},       {"partialFrames", s.partialFrames}, {"unchangedFrames", s.unchangedFrames},
            {"busyRequests", s.busyRequests},   {"redrawnRows", s.redrawnRows},     {"possibleRows", s.possibleRows},
            {"invalidations", s.invalidations}};
}

// `at` throws on a missing key, by which time earlier fields are already overwritten.
void from_json(const nlohmann::json &json, IncrementalRendererStatistics &s) {
    json.at("fullFrames").get_to(s.fullFrames);
    json.at("partialFrames").get_to(s.partialFrames);
    json.at("unchangedFrames").get_to(s.unchangedFrames);
    json.at("busyRequests").get_to(s.busyRequests);
    json.at("redrawnRows").get_to(s.redrawnRows);
    json.at("possibleRows").get_to(s.possibleRows);
    json.at("invalidations").get_to(s.invalidations);
}

MetalFrameCache::MetalFrameCache(MetalRenderer &renderer, TextureAllocator allocateTexture)
    : renderer_(renderer), allocateTexture_(std::move(allocateTexture)) {
    if (!allocateTexture_) {
        // Holds the renderer by reference, so it must outlive the cache. The guard is needed
        // because makeTexture works in the current context.
        allocateTexture_ = [&renderer](const MetalTextureDescriptor &descriptor) {
            MetalContext::Current current(renderer.device());
            return renderer.device().makeTexture(descriptor);
        };
    }
}

IncrementalPreparation MetalFrameCache::prepare(const TerminalRenderScene &scene) {
    if (pending_) {
        ++statistics_.busyRequests;
        return {IncrementalPreparation::Kind::busy, std::nullopt};
    }
    TerminalRenderDamage damage = tracker_.damage(scene);
    if (damage.isEmpty()) {
        ++statistics_.unchangedFrames;
        // Skipped rows still count as possible: an unchanged 24-row scene adds 24 here and 0 to
        // redrawnRows.
        statistics_.possibleRows += scene.frame().size.rows;
        return {IncrementalPreparation::Kind::unchanged, std::nullopt};
    }
    std::shared_ptr<MetalSubmission> submission = renderer_.prepare(scene, damage);
    if (!submission) {
        ++statistics_.busyRequests;
        return {IncrementalPreparation::Kind::busy, std::nullopt};
    }
    if (!texture_ || texture_->width() != submission->width() || texture_->height() != submission->height()) {
        std::shared_ptr<MetalTexture> texture =
            allocateTexture_({submission->width(), submission->height(), MetalPixelFormat::bgra8Unorm,
                              MetalTextureUsage::shaderRead | MetalTextureUsage::renderTarget, false});
        if (!texture) {
            // The submission never becomes pending, so it is cancelled here; the old texture and
            // baseline stay as they were.
            submission->cancel();
            throw TerminalRenderError::unavailable("retained frame texture");
        }
        texture_ = std::move(texture);
    }
    // `invalidate` also advances this, so an id is never reused and late reports are recognized.
    ++generation_;
    pending_.emplace(Pending{generation_, std::make_shared<const TerminalRenderScene>(scene), damage, submission});
    return {IncrementalPreparation::Kind::update, MetalFrameUpdate{submission, texture_, generation_}};
}

void MetalFrameCache::complete(const MetalFrameUpdate &update, bool succeeded) {
    if (!pending_ || pending_->id != update.id) return; // a stale report
    Pending frame = std::move(*pending_);
    // Cleared before `invalidate`, which would otherwise cancel the submission again.
    pending_.reset();
    if (!succeeded) {
        update.submission->cancel();
        invalidate();
        return;
    }
    // Read before the scene is moved into the tracker.
    const long rows = frame.scene->frame().size.rows;
    tracker_.commit(std::move(frame.scene));
    statistics_.possibleRows += rows;
    if (frame.damage.isFull()) {
        ++statistics_.fullFrames;
        statistics_.redrawnRows += rows;
    } else {
        ++statistics_.partialFrames;
        // With 3 damaged rows of 24, redrawnRows grows by 3 and possibleRows by 24.
        statistics_.redrawnRows += static_cast<std::int64_t>(frame.damage.rowList().size());
    }
}

// A stale update is still cancelled, but leaves the cache alone.
void MetalFrameCache::cancel(const MetalFrameUpdate &update) {
    update.submission->cancel();
    if (pending_ && pending_->id == update.id) {
        pending_.reset();
        invalidate();
    }
}

void MetalFrameCache::invalidate() {
    if (pending_) pending_->submission->cancel();
    ++generation_;
    pending_.reset();
    texture_.reset();
    tracker_.reset();
    ++statistics_.invalidations;
}

MetalCapture MetalFrameCache::capture(const MetalFrameUpdate &update) {
    return renderer_.capture(*update.submission, update.texture);
}

} // namespace vesk
