/*
 * Starts bash in a terminal session and waits on it by turning two event sources by hand, the run
 * loop behind the main queue and Qt's own events. The other waits here pass their condition to
 * pumpUntil, which alone drives the loops.
 */
#include "support/qt/ShellSession.h"

#include <QApplication>

#include "Platform/MainQueue.h"
#include "TerminalCore/ShellConfiguration.h"

namespace vesk::testing {

namespace {
// Gives null when the main queue is not a RunLoop; pumpUntil then processes Qt's events alone.
std::shared_ptr<RunLoop> testLoop() {
    // Until the application binds the main queue to Qt's loop, tests drive a run loop of their own.
    auto loop = std::dynamic_pointer_cast<RunLoop>(MainQueue::shared());
    return loop;
}
} // namespace

ShellConfiguration shellConfiguration() {
    // Built from these three entries instead of the test's own environment, so the prompt does not
    // depend on the caller's settings.
    ShellConfiguration::Environment environment{{"PATH", "/usr/bin:/bin"}, {"PS1", std::string(shellPrompt) + " "}, {"HOME", "/tmp"}};
    return ShellConfiguration("/bin/bash", {"--noprofile", "--norc", "-i"}, "/tmp", environment);
}

std::shared_ptr<TerminalSession> startShell(TerminalSize size) {
    auto session = std::make_shared<TerminalSession>(size);
    session->start(shellConfiguration());
    return session;
}

bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto loop = testLoop();
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (loop) loop->runOnce(std::chrono::milliseconds(1));
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // The extra second lets the condition end the wait, not the timeout.
    pumpUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + std::chrono::seconds(1));
}

std::string screenText(TerminalSession &session) { return session.engine().frame().text(); }

bool waitForScreen(TerminalSession &session, const std::string &needle, std::chrono::milliseconds timeout) {
    // Matches text anywhere on the screen, so an earlier prompt or the echo of a typed command
    // satisfies it at once.
    return pumpUntil([&] { return screenText(session).find(needle) != std::string::npos; }, timeout);
}

void type(TerminalSession &session, const std::string &text) { session.insertText(text); }

void closeShell(const std::shared_ptr<TerminalSession> &session) {
    bool closed = false;
    session->close([&] { closed = true; });
    pumpUntil([&] { return closed; }, std::chrono::seconds(5));
}

} // namespace vesk::testing
