#pragma once

// SIGTERM, SIGINT and SIGHUP as a request on the main thread: the handler only writes the
// signal's number to a pipe whose reading end a socket notifier watches, so ending on a signal
// takes the same orderly road as Quit (sessions closed, the context server's manifest removed)
// instead of the default disposition's abrupt exit.
//
// One instance per process; it puts the previous dispositions back when it goes. Main thread only.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace vesk {

class TerminationSignals : public QObject {
    Q_OBJECT

public:
    // `received` runs on the main thread with the signal's number, once per delivered signal.
    explicit TerminationSignals(std::function<void(int)> received, QObject *parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

    // Whether the handlers are installed (a second instance, or a failed pipe, installs none).
    bool installed() const { return notifier_ != nullptr; }

private:
    void drain();

    std::function<void(int)> received_;
    int readEnd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace vesk
