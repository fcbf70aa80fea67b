/*
 * Turns the bytes of an OSC into a Command. next walks a compile-time digit trie until ';' ends a
 * recognised number, then startCapture picks a buffer for the payload, which arrives through next
 * or in bulk through captureSlice. Input that matches no number is kept as unknown or dropped,
 * depending on unknown_max_bytes. end screens the terminator and finish passes the payload to the
 * value parser for the number. The Command returned lives in the parser, so reset must wait until
 * the caller is done with it.
 */
#include "terminal/osc/parser.h"

#include <algorithm>

#include "lib/log.h"
#include "terminal/osc/parsers/parsers.h"

namespace quorvel::osc {

namespace {

using State = Parser::State;

// Indexed by the numeric value of State, so the order has to match that enum. The first four
// entries are not numbers, which is why buildTrie searches from index 4.
constexpr std::array<std::string_view, Parser::state_count> state_names = {
    "start", "invalid", "unknown", "unknown_truncated",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "30", "300", "3008",
    "10", "11", "12", "13", "14", "15", "16", "17", "18", "19",
    "21", "22", "52", "55", "66", "72", "75", "750", "7501", "77", "99", "104", "105",
    "110", "111", "112", "113", "114", "115", "116", "117", "118", "119",
    "133", "552", "777", "1337", "5522",
};

// What the ';' after a number starts.
enum class CaptureKind : std::uint8_t {
    none,            // the number is not complete: the OSC is unknown
    inline_,         // the parser's own 2,048 bytes
    needs_allocator, // inline, but the command builds a list and needs the allocator
    allocated,       // a buffer from the allocator up to max_bytes
};

struct Node {
    std::string_view digits; // the digits this position accepts
    CaptureKind capture;
};

// A position can both accept digits and start a capture: after "1", a '0' moves on to "10", while
// ';' starts the payload of OSC 1. A new number needs an entry here, a name in state_names, and
// its last digit added to the position before it.
constexpr Node node(State s) {
    using enum CaptureKind;
    switch (s) {
    case State::start: return {"0123456789", none};
    case State::n0: return {"", inline_};
    case State::n1: return {"0123456789", inline_};
    case State::n2: return {"12", inline_};
    case State::n3: return {"0", none};
    case State::n4: return {"", needs_allocator};
    case State::n5: return {"25", needs_allocator};
    case State::n6: return {"6", none};
    case State::n7: return {"257", inline_};
    case State::n8: return {"", inline_};
    case State::n9: return {"9", inline_};
    case State::n30: return {"0", none};
    case State::n300: return {"8", none};
    case State::n3008: return {"", inline_};
    case State::n10: return {"45", needs_allocator};
    case State::n11: return {"0123456789", needs_allocator};
    case State::n13: return {"3", needs_allocator};
    case State::n12:
    case State::n14:
    case State::n15:
    case State::n16:
    case State::n17:
    case State::n18:
    case State::n19:
    case State::n21:
    case State::n104:
    case State::n105:
    case State::n110:
    case State::n111:
    case State::n112:
    case State::n113:
    case State::n114:
    case State::n115:
    case State::n116:
    case State::n117:
    case State::n118:
    case State::n119: return {"", needs_allocator};
    case State::n22: return {"", inline_};
    case State::n52: return {"", allocated};
    case State::n55: return {"2", none};
    case State::n66: return {"", allocated};
    case State::n72: return {"", allocated};
    case State::n75: return {"0", none};
    case State::n750: return {"1", none};
    case State::n7501: return {"", allocated};
    case State::n77: return {"7", none};
    case State::n99: return {"", allocated};
    case State::n133: return {"7", inline_};
    case State::n552: return {"2", none};
    case State::n777: return {"", inline_};
    case State::n1337: return {"", inline_};
    case State::n5522: return {"", allocated};
    case State::invalid:
    case State::unknown:
    case State::unknown_truncated: return {"", none};
    }
    return {"", none};
}

// The trie: for each position and digit, the next position (or the position itself when the
// digit is not accepted there), built once from the names.
struct Trie {
    std::array<std::array<State, 10>, Parser::state_count> next{};
    // Indexed by position * 10 + digit. Check this before reading next, whose entry counts only
    // where this is true.
    std::array<bool, Parser::state_count * 10> accepts{};
};

constexpr Trie buildTrie() {
    Trie t{};
    for (std::size_t s = 0; s < Parser::state_count; ++s) {
        const auto state = static_cast<State>(s);
        for (const char d : node(state).digits) {
            // The name "start" is not made of digits, so the first position uses an empty prefix.
            const std::string_view base = state == State::start ? std::string_view{} : state_names[s];
            for (std::size_t to = 4; to < Parser::state_count; ++to) {
                const std::string_view name = state_names[to];
                // Looks for the name that is the current one plus this digit: from "13" with '3'
                // it finds "133".
                if (name.size() == base.size() + 1 && name.substr(0, base.size()) == base && name.back() == d) {
                    t.next[s][static_cast<std::size_t>(d - '0')] = static_cast<State>(to);
                    t.accepts[s * 10 + static_cast<std::size_t>(d - '0')] = true;
                }
            }
        }
    }
    return t;
}

constexpr Trie trie = buildTrie();

// Every accepted digit leads somewhere: a missing name would leave a hole in the trie.
constexpr bool trieComplete() {
    for (std::size_t s = 0; s < Parser::state_count; ++s)
        for (const char d : node(static_cast<State>(s)).digits)
            if (!trie.accepts[s * 10 + static_cast<std::size_t>(d - '0')]) return false;
    return true;
}
static_assert(trieComplete());

// Expects a position whose name is a number: "104" builds up as 1, 10, 104. The longest names have
// four digits, so the result fits in 16 bits.
std::uint16_t numberOf(State s) {
    std::uint16_t n = 0;
    for (const char c : state_names[static_cast<std::size_t>(s)]) n = static_cast<std::uint16_t>(n * 10 + (c - '0'));
    return n;
}

} // namespace

std::string_view Parser::stateName(State state) { return state_names[static_cast<std::size_t>(state)]; }

void Parser::reset() {
    // Has to run before command_ is overwritten, since key and the lists to be returned are both
    // in it.
    if (allocator_) {
        if (command_.key == Key::color_operation) command_.color.requests.deinit(*allocator_);
        if (command_.key == Key::kitty_color_protocol) command_.kitty_color.deinit(*allocator_);
    }
    // Ends the life of an allocated payload, and with it the views that an earlier Command held.
    capture_.reset();
    command_ = Command{};
    state_ = State::start;
}

// state_ keeps the number on success, because finish later uses it to choose the value parser.
void Parser::startCapture(State number) {
    switch (node(number).capture) {
    case CaptureKind::none: break;
    case CaptureKind::inline_: capture_ = Capture::inlineIn(inline_buffer_); return;
    case CaptureKind::needs_allocator:
        if (!allocator_) {
            log::warn("osc", "An allocator is required to process OSC ", stateName(number), " but none was provided.");
            // Refusing at the ';' makes next ignore the rest of the string instead of storing a
            // payload that could not be used.
            state_ = State::invalid;
            return;
        }
        capture_ = Capture::inlineIn(inline_buffer_);
        return;
    case CaptureKind::allocated:
        // Without an allocator capture_ stays empty and the same fallback applies, so the payload
        // is then held to 2,048 bytes instead of max_bytes.
        if (allocator_) capture_ = Capture::allocated(*allocator_, max_bytes);
        // The first allocation failing falls back to the inline buffer.
        if (!capture_) capture_ = Capture::inlineIn(inline_buffer_);
        return;
    }
}

void Parser::unknownOrInvalid(std::optional<std::uint8_t> byte) {
    if (unknown_max_bytes == 0) {
        state_ = State::invalid;
        return;
    }
    // Read before state_ changes, because the position is the only record of the digits already
    // consumed. For "13a" this gives "13", and the 'a' is appended after it.
    const std::string_view digits = state_ == State::start ? std::string_view{} : stateName(state_);
    state_ = State::unknown;
    if (unknown_max_bytes > inline_capacity && allocator_) capture_ = Capture::allocated(*allocator_, unknown_max_bytes);
    // Reached when the limit fits inline, there is no allocator, or the allocation failed.
    if (!capture_)
        capture_ = Capture::inlineIn(inline_buffer_, static_cast<std::size_t>(std::min<std::uint64_t>(unknown_max_bytes, inline_capacity)));
    bool fitted = static_cast<bool>(
        capture_->writeSlice(std::span(reinterpret_cast<const std::uint8_t *>(digits.data()), digits.size())));
    // Skipped when the digits did not fit, so the text never has a gap. With a limit of 2, "13a"
    // keeps "13" and is marked truncated.
    if (fitted && byte) fitted = static_cast<bool>(capture_->writeSlice(std::span(&*byte, 1)));
    if (!fitted) {
        state_ = State::unknown_truncated;
        // Without this a later, shorter write or a growth that succeeds could add bytes after the
        // ones that were lost.
        capture_->freeze();
    }
}

void Parser::next(std::uint8_t byte) {
    if (state_ == State::invalid) return;
    // Once a capture exists, every byte is payload, including digits and further ';' characters.
    if (capture_) {
        if (capture_->push(byte)) return;
        // Full (or unable to grow): an unknown OSC keeps what it has, any other is dropped.
        if (state_ == State::unknown || state_ == State::unknown_truncated) {
            state_ = State::unknown_truncated;
            capture_->freeze();
        } else {
            state_ = State::invalid;
        }
        return;
    }
    if (state_ == State::unknown || state_ == State::unknown_truncated) return;
    const auto s = static_cast<std::size_t>(state_);
    // The range test comes first because byte - '0' is used as an index from 0 to 9.
    if (byte >= '0' && byte <= '9' && trie.accepts[s * 10 + (byte - '0')]) {
        state_ = trie.next[s][byte - '0'];
        return;
    }
    // A ';' after an incomplete number falls through to the unknown path, so "3;" is kept as the
    // text "3;".
    if (byte == ';' && node(state_).capture != CaptureKind::none) {
        startCapture(state_);
        return;
    }
    unknownOrInvalid(byte);
}

// Leaves the same state as giving next the bytes one by one. Bytes that arrive before a capture is
// active are dropped, so the number and its ';' have to go through next.
void Parser::captureSlice(std::span<const std::uint8_t> bytes) {
    if (!capturing() || bytes.empty()) return;
    if (capture_->writeSlice(bytes)) return;
    if (state_ == State::unknown || state_ == State::unknown_truncated) {
        state_ = State::unknown_truncated;
        capture_->freeze();
    } else {
        // writeSlice may have kept part of the bytes, but an invalid state makes finish return
        // null, so a cut payload never reaches a value parser.
        state_ = State::invalid;
    }
}

bool Parser::terminate() {
    if (!capture_) return true; // nothing captured: the payload is empty
    if (capture_->terminate()) return true;
    // Happens, for example, when the inline buffer holds exactly 2,048 bytes: the payload fitted,
    // but the zero after it does not, and the OSC is dropped.
    state_ = State::invalid;
    return false;
}

std::string_view Parser::payload() const {
    if (!capture_) return {};
    const auto bytes = capture_->bytes();
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

Command *Parser::end(std::optional<std::uint8_t> terminator) {
    // Returns without changing any state, so reset is still needed before the next string.
    if (terminator == 0x18 || terminator == 0x1A) return nullptr; // CAN and SUB cancel
    return finish(terminator);
}

Command *Parser::finish(std::optional<std::uint8_t> terminator) {
    const bool bel = terminator == 0x07;
    switch (state_) {
    case State::start:
    case State::invalid: return nullptr;
    case State::unknown:
    case State::unknown_truncated: break;
    case State::n3:
    case State::n6:
    case State::n30:
    case State::n300:
    case State::n55:
    case State::n75:
    case State::n750:
    case State::n77:
    case State::n552:
        // The string ended on an incomplete number, so there is no further byte to add: "300"
        // becomes unknown text "300".
        unknownOrInvalid(std::nullopt);
        if (state_ == State::invalid) return nullptr;
        break;
    default: {
        // A recognised number: its value parser decides.
        static constexpr auto needs_zero = [](State s) {
            // Numbers listed here get a zero after their payload; the others have to be read by
            // length alone.
            switch (s) {
            case State::n0:
            case State::n1:
            case State::n2:
            case State::n7:
            case State::n8:
            case State::n9:
            case State::n22:
            case State::n52:
            case State::n66:
            case State::n777:
            case State::n1337: return true;
            default: return false;
            }
        };
        const State number = state_;
        // Has to come before payload() is called: terminate may move the bytes to a larger
        // allocation, which would leave an earlier view dangling. With no capture there is nothing
        // to terminate.
        if (capture_ && needs_zero(number) && !terminate()) return nullptr;
        // captured tells a bare "7" from "7;", as both have an empty payload.
        const parsers::Input in{.payload = payload(), .captured = capture_.has_value(), .bel_terminated = bel};
        bool ok = false;
        switch (number) {
        case State::n0:
        case State::n2: ok = parsers::title(command_, in); break;
        case State::n1: ok = parsers::changeWindowIcon(command_, in); break;
        case State::n7: ok = parsers::reportPwd(command_, in); break;
        case State::n8: ok = parsers::hyperlink(command_, in); break;
        case State::n9: ok = parsers::osc9(command_, in); break;
        case State::n22: ok = parsers::mouseShape(command_, in); break;
        case State::n52: ok = parsers::clipboardOperation(command_, in); break;
        case State::n133: ok = parsers::semanticPrompt(command_, in); break;
        case State::n777: ok = parsers::rxvtExtension(command_, in); break;
        case State::n1337: ok = parsers::iterm2(command_, in); break;
        case State::n7501: ok = parsers::programStatus(command_, in); break;
        case State::n66: ok = parsers::kittyTextSizing(command_, in); break;
        case State::n3008: ok = parsers::hierarchicalContext(command_, in); break;
        case State::n99: ok = parsers::kittyDesktopNotification(command_, in); break;
        case State::n5522: ok = parsers::kittyClipboardProtocol(command_, in); break;
        case State::n72: ok = parsers::kittyDndProtocol(command_, in); break;
        case State::n21:
            // The order matters: allocator_ is tested before it is dereferenced. A bare "21" has
            // no capture and is rejected.
            ok = allocator_ && capture_ && parsers::kittyColor(command_, in, *allocator_);
            break;
        // Covers 4, 5, 10 to 19, 104, 105 and 110 to 119. A bare "104" has no ';' and so never
        // passed the allocator check in startCapture, which is why it is tested again here.
        default:
            // The xterm colour OSCs: reaching here needed the allocator.
            if (!allocator_) return invalidResult();
            parsers::colorOperation(command_, in, *allocator_, numberOf(number));
            ok = true;
            break;
        }
        if (!ok) return invalidResult();
        return &command_;
    }
    }
    // Unknown text, complete or cut, is still returned as a command, so the caller can tell it
    // from a dropped OSC, which gives null.
    command_.key = Key::unknown;
    command_.unknown = Unknown{.text = payload(), .truncated = state_ == State::unknown_truncated, .bel_terminated = bel};
    return &command_;
}

} // namespace quorvel::osc
