/*
 * Joins the engine and the child process and keeps track of whether the current prompt line is
 * still empty. Child output goes through receive, which feeds the engine, updates the prompt state
 * and sends the engine's replies back. Keys, text and pastes mark the prompt as used before their
 * bytes are queued for the child. submitContextCommand relies on that state, so a new way of
 * sending typed input must mark it too. A session starts at most one child, and closing is final.
 */
#include "TerminalSession.h"

#include <algorithm>
#include <stdexcept>

#include "Platform/UnicodeText.h"
#include "TerminalCore/PTYProcess.h"
#include "TerminalCore/QuorvelEngine.h"
#include "TerminalCore/TerminalError.h"
#include "TerminalCore/WorkspaceContextError.h"

namespace vesk {

namespace {

// The span only refers to the text, which must outlive it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

// The product is taken in 64 bits and then capped: 1,000 columns of 100 pixels give 100,000,
// reported as 65,535 instead of wrapping around.
std::uint16_t pixelExtent(std::uint64_t cells, std::uint32_t cellPixels) {
    return static_cast<std::uint16_t>(std::min(cells * cellPixels, TerminalSession::maximumPixelExtent));
}

} // namespace

TerminalSession::TerminalSession(TerminalSize size, std::shared_ptr<TerminalEngine> engine)
    : id_(UUID::random()), engine_(engine ? std::move(engine) : std::make_shared<QuorvelEngine>(size)), size_(size) {}

TerminalSession::~TerminalSession() {
    // By now the weak pointers in the child's callbacks have expired, so none of them can reach
    // this object.
    if (process_) process_->close({});
}

void TerminalSession::setContext(PaneContext context) {
    if (context == context_) return;
    context_ = std::move(context);
    if (onContextChange) onContextChange();
}

void TerminalSession::start(const ShellConfiguration &configuration) {
    // process_ is not reset when the child exits, so a finished session cannot be started again.
    if (process_ || isClosing_) return;
    // The session owns the process, which holds the callbacks; capturing a shared pointer would be
    // an ownership cycle. Without a shared owner the weak pointer is already expired and every
    // callback would be dropped, hence the exception.
    const std::weak_ptr<TerminalSession> weak = weak_from_this();
    if (weak.expired()) throw std::logic_error("a TerminalSession is started only through a shared pointer");

    ShellConfiguration child = configuration;
    child.environment["VESK_PANE_ID"] = id_.string();
    if (contextTabID_)
        child.environment["VESK_TAB_ID"] = contextTabID_->string();
    else
        child.environment.erase("VESK_TAB_ID");
    launchDirectory_ = configuration.directory;
    executable_ = configuration.executable;

    process_ = PTYProcess::start(
        child, size_,
        [weak](std::span<const std::uint8_t> output) {
            if (auto self = weak.lock()) self->receive(output);
        },
        [weak](std::int32_t status) {
            if (auto self = weak.lock()) {
                // The state is updated first, so an onExit handler already sees the session as
                // stopped with its status.
                self->isRunning_ = false;
                self->exitStatus_ = status;
                if (self->onExit) self->onExit(status);
            }
        },
        [weak](const TerminalError &error) {
            if (auto self = weak.lock(); self && self->onError) self->onError(error);
        });
    isRunning_ = true;
    processID_ = process_->pid();
}

void TerminalSession::receive(std::span<const std::uint8_t> output) {
    const TerminalEngine::Bytes replies = engine_->feed(output);
    // Read after feeding, since this very output may have produced the prompt.
    const TerminalEngine::PromptCheckpoint checkpoint = engine_->promptCheckpoint();
    // The generation tells a new prompt from more output at the same one, which must not clear the
    // flag. Text typed during a command marks the next prompt as used; the prompt after that
    // starts empty again if nothing more is sent.
    if (checkpoint.isPrompt && checkpoint.generation != promptGeneration_) {
        // A new prompt, empty unless input sent while the last command ran is waiting for it.
        promptGeneration_ = checkpoint.generation;
        userInputSincePrompt_ = inputAwaitingPrompt_;
        inputAwaitingPrompt_ = false;
    }
    // A reply to a child that is going away is dropped without a word.
    if (!replies.empty() && !isClosing_ && process_) process_->enqueue(replies, false);
    if (onChange) onChange();
}

void TerminalSession::markUserInput() {
    userInputSincePrompt_ = true;
    if (!engine_->promptCheckpoint().isPrompt) inputAwaitingPrompt_ = true;
}

void TerminalSession::sendInput(std::span<const std::uint8_t> bytes) {
    if (process_) process_->enqueue(bytes, true);
}

void TerminalSession::send(const TerminalKey &key) {
    if (!isRunning_ || isClosing_) return;
    // Marked before encoding, so a key whose encoding throws still counts as input.
    markUserInput();
    engine_->scroll(0, true);
    if (process_) sendInput(engine_->encode(key));
    if (onChange) onChange();
}

void TerminalSession::insertText(std::string_view text) {
    if (!isRunning_ || isClosing_) return;
    markUserInput();
    engine_->scroll(0, true);
    sendInput(bytesOf(text));
    if (onChange) onChange();
}

bool TerminalSession::paste(std::string_view text, bool allowUnsafe) {
    // Nothing is sent, yet the result is true, because false is reserved for text judged unsafe.
    if (!isRunning_ || isClosing_) return true;
    if (text.size() > maximumPasteBytes) throw TerminalError::inputOverflow();
    const std::optional<TerminalEngine::Bytes> bytes = engine_->paste(text, allowUnsafe);
    if (!bytes) return false;
    // Reached only once the engine accepts the text, so a refused paste leaves the prompt state
    // alone.
    markUserInput();
    engine_->scroll(0, true);
    sendInput(*bytes);
    if (onChange) onChange();
    return true;
}

bool TerminalSession::sendMouse(const TerminalMouse &mouse) {
    if (!isRunning_ || isClosing_ || !engine_->mouseTrackingEnabled()) return false;
    const TerminalEngine::Bytes report = engine_->encodeMouse(mouse);
    // An empty report still returns true: the program tracks the mouse, there is just nothing to
    // write.
    if (!report.empty()) sendInput(report);
    return true;
}

void TerminalSession::resize(TerminalSize size, std::uint32_t cellWidth, std::uint32_t cellHeight) {
    if (isClosing_) return;
    const TerminalEngine::Bytes replies = engine_->resize(size, cellWidth, cellHeight);
    // Kept even without a child, so a later start uses the latest size.
    size_ = size;
    if (process_) {
        process_->resize(size, pixelExtent(size.columns, cellWidth), pixelExtent(size.rows, cellHeight));
        if (!replies.empty()) process_->enqueue(replies, false);
    }
    if (onChange) onChange();
}

void TerminalSession::close(std::function<void()> completion) {
    isClosing_ = true;
    if (process_)
        process_->close(std::move(completion));
    else if (completion)
        completion();
}

bool TerminalSession::atVerifiedEmptyPrompt() const {
    if (engine_->activity().state != TerminalActivity::State::prompt || userInputSincePrompt_) return false;
    // A job-control shell gives each foreground job its own process group. With a shell of pid
    // 500, a program in group 512 makes this false even if it prints a prompt mark.
    return process_ && process_->foregroundProcessGroup() == processID_;
}

// Mirrors the state checks of submitContextCommand; change the two together.
bool TerminalSession::acceptsContextCommand() const {
    return isRunning_ && !isClosing_ && context_.isShared() && context_.access == PaneAccess::control &&
           atVerifiedEmptyPrompt();
}

void TerminalSession::submitContextCommand(std::string_view command) {
    // Access is checked first, so a pane without control access answers denied whatever its state.
    if (!context_.isShared() || context_.access != PaneAccess::control) throw WorkspaceContextError::denied();
    if (!isRunning_ || isClosing_) throw TerminalError::closed();
    // A line break inside the text would submit more than one command. The limit leaves out the
    // carriage return added below.
    if (command.empty() || command.size() > maximumContextCommandBytes || containsControlCharacters(command))
        throw WorkspaceContextError::invalid(
            "Commands must be one nonempty line without control characters, at most 16 KiB.");
    if (!process_) throw TerminalError::inputOverflow();
    if (!atVerifiedEmptyPrompt()) throw WorkspaceContextError::busy();

    std::string line(command);
    line.push_back('\r');
    // admit reports whether the bytes were taken, so a refusal reaches the caller as an error.
    switch (process_->admit(bytesOf(line), true)) {
    case PendingInputBudget::Admission::admitted:
        break;
    case PendingInputBudget::Admission::overLimit:
        throw TerminalError::inputOverflow();
    case PendingInputBudget::Admission::closed:
        throw TerminalError::closed();
    }
    // Set only after admission: a refused command leaves the prompt usable, and a second one is
    // busy until a new prompt appears.
    userInputSincePrompt_ = true;
}

} // namespace vesk
