/*
 * Encodes a prepared frame as one job: a render pass, then optionally a pass onto the display and
 * a readback. The consumed flag, guarded by a mutex, decides whether encode or cancel gets the
 * submission; the loser throws or does nothing. The permit is released on failure, on cancel or
 * when the job ends. A capture's bytes can be read only after its command has completed.
 */
#include "MetalSubmission.h"

#include <algorithm>

#include "TerminalRenderError.h"

namespace vesk {

namespace {

RenderVertex cornerVertex(float x, float y, float u, float v) {
    RenderVertex vertex{};
    vertex.position = {x, y};
    vertex.uv = {u, v};
    vertex.color = {1, 1, 1, 1};
    return vertex;
}

} // namespace

const std::array<RenderVertex, 6> &MetalSubmission::presentingQuad() {
    // Top-left, bottom-left, top-right, top-right, bottom-left, bottom-right.
    static const std::array<RenderVertex, 6> quad = {
        cornerVertex(-1, 1, 0, 1), cornerVertex(-1, -1, 0, 0), cornerVertex(1, 1, 1, 1),
        cornerVertex(1, 1, 1, 1),  cornerVertex(-1, -1, 0, 0), cornerVertex(1, -1, 1, 0),
    };
    return quad;
}

// Checks the status first, since the buffer holds the frame only once the job is done; a failed
// job throws with its own error text.
std::vector<std::uint8_t> MetalCapture::bytes() const {
    if (command->status() != MetalCommandBuffer::Status::completed) {
        throw TerminalRenderError::invalid(command->error().value_or("capture has not completed"));
    }
    const std::size_t length = bytesPerRow * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> bottomUp = buffer->read(length);
    std::vector<std::uint8_t> rows(length);
    // Copies whole padded rows in reverse: with height 3, output row 0 comes from input row 2 and
    // row 1 stays in place.
    for (long row = 0; row < height; ++row) {
        const auto from = bottomUp.begin() + static_cast<std::ptrdiff_t>(bytesPerRow * (height - 1 - row));
        std::copy(from, from + static_cast<std::ptrdiff_t>(bytesPerRow),
                  rows.begin() + static_cast<std::ptrdiff_t>(bytesPerRow * row));
    }
    return rows;
}

MetalSubmission::MetalSubmission(MetalPipeline pipeline, std::shared_ptr<MetalCommandQueue> queue,
                                 std::vector<MetalBatch> batches, std::unique_ptr<FramePermit> permit,
                                 MetalClearColor clear, bool loadExisting, long width, long height)
    : pipeline_(pipeline), queue_(std::move(queue)), batches_(std::move(batches)), permit_(std::move(permit)),
      clear_(clear), loadExisting_(loadExisting), width_(width), height_(height) {}

bool MetalSubmission::consumed() const {
    std::lock_guard guard(lock_);
    return consumed_;
}

// Safe to repeat and after encode, which is why the destructor can call it unconditionally: once
// consumed, the permit belongs to the path that set the flag.
void MetalSubmission::cancel() {
    {
        std::lock_guard guard(lock_);
        if (consumed_) return;
        consumed_ = true;
    }
    permit_->release();
}

std::shared_ptr<MetalCommandBuffer> MetalSubmission::encode(const MetalTexture &target,
                                                            const std::optional<MetalDrawable> &presenting,
                                                            const std::optional<MetalReadback> &readback,
                                                            MetalCommandBuffer::Handler completion) {
    {
        std::lock_guard guard(lock_);
        if (consumed_) throw TerminalRenderError::invalid("submission already consumed");
        // Set before the checks below, so a failed encode uses up the submission too and a retry
        // needs a new one.
        consumed_ = true;
    }
    // Every failure from here on must go through this, because cancel returns early once the flag
    // is set and would not release the slot.
    auto fail = [this](TerminalRenderError error) -> TerminalRenderError {
        permit_->release();
        return error;
    };

    if (target.width() != width_ || target.height() != height_ || target.pixelFormat() != MetalPixelFormat::bgra8Unorm) {
        throw fail(TerminalRenderError::invalid("target dimensions or pixel format"));
    }
    // The presenting pass reads the target as its texture, hence the shaderRead usage; sizes must
    // be equal because the frame is copied without scaling.
    if (presenting && (presenting->width != width_ || presenting->height != height_ ||
                       presenting->pixelFormat != target.pixelFormat() ||
                       (target.usage() & MetalTextureUsage::shaderRead) == 0)) {
        throw fail(TerminalRenderError::invalid("presentation target"));
    }
    // For a width of 100 the minimum is 400 bytes, but the multiple of 256 makes 512 the smallest
    // stride accepted. The buffer must hold that stride for every row.
    if (readback) {
        const std::size_t minimum = static_cast<std::size_t>(width_) * 4;
        if (!readback->buffer || readback->bytesPerRow < minimum || readback->bytesPerRow % 256 != 0 ||
            readback->buffer->length() < readback->bytesPerRow * static_cast<std::size_t>(height_)) {
            throw fail(TerminalRenderError::invalid("readback buffer"));
        }
    }

    std::shared_ptr<MetalCommandBuffer> command = queue_->makeCommandBuffer();
    if (!command) throw fail(TerminalRenderError::unavailable("command buffer"));
    command->setLabel("Vesk terminal frame");

    if (!queue_->renderPass(*command, pipeline_, target, loadExisting_, clear_, batches_)) {
        throw fail(TerminalRenderError::unavailable("render encoder"));
    }
    if (presenting && !queue_->presentPass(*command, pipeline_, target, *presenting, clear_, presentingQuad())) {
        throw fail(TerminalRenderError::unavailable("presentation encoder"));
    }
    if (readback && !queue_->readbackPass(*command, target, *readback->buffer, readback->bytesPerRow)) {
        throw fail(TerminalRenderError::unavailable("readback encoder"));
    }
    // Presenting the drawable is the surface's buffer swap after its paintGL.
    command->addCompletedHandler([permit = permit_, completion = std::move(completion)](MetalCommandBuffer &buffer) {
        permit->release();
        if (completion) completion(buffer);
    });
    // Comes after the handler is attached, so that a job which ends quickly still releases its
    // slot.
    queue_->commit(*command);
    return command;
}

} // namespace vesk
