#pragma once

// One of the process's frame slots, taken by the renderer when it prepares a frame. It goes back
// exactly once, whichever of the GPU's completion, a failed encode, a cancellation or dropping
// the permit comes first; the lock makes that one decision even when they race on two threads.

#include <mutex>
#include <semaphore>

namespace vesk {

using FrameSlots = std::counting_semaphore<2>;

class FramePermit {
public:
    // The caller has taken one slot of `semaphore`.
    explicit FramePermit(FrameSlots &semaphore) : semaphore_(semaphore) {}
    ~FramePermit() { release(); }
    FramePermit(const FramePermit &) = delete;
    FramePermit &operator=(const FramePermit &) = delete;

    void release();
    bool released() const;

private:
    FrameSlots &semaphore_;
    mutable std::mutex lock_;
    bool released_ = false;
};

} // namespace vesk
