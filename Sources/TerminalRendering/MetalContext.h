#pragma once

// The process's one GPU context: an OpenGL 3.3 core context in the share group of Qt's global
// share context, current on its own offscreen surface while renderers are created and frames
// prepared. It owns the quad program, the 1 x 1 white texture, the sampler and the two frame
// slots of the process. Created by the first renderer; its outcome, the context or the error, is
// kept for the rest of the process and never retried.

#include <memory>
#include <optional>
#include <string>

#include "FramePermit.h"
#include "MetalResources.h"
#include "MetalSubmission.h"

class QOffscreenSurface;
class QOpenGLContext;
class QSurface;

namespace vesk {

class MetalContext {
public:
    // The context, made on the first call; throws the TerminalRenderError of the first attempt on
    // this and every later call.
    static MetalContext &shared();
    // Called before the QApplication exists (the application's main, the host, GL test mains):
    // every context of the process is then 3.3 core and shares with the global share context.
    static void prepareApplication();

    // Makes the context current on its offscreen surface for the lifetime of the guard, then
    // restores whatever was current before.
    class Current {
    public:
        explicit Current(MetalContext &context);
        ~Current();
        Current(const Current &) = delete;
        Current &operator=(const Current &) = delete;

    private:
        QOpenGLContext *previous_;
        QSurface *previousSurface_;
    };

    QOpenGLContext *glContext() const { return context_.get(); }
    const MetalPipeline &pipeline() const { return pipeline_; }
    const std::shared_ptr<MetalCommandQueue> &queue() const { return queue_; }
    const std::shared_ptr<MetalTexture> &white() const { return white_; }
    // `slots` is a Qt keyword.
    FrameSlots &frameSlots() { return slots_; }

    // Both need a current context of the share group; none when GL refuses.
    std::shared_ptr<MetalTexture> makeTexture(const MetalTextureDescriptor &descriptor, const void *pixels = nullptr);
    std::shared_ptr<MetalBuffer> makeBuffer(std::size_t length, const void *bytes = nullptr);
    // A buffer that readback passes copy pixels into.
    std::shared_ptr<MetalBuffer> makeReadbackBuffer(std::size_t length);

    ~MetalContext();

private:
    MetalContext();
    void build();

    FrameSlots slots_{2};
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QOffscreenSurface> surface_;
    MetalPipeline pipeline_;
    std::shared_ptr<MetalCommandQueue> queue_;
    std::shared_ptr<MetalTexture> white_;
};

} // namespace vesk
