/*
 * Forwards terminal operations to a C layer through one engine record, which the constructor
 * creates and the handle's deleter frees. Variable-length output returns through callbacks: a
 * method puts a collector on its stack, passes its address as the context, and moves or converts
 * the gathered data once the call is over. Checked result codes go through one helper that throws
 * on anything but zero; paste and selectedText first take out the code 1, which means there is
 * nothing to return.
 */
#include "QuorvelEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/UnicodeText.h"
#include "TerminalCore/TerminalError.h"
#include "VeskNative/Engine.h"

namespace vesk {

namespace {

// The context of one layer call's byte output; made fresh for every call.
class ByteCollector {
public:
    static void collectBytes(void *context, const std::uint8_t *bytes, std::uint64_t length) {
        // Calls append, so output delivered in several pieces ends up joined in order. A null
        // pointer or a zero length adds nothing.
        if (context && bytes && length > 0) {
            auto &data = static_cast<ByteCollector *>(context)->data;
            data.insert(data.end(), bytes, bytes + length);
        }
    }
    // Works on the complete output, so a multi-byte character split between two callbacks is whole
    // again before the repair looks at it.
    std::string text() const { return repairingUTF8({reinterpret_cast<const char *>(data.data()), data.size()}); }

    TerminalEngine::Bytes data;
};

// The context of one frame's cell output.
class CellCollector {
public:
    static void collectCell(void *context, std::uint16_t column, std::uint16_t row, const std::uint32_t *codepoints,
                            std::uint32_t count, std::uint8_t width, std::uint32_t foreground,
                            std::uint32_t background, std::uint16_t flags, std::uint8_t underline,
                            std::uint32_t underlineColor) {
        // Without a context there is nowhere to put the cell, so it is dropped; an exception is
        // not raised from inside the callback for this.
        if (!context) return;
        auto *collector = static_cast<CellCollector *>(context);
        auto &cells = collector->cells;
        // The size comes before the first cell: one allocation for the whole grid.
        if (cells.empty() && collector->header != nullptr) {
            // A header of 80 by 24 reserves 1920 cells. Converting columns first makes the
            // multiplication run in size_t, whatever the width of the header's fields. The
            // reservation is no limit: further cells still grow the vector.
            cells.reserve(std::size_t{collector->header->columns} * collector->header->rows);
        }
        std::string text;
        // One cell can hold several code points, such as a letter and its combining accent, which
        // become one UTF-8 string. A null pointer or a count of 0 gives empty text, but the cell
        // is still recorded with its position and colors.
        if (codepoints)
            for (std::uint32_t i = 0; i < count; ++i) appendUTF8(text, codepoints[i]);
        // An underline number that terminalUnderline does not recognise becomes none, so one odd
        // cell does not fail the whole frame.
        cells.emplace_back(
            column, row, std::move(text), width, foreground, background, flags,
            terminalUnderline(underline).value_or(TerminalUnderline::none), underlineColor);
    }

    // Borrowed from frame(), where it outlives the layer call. A null pointer only skips the
    // reservation.
    const VeskFrameInfo *header = nullptr;
    std::vector<TerminalCell> cells;
};

// The view need not end in a null byte, so each caller passes the size next to this pointer.
const std::uint8_t *utf8(std::string_view text) { return reinterpret_cast<const std::uint8_t *>(text.data()); }

// Zero is the one success code. A caller for which another code has a meaning must handle it
// before coming here, or it turns into an exception.
void check(std::int32_t result, const char *operation) {
    if (result != 0) throw TerminalError::engine(operation);
}

} // namespace

void QuorvelEngine::Release::operator()(VeskEngine *engine) const { vesk_engine_free(engine); }

QuorvelEngine::QuorvelEngine(TerminalSize size) : handle_(vesk_engine_new(size.columns, size.rows)) {
    // Throwing here means no constructed engine starts with a null handle, which is why the
    // methods below pass it on untested.
    if (!handle_) throw TerminalError::engine("initialization");
}

TerminalEngine::PromptCheckpoint QuorvelEngine::promptCheckpoint() {
    VeskEngineActivity snapshot{};
    vesk_engine_activity(handle_.get(), &snapshot);
    // States 1 and 2 are the same pair that activity() reports as prompt; a change to one mapping
    // needs the same change in the other.
    return {snapshot.promptGeneration, snapshot.promptState == 1 || snapshot.promptState == 2};
}

TerminalActivity QuorvelEngine::activity() {
    VeskEngineActivity snapshot{};
    vesk_engine_activity(handle_.get(), &snapshot);
    // Each kind gets its own collector, so the title's bytes cannot run on from the directory's.
    // No bytes at all becomes nullopt, which makes an empty value and an absent one look alike to
    // the caller.
    const auto metadata = [&](std::uint32_t kind) -> std::optional<std::string> {
        ByteCollector collector;
        vesk_engine_metadata(handle_.get(), kind, &ByteCollector::collectBytes, &collector);
        if (collector.data.empty()) return std::nullopt;
        return collector.text();
    };
    TerminalActivity activity;
    switch (snapshot.promptState) {
    case 1:
    case 2:
        activity.state = TerminalActivity::State::prompt;
        break;
    case 3:
        activity.state = TerminalActivity::State::running;
        break;
    case 4:
        activity.state = TerminalActivity::State::completed;
        break;
    // Takes 0, which a zeroed snapshot holds, and any number above 4.
    default:
        activity.state = TerminalActivity::State::unknown;
    }
    activity.reportedDirectory = metadata(VESK_ENGINE_METADATA_WORKING_DIRECTORY);
    activity.reportedTitle = metadata(VESK_ENGINE_METADATA_TITLE);
    activity.lastCommand = metadata(VESK_ENGINE_METADATA_LAST_COMMAND);
    // Copied only when flagged, so the zero of an unset field is not mistaken for a command that
    // exited with 0.
    if (snapshot.hasExitCode) activity.exitCode = snapshot.exitCode;
    activity.revision = snapshot.revision;
    activity.promptGeneration = snapshot.promptGeneration;
    return activity;
}

TerminalEngine::Bytes QuorvelEngine::feed(std::span<const std::uint8_t> output) {
    ByteCollector replies;
    // Feeding output can produce bytes in return. They are handed to the caller; nothing is sent
    // from here.
    vesk_engine_feed(handle_.get(), output.data(), output.size(), &ByteCollector::collectBytes, &replies);
    return std::move(replies.data);
}

TerminalEngine::Bytes QuorvelEngine::resize(TerminalSize size, std::uint32_t cellWidth, std::uint32_t cellHeight) {
    ByteCollector replies;
    // The check comes before the return, so replies gathered before a failure are discarded with
    // the exception.
    check(vesk_engine_resize(handle_.get(), size.columns, size.rows, cellWidth, cellHeight,
                             &ByteCollector::collectBytes, &replies),
          "resize");
    return std::move(replies.data);
}

TerminalFrame QuorvelEngine::frame() {
    VeskFrameInfo header{};
    CellCollector collector;
    // Must be set before the call: the callback reads the grid size through this pointer while
    // vesk_engine_frame is still running.
    collector.header = &header;
    check(vesk_engine_frame(handle_.get(), &header, &CellCollector::collectCell, &collector), "render snapshot");
    return TerminalFrame(TerminalSize(header.columns, header.rows), std::move(collector.cells), header.cursorColumn,
                         header.cursorRow, header.cursorVisible != 0, header.cursorStyle, header.foreground,
                         header.background, header.cursorBlinking != 0);
}

TerminalEngine::Bytes QuorvelEngine::encode(const TerminalKey &key) {
    ByteCollector bytes;
    // Success without any callback output gives an empty vector, not an error.
    check(vesk_engine_key(handle_.get(), key.code, key.modifiers, key.consumedModifiers, key.unshifted,
                          utf8(key.text), key.text.size(), key.isRepeat, key.isRelease, &ByteCollector::collectBytes,
                          &bytes),
          "keyboard encoding");
    return std::move(bytes.data);
}

bool QuorvelEngine::mouseTrackingEnabled() { return vesk_engine_mouse_tracking(handle_.get()); }

TerminalEngine::Bytes QuorvelEngine::encodeMouse(const TerminalMouse &mouse) {
    // NaN and the infinities are stopped before the layer is called; finite coordinates pass
    // unchanged, negative ones included.
    if (!std::isfinite(mouse.x) || !std::isfinite(mouse.y)) throw TerminalError::engine("mouse coordinates");
    ByteCollector bytes;
    check(vesk_engine_mouse(handle_.get(), static_cast<std::uint8_t>(mouse.action),
                            static_cast<std::uint8_t>(mouse.button), mouse.modifiers, mouse.size.columns,
                            mouse.size.rows, mouse.cellWidth, mouse.cellHeight, mouse.anyButtonPressed,
                            &ByteCollector::collectBytes, &bytes, mouse.x, mouse.y),
          "mouse encoding");
    return std::move(bytes.data);
}

std::optional<TerminalEngine::Bytes> QuorvelEngine::paste(std::string_view text, bool allowUnsafe) {
    ByteCollector bytes;
    const std::int32_t result =
        vesk_engine_paste(handle_.get(), utf8(text), text.size(), allowUnsafe, &ByteCollector::collectBytes, &bytes);
    // Tested before check, which would throw on 1. The caller can thus tell a paste that was not
    // encoded (nullopt) from one that encoded to no bytes (an empty vector).
    if (result == 1) return std::nullopt;
    check(result, "paste encoding");
    return std::move(bytes.data);
}

void QuorvelEngine::scroll(long lines, bool toBottom) {
    // Clamping keeps the direction of a huge request: 3,000,000,000 lines becomes 2,147,483,647,
    // where a plain cast to 32 bits would give -1,294,967,296 and scroll the other way.
    constexpr long lowest = std::numeric_limits<std::int32_t>::min();
    constexpr long highest = std::numeric_limits<std::int32_t>::max();
    vesk_engine_scroll(handle_.get(), static_cast<std::int32_t>(std::clamp(lines, lowest, highest)), toBottom);
}

void QuorvelEngine::pointer(const TerminalPointer &step) {
    // Every step carries its full geometry and timing, so this object keeps nothing between the
    // phases of a gesture.
    check(vesk_engine_pointer(handle_.get(), static_cast<std::uint8_t>(step.phase), step.column, step.row, step.time,
                              step.repeatInterval, step.x, step.y, step.columns, step.cellWidth, step.screenHeight,
                              step.rectangle),
          "selection gesture");
}

void QuorvelEngine::selectAll() { check(vesk_engine_select_all(handle_.get()), "select all"); }

bool QuorvelEngine::hasSelection() { return vesk_engine_has_selection(handle_.get()); }

void QuorvelEngine::clearSelection() { vesk_engine_clear_selection(handle_.get()); }

std::optional<std::string> QuorvelEngine::selectedText() {
    ByteCollector bytes;
    const std::int32_t result = vesk_engine_selection_text(handle_.get(), &ByteCollector::collectBytes, &bytes);
    // As in paste, 1 is an ordinary answer and gives nullopt, while success without output gives
    // an empty string.
    if (result == 1) return std::nullopt;
    check(result, "copy selection");
    return bytes.text();
}

void QuorvelEngine::setSearch(std::string_view query) {
    // Counts bytes, not characters: 2048 two-byte characters just fit, one more byte throws. The
    // layer is not called then, so the search it already holds is left alone.
    if (query.size() > maximumSearchQueryBytes) throw TerminalError::engine("search query exceeds 4 KiB");
    check(vesk_engine_search_set(handle_.get(), utf8(query), query.size()), "search query");
}

TerminalSearchState QuorvelEngine::stepSearch() {
    VeskSearchProgress progress{};
    check(vesk_engine_search_step(handle_.get(), &progress), "search progress");
    TerminalSearchState state{static_cast<long>(progress.total), std::nullopt, progress.complete != 0};
    // Left as nullopt unless flagged, so a selected index of 0 stays distinct from no selection.
    if (progress.hasSelected) state.selected = static_cast<long>(progress.selected);
    return state;
}

void QuorvelEngine::moveSearch(bool previous) {
    check(vesk_engine_search_move(handle_.get(), previous), "search navigation");
}

void QuorvelEngine::setColors(std::uint32_t foreground, std::uint32_t background) {
    check(vesk_engine_set_colors(handle_.get(), foreground, background), "theme colors");
}

} // namespace vesk
