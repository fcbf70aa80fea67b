// The draw of a terminal view: a frame from the engine, the blink, the choice between the GPU
// surface and native drawing, the fallback when the GPU fails and the retries after it.

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "Vesk/TerminalView.h"

namespace vesk {

namespace {

constexpr auto blinkInterval = std::chrono::milliseconds(500);

} // namespace

void TerminalView::paintEvent(QPaintEvent *event) {
    needsDisplay_ = false;
    checkBackingChange();
    QPainter painter(this);
    draw(painter, event->rect());
}

bool TerminalView::useMetal() const {
    const char *value = std::getenv("VESK_RENDERER");
    if (value != nullptr) return std::string_view(value) == "metal";
    return profile_.renderer == TerminalRendererPreference::metal;
}

void TerminalView::draw(QPainter &painter, const QRect &dirty) {
    refreshFocusIndicator();
    if (displayLifecycle_->isSuspended()) return;

    if (frameInvalidated_ || !blinkOnlyRedraw_ || !snapshot_) {
        try {
            snapshot_ = session_->engine().frame();
            if (previousSize_ && snapshot_->size != *previousSize_ && restoreGridSize())
                snapshot_ = session_->engine().frame();
            operationSucceeded(Operation::frame);
        } catch (const std::exception &) {
            reportError(Operation::frame, std::current_exception());
            return;
        }
    }
    frameInvalidated_ = false;
    blinkOnlyRedraw_ = false;
    // Nothing below replaces the snapshot: redraw requests only schedule the next draw.
    const TerminalFrame &frame = *snapshot_;
    updateBlink(frame);

    const bool metal =
        useMetal() && rendererRecovery_.shouldAttemptMetal(scheduler_->uptime()) && isInWindow();
    if (!metal) {
        if (metalSurfaceWidget_) metalSurfaceWidget_->hide();
        drawNative(painter, frame, dirty);
        return;
    }
    drawThroughSurface(painter, dirty, frame);
}

void TerminalView::drawThroughSurface(QPainter &painter, const QRect &dirty, const TerminalFrame &frame) {
    if (metalSurface_ == nullptr) {
        TerminalSurface *surface = nullptr;
        try {
            surface = surfaceFactory_(this, rect());
        } catch (const TerminalRenderError &error) {
            rendererFailed(error);
            drawNative(painter, frame, dirty);
            return;
        } catch (const std::exception &error) {
            rendererFailed(TerminalRenderError::unavailable(error.what()));
            drawNative(painter, frame, dirty);
            return;
        }
        if (surface == nullptr) {
            rendererFailed(TerminalRenderError::unavailable("no OpenGL device or queue"));
            drawNative(painter, frame, dirty);
            return;
        }
        adoptSurface(surface);
    }
    metalSurfaceWidget_->show();
    const TerminalRenderScene scene(frame, QSizeF(size()), backingScale(), font_, QSizeF(cellWidth_, cellHeight_), inset,
                                    marked_, isFirstResponder(), blinkVisible_);
    try {
        metalSurface_->present(scene);
        return;
    } catch (const TerminalRenderError &error) {
        rendererFailed(error);
    } catch (const std::exception &error) {
        rendererFailed(TerminalRenderError::invalid(error.what()));
    }
    drawNative(painter, frame, dirty);
}

void TerminalView::adoptSurface(TerminalSurface *surface) {
    QPointer<TerminalView> view(this);
    QPointer<QWidget> widget(surface->widget());
    // Each callback acts only while the view and this surface live and it is still the view's.
    const auto current = [view, widget] { return view && widget && view->metalSurfaceWidget_ == widget; };
    surface->onRefresh = [view, current] {
        if (current()) view->requestFullRedraw();
    };
    surface->onFailure = [view, current](const TerminalRenderError &error) {
        if (current()) view->rendererFailed(error);
    };
    surface->onPresented = [view, current] {
        if (!current()) return;
        view->rendererRecovery_.succeeded();
        if (view->awaitingWakePresentation_) {
            view->awaitingWakePresentation_ = false;
            view->log("Vesk OpenGL presentation restored after display wake");
        }
    };
    widget->setParent(this);
    widget->setGeometry(rect());
    metalSurface_ = surface;
    metalSurfaceWidget_ = widget;
}

// A window first created without a GL widget is re-created by Qt when one arrives, and the new
// native window has neither the keys in flight, nor the activation, nor the X input focus of the
// old one. A view that is to draw with the GPU therefore makes its surface as soon as it exists,
// before any window around it does, so that window is made for OpenGL from the start. Failure
// here is silent: the first draw tries again and reports it.
void TerminalView::makeSurfaceEarly() {
    if (metalSurface_ != nullptr || !useMetal() || !rendererRecovery_.shouldAttemptMetal(scheduler_->uptime())) return;
    TerminalSurface *surface = nullptr;
    try {
        surface = surfaceFactory_(this, rect());
    } catch (const std::exception &) {
        return;
    }
    if (surface == nullptr) return;
    adoptSurface(surface);
    metalSurfaceWidget_->hide(); // shown by the draw that first presents through it
}

void TerminalView::retireMetalSurface() {
    rendererRetry_.reset();
    if (metalSurface_ == nullptr) return;
    TerminalSurface *surface = std::exchange(metalSurface_, nullptr);
    QPointer<QWidget> widget = std::exchange(metalSurfaceWidget_, nullptr);
    surface->retire();
    // Possibly called from inside the surface's own callback: detached now, deleted later.
    if (widget) {
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
}

void TerminalView::rendererFailed(const TerminalRenderError &error) {
    const double now = scheduler_->uptime();
    rendererRecovery_.failed(now);
    rendererRetry_.reset();
    if (const std::optional<double> retryAt = rendererRecovery_.retryAt()) {
        const double wait = std::max(0.0, *retryAt - now);
        QPointer<TerminalView> view(this);
        rendererRetry_ = scheduler_->schedule(
            std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(wait * 1e9))), [view] {
                if (!view) return;
                view->rendererRetry_.reset();
                if (view->isInWindow() && view->useMetal()) view->requestFullRedraw();
            });
    }
    // The retry task just started stays.
    std::unique_ptr<ViewScheduler::Task> retry = std::move(rendererRetry_);
    retireMetalSurface();
    rendererRetry_ = std::move(retry);
    requestFullRedraw();
    log("Vesk switched to native rendering: " + error.errorDescription());
}

// Blinking

void TerminalView::updateBlink(const TerminalFrame &frame) {
    if (!callbacks_.presentationActive(*this) || displayLifecycle_->isSuspended()) {
        resetBlink();
        return;
    }
    bool needed = frame.cursorVisible && frame.cursorBlinking && isFirstResponder() && marked_.isEmpty();
    for (std::size_t i = 0; !needed && i < frame.cells.size(); ++i) {
        const std::uint16_t flags = frame.cells[i].flags;
        needed = (flags & TerminalCell::blink) != 0 && (flags & TerminalCell::invisible) == 0;
    }
    if (!needed) {
        resetBlink();
        return;
    }
    if (blinkTask_) return;
    QPointer<TerminalView> view(this);
    blinkTask_ = scheduler_->schedule(blinkInterval, [view] {
        if (!view) return;
        view->blinkTask_.reset();
        view->blinkVisible_ = !view->blinkVisible_;
        // The next draw starts the next toggle while blinking is still needed.
        view->requestBlinkOnlyRedraw();
    });
}

void TerminalView::resetBlink() {
    blinkTask_.reset();
    const bool wasVisible = std::exchange(blinkVisible_, true);
    if (!wasVisible) requestBlinkOnlyRedraw();
}

void TerminalView::blinkActivityChanged(const QObject *window) {
    if (!isInWindow()) return;
    if (window != nullptr && window != qGuiApp && window != this->window()) return;
    resetBlink();
    requestFullRedraw();
}

} // namespace vesk
