#pragma once

// The OpenGL child of a terminal view that shows the terminal while it draws with the GPU. It owns
// a renderer and a frame cache, takes a render scene on the main thread, prepares the frame and
// leaves it in a one-job slot that the next paintGL of its GL widget runs: the frame is drawn
// into the retained texture and that texture onto the widget's framebuffer, ending in a fence
// that is checked when the frame was swapped and every millisecond after until it has signalled.
//
// The GL widget (`Canvas`) is made on the next turn of the event loop, not with the surface: the
// view makes its surface while it paints, and the first GL widget of a shown window makes Qt
// re-create that window, which must not happen in the middle of its paint.
//
// It takes no mouse events (the terminal view beneath gets them) and is not opaque to Qt, so the
// view's own paintEvent, where frames are taken, keeps being called.

#include <QOpenGLWidget>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "TerminalRendering/MetalFrameCache.h"
#include "TerminalRendering/MetalRenderer.h"
#include "TerminalRendering/TerminalRenderError.h"
#include "Vesk/TerminalSurface.h"

namespace vesk {

class MetalSurfaceView final : public QWidget, public TerminalSurface {
    Q_OBJECT

public:
    static constexpr long atlasPageSize = 1024;
    static constexpr long maximumAtlasPages = 4;
    static constexpr int busyRetryMilliseconds = 16;
    static constexpr int drawableTimeoutMilliseconds = 1000;

    // Gives the framebuffer a paintGL may draw into, or none while the display has none to give
    // (the job then waits, and times out after a second).
    using DrawableSource = std::function<std::optional<MetalDrawable>(const MetalDrawable &framebuffer)>;

    // The renderer first: when it cannot be made (no OpenGL 3.3 core context) this throws its
    // TerminalRenderError and no GL widget ever reaches the window.
    static std::unique_ptr<MetalSurfaceView> create(const QRect &surfaceFrame, QWidget *parent = nullptr,
                                                    DrawableSource acquireDrawable = {});
    ~MetalSurfaceView() override;

    QWidget *widget() override { return this; }
    // Main thread. Throws the frame cache's preparation errors; later failures arrive through
    // onFailure.
    void present(const TerminalRenderScene &scene) override;
    void retire() override;

    bool isRetired() const { return isRetired_; }
    bool isPresenting() const { return isPresenting_; }
    std::int64_t presentedFrames() const { return presentedFrames_; }
    MetalRenderer &renderer() const { return *renderer_; }
    MetalFrameCache &frameCache() const { return *frameCache_; }
    // The GL widget's framebuffer as last drawn (tests); null before the GL widget exists.
    QImage grabFramebuffer();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Canvas;
    void makeCanvas();
    void paintCanvas();

    MetalSurfaceView(std::unique_ptr<MetalRenderer> renderer, const QRect &surfaceFrame, QWidget *parent,
                     DrawableSource acquireDrawable);

    struct Job {
        MetalFrameUpdate update;
    };

    bool exposed() const;
    bool inWindow() const;
    void watchWindow();
    MetalDrawable framebuffer() const;
    void encode(Job job);
    void pollCompletion();
    void report(const MetalFrameUpdate &update, std::optional<TerminalRenderError> error, bool skipped);
    void finish(std::optional<TerminalRenderError> error, bool presented);
    void requestRefresh();

    std::unique_ptr<MetalRenderer> renderer_;
    std::unique_ptr<MetalFrameCache> frameCache_;
    DrawableSource acquireDrawable_;
    bool isPresenting_ = false;
    bool isRetired_ = false;
    std::int64_t presentedFrames_ = 0;
    bool refreshRequested_ = false;
    bool awaitingExpose_ = false;
    bool paintAskedForFrame_ = false; // once until the next frame, not on every repaint
    QTimer *retry_ = nullptr;
    std::optional<Job> job_;             // the presentation slot: waits for the next paintGL
    QTimer drawableTimeout_;
    std::shared_ptr<MetalCommandBuffer> inFlight_; // drawn, waiting for its fence
    QTimer completionPoll_;
    std::uint32_t background_ = 0;       // of the last scene, for paints without a frame
    QPointer<QOpenGLWidget> canvas_;
    QPointer<QWindow> watchedWindow_;
    QPointer<QWidget> watchedParent_;
    QSize parentSize_;
};

} // namespace vesk
