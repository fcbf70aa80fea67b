#pragma once

// For widget tests over real sessions: a run loop installed as the main queue for the test's
// life, driven together with Qt's own events, and the plain bash the tests run.

#include <QApplication>

#include <chrono>
#include <functional>
#include <memory>

#include "Platform/MainQueue.h"
#include "TerminalCore/ShellConfiguration.h"

namespace vesk::testing {

class MainLoop {
public:
    MainLoop() : previous_(MainQueue::shared()), loop_(RunLoop::installNew()) {}
    ~MainLoop() { MainQueue::install(previous_); }
    MainLoop(const MainLoop &) = delete;
    MainLoop &operator=(const MainLoop &) = delete;

    // Runs both until `done` holds or the time is up; returns `done()`.
    bool pump(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            loop_->runOnce(std::chrono::milliseconds(2));
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return done();
    }
    void run(std::chrono::milliseconds duration) {
        pump([] { return false; }, duration);
    }

private:
    std::shared_ptr<MainQueue> previous_;
    std::shared_ptr<RunLoop> loop_;
};

// bash without start-up files, prompting "$ " in /tmp.
inline ShellConfiguration plainBash() {
    auto environment = currentEnvironment();
    environment["PS1"] = "$ ";
    return ShellConfiguration(std::string("/bin/bash"), {"--noprofile", "--norc"}, "/tmp", environment);
}

} // namespace vesk::testing
