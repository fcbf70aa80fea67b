/*
 * Turns a delay and a function into a single-shot Qt timer tied to the returned task: dropping the
 * task stops the timer. The timer is a child of the application object, which may delete it first;
 * the task's guarded pointer then reads null. One scheduler is built at the first request and
 * shared by later callers.
 */
#include "ViewScheduler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <time.h>

namespace vesk {

namespace {

class TimerTask final : public ViewScheduler::Task {
public:
    TimerTask(std::chrono::nanoseconds delay, std::function<void()> work) : timer_(new QTimer(QCoreApplication::instance())) {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_, [timer = timer_.data(), work = std::move(work)] {
            // The work may destroy this task (and so the timer) while it runs: the timer only
            // goes later.
            auto run = work;
            timer->disconnect();
            run();
        });
        // Rounding up keeps the timer from being set shorter than asked: 1.2 ms becomes 2 ms,
        // where a plain cast would give 1.
        timer_->start(std::chrono::ceil<std::chrono::milliseconds>(delay));
    }
    ~TimerTask() override {
        if (timer_) {
            timer_->stop();
            timer_->disconnect();
            timer_->deleteLater();
        }
    }

private:
    QPointer<QTimer> timer_;
};

class StandardScheduler final : public ViewScheduler {
public:
    std::unique_ptr<Task> schedule(std::chrono::nanoseconds delay, std::function<void()> work) override {
        return std::make_unique<TimerTask>(delay, std::move(work));
    }
    double uptime() const override {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
};

} // namespace

std::shared_ptr<ViewScheduler> ViewScheduler::standard() {
    static const std::shared_ptr<ViewScheduler> scheduler = std::make_shared<StandardScheduler>();
    return scheduler;
}

} // namespace vesk
