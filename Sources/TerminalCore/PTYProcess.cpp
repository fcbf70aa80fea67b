/*
 * Drives the child's input, output and end as a state machine on one serial queue. Sources
 * installed by start lead to readAvailable, writePending and childExited; calls from other threads
 * pass the mutex-guarded budget or go straight onto the queue. Output circulates: readAvailable
 * fills a buffer, deliverOutput lends it to the main thread, and its return triggers readAvailable
 * again. The end needs the exit, the end of output and an empty output path together, which finish
 * checks before it reaps the child and closes the master. The flags closing_, exited_, reaped_ and
 * finalized_ are never cleared once set.
 */
#include "PTYProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/MainQueue.h"
#include "VeskNative/PTY.h"

namespace vesk {

namespace {

// NUL-terminated copies for execve, freed with the vector.
class CStringVector {
public:
    void add(std::string text) { storage_.push_back(std::move(text)); }
    // Call this after the last add: growing storage_ can move short strings and leave earlier
    // pointers dangling. The list is rebuilt on each call and ends with the null that execve
    // expects.
    char *const *pointers() {
        pointers_.clear();
        for (auto &s : storage_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    std::vector<std::string> storage_;
    std::vector<char *> pointers_;
};

bool containsNul(const std::string &text) { return text.find('\0') != std::string::npos; }

// A configuration string with a NUL inside would be cut short by execve and run something
// other than what it says, so such a configuration is refused outright.
bool representable(const ShellConfiguration &configuration) {
    if (containsNul(configuration.executable) || containsNul(configuration.directory)) return false;
    for (const auto &argument : configuration.arguments)
        if (containsNul(argument)) return false;
    // An equals sign in a key would shift the split between name and value: key "A=B" with value
    // "C" would read as A set to "B=C".
    for (const auto &[key, value] : configuration.environment)
        if (key.empty() || containsNul(key) || key.find('=') != std::string::npos || containsNul(value)) return false;
    return true;
}

} // namespace

// All or nothing: a request is never admitted in part. Since reserved_ never exceeds limit_, the
// subtraction cannot wrap, whereas adding count to reserved_ could. With a limit of 4,194,304 and
// 4,194,000 reserved, 304 bytes still fit and 305 do not.
PendingInputBudget::Admission PendingInputBudget::reserve(std::size_t count) {
    std::lock_guard guard(lock_);
    if (!isOpen_) return Admission::closed;
    if (limit_ - reserved_ < count) return Admission::overLimit;
    reserved_ += count;
    return Admission::admitted;
}

// Works after close too, because bytes admitted earlier still have to be given back. The clamp
// keeps an excessive release from wrapping the unsigned counter.
void PendingInputBudget::release(std::size_t count) {
    std::lock_guard guard(lock_);
    reserved_ -= std::min(count, reserved_);
}

void PendingInputBudget::close() {
    std::lock_guard guard(lock_);
    isOpen_ = false;
}

std::size_t PendingInputBudget::reserved() const {
    std::lock_guard guard(lock_);
    return reserved_;
}

ChildExitObservation PTYProcess::waitWithoutBlocking(pid_t pid) {
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    return ChildExitObservation{static_cast<std::int32_t>(result), result > 0 ? status : 0, result < 0 ? errno : 0};
}

PTYProcess::PTYProcess(OutputHandler onOutput, ExitHandler onExit, ErrorHandler onError, ChildWaiter waitForChild)
    : queue_("vesk.pty"), inputBudget_(std::make_shared<PendingInputBudget>(maximumPendingInputBytes)),
      onOutput_(std::move(onOutput)), onExit_(std::move(onExit)), onError_(std::move(onError)),
      waitForChild_(std::move(waitForChild)) {}

PTYProcess::~PTYProcess() {
    // Only a start that failed after the spawn gets here with the master open.
    if (master_ >= 0) ::close(master_);
}

std::shared_ptr<PTYProcess> PTYProcess::start(const ShellConfiguration &configuration, TerminalSize size,
                                              OutputHandler onOutput, ExitHandler onExit, ErrorHandler onError,
                                              ChildWaiter waitForChild) {
    if (!representable(configuration)) throw TerminalError::system("Launch shell", EINVAL);

    std::shared_ptr<PTYProcess> process(
        new PTYProcess(std::move(onOutput), std::move(onExit), std::move(onError), std::move(waitForChild)));

    int spawnError;
    pid_t pid = -1;
    int master = -1;
    {
        // The argument and environment copies need to live only until the spawn returns, hence the
        // block. The executable itself goes first, as argv[0].
        CStringVector argv;
        argv.add(configuration.executable);
        for (const auto &argument : configuration.arguments) argv.add(argument);
        CStringVector envp;
        for (const auto &[key, value] : configuration.environment) envp.add(key + "=" + value);
        spawnError = vesk_pty_spawn(configuration.executable.c_str(), argv.pointers(), envp.pointers(),
                                    configuration.directory.c_str(), size.columns, size.rows, &pid, &master);
    }
    if (spawnError != 0) throw TerminalError::system("Launch shell", spawnError);
    process->pid_ = pid;
    process->master_ = master;

    int sourceError = 0;
    // Setting up on the queue keeps event handlers from running until every source is stored, as
    // the queue is serial. Waiting for the block is what allows it to capture locals by reference.
    process->queue_.sync([&] {
        auto exit = DispatchSource::makeProcessExit(pid, process->queue_);
        if (!exit) {
            sourceError = exit.error();
            return;
        }
        process->processSource_ = std::move(*exit);
        // Must come before installSources, which takes its weak pointer from here. The object now
        // owns itself until finish resets this member.
        process->lifetime_ = process;
        process->installSources();
    });
    if (sourceError != 0) {
        // Without a way to see the exit the child cannot be managed: end it now.
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        // Throwing drops the last reference to process, and the destructor then closes the master.
        throw TerminalError::system("Launch shell", sourceError);
    }
    return process;
}

// Handlers hold weak pointers, since the object owns the sources and strong ones would form a
// cycle. The write source is not resumed here, matching the initial writeSuspended_ of true;
// writePending resumes it when input is left over.
void PTYProcess::installSources() {
    std::weak_ptr<PTYProcess> weak = lifetime_;
    readSource_ = DispatchSource::makeRead(master_, queue_);
    writeSource_ = DispatchSource::makeWrite(master_, queue_);
    readSource_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->readAvailable();
    });
    writeSource_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->writePending();
    });
    processSource_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->childExited();
    });
    readSource_->resume();
    processSource_->resume();
}

// May be called from any thread. The block holds a strong reference, so the object outlives the
// wait for the main thread.
void PTYProcess::report(TerminalError error) {
    MainQueue::shared()->async([self = shared_from_this(), error = std::move(error)] {
        if (self->onError_) self->onError_(error);
    });
}

// Suspensions are counted by dispatch, so the flag makes sure each suspend is matched by exactly
// one resume.
void PTYProcess::suspendRead() {
    if (!readSuspended_ && readSource_) {
        readSource_->suspend();
        readSuspended_ = true;
    }
}

void PTYProcess::suspendWrite() {
    if (!writeSuspended_ && writeSource_) {
        writeSource_->suspend();
        writeSuspended_ = true;
    }
}

// Runs on a read event, after each delivered batch and after the child's exit. It reads until the
// terminal is empty, ended or the high-water mark is reached, then sets the source's state, hands
// over what it has and lets finish check for the end.
void PTYProcess::readAvailable() {
    if (master_ < 0 || reaped_) return;
    if (!eof_) {
        for (;;) {
            // Bytes lent to the main thread count as well, so a slow consumer stops the reading.
            // With 200,000 in flight and 50,000 pending, the next request is 262,144 - 250,000 =
            // 12,144 bytes instead of 16,384. The same bound keeps a read inside the fixed buffer.
            const std::size_t held = inFlightOutputBytes_ + pendingOutput_.size;
            if (held >= outputHighWaterBytes) break;
            const std::size_t want = std::min(readChunkBytes, outputHighWaterBytes - held);
            if (want > largestReadRequest_.load(std::memory_order_relaxed))
                largestReadRequest_.store(want, std::memory_order_relaxed);
            const ssize_t n = ::read(master_, pendingOutput_.end(), want);
            if (n > 0) {
                pendingOutput_.size += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0 || errno == EIO) { // EIO: every slave descriptor has been closed
                eof_ = true;
                break;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // After the exit nothing more can come: an empty terminal is the end.
                if (exited_) eof_ = true;
                break;
            }
            report(TerminalError::system("Read PTY", errno));
            eof_ = true;
            beginClose({});
            break;
        }
    }
    // The source would keep firing on a terminal that is ended or still has unread data, so it is
    // stopped while nothing may be read. The call that follows a delivery starts it again.
    if (eof_ || inFlightOutputBytes_ + pendingOutput_.size >= outputHighWaterBytes) {
        suspendRead();
    } else if (readSuspended_) {
        readSource_->resume();
        readSuspended_ = false;
    }
    deliverOutput();
    finish();
}

// At most one batch is out at a time. Output that arrives meanwhile gathers in pendingOutput_ and
// leaves as one larger batch when the current one returns.
void PTYProcess::deliverOutput() {
    if (deliveryInFlight_ || pendingOutput_.empty()) return;
    // The main thread is done with the in-flight buffer: nothing is in flight.
    std::swap(pendingOutput_, inFlightOutput_);
    pendingOutput_.size = 0;
    deliveryInFlight_ = true;
    inFlightOutputBytes_ = inFlightOutput_.size;
    MainQueue::shared()->async([self = shared_from_this()] {
        if (self->onOutput_) self->onOutput_({self->inFlightOutput_.bytes.get(), self->inFlightOutput_.size});
        // The flags belong to the queue, so they are reset there and not on the main thread.
        // Calling readAvailable then picks up output held back by the limit and, after the exit,
        // leads on to finish.
        self->queue_.async([self] {
            self->deliveryInFlight_ = false;
            self->inFlightOutputBytes_ = 0;
            self->readAvailable();
        });
    });
}

bool PTYProcess::send(std::span<const std::uint8_t> bytes) { return enqueue(bytes, true); }

// Callable from any thread. The budget is charged before the bytes are copied, so refused input
// costs no allocation. True means accepted for writing, not written: a close or an exit can still
// discard the bytes.
bool PTYProcess::enqueue(std::span<const std::uint8_t> bytes, bool reportClosed) {
    if (bytes.empty()) return true;
    switch (inputBudget_->reserve(bytes.size())) {
    case PendingInputBudget::Admission::overLimit:
        report(TerminalError::inputOverflow());
        return false;
    case PendingInputBudget::Admission::closed:
        if (reportClosed) report(TerminalError::closed());
        return false;
    case PendingInputBudget::Admission::admitted:
        break;
    }
    queue_.async([self = shared_from_this(), data = std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                  reportClosed]() mutable {
        // Checked again because the session may have closed or ended after the budget admitted the
        // bytes. They are then refunded here, as they never reach pendingInput_.
        if (!self->closing_ && !self->exited_) {
            self->pendingInput_.push_back(PendingWrite{std::move(data), 0, !reportClosed});
            self->writePending();
        } else {
            self->inputBudget_->release(data.size());
            if (reportClosed) self->report(TerminalError::closed());
        }
    });
    return true;
}

// Writes entries in order until the queue is empty or the terminal is full. pendingIndex_ marks
// the first unfinished entry during the loop, and finished ones are erased together at the end.
void PTYProcess::writePending() {
    while (pendingIndex_ < pendingInput_.size() && !closing_ && !exited_) {
        PendingWrite &entry = pendingInput_[pendingIndex_];
        const ssize_t n = ::write(master_, entry.data.data() + entry.offset, entry.data.size() - entry.offset);
        if (n > 0) {
            // The budget shrinks by what was actually written. After 1,000 of 5,000 bytes, offset
            // is 1,000 and a later discard refunds only the other 4,000.
            inputBudget_->release(static_cast<std::size_t>(n));
            entry.offset += static_cast<std::size_t>(n);
            if (entry.offset == entry.data.size()) {
                // Swapping with an empty vector frees the memory now; clear would keep the
                // capacity.
                std::vector<std::uint8_t>().swap(entry.data);
                ++pendingIndex_;
            }
            continue;
        }
        if (n == 0) {
            report(TerminalError::system("Write PTY", EIO));
            beginClose({});
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        // A reply that fails with EIO is dropped and the loop goes on with the next entry; the
        // same error on user input is reported and closes the session.
        if (errno == EIO && entry.isReply) {
            inputBudget_->release(entry.data.size() - entry.offset);
            std::vector<std::uint8_t>().swap(entry.data);
            ++pendingIndex_;
            continue;
        }
        report(TerminalError::system("Write PTY", errno));
        beginClose({});
        break;
    }
    // After beginClose the deque is already empty and the index 0, so this erases nothing.
    pendingInput_.erase(pendingInput_.begin(),
                        pendingInput_.begin() + static_cast<std::ptrdiff_t>(std::min(pendingIndex_, pendingInput_.size())));
    pendingIndex_ = 0;
    // The write source runs only while input is waiting. An idle terminal is nearly always
    // writable and would otherwise fire it without pause.
    if (pendingInput_.empty() || closing_ || exited_) {
        suspendWrite();
    } else if (writeSuspended_ && writeSource_) {
        writeSource_->resume();
        writeSuspended_ = false;
    }
}

void PTYProcess::resize(TerminalSize size, std::uint16_t pixelWidth, std::uint16_t pixelHeight) {
    queue_.async([self = shared_from_this(), size, pixelWidth, pixelHeight] {
        if (self->closing_ || self->exited_) return;
        if (int error = vesk_pty_resize(self->master_, size.columns, size.rows, pixelWidth, pixelHeight))
            self->report(TerminalError::system("Resize PTY", error));
    });
}

void PTYProcess::close(std::function<void()> completion) {
    // Closed on the caller's thread, so input sent after this call is refused even though
    // beginClose is still waiting on the queue.
    inputBudget_->close();
    queue_.async([self = shared_from_this(), completion = std::move(completion)]() mutable {
        self->beginClose(std::move(completion));
    });
}

// Reached from close and from read or write errors, possibly several times. Each completion is
// kept, but the signals are started only once.
void PTYProcess::beginClose(std::function<void()> completion) {
    inputBudget_->close();
    if (finalized_) {
        if (completion) MainQueue::shared()->async(std::move(completion));
        return;
    }
    if (completion) closeCompletions_.push_back(std::move(completion));
    // When the child is already reaped, the completion just stored is run by the notification set
    // up in finish.
    if (reaped_ || closing_) return;
    closing_ = true;
    discardPendingInput();
    vesk_pty_signal_session(pid_, SIGHUP);
    std::weak_ptr<PTYProcess> weak = weak_from_this();
    // Both delays count from now: SIGTERM after 250 ms and SIGKILL after 750 ms, 500 ms later. The
    // weak pointer keeps these timers from prolonging the object's life.
    for (auto [delay, signal] : {std::pair{std::chrono::steady_clock::duration(terminateDelay), SIGTERM},
                                 std::pair{std::chrono::steady_clock::duration(killDelay), SIGKILL}}) {
        queue_.asyncAfter(delay, [weak, signal] {
            // Once reaped, the pid may belong to someone else: send nothing.
            if (auto self = weak.lock(); self && !self->reaped_) vesk_pty_signal_session(self->pid_, signal);
        });
    }
}

// Refunds only the unwritten rest of each entry, since writePending has already released the
// written part.
void PTYProcess::discardPendingInput() {
    std::size_t unwritten = 0;
    for (std::size_t i = pendingIndex_; i < pendingInput_.size(); ++i)
        unwritten += pendingInput_[i].data.size() - pendingInput_[i].offset;
    inputBudget_->release(unwritten);
    pendingInput_.clear();
    pendingIndex_ = 0;
}

// Output may still sit in the terminal, so this does not end the session itself. Setting exited_
// before readAvailable matters: only then does an empty terminal count as the end of output.
void PTYProcess::childExited() {
    if (exited_) return;
    exited_ = true;
    inputBudget_->close();
    // Whatever the child left running on the terminal goes with it.
    vesk_pty_signal_session(pid_, SIGKILL);
    if (processSource_) {
        processSource_->cancel();
        processSource_.reset();
    }
    discardPendingInput();
    suspendWrite();
    readAvailable();
}

// Called after every read pass and by its own retry. The conditions put the exit report behind the
// last output batch; whichever is met last brings the call that gets through.
void PTYProcess::finish() {
    if (!exited_ || !eof_ || deliveryInFlight_ || !pendingOutput_.empty() || reaped_ || reapRetryScheduled_) return;
    const ChildExitObservation observation = waitForChild_(pid_);
    // The exit event can come before the child is ready to be waited for, so ask again after 1 ms.
    // The flag keeps a second retry from being scheduled.
    if (observation.result == 0) {
        reapRetryScheduled_ = true;
        std::weak_ptr<PTYProcess> weak = weak_from_this();
        queue_.asyncAfter(reapRetryDelay, [weak] {
            if (auto self = weak.lock()) {
                self->reapRetryScheduled_ = false;
                self->finish();
            }
        });
        return;
    }
    // ECHILD means there is no such child left to wait for, so its status is unknown and 0 is
    // reported.
    const bool gone = observation.result < 0 && observation.error == ECHILD;
    if (observation.result != pid_ && !gone) return;
    exitStatus_ = gone ? 0 : observation.status;
    reaped_ = true;

    // Resumed so that the cancellation runs as for any live source.
    if (readSuspended_) {
        readSource_->resume();
        readSuspended_ = false;
    }
    if (writeSuspended_) {
        writeSource_->resume();
        writeSuspended_ = false;
    }
    // The master may be closed only when neither source uses it any more. Each cancel handler
    // leaves the group once, and the close waits for both.
    auto group = std::make_shared<DispatchGroup>();
    group->enter();
    group->enter();
    readSource_->setCancelHandler([group] { group->leave(); });
    writeSource_->setCancelHandler([group] { group->leave(); });
    readSource_->cancel();
    writeSource_->cancel();
    readSource_.reset();
    writeSource_.reset();
    group->notify(queue_, [self = shared_from_this()] {
        ::close(self->master_);
        self->master_ = -1;
        self->finalized_ = true;
        auto completions = std::move(self->closeCompletions_);
        self->closeCompletions_.clear();
        // One block for both keeps the exit handler ahead of the close completions. Its strong
        // reference keeps the object alive after lifetime_ is reset below.
        MainQueue::shared()->async([self, status = self->exitStatus_, completions = std::move(completions)] {
            if (self->onExit_) self->onExit_(status);
            for (const auto &completion : completions) completion();
        });
        self->lifetime_.reset();
    });
}

} // namespace vesk
