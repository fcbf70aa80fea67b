#pragma once

// The write loop: turns the bytes a child writes into actions on the sequence handler. Runs
// of text become print_slice, control bytes and sequences become the other actions.
//
// Every situation has a fast path and one exact per-byte path, and the fast paths must not
// change a single event: text is decoded in bulk up to the next ESC; CSI parameters, OSC
// payloads, APC payloads and DCS data are consumed in runs; every other byte outside text takes
// nextNonUtf8, the parser step. nextSliceReference keeps the per-byte path whole, as the
// reference the fast paths are tested against.
//
// The stream hands raw parser events (controls to execute, ESC, CSI and OSC commands) to the
// handler's dispatch operations; the ESC/C0, CSI and OSC dispatchers turn them into actions
// behind that seam. Everything that is an action already (text, DCS and APC strings) is
// delivered as one.

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "lib/allocator.h"
#include "lib/log.h"
#include "lib/panic.h"
#include "simd/utf8_dfa.h"
#include "simd/vt.h"
#include "terminal/action.h"
#include "terminal/osc/command.h"
#include "terminal/osc/parser.h"
#include "terminal/parser.h"
#include "terminal/stream_text/ascii_run.h"

namespace quorvel::stream {

// A write is processed in chunks of this many bytes: it bounds the scratch array of decoded
// codepoints (16 KiB on the stack), so no write allocates.
inline constexpr std::size_t chunk_size = simd::vt::max_input;
static_assert(chunk_size == 4096);

// What the stream needs of its handler. vt takes every action; the four dispatch operations
// take the parser's raw events and run the ESC and C0, CSI and OSC dispatch behind them.
template <typename H>
concept Handler = requires(H &handler, const action::Action &action, std::uint8_t byte,
                           const Parser::CsiCommand &csi, const Parser::EscCommand &esc,
                           const osc::Command &command) {
    handler.vt(action);
    handler.execute(byte);         // a C0 control, or a C1 byte met inside a sequence
    handler.escDispatch(esc);      // a finished ESC sequence
    handler.csiDispatch(csi);      // a finished, accepted CSI sequence
    handler.oscDispatch(command);  // a finished OSC
};

// The OSC parser the stream owns and feeds.
using OscParser = osc::Parser;

// --- The process-wide once-only warning table ------------------------------------------------

// 16 slots shared by every once-only warning of the engine. A key already present, or a full
// table, suppresses the message; the first empty slot is claimed by compare-and-swap, so
// warnings from several terminals are still written at most once per key.
inline constexpr std::size_t unsupported_once_slots = 16;

// True for exactly one caller per key: the one that claimed its slot.
bool claimUnsupportedOnce(std::uint16_t key);
// Empties the table; tests use it to start from a fresh process state.
void resetUnsupportedOnce();

template <typename... Parts>
void logUnsupportedOnce(std::uint16_t key, const Parts &...parts) {
    if (claimUnsupportedOnce(key)) log::warn("stream", parts...);
}

// A number written in lower-case hexadecimal without leading zeros.
struct Hex {
    std::uint64_t value;
};
inline void put(log::Record &record, Hex hex) { record.appendHex(hex.value); }

// --- Bulk scans, each with its scalar twin ---------------------------------------------------

namespace detail {
// Bytes before the first one below 0x20: the end of an OSC payload run.
std::size_t oscRunLength(std::span<const std::uint8_t> bytes);
std::size_t oscRunLengthScalar(std::span<const std::uint8_t> bytes);
// Bytes before the first ESC, CAN, SUB or byte from 0x80: the end of an APC payload run.
std::size_t apcRunLength(std::span<const std::uint8_t> bytes);
std::size_t apcRunLengthScalar(std::span<const std::uint8_t> bytes);
// Bytes before the first ESC, CAN, SUB or DEL: the end of a DCS data run (every other byte,
// high ones included, is data there).
std::size_t dcsRunLength(std::span<const std::uint8_t> bytes);
std::size_t dcsRunLengthScalar(std::span<const std::uint8_t> bytes);

// A run of at most 16 printable ASCII bytes that a control (ESC or C0) or the chunk's end
// closes, or 0; the run's bytes are written to `out` as codepoints (room for 16). Between
// sequences text is often a few bytes long, and for those the bulk decoder's setup costs more
// than the text; it would end the same print_slice there.
std::size_t shortAsciiRunScalar(std::span<const std::uint8_t> bytes, std::uint32_t *out);
inline std::size_t shortAsciiRun(std::span<const std::uint8_t> bytes, std::uint32_t *out) {
    if (bytes.size() < 16) return shortAsciiRunScalar(bytes, out);
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data()));
    // Signed, bytes from 0x80 are negative: one compare finds controls and high bytes alike.
    const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20))));
    if (stops == 0) return bytes.size() == 16 ? shortAsciiRunScalar(bytes, out) : 0;
    const auto j = static_cast<std::size_t>(std::countr_zero(stops));
    if (bytes[j] >= 0x80) return 0;
    // All 16 widened, whatever the run's length: a branch on it would mispredict as often
    // as text lengths between sequences vary.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(block, zero);
    const __m128i hi = _mm_unpackhi_epi8(block, zero);
    auto *dst = reinterpret_cast<__m128i *>(out);
    _mm_storeu_si128(dst, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(hi, zero));
    return j;
}

// asciiRunLength's answer from the first 16 bytes where they decide it: the run, or 0 when a
// byte from 0x80 ends it there; ascii_run_unknown when no byte below 0x20 or from 0x80 is
// among them, or fewer than 16 are left (asciiRunLength then looks further).
inline constexpr std::size_t ascii_run_unknown = ~std::size_t{0};
[[gnu::always_inline]] inline std::size_t shortAsciiRunLength(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 16) return ascii_run_unknown;
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data()));
    const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20))));
    if (stops == 0) return ascii_run_unknown;
    const auto j = static_cast<std::size_t>(std::countr_zero(stops));
    return bytes[j] >= 0x80 ? 0 : j;
}

// The parameters of a CSI walked byte by byte, as far as digits, ';' and ':' go: the running
// values are updated by the parameter rules (with every slot full, separators and digits are
// dropped). Returns the bytes walked; the byte there, if any, is what stopped the walk.
std::size_t csiParamsScalar(std::span<const std::uint8_t> bytes, Parser &parser);

// The same walk for the common shape, found in one look at 32 bytes: the walk stops at a final
// byte 0x40-0x7E among them, no colon comes before it, no number has more than four digits and
// the slots do not fill up. Returns the bytes before the final byte, with the parser exactly as
// csiParamsScalar leaves it there; anything else returns csi_params_refused and changes
// nothing. The byte walk mispredicts a branch at nearly every end of a number (three to five
// per SGR of a cell); the block has no branch that depends on the digits. (A plain size: an
// optional came back through the stack as a byte store read by a wider load, which stalled
// the caller on every SGR.)
inline constexpr std::size_t csi_params_refused = ~std::size_t{0};
std::size_t csiParamsBlock(std::span<const std::uint8_t> bytes, Parser &parser);

// The value of the n (0 to 4) ASCII digits at p; p[0..3] must be readable.
[[gnu::always_inline]] inline std::uint32_t digitsValue(const std::uint8_t *p, unsigned n) {
    std::uint32_t x;
    std::memcpy(&x, p, 4);
    // The first digit is the low byte: shifting left drops the bytes past the number and puts
    // zero digits before it (n = 0 shifts everything out).
    x = static_cast<std::uint32_t>(std::uint64_t{x & 0x0F0F0F0Fu} << (32 - 8 * n));
    x = (x * 10 + (x >> 8)) & 0x00FF00FFu; // pairs of digits
    return (x * 100 + (x >> 16)) & 0xFFFFu;
}

// The digits, the parameter bytes (digits, ':' and ';') and the colons among 16 bytes, as bit
// masks.
struct CsiParamMasks {
    std::uint32_t digits;
    std::uint32_t in_list;
    std::uint32_t colons;
};
[[gnu::always_inline]] inline CsiParamMasks csiParamMasks(const std::uint8_t *at) {
    const __m128i offset =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)), _mm_set1_epi8('0'));
    const auto mask = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
    return {
        .digits = mask(_mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(9)), offset)),
        // ':' and ';' are the two bytes after the digits.
        .in_list = mask(_mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(';' - '0')), offset)),
        .colons = mask(_mm_cmpeq_epi8(offset, _mm_set1_epi8(':' - '0'))),
    };
}

// The shortest lists, which cursor moves, counts and modes send: one or two numbers of at most
// four digits with ';' between them, and a final byte 0x40-0x7E, all among the 16 bytes at p,
// whose digits are given as a mask; no digit may be taken yet and two slots must be free.
// Returns the bytes before the final byte, with the parser exactly as csiParamsScalar leaves it
// there; anything else returns none and changes nothing. A cursor position costs half of what
// the byte walk or csiParamsBlock's set-up costs this way.
[[gnu::always_inline]] inline std::optional<std::size_t> csiParamsShort(const std::uint8_t *p, std::uint32_t digits,
                                                                      Parser &parser) {
    const unsigned first = static_cast<unsigned>(std::countr_zero(~digits));
    const unsigned len = parser.params_len;
    // Without a digit taken the running value is 0: every rule that clears one clears both.
    if (first > 4 || parser.param_has_digits || len + 2 > Parser::max_params)
        return std::nullopt;
    // One number or two is as random as the sequences a program sends, so both shapes are
    // worked out without a branch on which one it is.
    const bool two = p[first] == ';';
    const unsigned second = static_cast<unsigned>(std::countr_zero(~(digits >> (first + 1))));
    const unsigned from = two ? first + 1 : 0; // where the running value starts
    const unsigned end = two ? first + 1 + second : first;
    if ((two && second > 4) || p[end] < 0x40 || p[end] > 0x7E) return std::nullopt;
    const std::uint16_t kept = parser.params[len];
    parser.params[len] = two ? static_cast<std::uint16_t>(digitsValue(p, first)) : kept;
    parser.params_len = static_cast<std::uint8_t>(len + two);
    // The last number stays the running value, as the walk leaves it before the final byte.
    parser.param_acc = static_cast<std::uint16_t>(digitsValue(p + from, end - from));
    parser.param_has_digits = end != from;
    return end;
}

// A CSI of at most two numbers, read straight from the bytes after ESC [ for the handler's
// direct path: up to four digits, then either the final byte (0x40-0x7E) or ';', up to four
// more digits and the final byte, all among the 16 bytes at p. `count` is how many parameters
// the parser would hold at the final byte (an empty number before ';' counts, one at the end
// does not) and the values are theirs, 0 where there is none; length 0 for any other shape.
struct ShortCsi {
    std::uint8_t length = 0; // bytes through the final byte
    std::uint8_t final = 0;
    std::uint8_t count = 0;
    std::uint16_t first = 0;
    std::uint16_t second = 0;
};
[[gnu::always_inline]] inline ShortCsi shortCsi(const std::uint8_t *p, std::uint32_t digits) {
    const unsigned first = static_cast<unsigned>(std::countr_zero(~digits));
    if (first > 4) return {};
    // Both shapes are worked out and one is picked, as in csiParamsShort.
    const bool two = p[first] == ';';
    const unsigned second = static_cast<unsigned>(std::countr_zero(~(digits >> (first + 1))));
    if (two && second > 4) return {};
    const unsigned end = two ? first + 1 + second : first;
    const std::uint8_t final = p[end];
    if (final < 0x40 || final > 0x7E) return {};
    return {
        .length = static_cast<std::uint8_t>(end + 1),
        .final = final,
        .count = static_cast<std::uint8_t>(two ? 1 + (second != 0) : (first != 0)),
        .first = static_cast<std::uint16_t>(digitsValue(p, first)),
        .second = static_cast<std::uint16_t>(two ? digitsValue(p + first + 1, second) : 0),
    };
}

// Every byte that the table dispatches from escape takes the parser to ground.
constexpr bool escDispatchGoesToGround() {
    for (std::size_t b = 0; b < 256; ++b) {
        const Parser::Transition t = Parser::table[b * Parser::state_count + std::size_t(Parser::State::escape)];
        if (t.action == Parser::TransitionAction::esc_dispatch && t.next != Parser::State::ground) return false;
    }
    return true;
}

// A codepoint is a control (0x00-0x1F, 0x80-0x9F) exactly when no bit outside 0x9F is set.
constexpr bool isControl(std::uint32_t codepoint) { return (codepoint & 0xFFFFFF60u) == 0; }
} // namespace detail

// --- The stream ------------------------------------------------------------------------------

struct Options {
    // The allocator OSC captures grow with; none keeps every OSC in the inline buffer.
    std::optional<lib::Allocator> allocator;
    std::uint64_t osc_max_bytes = OscParser::default_max_bytes;
};

template <Handler H>
class Stream {
public:
    // The handler is built in place from the remaining arguments: it is the first member, and
    // the embedding places the stream right after its own terminal pointer.
    template <typename... Args>
    explicit Stream(Options options, Args &&...handler_args)
        : handler(std::forward<Args>(handler_args)...), osc_parser(options.allocator, options.osc_max_bytes) {}
    Stream() : Stream(Options{}) {}
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // The write loop: every byte of one write, in chunks of at most 4,096 bytes. Parser,
    // decoder and captures carry over between chunks and writes.
    void nextSlice(std::span<const std::uint8_t> bytes);
    // The same bytes one at a time, without a fast path: step B in ground, nextNonUtf8
    // outside it. Gives exactly the events of nextSlice, with text as single prints.
    void nextSliceReference(std::span<const std::uint8_t> bytes);

    // One byte while the parser is outside ground.
    void nextNonUtf8(std::uint8_t byte);
    // The fast paths, each given the rest of the chunk in its state; they return the bytes
    // they consumed.
    // `list_start`: the bytes are a whole list from its first byte, a digit, with nothing taken
    // yet, and the handler may read an SGR list from them itself.
    std::size_t consumeCsiParams(std::span<const std::uint8_t> bytes, bool list_start = false);
    std::size_t consumeOscString(std::span<const std::uint8_t> bytes);
    std::size_t consumeApcString(std::span<const std::uint8_t> bytes);
    std::size_t consumeDcsString(std::span<const std::uint8_t> bytes);
    // The final byte of a CSI sequence, with the parameters still in the parser.
    void csiDispatchFinal(std::uint8_t final);

    H handler;
    OscParser osc_parser;
    Parser parser;
    std::uint32_t utf8_codepoint = 0; // bits gathered so far by the byte-at-a-time decoder
    std::uint8_t utf8_state = 0;      // simd::utf8_dfa state: 0 nothing pending

private:
    using State = Parser::State;
    using Tag = action::Tag;

    template <Tag T>
    void vt(action::Payload<T> payload = {}) {
        // A handler with an operation per tag gets it directly, without an action built and
        // switched on: text arrives once per run, so this is paid per run of text.
        if constexpr (requires { handler.template on<T>(payload); })
            handler.template on<T>(payload);
        else
            handler.vt(action::Action::make<T>(payload));
    }

    void nextChunk(std::span<const std::uint8_t> chunk);
    // A handler may hold an action back until the next one (repeats); none is held past the
    // bytes it was given.
    void endOfInput() {
        if constexpr (requires { handler.endOfInput(); }) handler.endOfInput();
    }
    std::size_t stateLoop(std::span<const std::uint8_t> bytes);
    std::size_t csiStart(std::span<const std::uint8_t> bytes);
    std::size_t csiList(std::span<const std::uint8_t> list, const detail::CsiParamMasks &masks, bool sgr_offered);
    static constexpr bool handler_reads_sgr_bytes = requires(H &h, std::span<const std::uint8_t> b) {
        { h.sgrBytes(b) } -> std::same_as<std::size_t>;
    };
    // A handler that takes short CSIs (detail::ShortCsi) itself, or returns false having done
    // nothing: those it takes skip the parser's record of the sequence and csiDispatch.
    static constexpr bool handler_takes_short_csi = requires(H &h, std::uint8_t byte, std::uint16_t value) {
        { h.shortCsi(byte, byte, value, value) } -> std::same_as<bool>;
    };
    // A handler that takes the two-byte ESC sequences it knows itself, or returns false having
    // done nothing.
    static constexpr bool handler_takes_short_esc = requires(H &h, std::uint8_t byte) {
        { h.shortEsc(byte) } -> std::same_as<bool>;
    };
    bool escFinal(std::uint8_t byte);
    void csiEntryByte(std::uint8_t byte);
    void oscStringEnd(std::uint8_t byte);
    void apcStringEnd(std::uint8_t byte);
    void parserStep(std::uint8_t byte);
    void deliver(const Parser::Action &action, std::uint8_t byte);

    // A handler that takes the CR LF that ends a line of text as one call, with the effect of
    // execute(CR) then execute(LF).
    static constexpr bool handler_takes_line_end = requires(H &h) { h.carriageReturnLinefeed(); };
    // The C0 control at bytes[0] (not ESC), with the LF after a CR in the same call: the end of
    // a line of text. Out of line, as the one call it replaces. Returns the bytes consumed.
    [[gnu::noinline]] std::size_t executeControl(std::span<const std::uint8_t> bytes) {
        if (bytes.size() >= 2 && bytes[0] == '\r' && bytes[1] == '\n') {
            handler.carriageReturnLinefeed();
            return 2;
        }
        handler.execute(bytes[0]);
        return 1;
    }
    // A handler that takes printable ASCII as its bytes is given longer runs of it that way,
    // with how many bytes from the run's start it may read (the rest of the chunk).
    static constexpr bool handler_prints_ascii = requires(H &h, std::span<const std::uint8_t> text, std::size_t n) {
        h.printAscii(text, n);
    };
    // Printable ASCII at the start of `text` (in ground) given to the handler as its bytes,
    // short text between sequences too: widened to codepoints it was stored and loaded again
    // before a cell was written. Returns the bytes taken, 0 when the text is the decoder's.
    [[gnu::always_inline]] std::size_t printAsciiRun(std::span<const std::uint8_t> text) {
        std::size_t run = detail::shortAsciiRunLength(text);
        if (run == detail::ascii_run_unknown) run = detail::asciiRunLength(text);
        if (run > 0) handler.printAscii(text.first(run), text.size());
        return run;
    }
    void utf8Step(std::uint8_t byte);
    void decoded(std::uint32_t codepoint);
    void deliverDecoded(std::span<const std::uint32_t> codepoints);
    void dropDecodedC1(std::uint32_t codepoint);

    void enterEscape() {
        parser.state = State::escape;
        parser.clear();
    }
};

// --- Write loop ------------------------------------------------------------------------------

template <Handler H>
void Stream<H>::nextSlice(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), chunk_size);
        nextChunk(bytes.first(n));
        bytes = bytes.subspan(n);
    }
    endOfInput();
}

template <Handler H>
void Stream<H>::nextSliceReference(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        if (parser.state == State::ground)
            utf8Step(byte);
        else
            nextNonUtf8(byte);
    }
    endOfInput();
}

template <Handler H>
void Stream<H>::nextChunk(std::span<const std::uint8_t> chunk) {
    const std::size_t n = chunk.size();
    std::size_t i = 0;
    // A character the previous chunk or write cut off; the parser is in ground then.
    while (utf8_state != simd::utf8_dfa::accept && i < n) utf8Step(chunk[i++]);

    std::array<std::uint32_t, chunk_size> codepoints; // scratch, written before it is read
    while (i < n) {
        if (parser.state != State::ground) {
            i += stateLoop(chunk.subspan(i));
            continue;
        }
        if (chunk[i] < 0x20) {
            // A C0 byte decodes to itself: executed exactly as in a decoded run.
            if (chunk[i] != 0x1B) {
                if constexpr (handler_takes_line_end) {
                    i += executeControl(chunk.subspan(i));
                    continue;
                }
                handler.execute(chunk[i++]);
                continue;
            }
            // CSI, the most common sequence, without a turn of the state loop and with the
            // first 16 bytes of its list looked at once.
            if (n - i >= 18 && chunk[i + 1] == '[') {
                const std::span<const std::uint8_t> list = chunk.subspan(i + 2);
                if constexpr (handler_takes_short_csi) {
                    // Cursor moves and erases, most of what full-screen programs send between
                    // their text, go from the bytes to the handler. In ground nothing reads
                    // the parameters the parser would have kept. Only where to go on is kept
                    // across the call: the masks are looked at again when the handler refuses.
                    const detail::CsiParamMasks short_masks = detail::csiParamMasks(list.data());
                    if ((short_masks.in_list & 0x7F) != 0x7F) {
                        const detail::ShortCsi csi = detail::shortCsi(list.data(), short_masks.digits);
                        if (csi.length != 0) {
                            const std::size_t next = i + 2 + std::size_t{csi.length};
                            if (handler.shortCsi(csi.final, csi.count, csi.first, csi.second)) {
                                i = next;
                                // Text mostly follows: taken here, not after another turn.
                                if constexpr (handler_prints_ascii) {
                                    if (i < n && chunk[i] >= 0x20) i += printAsciiRun(chunk.subspan(i));
                                }
                                continue;
                            }
                        }
                    }
                }
                const detail::CsiParamMasks masks = detail::csiParamMasks(list.data());
                if constexpr (handler_reads_sgr_bytes) {
                    // SGR lists, one per cell in styled output, go from the bytes to the pen:
                    // a list whose m comes among the 16 bytes, or one that runs past them.
                    // After the short CSIs, so that a cursor move pays nothing for it.
                    const unsigned end = static_cast<unsigned>(std::countr_zero(~masks.in_list));
                    if (end == 16 || list[end] == 'm') {
                        if (const std::size_t used = handler.sgrBytes(list)) {
                            i += 2 + used;
                            continue;
                        }
                    }
                }
                if (masks.digits & 1) {
                    enterEscape();
                    parser.state = State::csi_param;
                    i += 2 + csiList(list, masks, true);
                    continue;
                }
            }
            if constexpr (handler_takes_short_esc) {
                // ESC 7 and ESC 8 likewise: the parser would only pass through escape.
                if (i + 1 < n && handler.shortEsc(chunk[i + 1])) {
                    i += 2;
                    continue;
                }
            }
            enterEscape();
            ++i;
            // Other CSIs and two-byte ones (ESC 7, ESC M), also without a turn of the state
            // loop.
            if (i < n) {
                if (chunk[i] == '[')
                    i += csiStart(chunk.subspan(i));
                else if (escFinal(chunk[i]))
                    ++i;
            }
            continue;
        }
        if constexpr (handler_prints_ascii) {
            if (const std::size_t run = printAsciiRun(chunk.subspan(i)); run > 0) {
                i += run;
                continue;
            }
        } else if (const std::size_t run = detail::shortAsciiRun(chunk.subspan(i), codepoints.data()); run > 0) {
            vt<Tag::print_slice>(std::span<const std::uint32_t>(codepoints.data(), run));
            i += run;
            continue;
        }
        const auto result = simd::vt::utf8DecodeUntilControlSeq(chunk.subspan(i), codepoints);
        deliverDecoded(std::span<const std::uint32_t>(codepoints.data(), result.decoded));
        i += result.consumed;
        if (i == n || chunk[i] == 0x1B) continue;
        // Only the first bytes of a character cut off by the chunk's end are left: the
        // byte-at-a-time decoder keeps them pending for the next chunk or write.
        while (i < n && parser.state == State::ground) utf8Step(chunk[i++]);
    }
}

// Step C: one decision per position until the parser is back in ground or the chunk ends.
template <Handler H>
std::size_t Stream<H>::stateLoop(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n && parser.state != State::ground) {
        switch (parser.state) {
        case State::escape:
            // The clear already happened on entering escape.
            if (bytes[i] == '[')
                i += csiStart(bytes.subspan(i));
            else if (escFinal(bytes[i]))
                ++i;
            else
                nextNonUtf8(bytes[i++]);
            break;
        case State::csi_entry: csiEntryByte(bytes[i++]); break;
        case State::csi_param:
            i += consumeCsiParams(bytes.subspan(i));
            if (i < n && parser.state == State::csi_param) nextNonUtf8(bytes[i++]);
            break;
        case State::osc_string:
            i += consumeOscString(bytes.subspan(i));
            if (i < n) oscStringEnd(bytes[i++]);
            break;
        case State::sos_pm_apc_string:
            i += consumeApcString(bytes.subspan(i));
            if (i < n) apcStringEnd(bytes[i++]);
            break;
        case State::dcs_passthrough:
            // The stopping byte ends the string (ESC, CAN, SUB) or is dropped (DEL) by the
            // table step.
            i += consumeDcsString(bytes.subspan(i));
            if (i < n) nextNonUtf8(bytes[i++]);
            break;
        default: nextNonUtf8(bytes[i++]); break;
        }
    }
    return i;
}

// The '[' of ESC [ at bytes[0]: the CSI's first byte and parameters are taken at once, as the
// next turns of the state loop would. Returns the bytes consumed.
template <Handler H>
std::size_t Stream<H>::csiStart(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    parser.state = State::csi_entry;
    if (n == 1) return 1;
    std::size_t i = 1;
    // A first digit starts the parameters as csiEntryByte would (the clear left no value).
    if (static_cast<unsigned>(bytes[1]) - '0' <= 9) {
        parser.state = State::csi_param;
        if (n >= 17) return 1 + csiList(bytes.subspan(1), detail::csiParamMasks(bytes.data() + 1), false);
    } else {
        csiEntryByte(bytes[i++]);
        if (i == n || parser.state != State::csi_param) return i;
    }
    i += consumeCsiParams(bytes.subspan(i), i == 1); // after a first digit nothing is taken yet
    if (i < n && parser.state == State::csi_param) nextNonUtf8(bytes[i++]);
    return i;
}

// The parameters from their first byte, a digit, with nothing taken yet (the parser in
// csi_param) and the masks of the 16 bytes there: a list that ends within its first seven
// bytes (a cursor move or a count) is tried as one of the shortest; longer ones (SGR) go to
// the block at once. `sgr_offered`: the write loop has offered the list to the SGR reader
// (or it cannot be one), so a refused list is not read a second time. Returns the bytes consumed.
template <Handler H>
std::size_t Stream<H>::csiList(std::span<const std::uint8_t> list, const detail::CsiParamMasks &masks,
                               bool sgr_offered) {
    if ((masks.in_list & 0x7F) != 0x7F) {
        if (const std::optional<std::size_t> end = detail::csiParamsShort(list.data(), masks.digits, parser)) {
            csiDispatchFinal(list[*end]);
            return *end + 1;
        }
    }
    std::size_t i = consumeCsiParams(list, !sgr_offered);
    if (i < list.size() && parser.state == State::csi_param) nextNonUtf8(list[i++]);
    return i;
}

// A byte that ends the ESC sequence begun just before it (the parser is in escape) is
// dispatched as the table step would, without the step's actions built and delivered; returns
// false, having changed nothing, for any other byte.
template <Handler H>
bool Stream<H>::escFinal(std::uint8_t byte) {
    const Parser::Transition t = Parser::table[std::size_t{byte} * Parser::state_count + std::size_t(State::escape)];
    // Leaving escape for ground has no exit or entry action of its own.
    static_assert(detail::escDispatchGoesToGround());
    if (t.action != Parser::TransitionAction::esc_dispatch) return false;
    parser.state = State::ground;
    handler.escDispatch({std::span<const std::uint8_t>(parser.intermediates.data(), parser.intermediates_len), byte});
    return true;
}

template <Handler H>
void Stream<H>::csiEntryByte(std::uint8_t byte) {
    if (byte == ';') {
        parser.state = State::csi_param;
        parser.param(byte); // one finished parameter 0
    } else if (byte >= '0' && byte <= '9') {
        parser.state = State::csi_param;
        parser.param_acc = static_cast<std::uint16_t>(byte - '0');
        parser.param_has_digits = true;
    } else if (byte >= 0x3C && byte <= 0x3F) {
        parser.state = State::csi_param;
        parser.collect(byte);
    } else if (byte >= 0x40 && byte <= 0x7E) {
        csiDispatchFinal(byte);
    } else {
        nextNonUtf8(byte);
    }
}

// The byte that stopped an OSC payload run (always below 0x20).
template <Handler H>
void Stream<H>::oscStringEnd(std::uint8_t byte) {
    if (byte == 0x1B || byte == 0x07) {
        osc::Command *command = osc_parser.end(byte);
        if (byte == 0x1B)
            enterEscape(); // the backslash of ESC \ then ends an ESC sequence that does nothing
        else
            parser.state = State::ground;
        if (command) handler.oscDispatch(*command);
        return;
    }
    nextNonUtf8(byte);
}

// The byte that stopped an APC payload run.
template <Handler H>
void Stream<H>::apcStringEnd(std::uint8_t byte) {
    if (byte == 0x9C) {
        parser.state = State::ground;
        vt<Tag::apc_end>(true);
    } else if (byte == 0x1B) {
        enterEscape();
        vt<Tag::apc_end>(true);
    } else {
        nextNonUtf8(byte);
    }
}

// --- The per-byte path outside ground --------------------------------------------------------

template <Handler H>
void Stream<H>::nextNonUtf8(std::uint8_t byte) {
    QUORVEL_ASSERT(parser.state != State::ground);
    switch (parser.state) {
    case State::escape:
        if (byte == '[') {
            parser.state = State::csi_entry;
            return;
        }
        break;
    case State::csi_entry:
        if (byte == ';') {
            parser.state = State::csi_param;
            parser.param(byte);
            return;
        }
        break;
    case State::csi_param:
        if ((byte >= '0' && byte <= '9') || byte == ':' || byte == ';') {
            parser.param(byte);
            return;
        }
        if (byte >= 0x40 && byte <= 0x7E) {
            csiDispatchFinal(byte);
            return;
        }
        if (byte <= 0x0F) {
            handler.execute(byte);
            return;
        }
        if (byte == 0x18 || byte == 0x1A) { // cancel the sequence without executing
            parser.state = State::ground;
            return;
        }
        if ((byte >= 0x10 && byte <= 0x1F && byte != 0x1B) || byte == 0x7F) return; // dropped silently
        break; // ESC, intermediates, private markers and high bytes take the table step
    default: break;
    }
    parserStep(byte);
}

template <Handler H>
void Stream<H>::parserStep(std::uint8_t byte) {
    const Parser::Actions actions = parser.next(byte, osc_parser);
    for (const std::optional<Parser::Action> &action : actions)
        if (action) deliver(*action, byte);
}

template <Handler H>
void Stream<H>::deliver(const Parser::Action &action, std::uint8_t byte) {
    using PTag = Parser::Action::Tag;
    switch (action.tag) {
    case PTag::print: vt<Tag::print>(action.print); break; // only ground prints
    case PTag::execute: handler.execute(action.execute); break;
    case PTag::csi_dispatch: handler.csiDispatch(action.csi_dispatch); break;
    case PTag::esc_dispatch: handler.escDispatch(action.esc_dispatch); break;
    case PTag::osc_dispatch: handler.oscDispatch(*action.osc_dispatch); break;
    case PTag::dcs_hook: vt<Tag::dcs_hook>(&action.dcs_hook); break;
    case PTag::dcs_put: vt<Tag::dcs_put>(action.dcs_put); break;
    case PTag::dcs_unhook: vt<Tag::dcs_unhook>(); break;
    case PTag::apc_start: vt<Tag::apc_start>(); break;
    case PTag::apc_put: vt<Tag::apc_put>(action.apc_put); break;
    // Terminated only by ESC or ST; CAN, SUB and the other C1 bytes abandon the string.
    case PTag::apc_end: vt<Tag::apc_end>(byte == 0x1B || byte == 0x9C); break;
    }
}

// --- Fast paths ------------------------------------------------------------------------------

template <Handler H>
std::size_t Stream<H>::consumeCsiParams(std::span<const std::uint8_t> bytes, bool list_start) {
    QUORVEL_ASSERT(parser.state == State::csi_param);
    if constexpr (handler_reads_sgr_bytes) {
        if (list_start) {
            if (const std::size_t used = handler.sgrBytes(bytes)) {
                parser.state = State::ground;
                return used;
            }
        }
    }
    if (const std::size_t block = detail::csiParamsBlock(bytes, parser); block != detail::csi_params_refused) {
        csiDispatchFinal(bytes[block]); // the block stops only at a final byte
        return block + 1;
    }
    const std::size_t i = detail::csiParamsScalar(bytes, parser);
    if (i < bytes.size() && bytes[i] >= 0x40 && bytes[i] <= 0x7E) {
        csiDispatchFinal(bytes[i]);
        return i + 1;
    }
    return i;
}

template <Handler H>
std::size_t Stream<H>::consumeOscString(std::span<const std::uint8_t> bytes) {
    QUORVEL_ASSERT(parser.state == State::osc_string);
    const std::size_t run = detail::oscRunLength(bytes);
    if (run == 0 || osc_parser.invalid()) return run;
    std::size_t i = 0;
    // The OSC number goes through the byte step; once the payload capture has begun, the
    // rest of the run is one capture write.
    while (i < run && !osc_parser.capturing()) {
        osc_parser.next(bytes[i++]);
        if (osc_parser.invalid()) return run;
    }
    if (i < run) osc_parser.captureSlice(bytes.subspan(i, run - i));
    return run;
}

template <Handler H>
std::size_t Stream<H>::consumeApcString(std::span<const std::uint8_t> bytes) {
    QUORVEL_ASSERT(parser.state == State::sos_pm_apc_string);
    const std::size_t run = detail::apcRunLength(bytes);
    if (run > 0) vt<Tag::apc_put_slice>(bytes.first(run));
    return run;
}

// A run of DCS data goes to the handler as one dcs_put_slice, which must act as the dcs_put of
// each of its bytes.
template <Handler H>
std::size_t Stream<H>::consumeDcsString(std::span<const std::uint8_t> bytes) {
    QUORVEL_ASSERT(parser.state == State::dcs_passthrough);
    const std::size_t run = detail::dcsRunLength(bytes);
    if (run > 0) vt<Tag::dcs_put_slice>(bytes.first(run));
    return run;
}

template <Handler H>
void Stream<H>::csiDispatchFinal(std::uint8_t final) {
    parser.state = State::ground;
    if (parser.params_len >= Parser::max_params) return; // every slot full: dropped silently
    if (parser.param_has_digits) {
        parser.params[parser.params_len++] = parser.param_acc;
        parser.param_acc = 0;
        parser.param_has_digits = false;
    }
    const Parser::CsiCommand command{
        .intermediates = std::span<const std::uint8_t>(parser.intermediates.data(), parser.intermediates_len),
        .params = std::span<const std::uint16_t>(parser.params.data(), parser.params_len),
        .params_sep = parser.params_sep,
        .final = final,
    };
    if (command.params_sep.any() && final != 'm') {
        Parser::warnCsiSepMismatch(command);
        return;
    }
    handler.csiDispatch(command);
}

// --- Text ------------------------------------------------------------------------------------

// Step B: one byte through the byte-at-a-time decoder. A byte that breaks a pending character
// gives U+FFFD and starts over as a character of its own; a byte rejected from the start is
// consumed with its single U+FFFD.
template <Handler H>
void Stream<H>::utf8Step(std::uint8_t byte) {
    simd::utf8_dfa::feed(utf8_state, utf8_codepoint, byte, [this](std::uint32_t codepoint) { decoded(codepoint); });
}

template <Handler H>
void Stream<H>::decoded(std::uint32_t codepoint) {
    if (!detail::isControl(codepoint)) {
        vt<Tag::print>(codepoint);
    } else if (codepoint == 0x1B) {
        enterEscape();
    } else if (codepoint < 0x20) {
        handler.execute(static_cast<std::uint8_t>(codepoint));
    } else {
        dropDecodedC1(codepoint);
    }
}

// Step D: runs of printable codepoints as print_slice, controls between them one by one.
template <Handler H>
void Stream<H>::deliverDecoded(std::span<const std::uint32_t> codepoints) {
    std::size_t i = 0;
    while (i < codepoints.size()) {
        const std::size_t run = simd::vt::findControl(codepoints.subspan(i));
        if (run > 0) {
            vt<Tag::print_slice>(codepoints.subspan(i, run));
            i += run;
            if (i == codepoints.size()) break;
        }
        const std::uint32_t control = codepoints[i++];
        if constexpr (handler_takes_line_end) {
            // The CR LF that ends a line of decoded text, as one call.
            if (control == '\r' && i < codepoints.size() && codepoints[i] == '\n') {
                handler.carriageReturnLinefeed();
                ++i;
                continue;
            }
        }
        if (control < 0x20)
            handler.execute(static_cast<std::uint8_t>(control)); // ESC never reaches here
        else
            dropDecodedC1(control);
    }
}

// A C1 control written as UTF-8 (C2 80 - C2 9F) is not a control here: C1 controls act only
// as raw bytes inside sequences.
template <Handler H>
void Stream<H>::dropDecodedC1(std::uint32_t codepoint) {
    logUnsupportedOnce(128, "ignoring UTF-8-decoded C1 controls, first: 0x", Hex{codepoint});
}

} // namespace quorvel::stream
