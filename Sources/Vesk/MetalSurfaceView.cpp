/*
 * Presents terminal frames through a child OpenGL widget, one at a time. present asks frameCache_
 * for an update and stores it in job_; the next paint encodes it in paintCanvas and keeps the
 * command buffer in inFlight_, which pollCompletion checks until it is done. Outcomes go through
 * report, which queues the cache's completion and then finish, where isPresenting_ is cleared and
 * the owner's callbacks run. A present call in between only sets refreshRequested_. While the
 * window is not exposed, awaitingExpose_ remembers that a frame is wanted.
 */
#include "MetalSurfaceView.h"

#include <QEvent>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QResizeEvent>
#include <QWindow>

namespace vesk {

class MetalSurfaceView::Canvas final : public QOpenGLWidget {
public:
    // Mouse events pass through and focus is refused, so input stays with the widgets around the
    // canvas.
    explicit Canvas(MetalSurfaceView &owner) : owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintGL() override { owner_.paintCanvas(); }

private:
    MetalSurfaceView &owner_;
};

std::unique_ptr<MetalSurfaceView> MetalSurfaceView::create(const QRect &surfaceFrame, QWidget *parent,
                                                           DrawableSource acquireDrawable) {
    auto renderer = std::make_unique<MetalRenderer>(atlasPageSize, maximumAtlasPages);
    return std::unique_ptr<MetalSurfaceView>(
        new MetalSurfaceView(std::move(renderer), surfaceFrame, parent, std::move(acquireDrawable)));
}

MetalSurfaceView::MetalSurfaceView(std::unique_ptr<MetalRenderer> renderer, const QRect &surfaceFrame, QWidget *parent,
                                   DrawableSource acquireDrawable)
    : QWidget(nullptr), renderer_(std::move(renderer)), frameCache_(std::make_unique<MetalFrameCache>(*renderer_)),
      acquireDrawable_(std::move(acquireDrawable)) {
    // The default source hands back the canvas's own framebuffer. A source may also return
    // nothing, which leaves the job waiting for a later paint or the timeout.
    if (!acquireDrawable_) acquireDrawable_ = [](const MetalDrawable &framebuffer) { return framebuffer; };
    setParent(parent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(surfaceFrame);
    drawableTimeout_.setSingleShot(true);
    drawableTimeout_.setInterval(drawableTimeoutMilliseconds);
    connect(&drawableTimeout_, &QTimer::timeout, this, [this] {
        // A paint may have taken the job already; then there is nothing to time out.
        if (!job_) return;
        Job job = std::move(*job_);
        job_.reset();
        job.update.submission->cancel();
        report(job.update, TerminalRenderError::unavailable("display drawable timed out"), false);
    });
    // Started by pollCompletion only while a command buffer is unfinished, so the short interval
    // costs nothing at rest.
    completionPoll_.setInterval(1);
    completionPoll_.setTimerType(Qt::PreciseTimer);
    connect(&completionPoll_, &QTimer::timeout, this, &MetalSurfaceView::pollCompletion);
    watchWindow();
    // Before the window has a native window nothing can be re-created: the GL widget comes at once
    // and the window is then made for OpenGL from the start.
    if (!window()->testAttribute(Qt::WA_WState_Created)) makeCanvas();
    else QMetaObject::invokeMethod(this, &MetalSurfaceView::makeCanvas, Qt::QueuedConnection);
}

void MetalSurfaceView::makeCanvas() {
    // The queued call from the constructor can arrive after retire, when no canvas must be made.
    if (canvas_ || isRetired_) return;
    QWidget *top = window();
    const bool wasActive = top->isActiveWindow();
    const WId nativeWindow = top->internalWinId();
    auto *canvas = new Canvas(*this);
    canvas->setParent(this);
    // A shown window made without a GL widget has just been re-created; its new native window has
    // neither the activation nor the X input focus of the old one, so keys would go nowhere.
    if (wasActive && nativeWindow != 0 && top->internalWinId() != nativeWindow) top->activateWindow();
    canvas->setGeometry(rect());
    connect(canvas, &QOpenGLWidget::frameSwapped, this, &MetalSurfaceView::pollCompletion);
    // Set only now: until then exposed() is false, so events raised by the reparenting above start
    // no frame.
    canvas_ = canvas;
    canvas->show();
    watchWindow();
    // A present made before the canvas existed was put off; its frame is asked for now, since no
    // further Expose need come.
    if (awaitingExpose_ && exposed()) {
        awaitingExpose_ = false;
        requestRefresh();
    }
}

void MetalSurfaceView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (canvas_) canvas_->setGeometry(rect());
}

QImage MetalSurfaceView::grabFramebuffer() { return canvas_ ? canvas_->grabFramebuffer() : QImage(); }

MetalSurfaceView::~MetalSurfaceView() {
    // Drops the callbacks first, so the owner hears nothing during the wait below. That wait needs
    // the canvas's context current and lasts at most 100 ms.
    retire();
    if (inFlight_ && canvas_ && canvas_->context() != nullptr) {
        canvas_->makeCurrent();
        inFlight_->waitUntilCompleted(std::chrono::milliseconds(100));
        inFlight_.reset();
        canvas_->doneCurrent();
    }
}

bool MetalSurfaceView::inWindow() const {
    const QWidget *top = window();
    return top != this && top->isVisible() && !isHidden();
}

bool MetalSurfaceView::exposed() const {
    const QWindow *handle = window()->windowHandle();
    return canvas_ && isVisible() && handle != nullptr && handle->isExposed();
}

// Moves the event filters to the present parent and native window. Both can change when the view
// is reparented or the window re-created, so this runs on such events and before each frame.
void MetalSurfaceView::watchWindow() {
    if (parentWidget() != watchedParent_) {
        if (watchedParent_) watchedParent_->removeEventFilter(this);
        watchedParent_ = parentWidget();
        if (watchedParent_) {
            watchedParent_->installEventFilter(this);
            // The base for the next resize step; without it the first difference would be taken
            // from another parent's size.
            parentSize_ = watchedParent_->size();
        }
    }
    QWindow *handle = window()->windowHandle();
    if (handle != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = handle;
        if (watchedWindow_) watchedWindow_->installEventFilter(this);
    }
}

bool MetalSurfaceView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == watchedParent_ && event->type() == QEvent::Resize) {
        // Resizes with its parent in width and height, as it was placed.
        const QSize size = static_cast<QResizeEvent *>(event)->size();
        // Applies the parent's change to the view's own size: with the parent going from 800x600
        // to 900x650, a 780x560 view becomes 880x610 and keeps its margins.
        resize(width() + size.width() - parentSize_.width(), height() + size.height() - parentSize_.height());
        parentSize_ = size;
    } else if (watched == watchedWindow_ && event->type() == QEvent::Expose && awaitingExpose_ && exposed()) {
        awaitingExpose_ = false;
        requestRefresh();
    }
    return QWidget::eventFilter(watched, event);
}

bool MetalSurfaceView::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::WinIdChange:
    case QEvent::Show:
        watchWindow();
        // A hidden tab can be shown in a window that is already exposed, where no Expose follows,
        // so Show also picks up the waiting frame.
        if (event->type() == QEvent::Show && awaitingExpose_ && exposed()) {
            awaitingExpose_ = false;
            requestRefresh();
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void MetalSurfaceView::requestRefresh() {
    // From the next turn of the loop: never inside a paint or a callback of the caller.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked when the call runs, as the view may have been retired since it was queued.
            if (!isRetired_ && onRefresh) onRefresh();
        },
        Qt::QueuedConnection);
}

void MetalSurfaceView::present(const TerminalRenderScene &scene) {
    if (isRetired_) return;
    if (isPresenting_) {
        // The scene is not kept. Three calls during one frame lead to a single onRefresh in
        // finish, and the owner then presents its newest state.
        refreshRequested_ = true;
        return;
    }
    watchWindow();
    // A minimised window or a hidden tab draws nothing: its frames would only time out and count
    // as failures. The next Expose asks for a frame.
    if (!exposed()) {
        awaitingExpose_ = true;
        return;
    }
    // Kept for paintCanvas, which clears to this colour when no frame fits.
    background_ = scene.frame().background;
    IncrementalPreparation prepared = frameCache_->prepare(scene);
    switch (prepared.kind) {
    case IncrementalPreparation::Kind::unchanged:
        return;
    case IncrementalPreparation::Kind::busy:
        // One retry timer serves any number of busy answers.
        if (retry_ == nullptr) {
            retry_ = new QTimer(this);
            retry_->setSingleShot(true);
            retry_->setTimerType(Qt::PreciseTimer);
            connect(retry_, &QTimer::timeout, this, [this] {
                // deleteLater, because this runs inside the timer's own signal. The pointer is
                // cleared before onRefresh, so a present that is busy again can make a new timer.
                retry_->deleteLater();
                retry_ = nullptr;
                if (isRetired_) return;
                if (inWindow() && isVisible() && onRefresh) onRefresh();
            });
            retry_->start(busyRetryMilliseconds);
        }
        return;
    case IncrementalPreparation::Kind::update:
        break;
    }
    isPresenting_ = true;
    // A new frame is on its way, so a later paint without a fitting one may ask once more.
    paintAskedForFrame_ = false;
    job_ = Job{*prepared.update};
    // Covers both a paint that does not come and a source that gives no drawable; paintCanvas
    // stops it once it has one.
    drawableTimeout_.start();
    canvas_->update();
}

MetalDrawable MetalSurfaceView::framebuffer() const {
    // Device pixels, as GL needs them: a width of 333 at ratio 1.5 is 499.5 and rounds to 500.
    const double ratio = canvas_->devicePixelRatioF();
    return MetalDrawable{canvas_->defaultFramebufferObject(), qRound(canvas_->width() * ratio),
                         qRound(canvas_->height() * ratio),
                         MetalPixelFormat::bgra8Unorm};
}

void MetalSurfaceView::paintCanvas() {
    auto &gl = *QOpenGLContext::currentContext()->extraFunctions();
    deleteQueuedNames(gl);
    const MetalDrawable display = framebuffer();
    if (job_) {
        if (std::optional<MetalDrawable> drawable = acquireDrawable_(display)) {
            drawableTimeout_.stop();
            // Moved out before any outcome is reported, so neither the timeout nor another paint
            // can finish the same job twice.
            Job job = std::move(*job_);
            job_.reset();
            const MetalSubmission &submission = *job.update.submission;
            if (drawable->width != submission.width() || drawable->height != submission.height()) {
                // Resized since the frame was prepared: no failure, only a new frame.
                job.update.submission->cancel();
                // Reported as skipped, which makes finish call onRefresh. This paint goes on below
                // and shows the retained frame or the background meanwhile.
                report(job.update, std::nullopt, true);
            } else {
                try {
                    // The completion handler may run after the view is gone, so it holds a weak
                    // pointer and its own copy of the update.
                    QPointer<MetalSurfaceView> self(this);
                    const MetalFrameUpdate update = job.update;
                    inFlight_ = update.submission->encode(*update.texture, *drawable, std::nullopt,
                                                          [self, update](MetalCommandBuffer &command) {
                                                              if (!self) return;
                                                              std::optional<TerminalRenderError> error;
                                                              if (command.status() == MetalCommandBuffer::Status::error) {
                                                                  error = TerminalRenderError::invalid(
                                                                      command.error().value_or("GPU execution"));
                                                              }
                                                              self->report(update, error, false);
                                                          });
                } catch (const TerminalRenderError &error) {
                    report(job.update, error, false);
                }
                return;
            }
        }
    }
    // No new frame: show the retained one again when it still fits (while a frame is in flight
    // that is the frame just drawn, which this context's commands already hold), else the
    // background and a request for a frame.
    const std::shared_ptr<MetalTexture> &retained = frameCache_->texture();
    // The size must match exactly, as after a resize the old texture would be stretched or cut.
    if (retained && retained->width() == display.width && retained->height() == display.height) {
        MetalContext &context = renderer_->device();
        MetalCommandBuffer unused;
        // Splits the packed colour into red, green and blue: 0x336699 gives 0.2, 0.4 and 0.6, with
        // full alpha.
        const MetalClearColor clear{((background_ >> 16) & 0xFF) / 255.0, ((background_ >> 8) & 0xFF) / 255.0,
                                    (background_ & 0xFF) / 255.0, 1.0};
        context.queue()->presentPass(unused, context.pipeline(), *retained, display, clear,
                                     MetalSubmission::presentingQuad());
        return;
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, display.framebuffer);
    gl.glClearColor(((background_ >> 16) & 0xFF) / 255.0F, ((background_ >> 8) & 0xFF) / 255.0F,
                    (background_ & 0xFF) / 255.0F, 1.0F);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    // Asks once until the next present gets through; otherwise each repaint would queue another
    // request.
    if (!isPresenting_ && !paintAskedForFrame_) {
        paintAskedForFrame_ = true;
        requestRefresh();
    }
}

// Called after each buffer swap and by the timer. The first call with unfinished work starts the
// timer, and the call that finds it done stops it.
void MetalSurfaceView::pollCompletion() {
    if (!inFlight_) {
        completionPoll_.stop();
        return;
    }
    if (!canvas_) return;
    // Polled with the canvas's context current, because the timer calls this outside a paint.
    canvas_->makeCurrent();
    const bool done = inFlight_->poll();
    canvas_->doneCurrent();
    if (done) {
        inFlight_.reset();
        completionPoll_.stop();
    } else if (!completionPoll_.isActive()) {
        completionPoll_.start();
    }
}

void MetalSurfaceView::report(const MetalFrameUpdate &update, std::optional<TerminalRenderError> error, bool skipped) {
    QPointer<MetalSurfaceView> self(this);
    // Queued, so that the owner's callbacks do not run inside a paint or the timeout. Until then
    // isPresenting_ stays true and further presents are only noted.
    QMetaObject::invokeMethod(
        this,
        [self, update, error, skipped] {
            if (!self) return;
            if (skipped) self->refreshRequested_ = true;
            // The cache is told before finish, whose callbacks may call present and need the
            // update released.
            self->frameCache_->complete(update, !error && !skipped);
            self->finish(error, !skipped);
        },
        Qt::QueuedConnection);
}

void MetalSurfaceView::finish(std::optional<TerminalRenderError> error, bool presented) {
    // Cleared before the callbacks, so a present made from one of them is not taken for an
    // overlapping one.
    isPresenting_ = false;
    if (isRetired_) return;
    if (error) {
        if (onFailure) onFailure(*error);
        return;
    }
    if (presented) {
        ++presentedFrames_;
        if (onPresented) onPresented();
    }
    if (refreshRequested_) {
        refreshRequested_ = false;
        if (onRefresh) onRefresh();
    }
}

void MetalSurfaceView::retire() {
    // Can be called more than once; the destructor calls it again after an owner has done so.
    if (isRetired_) return;
    isRetired_ = true;
    if (retry_ != nullptr) {
        retry_->stop();
        retry_->deleteLater();
        retry_ = nullptr;
    }
    refreshRequested_ = false;
    awaitingExpose_ = false;
    onRefresh = nullptr;
    onFailure = nullptr;
    onPresented = nullptr;
    drawableTimeout_.stop();
    // Without a job a late paint encodes nothing. inFlight_ is left alone, as pollCompletion or
    // the destructor still has to finish it.
    job_.reset();
    frameCache_->invalidate();
    hide();
}

} // namespace vesk
