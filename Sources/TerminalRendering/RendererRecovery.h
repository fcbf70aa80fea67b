#pragma once

// When the GPU renderer fails, native drawing takes over and the GPU is tried again after
// growing pauses, until it has failed too often within a minute. Times are seconds of the
// caller's clock (the view passes the system uptime); the record keeps no clock of its own.

#include <cstdint>
#include <deque>
#include <optional>

namespace vesk {

class RendererRecovery {
public:
    enum class Backend { metal, native };

    // Pauses before the next attempt, by the number of failures already seen in the window.
    static constexpr double retryDelays[] = {0.25, 1.0, 4.0};
    static constexpr double failureWindow = 60.0;

    bool shouldAttemptMetal(double now) const;
    void failed(double now);
    void succeeded();
    void reset() { *this = RendererRecovery(); }

    Backend backend() const { return backend_; }
    std::optional<double> retryAt() const { return retryAt_; }
    std::int64_t failureCount() const { return failureCount_; }

private:
    Backend backend_ = Backend::metal;
    std::optional<double> retryAt_;
    std::int64_t failureCount_ = 0;
    std::deque<double> recentFailures_; // oldest first
};

} // namespace vesk
