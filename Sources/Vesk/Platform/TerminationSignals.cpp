#include "Vesk/Platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "Platform/Log.h"

namespace vesk {
namespace {

constexpr std::array handledSignals{SIGTERM, SIGINT, SIGHUP};

// The writing end, read by the handler: only async-signal-safe work happens there.
std::atomic<int> writeEnd{-1};
std::array<struct sigaction, handledSignals.size()> previous{};

void forward(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    // A full pipe already holds a pending request: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd.load(std::memory_order_relaxed), &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> received, QObject *parent)
    : QObject(parent), received_(std::move(received)) {
    if (writeEnd.load() != -1) return;
    int ends[2];
    // Close-on-exec: the children of the sessions never see the pipe.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log("Application").error("Termination signals are not handled: pipe failed (errno " + std::to_string(errno) + ")");
        return;
    }
    readEnd_ = ends[0];
    writeEnd.store(ends[1]);
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);

    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls elsewhere resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handledSignals.size(); ++i) sigaction(handledSignals[i], &action, &previous[i]);
}

TerminationSignals::~TerminationSignals() {
    if (readEnd_ == -1) return;
    for (std::size_t i = 0; i < handledSignals.size(); ++i) sigaction(handledSignals[i], &previous[i], nullptr);
    ::close(writeEnd.exchange(-1));
    ::close(readEnd_);
}

void TerminationSignals::drain() {
    unsigned char bytes[16];
    ssize_t count;
    while ((count = ::read(readEnd_, bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            if (received_) received_(bytes[i]);
}

} // namespace vesk
