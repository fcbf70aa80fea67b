/*
 * Keeps a locked list of observers and calls those that match a post. addObserver hands back an
 * Observation holding a raw pointer to the center and an id, so the center must outlive it; post
 * calls deliver at once on the main thread and through the main queue from elsewhere. Handlers run
 * without the lock, so they may add or remove observers and post again.
 */
#include "NotificationCenter.h"

#include <algorithm>
#include <utility>

#include "MainQueue.h"

namespace vesk {

NotificationCenter::Observation::Observation(Observation &&other) noexcept
    : center_(std::exchange(other.center_, nullptr)), id_(other.id_) {}

NotificationCenter::Observation &NotificationCenter::Observation::operator=(Observation &&other) noexcept {
    if (this != &other) {
        // The observer held so far is removed first; otherwise nothing would own its id and it
        // would stay registered.
        remove();
        center_ = std::exchange(other.center_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

void NotificationCenter::Observation::remove() {
    // center_ is cleared before the call, so a second remove does nothing.
    if (center_) std::exchange(center_, nullptr)->removeObserver(id_);
}

NotificationCenter &NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Observation NotificationCenter::addObserver(std::string name, const void *object,
                                                                Handler handler) {
    std::lock_guard lock(mutex_);
    const auto id = nextID_++;
    observers_.push_back(Observer{id, std::move(name), object, std::make_shared<Handler>(std::move(handler))});
    return Observation(this, id);
}

void NotificationCenter::removeObserver(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const Observer &o) { return o.id == id; });
}

void NotificationCenter::post(std::string_view name, const void *object) {
    // The name is copied because a queued post outlives the caller's view.
    Notification notification{std::string(name), object};
    auto main = MainQueue::shared();
    if (main->isCurrent()) {
        deliver(notification);
    } else {
        main->async([this, notification = std::move(notification)] { deliver(notification); });
    }
}

void NotificationCenter::deliver(const Notification &notification) {
    // A snapshot: observers added by a handler miss this post, and the shared pointer keeps a
    // handler alive while it removes itself.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Handler>>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto &o : observers_)
            if (o.name == notification.name && (!o.object || o.object == notification.object))
                matching.emplace_back(o.id, o.handler);
    }
    for (auto &[id, handler] : matching) {
        // An observer removed by an earlier handler of this post is not called any more.
        bool live;
        {
            std::lock_guard lock(mutex_);
            live = std::any_of(observers_.begin(), observers_.end(), [&](const Observer &o) { return o.id == id; });
        }
        if (live) (*handler)(notification);
    }
}

} // namespace vesk
