#pragma once

// The OSC parser: the leading number through a byte trie, the rest of the payload into a
// bounded capture, and at the end the number's own value parser, which turns the capture into
// one Command. The stream calls reset when an OSC begins, next for each payload byte (or
// captureSlice for a run of them once the capture has begun) and end with the terminator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "terminal/osc/capture.h"
#include "terminal/osc/command.h"

namespace quorvel::osc {

class Parser {
public:
    // Trie positions are named by the digits read so far; the names are what log lines print
    // for the OSC number. "3", "6", "30", "300", "55", "75", "750", "77" and "552" are only
    // prefixes of longer numbers.
    enum class State : std::uint8_t {
        start, invalid, unknown, unknown_truncated,
        n0, n1, n2, n3, n4, n5, n6, n7, n8, n9,
        n30, n300, n3008,
        n10, n11, n12, n13, n14, n15, n16, n17, n18, n19,
        n21, n22, n52, n55, n66, n72, n75, n750, n7501, n77, n99, n104, n105,
        n110, n111, n112, n113, n114, n115, n116, n117, n118, n119,
        n133, n552, n777, n1337, n5522,
    };
    static constexpr std::size_t state_count = 55;
    static std::string_view stateName(State state);

    // The engine interface builds the parser with this limit for allocator-backed captures.
    static constexpr std::uint64_t default_max_bytes = 8'388'608;

    explicit Parser(std::optional<lib::Allocator> allocator = std::nullopt, std::uint64_t max_bytes = default_max_bytes)
        : allocator_(allocator), max_bytes(max_bytes) {}
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;
    ~Parser() { reset(); }

    // Frees the capture and the previous command's lists; the command stays valid until here.
    void reset();
    void next(std::uint8_t byte);
    // Null for an OSC cancelled by CAN or SUB, given up, or rejected by its value parser.
    Command *end(std::optional<std::uint8_t> terminator);

    bool invalid() const { return state_ == State::invalid; }
    // The payload capture has begun: the stream may hand over the rest of a run in bulk.
    bool capturing() const { return capture_.has_value() && state_ != State::invalid; }
    // A run of payload bytes in one capture write; a write that does not fit ends the command
    // exactly as the byte step does at a full capture.
    void captureSlice(std::span<const std::uint8_t> bytes);

    State state() const { return state_; }
    const std::optional<Capture> &capture() const { return capture_; }
    const std::optional<lib::Allocator> &allocator() const { return allocator_; }

    std::optional<lib::Allocator> allocator_;
    std::uint64_t max_bytes;
    // Byte limit of the capture of an unrecognised OSC; 0 drops unknown OSCs.
    std::uint64_t unknown_max_bytes = 0;

private:
    void unknownOrInvalid(std::optional<std::uint8_t> byte);
    void startCapture(State number);
    // Appends the 0 byte that zero-terminated strings need (outside the byte limit); false,
    // with the state invalid, when the capture cannot take it.
    bool terminate();
    std::string_view payload() const;
    Command *finish(std::optional<std::uint8_t> terminator);
    Command *invalidResult() {
        state_ = State::invalid;
        return nullptr;
    }

    std::optional<Capture> capture_;
    Command command_{};
    State state_ = State::start;
    InlineBuffer inline_buffer_{};
};

} // namespace quorvel::osc
