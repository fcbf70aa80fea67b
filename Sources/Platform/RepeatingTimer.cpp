#include "RepeatingTimer.h"

#include <algorithm>

namespace vesk {

std::unique_ptr<RepeatingTimer> RepeatingTimer::scheduled(Clock::duration interval, Clock::duration tolerance,
                                                          std::function<void()> tick,
                                                          std::shared_ptr<MainQueue> queue) {
    auto state = std::make_shared<State>();
    state->tick = std::move(tick);
    state->queue = std::move(queue);
    state->interval = std::max(interval, Clock::duration(1));
    schedule(state, Clock::now() + state->interval);
    return std::unique_ptr<RepeatingTimer>(new RepeatingTimer(state, tolerance));
}

void RepeatingTimer::schedule(const std::shared_ptr<State> &state, Clock::time_point due) {
    const auto queue = state->queue.lock();
    if (!queue) return;
    const auto delay = std::max(due - Clock::now(), Clock::duration::zero());
    queue->asyncAfter(delay, [state, due] {
        if (!state->valid.load()) return;
        // Skip ticks that were missed entirely rather than firing them in a burst.
        auto next = due + state->interval;
        const auto now = Clock::now();
        if (next <= now) next += ((now - next) / state->interval + 1) * state->interval;
        schedule(state, next);
        // A copy, so that a tick may invalidate its own timer.
        if (auto tick = state->tick) tick();
    });
}

void RepeatingTimer::invalidate() {
    if (!state_) return;
    state_->valid.store(false);
    // The queue may hold the last pending tick for a while; it must not keep the owner's
    // captures alive meanwhile.
    state_->tick = nullptr;
}

bool RepeatingTimer::isValid() const { return state_ && state_->valid.load(); }

} // namespace vesk
