#pragma once

// The main queue bound to Qt's event loop: work posted from any thread wakes the loop through
// an eventfd under a socket notifier, and delayed work rides one precise single-shot timer
// armed for the earliest due time. Create it on the GUI thread after the application object.

#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/DelayedWork.h"
#include "Platform/MainQueue.h"

class QObject;
class QTimer;

namespace vesk {

class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    // Makes one on the calling (GUI) thread and installs it as the process's main queue.
    static std::shared_ptr<QtMainQueue> installNew();

    void async(std::function<void()> work) override;
    void asyncAfter(Clock::duration delay, std::function<void()> work) override;
    bool isCurrent() const override;

private:
    void wake();
    void drain();

    std::thread::id thread_;
    int eventFD_ = -1;
    // Owned by the application object, so they go with it even when this queue outlives it.
    QPointer<QObject> host_;
    QPointer<QTimer> timer_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    DelayedWork delayed_;
};

} // namespace vesk
