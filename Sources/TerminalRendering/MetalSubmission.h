#pragma once

// One prepared frame: the vertex batches the renderer built on the main thread, packed so that
// the surface can encode them later without touching the renderer. A submission is encoded at
// most once; encoded, cancelled or dropped, it gives its frame slot back exactly once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "FramePermit.h"
#include "MetalCommandBuffer.h"
#include "MetalResources.h"
#include "RenderVertex.h"

namespace vesk {

// The shared program and the sampler its one texture is read with.
struct MetalPipeline {
    GLuint program = 0;
    GLuint sampler = 0;
};

struct MetalBatch {
    std::shared_ptr<MetalBuffer> buffer; // tightly packed RenderVertex values
    std::shared_ptr<MetalTexture> texture;
    long count = 0; // vertices
};

using MetalClearColor = std::array<double, 4>;

// Where a job's passes go: the OpenGL queue of the context, or a test's recording encoder.
// Each pass returns false when it could not be encoded.
class MetalCommandQueue {
public:
    virtual ~MetalCommandQueue() = default;
    virtual std::shared_ptr<MetalCommandBuffer> makeCommandBuffer() = 0;
    virtual bool renderPass(MetalCommandBuffer &command, const MetalPipeline &pipeline, const MetalTexture &target,
                            bool loadExisting, const MetalClearColor &clear, std::span<const MetalBatch> batches) = 0;
    virtual bool presentPass(MetalCommandBuffer &command, const MetalPipeline &pipeline, const MetalTexture &source,
                             const MetalDrawable &drawable, const MetalClearColor &clear,
                             std::span<const RenderVertex, 6> quad) = 0;
    virtual bool readbackPass(MetalCommandBuffer &command, const MetalTexture &source, MetalBuffer &buffer,
                              std::size_t bytesPerRow) = 0;
    // Ends the job (a fence in GL) and hands the command buffer to whoever polls it.
    virtual void commit(MetalCommandBuffer &command) = 0;
};

struct MetalReadback {
    std::shared_ptr<MetalBuffer> buffer;
    std::size_t bytesPerRow = 0;
};

struct MetalCapture {
    long width;
    long height;
    std::size_t bytesPerRow;
    std::shared_ptr<MetalCommandBuffer> command;
    std::shared_ptr<MetalBuffer> buffer;

    // The frame's BGRA rows from the top, each padded to `bytesPerRow`. GL reads the bottom row
    // first, so the rows are reversed here.
    std::vector<std::uint8_t> bytes() const;
};

class MetalSubmission {
public:
    MetalSubmission(MetalPipeline pipeline, std::shared_ptr<MetalCommandQueue> queue, std::vector<MetalBatch> batches,
                    std::unique_ptr<FramePermit> permit, MetalClearColor clear, bool loadExisting, long width,
                    long height);
    ~MetalSubmission() { cancel(); }
    MetalSubmission(const MetalSubmission &) = delete;
    MetalSubmission &operator=(const MetalSubmission &) = delete;

    // Draws the batches into `target`; with `presenting`, copies the result onto the display's
    // framebuffer in the same job; with `readback`, copies it into the buffer. `completion` runs
    // when the job has ended, after the slot was given back. Throws TerminalRenderError.
    std::shared_ptr<MetalCommandBuffer> encode(const MetalTexture &target,
                                               const std::optional<MetalDrawable> &presenting = std::nullopt,
                                               const std::optional<MetalReadback> &readback = std::nullopt,
                                               MetalCommandBuffer::Handler completion = {});
    void cancel();

    long width() const { return width_; }
    long height() const { return height_; }
    bool loadExisting() const { return loadExisting_; }
    const MetalClearColor &clear() const { return clear_; }
    const std::vector<MetalBatch> &batches() const { return batches_; }
    bool consumed() const;

    // The presenting pass's quad over the whole texture. The target holds the frame bottom-up
    // (GL's row 0 is the bottom), so v runs from 1 at the top to 0 at the bottom.
    static const std::array<RenderVertex, 6> &presentingQuad();

private:
    MetalPipeline pipeline_;
    std::shared_ptr<MetalCommandQueue> queue_;
    std::vector<MetalBatch> batches_;
    std::shared_ptr<FramePermit> permit_; // shared with the completion handler
    MetalClearColor clear_;
    bool loadExisting_;
    long width_;
    long height_;
    mutable std::mutex lock_;
    bool consumed_ = false;
};

} // namespace vesk
