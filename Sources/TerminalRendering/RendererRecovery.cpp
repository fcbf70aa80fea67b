/*
 * Chooses between GPU and native drawing from the failures of the last window; a success lifts the
 * pause but leaves those failures counted.
 */
#include "RendererRecovery.h"

#include <algorithm>
#include <iterator>

namespace vesk {

bool RendererRecovery::shouldAttemptMetal(double now) const {
    if (backend_ == Backend::metal) return true;
    return retryAt_ && now >= *retryAt_;
}

void RendererRecovery::failed(double now) {
    // A failure exactly a window old still counts.
    std::erase_if(recentFailures_, [&](double time) { return time < now - failureWindow; });
    const std::size_t earlier = recentFailures_.size();
    recentFailures_.push_back(now);
    ++failureCount_;
    backend_ = Backend::native;
    if (earlier < std::size(retryDelays)) {
        retryAt_ = now + retryDelays[earlier];
    } else {
        // The fourth failure inside the window leaves no retry time, so shouldAttemptMetal then
        // answers false however much time passes.
        retryAt_.reset();
    }
}

void RendererRecovery::succeeded() {
    backend_ = Backend::metal;
    retryAt_.reset();
}

} // namespace vesk
