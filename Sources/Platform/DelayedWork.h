#pragma once

// Work waiting for its time: a min-heap on (due time, order of adding), so work due at the
// same moment runs in the order it was added. Not synchronised; its owner locks.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vesk {

class DelayedWork {
public:
    using Clock = std::chrono::steady_clock;

    void add(Clock::time_point due, std::function<void()> work) {
        heap_.push_back(Entry{due, nextSequence_++, std::move(work)});
        std::push_heap(heap_.begin(), heap_.end(), later);
    }

    // Moves the work due by `now` to the back of `out`, earliest first.
    template <class Tasks>
    void takeDue(Clock::time_point now, Tasks &out) {
        while (!heap_.empty() && heap_.front().due <= now) {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            out.push_back(std::move(heap_.back().work));
            heap_.pop_back();
        }
    }

    std::optional<Clock::time_point> nextDue() const {
        if (heap_.empty()) return std::nullopt;
        return heap_.front().due;
    }

    void clear() { heap_.clear(); }

private:
    struct Entry {
        Clock::time_point due;
        std::uint64_t sequence;
        std::function<void()> work;
    };
    static bool later(const Entry &a, const Entry &b) {
        return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
    }

    std::vector<Entry> heap_;
    std::uint64_t nextSequence_ = 0;
};

} // namespace vesk
