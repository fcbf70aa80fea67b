/*
 * Keeps scheduled work in a map ordered by due time and runs it from advance. A returned task and
 * its entry share a cancelled flag: destroying the task sets the flag, and advance later erases
 * the entry without running it.
 */
#include "ManualScheduler.h"

namespace vesk::test {

namespace {

class ManualTask final : public ViewScheduler::Task {
public:
    explicit ManualTask(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
    ~ManualTask() override { *cancelled_ = true; }

private:
    std::shared_ptr<bool> cancelled_;
};

} // namespace

std::unique_ptr<ViewScheduler::Task> ManualScheduler::schedule(std::chrono::nanoseconds delay,
                                                               std::function<void()> work) {
    auto cancelled = std::make_shared<bool>(false);
    pending_.emplace(now_ + std::chrono::duration<double>(delay).count(), Entry{std::move(work), cancelled});
    return std::make_unique<ManualTask>(cancelled);
}

void ManualScheduler::advance(double seconds) {
    const double end = now_ + seconds;
    for (;;) {
        auto next = pending_.begin();
        while (next != pending_.end() && *next->second.cancelled) next = pending_.erase(next);
        // The small slack absorbs rounding, so ten steps of 0.1 still reach a task due after 1
        // second.
        if (next == pending_.end() || next->first > end + 1e-9) break;
        // Keeps the clock from running backwards for an entry that is already overdue, as after
        // setUptime jumped past it.
        now_ = std::max(now_, next->first);
        // Taken out of the map before it runs, so the work may schedule more. New work due before
        // the end runs in this same advance.
        Entry entry = std::move(next->second);
        pending_.erase(next);
        entry.work();
    }
    now_ = end;
}

std::vector<double> ManualScheduler::pendingDelays() const {
    std::vector<double> delays;
    for (const auto &[due, entry] : pending_) {
        if (!*entry.cancelled) delays.push_back(due - now_);
    }
    return delays;
}

std::size_t ManualScheduler::pendingCount() const { return pendingDelays().size(); }

} // namespace vesk::test
