#pragma once

// One child program on a pseudo-terminal. Its output is read on a private serial queue and
// handed to the main thread in batches; input and terminal replies are written in order
// within a 4 MiB budget; closing escalates from SIGHUP to SIGKILL; the raw exit status is
// reported once, after all output. The object keeps itself alive from a successful start
// until the child has been reaped and the descriptors are closed.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Platform/Dispatch.h"
#include "TerminalCore/ShellConfiguration.h"
#include "TerminalCore/TerminalError.h"
#include "TerminalCore/TerminalSize.h"

namespace vesk {

// What a non-blocking wait for the child reported.
struct ChildExitObservation {
    std::int32_t result; // the pid, 0 while the child runs, or -1
    std::int32_t status; // the wait status word; 0 when none was reported
    std::int32_t error;  // errno when result is negative, else 0
};

// Bytes admitted for writing but not yet written or discarded; shared by the callers'
// threads and the process queue.
class PendingInputBudget final {
public:
    enum class Admission { admitted, overLimit, closed };

    explicit PendingInputBudget(std::size_t limit) : limit_(limit) {}

    Admission reserve(std::size_t count);
    void release(std::size_t count); // bytes written, discarded, dropped or refunded
    void close();                    // every later reserve answers `closed`
    std::size_t reserved() const;

private:
    mutable std::mutex lock_;
    const std::size_t limit_;
    std::size_t reserved_ = 0;
    bool isOpen_ = true;
};

class PTYProcess final : public std::enable_shared_from_this<PTYProcess> {
public:
    static constexpr std::size_t maximumPendingInputBytes = 4'194'304;
    // Reads are bounded twice: 16 KiB a call, and none while 256 KiB wait for the main
    // thread, so a fast producer cannot outrun the engine.
    static constexpr std::size_t readChunkBytes = 16'384;
    static constexpr std::size_t outputHighWaterBytes = 262'144;
    static constexpr auto terminateDelay = std::chrono::milliseconds(250);
    static constexpr auto killDelay = std::chrono::milliseconds(750);
    static constexpr auto reapRetryDelay = std::chrono::milliseconds(1);

    // A batch is valid during the call only: the two output buffers take turns.
    using OutputHandler = std::function<void(std::span<const std::uint8_t>)>;
    using ExitHandler = std::function<void(std::int32_t)>;
    using ErrorHandler = std::function<void(const TerminalError &)>;
    using ChildWaiter = std::function<ChildExitObservation(pid_t)>;

    // Starts the child; throws TerminalError::system("Launch shell", errno) when it cannot,
    // and then no handler ever runs. The handlers run on the main thread.
    static std::shared_ptr<PTYProcess> start(const ShellConfiguration &configuration, TerminalSize size,
                                             OutputHandler onOutput, ExitHandler onExit, ErrorHandler onError,
                                             ChildWaiter waitForChild = waitWithoutBlocking);
    // waitpid with WNOHANG, repeated after EINTR.
    static ChildExitObservation waitWithoutBlocking(pid_t pid);

    ~PTYProcess();

    pid_t pid() const { return pid_; }

    // User input: `enqueue` with closed sessions reported.
    bool send(std::span<const std::uint8_t> bytes);
    // True when the bytes were accepted (or empty). With `reportClosed` cleared the bytes
    // are a terminal reply: refused quietly when the child is gone, dropped on EIO.
    bool enqueue(std::span<const std::uint8_t> bytes, bool reportClosed);
    void resize(TerminalSize size, std::uint16_t pixelWidth, std::uint16_t pixelHeight);
    // The completion runs on the main thread once the child is reaped and the descriptors
    // are closed, after the exit report; at once when that has already happened.
    void close(std::function<void()> completion = {});

    // The largest read request made so far by any process: lets tests see the read bound.
    static std::size_t largestReadRequest() { return largestReadRequest_.load(std::memory_order_relaxed); }

private:
    // Output is read straight into one of two fixed buffers: one fills on the queue while
    // the other is with the main thread, so a batch costs no allocation and no copy.
    struct OutputBuffer {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size = 0;
        std::uint8_t *end() {
            if (!bytes) bytes.reset(new std::uint8_t[outputHighWaterBytes]);
            return bytes.get() + size;
        }
        bool empty() const { return size == 0; }
    };

    struct PendingWrite {
        std::vector<std::uint8_t> data;
        std::size_t offset = 0;
        bool isReply = false;
    };

    PTYProcess(OutputHandler onOutput, ExitHandler onExit, ErrorHandler onError, ChildWaiter waitForChild);

    // All of these run on `queue_`.
    void installSources();
    void readAvailable();
    void deliverOutput();
    void writePending();
    void beginClose(std::function<void()> completion);
    void discardPendingInput();
    void childExited();
    void finish();
    void suspendRead();
    void suspendWrite();
    void report(TerminalError error);

    pid_t pid_ = -1;
    DispatchQueue queue_;
    int master_ = -1;
    std::unique_ptr<DispatchSource> readSource_;
    std::unique_ptr<DispatchSource> writeSource_;
    std::unique_ptr<DispatchSource> processSource_;
    bool readSuspended_ = false;
    bool writeSuspended_ = true;
    std::deque<PendingWrite> pendingInput_;
    std::size_t pendingIndex_ = 0;
    std::shared_ptr<PendingInputBudget> inputBudget_;
    bool closing_ = false;
    bool exited_ = false;
    bool deliveryInFlight_ = false;
    std::size_t inFlightOutputBytes_ = 0;
    OutputBuffer pendingOutput_;
    OutputBuffer inFlightOutput_;
    bool eof_ = false;
    bool reaped_ = false;
    bool reapRetryScheduled_ = false;
    bool finalized_ = false;
    std::int32_t exitStatus_ = 0;
    std::shared_ptr<PTYProcess> lifetime_;
    std::vector<std::function<void()>> closeCompletions_;
    OutputHandler onOutput_;
    ExitHandler onExit_;
    ErrorHandler onError_;
    ChildWaiter waitForChild_;

    static inline std::atomic<std::size_t> largestReadRequest_{0};
};

} // namespace vesk
