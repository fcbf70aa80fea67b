#include "MetalCommandBuffer.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <thread>

namespace vesk {

MetalCommandBuffer::~MetalCommandBuffer() {
    // A sync object is deleted only from a current context; one left over from a job nobody
    // polled to the end is dropped with its context group.
    if (fence_ != nullptr && QOpenGLContext::currentContext() != nullptr) {
        QOpenGLContext::currentContext()->extraFunctions()->glDeleteSync(fence_);
    }
}

MetalCommandBuffer::Status MetalCommandBuffer::status() const {
    std::lock_guard guard(mutex_);
    return status_;
}

std::optional<std::string> MetalCommandBuffer::error() const {
    std::lock_guard guard(mutex_);
    return error_;
}

void MetalCommandBuffer::addCompletedHandler(Handler handler) {
    std::lock_guard guard(mutex_);
    handlers_.push_back(std::move(handler));
}

void MetalCommandBuffer::commit(GLsync fence, bool failed) {
    std::lock_guard guard(mutex_);
    if (status_ != Status::notEnqueued) return;
    status_ = Status::committed;
    fence_ = fence;
    failed_ = failed;
}

void MetalCommandBuffer::finish(std::optional<std::string> error) {
    std::vector<Handler> handlers;
    {
        std::lock_guard guard(mutex_);
        if (status_ == Status::completed || status_ == Status::error) return;
        status_ = error ? Status::error : Status::completed;
        error_ = std::move(error);
        handlers.swap(handlers_);
    }
    for (auto &handler : handlers) handler(*this);
}

bool MetalCommandBuffer::check(GLuint64 timeoutNanoseconds) {
    GLsync fence;
    bool failed;
    {
        std::lock_guard guard(mutex_);
        if (status_ == Status::completed || status_ == Status::error) return true;
        if (status_ == Status::notEnqueued) return false;
        fence = fence_;
        failed = failed_;
    }
    // Without a fence the job belongs to a test encoder, which finishes it itself.
    if (fence == nullptr) return false;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (context == nullptr || !context->isValid()) {
        finish("GPU execution");
        return true;
    }
    auto *gl = context->extraFunctions();
    const GLenum result = gl->glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, timeoutNanoseconds);
    if (result == GL_TIMEOUT_EXPIRED) return false;
    gl->glDeleteSync(fence);
    {
        std::lock_guard guard(mutex_);
        fence_ = nullptr;
    }
    if (result == GL_WAIT_FAILED) failed = true;
    finish(failed ? std::optional<std::string>("GPU execution") : std::nullopt);
    return true;
}

bool MetalCommandBuffer::poll() { return check(0); }

bool MetalCommandBuffer::waitUntilCompleted(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!check(1'000'000)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        bool glJob;
        {
            std::lock_guard guard(mutex_);
            glJob = fence_ != nullptr;
        }
        // A GL job has waited in the fence already; a test's job ends on another thread.
        if (!glJob) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace vesk
