/*
 * Records the arguments of calls in public members and passes the calls on to an engine it owns. A
 * failure switch throws before anything is recorded or forwarded, so a failed call leaves no trace
 * in the records and does not reach the engine. The records grow in call order and are not cleared
 * here, so a test that looks at one step has to clear them or compare sizes.
 */
#pragma once

// A real engine that keeps what the view asked of it: keys, mouse reports, pointer steps,
// scrolls, pastes, resizes and colours. Failures can be switched on per operation.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "TerminalCore/QuorvelEngine.h"
#include "TerminalCore/TerminalError.h"

namespace vesk::test {

class RecordingEngine final : public TerminalEngine {
public:
    explicit RecordingEngine(TerminalSize size) : engine(size) {}

    struct Resize {
        TerminalSize size;
        std::uint32_t cellWidth;
        std::uint32_t cellHeight;
    };

    // Calls made through this reference bypass both the records and the failure switches.
    QuorvelEngine &inner() { return engine; }

    TerminalActivity activity() override { return engine.activity(); }
    PromptCheckpoint promptCheckpoint() override { return engine.promptCheckpoint(); }
    Bytes feed(std::span<const std::uint8_t> bytes) override {
        // Kept as raw bytes before the engine interprets them, so escape sequences stay in the
        // text.
        output.append(bytes.begin(), bytes.end());
        return engine.feed(bytes);
    }
    Bytes resize(TerminalSize s, std::uint32_t w, std::uint32_t h) override {
        if (failResize) throw TerminalError::engine("resize");
        // Noted before the engine is called, and repeated sizes are kept as separate entries.
        resizes.push_back({s, w, h});
        return engine.resize(s, w, h);
    }
    TerminalFrame frame() override {
        if (failFrame) throw TerminalError::engine("frame");
        ++frameCount;
        TerminalFrame frame = engine.frame();
        // Only the order of the list changes; each cell keeps its own row and column, so drawing
        // that goes by those must give the same picture.
        if (reverseCells) std::reverse(frame.cells.begin(), frame.cells.end());
        return frame;
    }
    Bytes encode(const TerminalKey &key) override {
        if (failEncode) throw TerminalError::engine("key");
        keys.push_back(key);
        return engine.encode(key);
    }
    // The override changes this answer alone. The engine is not told of it, so encodeMouse still
    // works by the engine's own state.
    bool mouseTrackingEnabled() override { return tracking.value_or(engine.mouseTrackingEnabled()); }
    Bytes encodeMouse(const TerminalMouse &mouse) override {
        mice.push_back(mouse);
        return engine.encodeMouse(mouse);
    }
    std::optional<Bytes> paste(std::string_view text, bool allowUnsafe) override {
        // The text is copied because a string_view does not own its characters. The attempt is
        // recorded whatever the engine returns, an empty optional included.
        pastes.emplace_back(std::string(text), allowUnsafe);
        return engine.paste(text, allowUnsafe);
    }
    void scroll(long lines, bool toBottom) override {
        // A jump to the bottom is forwarded but not recorded, so its line count does not turn up
        // among the scrolls.
        if (!toBottom) scrolls.push_back(lines);
        engine.scroll(lines, toBottom);
    }
    void pointer(const TerminalPointer &step) override {
        pointers.push_back(step);
        engine.pointer(step);
    }
    void selectAll() override { engine.selectAll(); }
    bool hasSelection() override { return engine.hasSelection(); }
    void clearSelection() override {
        // Counts calls, even when nothing was selected.
        ++clearSelectionCount;
        engine.clearSelection();
    }
    std::optional<std::string> selectedText() override { return engine.selectedText(); }
    // Search calls are passed on without a record; their effect shows in the state the engine
    // reports.
    void setSearch(std::string_view query) override { engine.setSearch(query); }
    TerminalSearchState stepSearch() override { return engine.stepSearch(); }
    void moveSearch(bool previous) override { engine.moveSearch(previous); }
    void setColors(std::uint32_t f, std::uint32_t b) override {
        if (failColors) throw TerminalError::engine("colors");
        colors.emplace_back(f, b);
        engine.setColors(f, b);
    }

    QuorvelEngine engine;
    std::string output; // everything the child wrote
    std::vector<TerminalKey> keys;
    std::vector<TerminalMouse> mice;
    std::vector<TerminalPointer> pointers;
    std::vector<long> scrolls; // viewport moves by lines
    std::vector<std::pair<std::string, bool>> pastes;
    std::vector<Resize> resizes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> colors; // foreground, background
    std::optional<bool> tracking; // overrides the program's mouse tracking when set
    bool failFrame = false;
    bool reverseCells = false; // frames list their cells last to first
    bool failEncode = false;
    bool failResize = false;
    bool failColors = false;
    int frameCount = 0;
    int clearSelectionCount = 0;
};

} // namespace vesk::test
