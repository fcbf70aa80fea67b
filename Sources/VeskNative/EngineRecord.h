#pragma once

// The engine record behind `VeskEngine`, shared by the files of the engine layer only.

#include <cstdint>

#include "Engine.h"
#include "quorvel.h"

struct VeskEngine {
    QuorvelTerminal *terminal;
    QuorvelRenderState *renderState;
    QuorvelRowIterator *rowIterator;
    QuorvelRowCells *rowCells;
    QuorvelKeyEncoder *keyEncoder;
    QuorvelKeyEvent *keyEvent;
    QuorvelMouseEncoder *mouseEncoder;
    QuorvelMouseEvent *mouseEvent;
    QuorvelSelectionGesture *selectionGesture;
    QuorvelSearch *search;
    // Set only inside feed, resize and paste: a reply made at any other time is dropped.
    VeskByteCallback replyWriter;
    void *replyContext;
    // The activity snapshot, laid out as VeskEngineActivity.
    std::uint8_t promptState;
    std::uint8_t hasExitCode;
    std::int32_t exitCode;
    std::uint64_t revision;
    std::uint64_t promptGeneration;
    char lastCommand[VESK_ENGINE_TEXT_LIMIT + 1]; // always zero-terminated
    std::uint64_t lastCommandLength;
};

namespace vesk::engine {

// Holds the record's reply slot for the length of one engine call.
class ReplyScope {
public:
    ReplyScope(VeskEngine &engine, VeskByteCallback writer, void *context) : engine_(engine) {
        engine_.replyWriter = writer;
        engine_.replyContext = context;
    }
    ~ReplyScope() {
        engine_.replyWriter = nullptr;
        engine_.replyContext = nullptr;
    }
    ReplyScope(const ReplyScope &) = delete;
    ReplyScope &operator=(const ReplyScope &) = delete;

private:
    VeskEngine &engine_;
};

// The callbacks the engine calls, installed on the terminal at creation.
void write_pty(QuorvelTerminal *terminal, void *userdata, const uint8_t *bytes, size_t length);
void semantic_prompt(QuorvelTerminal *terminal, void *userdata, const QuorvelSemanticPrompt *event);
void metadata_reset(QuorvelTerminal *terminal, void *userdata);

constexpr std::uint32_t packed(QuorvelRGB c) {
    return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}
constexpr QuorvelRGB unpacked(std::uint32_t c) {
    return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
}

// Selection records go in and out whole; the engine checks the size it is given.
inline QuorvelSelection emptySelection() {
    QuorvelSelection s{};
    s.size = sizeof s;
    return s;
}

} // namespace vesk::engine
