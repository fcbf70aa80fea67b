#pragma once

// A real engine that counts what a view asks of it and fails on request: frames, resizes and
// colours.

#include <memory>
#include <vector>

#include "TerminalCore/QuorvelEngine.h"
#include "TerminalCore/TerminalError.h"

namespace vesk::test {

class RecordingEngine final : public TerminalEngine {
public:
    explicit RecordingEngine(TerminalSize size) : engine_(size) {}

    struct Resize {
        TerminalSize size;
        std::uint32_t cellWidth;
        std::uint32_t cellHeight;
    };
    int frames = 0;
    std::vector<Resize> resizes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> colors;
    bool failFrame = false, failResize = false, failColors = false;

    QuorvelEngine &inner() { return engine_; }

    Bytes feed(std::span<const std::uint8_t> output) override { return engine_.feed(output); }
    Bytes resize(TerminalSize size, std::uint32_t cellWidth, std::uint32_t cellHeight) override {
        if (failResize) throw TerminalError::engine("resize");
        resizes.push_back({size, cellWidth, cellHeight});
        return engine_.resize(size, cellWidth, cellHeight);
    }
    TerminalFrame frame() override {
        if (failFrame) throw TerminalError::engine("frame");
        ++frames;
        return engine_.frame();
    }
    Bytes encode(const TerminalKey &key) override { return engine_.encode(key); }
    bool mouseTrackingEnabled() override { return engine_.mouseTrackingEnabled(); }
    Bytes encodeMouse(const TerminalMouse &mouse) override { return engine_.encodeMouse(mouse); }
    std::optional<Bytes> paste(std::string_view text, bool allowUnsafe) override { return engine_.paste(text, allowUnsafe); }
    void scroll(long lines, bool toBottom) override { engine_.scroll(lines, toBottom); }
    void pointer(const TerminalPointer &step) override { engine_.pointer(step); }
    void selectAll() override { engine_.selectAll(); }
    bool hasSelection() override { return engine_.hasSelection(); }
    void clearSelection() override { engine_.clearSelection(); }
    std::optional<std::string> selectedText() override { return engine_.selectedText(); }
    void setSearch(std::string_view query) override { engine_.setSearch(query); }
    TerminalSearchState stepSearch() override { return engine_.stepSearch(); }
    void moveSearch(bool previous) override { engine_.moveSearch(previous); }
    void setColors(std::uint32_t foreground, std::uint32_t background) override {
        if (failColors) throw TerminalError::engine("colors");
        colors.emplace_back(foreground, background);
        engine_.setColors(foreground, background);
    }
    TerminalActivity activity() override { return engine_.activity(); }
    PromptCheckpoint promptCheckpoint() override { return engine_.promptCheckpoint(); }

private:
    QuorvelEngine engine_;
};

} // namespace vesk::test
