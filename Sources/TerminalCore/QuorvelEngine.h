#pragma once

// The terminal engine behind the native engine layer: one engine record, owned and freed
// with the object. Converts the value types to the layer's plain arguments, collects its
// callback output into values and turns every failure into TerminalError::engine with the
// operation's fixed text.

#include <memory>

#include "TerminalCore/TerminalEngine.h"

struct VeskEngine;

namespace vesk {

class QuorvelEngine final : public TerminalEngine {
public:
    // Longest search query, in UTF-8 bytes.
    static constexpr std::size_t maximumSearchQueryBytes = 4096;

    // Throws TerminalError::engine("initialization") when the record cannot be made.
    explicit QuorvelEngine(TerminalSize size);

    PromptCheckpoint promptCheckpoint() override;
    TerminalActivity activity() override;
    Bytes feed(std::span<const std::uint8_t> output) override;
    Bytes resize(TerminalSize size, std::uint32_t cellWidth, std::uint32_t cellHeight) override;
    TerminalFrame frame() override;
    Bytes encode(const TerminalKey &key) override;
    bool mouseTrackingEnabled() override;
    Bytes encodeMouse(const TerminalMouse &mouse) override;
    std::optional<Bytes> paste(std::string_view text, bool allowUnsafe) override;
    void scroll(long lines, bool toBottom) override;
    void pointer(const TerminalPointer &step) override;
    void selectAll() override;
    bool hasSelection() override;
    void clearSelection() override;
    std::optional<std::string> selectedText() override;
    void setSearch(std::string_view query) override;
    TerminalSearchState stepSearch() override;
    void moveSearch(bool previous) override;
    void setColors(std::uint32_t foreground, std::uint32_t background) override;

private:
    struct Release {
        void operator()(VeskEngine *engine) const;
    };
    std::unique_ptr<VeskEngine, Release> handle_;
};

} // namespace vesk
