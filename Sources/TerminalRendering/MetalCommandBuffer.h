#pragma once

// One job's GL commands, ended by a fence. It is complete when the fence has signalled and has
// failed when a GL call of the job raised an error or the context was lost. GL has no completion
// callbacks: whoever waits for the frame polls (`poll`, or `waitUntilCompleted`), and the handlers
// run on the polling thread, once.

#include <qopengl.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

class MetalCommandBuffer {
public:
    enum class Status { notEnqueued, committed, completed, error };
    using Handler = std::function<void(MetalCommandBuffer &)>;

    explicit MetalCommandBuffer(std::string label = {}) : label_(std::move(label)) {}
    ~MetalCommandBuffer();
    MetalCommandBuffer(const MetalCommandBuffer &) = delete;
    MetalCommandBuffer &operator=(const MetalCommandBuffer &) = delete;

    const std::string &label() const { return label_; }
    void setLabel(std::string label) { label_ = std::move(label); }
    Status status() const;
    std::optional<std::string> error() const;

    void addCompletedHandler(Handler handler);
    // The job's commands are issued: `fence` (0 for a job without GL) signals when the GPU is
    // done; `failed` marks a job whose commands raised a GL error.
    void commit(GLsync fence, bool failed);
    // Ends the job as completed, or as failed with `error`, and runs the handlers; later calls
    // do nothing.
    void finish(std::optional<std::string> error);
    // Checks the fence without waiting (a current context of the share group is needed) and
    // finishes the job once it has signalled; true when the job has ended.
    bool poll();
    // Waits for the fence up to `timeout`; true when the job has ended.
    bool waitUntilCompleted(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    bool check(GLuint64 timeoutNanoseconds);

    mutable std::mutex mutex_;
    std::string label_;
    Status status_ = Status::notEnqueued;
    std::optional<std::string> error_;
    std::vector<Handler> handlers_;
    GLsync fence_ = nullptr;
    bool failed_ = false;
};

} // namespace vesk
