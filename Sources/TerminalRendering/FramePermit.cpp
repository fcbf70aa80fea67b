/*
 * Returns the slot on the first release call; later calls find the flag set and do nothing.
 */
#include "FramePermit.h"

namespace vesk {

void FramePermit::release() {
    bool already;
    {
        std::lock_guard guard(lock_);
        already = released_;
        released_ = true;
    }
    if (!already) semaphore_.release();
}

bool FramePermit::released() const {
    std::lock_guard guard(lock_);
    return released_;
}

} // namespace vesk
