#pragma once

// One pane's terminal: a terminal engine joined with one child program on a pseudo-terminal.
// The child's output flows into the engine and the engine's replies back to the child;
// keys, committed text, pastes and mouse reports are encoded by the engine and written to
// the child. The session also tracks whether input was sent since the shell last showed a
// prompt, which is what lets a context command be typed only at a verified empty prompt.
//
// Main thread only. Sessions are owned through shared pointers: the callbacks installed on
// the child hold the session weakly.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Platform/UUID.h"
#include "TerminalCore/PaneContext.h"
#include "TerminalCore/ShellConfiguration.h"
#include "TerminalCore/TerminalEngine.h"
#include "TerminalCore/TerminalSize.h"

namespace vesk {

class PTYProcess;

class TerminalSession final : public std::enable_shared_from_this<TerminalSession> {
public:
    // 12 bytes below the 4 MiB pending-input budget: room for the bracketed-paste markers.
    static constexpr std::size_t maximumPasteBytes = 4'194'292;
    static constexpr std::size_t maximumContextCommandBytes = 16'384;
    // Pixel sizes told to the pseudo-terminal are 16-bit.
    static constexpr std::uint64_t maximumPixelExtent = 65'535;

    using ErrorHandler = std::function<void(const std::exception &)>;

    // Without an engine, a QuorvelEngine of that size; its failure is thrown. Starts nothing.
    explicit TerminalSession(TerminalSize size, std::shared_ptr<TerminalEngine> engine = nullptr);
    ~TerminalSession();
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;

    const UUID &id() const { return id_; }
    TerminalEngine &engine() const { return *engine_; }

    const PaneContext &context() const { return context_; }
    // Calls onContextChange when the new context differs from the old one.
    void setContext(PaneContext context);
    std::function<void()> onContextChange;

    const std::optional<UUID> &contextTabID() const { return contextTabID_; }
    void setContextTabID(std::optional<UUID> tab) { contextTabID_ = tab; }

    const std::optional<std::string> &launchDirectory() const { return launchDirectory_; }
    const std::optional<std::string> &executable() const { return executable_; }
    std::optional<std::int32_t> exitStatus() const { return exitStatus_; }
    bool userInputSincePrompt() const { return userInputSincePrompt_; }
    bool isRunning() const { return isRunning_; }
    std::optional<std::int32_t> processID() const { return processID_; }

    std::function<void()> onChange;              // output or input changed what the view shows
    std::function<void(std::int32_t)> onExit;    // the child's raw exit status
    ErrorHandler onError;                        // errors of the child-process layer

    // Starts the child with VESK_PANE_ID (and VESK_TAB_ID when the tab is known) added to
    // its environment. Does nothing when a child exists or the session is closing; a failed
    // spawn is thrown unchanged.
    void start(const ShellConfiguration &configuration);
    // A typed key; engine errors are thrown.
    void send(const TerminalKey &key);
    // Text committed by the input method, sent as it is.
    void insertText(std::string_view text);
    // False when the engine judged the text unsafe and `allowUnsafe` was off: nothing was sent.
    bool paste(std::string_view text, bool allowUnsafe);
    // True when the program tracks the mouse and the report was handled.
    bool sendMouse(const TerminalMouse &mouse);
    // Cell size in pixels.
    void resize(TerminalSize size, std::uint32_t cellWidth, std::uint32_t cellHeight);
    // Ends the session for good; the completion runs on the main thread once the child is gone
    // (at once without a child).
    void close(std::function<void()> completion = {});
    // Types one command line for an AI client, only at a verified empty shell prompt of a pane
    // shared with control access. Throws WorkspaceContextError (denied, invalid, busy) or
    // TerminalError (closed, inputOverflow).
    void submitContextCommand(std::string_view command);
    // Whether submitContextCommand would take a valid command now: running, not closing,
    // shared with control access, at a verified empty prompt.
    bool acceptsContextCommand() const;

private:
    // The engine shows a prompt nobody has typed at since, and the shell itself holds the
    // terminal: any program can print a prompt mark.
    bool atVerifiedEmptyPrompt() const;
    void receive(std::span<const std::uint8_t> output);
    void markUserInput();
    void sendInput(std::span<const std::uint8_t> bytes);

    UUID id_;
    std::shared_ptr<TerminalEngine> engine_;
    PaneContext context_;
    std::optional<UUID> contextTabID_;
    std::optional<std::string> launchDirectory_;
    std::optional<std::string> executable_;
    std::optional<std::int32_t> exitStatus_;
    bool userInputSincePrompt_ = false;
    // Input sent while no prompt was shown waits for the next prompt and fills its line, so
    // that prompt does not begin empty.
    bool inputAwaitingPrompt_ = false;
    std::uint64_t promptGeneration_ = 0;
    bool isRunning_ = false;
    std::optional<std::int32_t> processID_;
    std::shared_ptr<PTYProcess> process_;
    TerminalSize size_;
    bool isClosing_ = false;
};

} // namespace vesk
