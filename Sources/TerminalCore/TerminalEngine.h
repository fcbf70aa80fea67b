#pragma once

// The one door from the application to a terminal engine. The session feeds it the child's
// output and sends keys, pastes and mouse reports through it; views take frames, scroll,
// select and set colours; the find bar searches; the context service reads frames and
// activity. Engines are objects held by reference (a session holds its engine, views and
// services reach it through the session). Failing operations throw TerminalError::engine.
// Not thread-safe: main thread only, one call at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TerminalCore/TerminalActivity.h"
#include "TerminalCore/TerminalFrame.h"
#include "TerminalCore/TerminalKey.h"
#include "TerminalCore/TerminalMouse.h"
#include "TerminalCore/TerminalPointer.h"
#include "TerminalCore/TerminalSearchState.h"
#include "TerminalCore/TerminalSize.h"

namespace vesk {

class TerminalEngine {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct PromptCheckpoint {
        std::uint64_t generation;
        bool isPrompt;
        friend bool operator==(const PromptCheckpoint &, const PromptCheckpoint &) = default;
    };

    TerminalEngine() = default;
    TerminalEngine(const TerminalEngine &) = delete;
    TerminalEngine &operator=(const TerminalEngine &) = delete;
    virtual ~TerminalEngine() = default;

    // By default: the generation and prompt state of `activity()`.
    virtual PromptCheckpoint promptCheckpoint() {
        const TerminalActivity current = activity();
        return {current.promptGeneration, current.state == TerminalActivity::State::prompt};
    }
    // By default: the empty activity.
    virtual TerminalActivity activity() { return {}; }

    // The child's output in; the engine's replies to it out (possibly none). Cannot fail.
    virtual Bytes feed(std::span<const std::uint8_t> output) = 0;
    // Cell size in pixels; returns the replies (an in-band size report, say).
    virtual Bytes resize(TerminalSize size, std::uint32_t cellWidth, std::uint32_t cellHeight) = 0;
    virtual TerminalFrame frame() = 0;
    virtual Bytes encode(const TerminalKey &key) = 0;
    virtual bool mouseTrackingEnabled() = 0;
    virtual Bytes encodeMouse(const TerminalMouse &mouse) = 0;
    // No value when the text is unsafe to paste and unsafe pastes are not allowed.
    virtual std::optional<Bytes> paste(std::string_view text, bool allowUnsafe) = 0;
    // Negative lines move up into the scrollback; `toBottom` returns to the active screen.
    virtual void scroll(long lines, bool toBottom) = 0;
    virtual void pointer(const TerminalPointer &step) = 0;
    virtual void selectAll() = 0;
    virtual bool hasSelection() = 0;
    virtual void clearSelection() = 0;
    // No value without a selection; the empty string for a selection without text.
    virtual std::optional<std::string> selectedText() = 0;
    virtual void setSearch(std::string_view query) = 0;
    virtual TerminalSearchState stepSearch() = 0;
    virtual void moveSearch(bool previous) = 0;
    virtual void setColors(std::uint32_t foreground, std::uint32_t background) = 0; // 0xRRGGBB
};

} // namespace vesk
