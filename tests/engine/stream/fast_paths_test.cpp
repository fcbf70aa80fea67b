// The fast paths against the per-byte reference: random byte streams made of text, controls,
// sequences, strings and broken UTF-8, written in random slices (across the 4,096-byte chunk
// edges), must give exactly the trace and the log lines of the reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "recorder.h"
#include "terminal/stream.h"

using vesk::test::bytesOf;
using vesk::test::LogCapture;

namespace {

// All randomness comes from one seeded engine, so a seed reported by a failing test reproduces its
// stream on the same standard library. Adding or reordering a draw changes what the existing seeds
// produce.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    // Fragments are appended whole, so the result can run past the target but is not cut in the
    // middle of one.
    std::string stream(std::size_t target) {
        std::string out;
        while (out.size() < target) fragment(out);
        return out;
    }

    // Gives 0 to n - 1. n must be at least 1, because 0 - 1 wraps around to the largest value.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    // Both ends are included: byteIn(0x20, 0x7E) draws from 95 values.
    char byteIn(unsigned lo, unsigned hi) { return static_cast<char>(lo + below(hi - lo + 1)); }

    void text(std::string &out) {
        // Mostly 1 to 80 bytes; one time in ten up to 3,000, long enough to reach across a chunk
        // edge.
        const std::size_t n = 1 + below(chance(10) ? 3000 : 80);
        for (std::size_t i = 0; i < n; ++i) out += byteIn(0x20, 0x7E);
        if (chance(30)) out += "\r\n";
    }

    void utf8(std::string &out) {
        // Complete characters of two, three and four bytes. They include U+FFFD sent as ordinary
        // text, which must not be confused with a replacement for bad input, and U+10FFFF, the
        // highest code point.
        static const char *samples[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80",
                                        "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF", "\xC2\xA0", "\xE0\xA0\x80"};
        const std::size_t n = 1 + below(chance(10) ? 800 : 20);
        for (std::size_t i = 0; i < n; ++i) out += samples[below(std::size(samples))];
        if (chance(30)) out += "\r\n";
    }

    void brokenUtf8(std::string &out) {
        // Cut-off characters, overlong forms, a surrogate, values above U+10FFFF and stray
        // continuation bytes. C2 85 and C2 9B are well formed but encode C1 controls. Neighbours
        // can also join up: C2 followed by a lone 80 makes a valid character.
        static const char *samples[] = {"\xE2\x82", "\xF0\x9F\x98", "\xC2", "\xE0\x80", "\xED\xA0\x80", "\xC0\xAF",
                                        "\xF4\x90", "\xFF", "\x80", "\xBF", "\xC2\x85", "\xC2\x9B", "\xF8\x88"};
        const std::size_t n = 1 + below(6);
        for (std::size_t i = 0; i < n; ++i) out += samples[below(std::size(samples))];
    }

    void params(std::string &out, std::size_t max) {
        const std::size_t n = below(max + 1);
        for (std::size_t i = 0; i < n; ++i) {
            // Usually 0 to 2 digits, so empty fields are common. One field in twenty may have up
            // to seven, which can exceed what a 16-bit parameter holds.
            const std::size_t digits = below(chance(5) ? 8 : 3);
            for (std::size_t d = 0; d < digits; ++d) out += byteIn('0', '9');
            // The last field gets a separator only sometimes, so lists end both with and without
            // one.
            if (i + 1 < n || chance(20)) out += chance(15) ? ':' : ';';
        }
    }

    void junk(std::string &out) {
        // Bytes that can interrupt or end a sequence from within: C0 controls, CAN, SUB, ESC, DEL
        // and several C1 values, with a few ordinary or high bytes among them.
        static const char bytes[] = {'\x00', '\x07', '\x0A', '\x10', '\x18', '\x1A', '\x1B', '\x1F',
                                     '\x7F', '\x85', '\x9B', '\x9C', '\x9D', '\xA0', '\xFF', '?'};
        out += bytes[below(sizeof bytes)];
    }

    // Follows the CSI order of private marker, parameters, intermediate and final byte. The rarer
    // steps break it on purpose: stray bytes inside, parameters after an intermediate, a late
    // marker, or an arbitrary byte in place of the final one.
    void csi(std::string &out) {
        out += chance(90) ? "\x1B[" : "\x1B\x9B";
        if (chance(30)) out += byteIn(0x3C, 0x3F);
        params(out, chance(5) ? 30 : 6);
        if (chance(10)) junk(out);
        if (chance(15)) out += byteIn(0x20, 0x2F);
        if (chance(10)) params(out, 2);
        if (chance(5)) out += byteIn(0x3C, 0x3F);
        out += chance(95) ? byteIn(0x40, 0x7E) : static_cast<char>(below(256));
    }

    void payload(std::string &out, bool with_controls) {
        // Strings of up to 2,999 bytes outgrow the small capture limits and cross chunk edges; the
        // usual ones stay below 60.
        const std::size_t n = below(chance(10) ? 3000 : 60);
        for (std::size_t i = 0; i < n; ++i) {
            if (with_controls && chance(2))
                junk(out);
            else if (chance(10))
                out += byteIn(0x80, 0xFF);
            else
                out += byteIn(0x20, 0x7E);
        }
    }

    // One string in seven gets no ending, so the following fragment lands inside it or cuts it
    // off. CAN and SUB are included as ways to abort a string.
    void terminator(std::string &out) {
        switch (below(7)) {
        case 0:
        case 1: out += "\x1B\\"; break;
        case 2: out += '\x07'; break;
        case 3: out += '\x9C'; break;
        case 4: out += '\x18'; break;
        case 5: out += '\x1A'; break;
        default: break; // left open
        }
    }

    void osc(std::string &out) {
        out += chance(90) ? "\x1B]" : "\x1B\x9D";
        static const char *numbers[] = {"0",  "2",   "8",    "52",   "104", "7501", "",   "x",  "123456", "4",
                                        "10", "21",  "133",  "66",   "3008", "99",  "5522", "72", "1337",  "777",
                                        "9",  "7",   "1",    "22",   "3",    "01",  "110",  "5",  "30"};
        // Some well-formed commands, so the value parsers run on both paths as well.
        static const char *commands[] = {"4;1;red;2;?", "21;foreground=?;5=#ff0000", "133;D;0;err=x", "8;id=a;http://x",
                                         "8;;", "52;c;aGk=", "7501;state=done:id=a", "66;s=2;hi", "9;4;1;50",
                                         "3008;start=a;m", "99;;body", "5522;type=read", "72;t=q", "1337;Copy=:x"};
        if (chance(25)) {
            out += commands[below(std::size(commands))];
        } else {
            // The numbers include an empty one, a letter, a leading zero and one of six digits, so
            // that command numbers that are missing or odd are read on both paths as well.
            out += numbers[below(std::size(numbers))];
            if (chance(85)) out += ';';
            payload(out, chance(20));
        }
        terminator(out);
    }

    void dcs(std::string &out) {
        out += chance(90) ? "\x1BP" : "\x1B\x90";
        params(out, chance(5) ? 30 : 3);
        if (chance(30)) out += byteIn(0x20, 0x2F);
        out += byteIn(0x40, 0x7E);
        payload(out, chance(30));
        terminator(out);
    }

    void apc(std::string &out) {
        static const char *intro[] = {"\x1B_", "\x1B_", "\x1BX", "\x1B^", "\x1B\x9F"};
        out += intro[below(std::size(intro))];
        // Whole and partial protocol prefixes. 25a and 25a1 stop short of the semicolon, so the
        // random payload that follows decides how the string is identified.
        static const char *heads[] = {"G", "25a1;", "25a1", "2x", "", "hello", "25a", "Ga=T;"};
        out += heads[below(std::size(heads))];
        payload(out, chance(30));
        terminator(out);
    }

    void escape(std::string &out) {
        out += '\x1B';
        const std::size_t n = below(chance(10) ? 6 : 2);
        for (std::size_t i = 0; i < n; ++i) out += byteIn(0x20, 0x2F);
        if (chance(10)) junk(out);
        // The range contains [, ], P and _, so an escape may open a longer sequence that the next
        // fragment then continues.
        out += byteIn(0x30, 0x7E);
    }

    void fragment(std::string &out) {
        // Of fourteen draws, three give plain text and two give CSI. Only 13 reaches the default,
        // which adds 1 to 20 bytes of any value.
        switch (below(14)) {
        case 0:
        case 1:
        case 2: text(out); break;
        case 3: utf8(out); break;
        case 4: brokenUtf8(out); break;
        case 5: out += static_cast<char>(below(0x20)); break;
        case 6: out += byteIn(0x80, 0x9F); break;
        case 7:
        case 8: csi(out); break;
        case 9: osc(out); break;
        case 10: dcs(out); break;
        case 11: apc(out); break;
        case 12: escape(out); break;
        default:
            for (std::size_t i = below(20) + 1; i > 0; --i) out += static_cast<char>(below(256));
            break;
        }
    }

    std::mt19937_64 rng_;
};

struct Config {
    quorvel::stream::Options options;
    // Also used as the limit for unknown OSC strings; see configure.
    std::uint64_t apc_unknown_max_bytes;
    std::uint64_t apc_kitty_max_bytes;
    std::uint64_t apc_glyph_max_bytes;
};

using Stream = quorvel::stream::Stream<vesk::test::Recorder>;

// A recorder that takes printable ASCII as its bytes and CR LF as one call, as the terminal's
// handler does: the stream must hand it exactly the text the reference prints, and nothing else
// as such text, and a line end only where CR and LF follow each other.
struct AsciiRecorder : vesk::test::Recorder {
    // These counters do not enter the comparison. They let the test show that the ASCII and
    // line-end calls were really used.
    std::size_t ascii_runs = 0;
    std::size_t line_ends = 0;

    // Split back into the two controls, so the trace looks the same as that of a recorder without
    // this call.
    void carriageReturnLinefeed() {
        ++line_ends;
        execute('\r');
        execute('\n');
    }

    void printAscii(std::span<const std::uint8_t> text, std::size_t readable) {
        ++ascii_runs;
        // The callee may be allowed to read past the text, but the readable length must at least
        // cover the text itself.
        if (readable < text.size()) ADD_FAILURE() << "printAscii may read " << readable << " of " << text.size();
        for (std::uint8_t b : text) {
            if (b < 0x20 || b >= 0x80) ADD_FAILURE() << "printAscii given 0x" << std::hex << int{b};
        }
        // Widened to code points and sent on as a print_slice action, which makes this route
        // comparable with the reference. The action holds only a span, so cps has to live until vt
        // returns.
        const std::vector<std::uint32_t> cps(text.begin(), text.end());
        vt(quorvel::action::Action::make<quorvel::action::Tag::print_slice>(std::span<const std::uint32_t>(cps)));
    }
};

// The two states are kept as well as the events: a stream may end inside a sequence or character,
// and a difference there would not yet show in the trace.
struct Outcome {
    std::vector<std::string> trace;
    std::vector<std::string> log;
    quorvel::Parser::State state;
    std::uint8_t utf8_state;
};

// Must run before the first byte is written, so that the limits hold for the whole input.
template <typename S>
void configure(S &stream, const Config &config) {
    stream.handler.apc.unknown_max_bytes = config.apc_unknown_max_bytes;
    stream.handler.apc.kitty_max_bytes = config.apc_kitty_max_bytes;
    stream.handler.apc.glyph_max_bytes = config.apc_glyph_max_bytes;
    stream.osc_parser.unknown_max_bytes = config.apc_unknown_max_bytes;
}

// `ascii_runs`, when given, runs the stream over an AsciiRecorder and counts its ASCII runs.
Outcome runFast(const Config &config, const std::string &input, const std::vector<std::size_t> &writes,
                std::size_t *ascii_runs = nullptr, std::size_t *line_ends = nullptr) {
    // The reference run does the same. Without it, the run that comes first would claim the keys,
    // the second would log fewer lines, and equal behaviour would look different.
    quorvel::stream::resetUnsupportedOnce();
    LogCapture log;
    const auto run = [&](auto &stream) -> Outcome {
        configure(stream, config);
        std::size_t at = 0;
        for (std::size_t len : writes) {
            stream.nextSlice(bytesOf(std::string_view(input).substr(at, len)));
            // The lengths must add up to the input size, as those from splits do; a shorter list
            // would leave bytes unsent.
            at += len;
        }
        return {stream.handler.trace(), log.lines, stream.parser.state, stream.utf8_state};
    };
    // The handler type is fixed at compile time, so the choice of recorder needs two stream types;
    // the generic lambda serves both.
    if (ascii_runs == nullptr) {
        Stream stream(config.options);
        return run(stream);
    }
    quorvel::stream::Stream<AsciiRecorder> stream(config.options);
    Outcome outcome = run(stream);
    *ascii_runs += stream.handler.ascii_runs;
    if (line_ends) *line_ends += stream.handler.line_ends;
    return outcome;
}

Outcome runReference(const Config &config, const std::string &input) {
    quorvel::stream::resetUnsupportedOnce();
    LogCapture log;
    Stream stream(config.options);
    configure(stream, config);
    // The whole input goes in as one write; how the fast run is sliced must make no difference to
    // the outcome.
    stream.nextSliceReference(bytesOf(input));
    return {stream.handler.trace(), log.lines, stream.parser.state, stream.utf8_state};
}

// Random write lengths: single bytes, small and large slices, and exact chunk multiples.
std::vector<std::size_t> splits(Generator &gen, std::size_t total) {
    std::vector<std::size_t> writes;
    std::size_t left = total;
    while (left > 0) {
        std::size_t len = 0;
        switch (gen.below(5)) {
        case 0: len = 1 + gen.below(3); break;
        case 1: len = 1 + gen.below(64); break;
        case 2: len = 1 + gen.below(9000); break;
        // One or two chunks, give or take a byte. With 4,096-byte chunks that is 4,095 to 4,097 or
        // 8,191 to 8,193.
        case 3: len = quorvel::stream::chunk_size * (1 + gen.below(2)) + gen.below(3) - 1; break;
        // Leaves the remaining count as it is, so the loop simply draws again; the empty write
        // must have no effect.
        default: len = 0; break; // zero-byte write
        }
        // Trims the last write so that the lengths add up to exactly total.
        len = std::min(len, left);
        writes.push_back(len);
        left -= len;
    }
    return writes;
}

void expectSame(const Outcome &fast, const Outcome &reference, std::uint64_t seed) {
    // The sizes must match before the loop indexes both traces. A failed ASSERT returns only from
    // this function, so the loops over seeds test for a fatal failure themselves to stop at the
    // first bad one.
    ASSERT_EQ(fast.trace.size(), reference.trace.size()) << "seed " << seed;
    for (std::size_t i = 0; i < fast.trace.size(); ++i)
        ASSERT_EQ(fast.trace[i], reference.trace[i]) << "seed " << seed << " event " << i;
    EXPECT_EQ(fast.log, reference.log) << "seed " << seed;
    EXPECT_EQ(fast.state, reference.state) << "seed " << seed;
    EXPECT_EQ(fast.utf8_state, reference.utf8_state) << "seed " << seed;
}

constexpr std::uint64_t default_kitty = quorvel::apc::default_kitty_max_bytes;
constexpr std::uint64_t default_glyph = quorvel::apc::default_glyph_max_bytes;

const std::vector<Config> configs = {
    // No allocator: every OSC is captured in the 2,048-byte inline buffer.
    {{}, 0, default_kitty, default_glyph},
    // Small limits everywhere, so captures overflow on both paths.
    {{.allocator = quorvel::lib::Allocator{}, .osc_max_bytes = 64}, 16, 50, 30},
    // Unknown strings reported in full.
    {{.allocator = quorvel::lib::Allocator{}}, 1 << 20, default_kitty, default_glyph},
};

TEST(FastPaths, RandomStreamsGiveTheReferenceTrace) {
#if defined(__SANITIZE_ADDRESS__)
    // The three configurations rotate with the seed, so even 60 seeds give 20 streams to each.
    constexpr std::uint64_t seeds = 60;
#else
    constexpr std::uint64_t seeds = 300;
#endif
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        Generator gen(seed);
        // One stream in five aims for 20,000 bytes and so spans several chunks; the others may be
        // as short as a single fragment.
        const std::string input = gen.stream(gen.chance(20) ? 20000 : 1 + gen.below(5000));
        const std::vector<std::size_t> writes = splits(gen, input.size());
        // Seed 1 picks configs[1], seed 2 picks configs[2] and seed 3 wraps around to configs[0].
        const Config &config = configs[seed % configs.size()];
        // C++ does not say which argument is evaluated first. Either order works, because both
        // runs reset the shared keys and capture their own log.
        expectSame(runFast(config, input, writes), runReference(config, input), seed);
        if (::testing::Test::HasFatalFailure()) return;
    }
    quorvel::stream::resetUnsupportedOnce();
}

TEST(FastPaths, AsciiTextAsBytesAndLineEndsGiveTheReferenceTrace) {
    std::size_t ascii_runs = 0, line_ends = 0;
    // Seeds outside the range of the previous test, so these are different streams.
    for (std::uint64_t seed = 500; seed < 600; ++seed) {
        Generator gen(seed);
        const std::string input = gen.stream(gen.chance(20) ? 20000 : 1 + gen.below(5000));
        const std::vector<std::size_t> writes = splits(gen, input.size());
        const Config &config = configs[seed % configs.size()];
        expectSame(runFast(config, input, writes, &ascii_runs, &line_ends), runReference(config, input), seed);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(ascii_runs, 100u); // the streams' long plain text did go that way
    EXPECT_GT(line_ends, 100u);
    quorvel::stream::resetUnsupportedOnce();
}

TEST(FastPaths, OneWriteAcrossManyChunksGivesTheReferenceTrace) {
    // Whole streams in one write: every chunk edge falls wherever the content puts it.
    for (std::uint64_t seed = 1000; seed < 1040; ++seed) {
        Generator gen(seed);
        // At least 30,000 bytes contain seven edges of 4,096-byte chunks.
        const std::string input = gen.stream(30000);
        const Config &config = configs[seed % configs.size()];
        expectSame(runFast(config, input, {input.size()}), runReference(config, input), seed);
        if (::testing::Test::HasFatalFailure()) return;
    }
    quorvel::stream::resetUnsupportedOnce();
}

TEST(FastPaths, EveryFragmentAtTheChunkEdge) {
    // A sequence or character straddling 4,096 at every offset around the edge.
    const std::vector<std::string> pieces = {"\xF0\x9F\x98\x80", "\x1B[12;34:5m", "\x1B]0;ab\x1B\\", "\x1B_Gxy\x9C",
                                             "\x1BPq12\x1B\\", "\xE2\x82\x1B[A", "\x1B(B", "\xC2\x85z"};
    for (const std::string &piece : pieces) {
        // The longest piece has ten bytes. At offset 4,084 it ends before the edge, at 4,096 it
        // starts right on it, and the offsets between move the cut through it one byte at a time.
        for (std::size_t offset = 4096 - 12; offset <= 4096; ++offset) {
            const std::string input = std::string(offset, 'a') + piece + "tail";
            const Config &config = configs[offset % configs.size()];
            // The offset is passed where the seed usually goes, so a failure message names the
            // position.
            expectSame(runFast(config, input, {input.size()}), runReference(config, input), offset);
        }
    }
    quorvel::stream::resetUnsupportedOnce();
}

TEST(FastPaths, BulkScansMatchTheirScalarTwins) {
    namespace d = quorvel::stream::detail;
    Generator gen(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> bytes(gen.below(70));
        // Mostly 0x20 to 0x7F, with an arbitrary byte now and then, so runs have some length
        // before something stops them. Lengths from 0 to 69 also cover empty input.
        for (auto &b : bytes) b = static_cast<std::uint8_t>(gen.chance(95) ? 0x20 + gen.below(0x60) : gen.below(256));
        EXPECT_EQ(d::oscRunLength(bytes), d::oscRunLengthScalar(bytes));
        EXPECT_EQ(d::apcRunLength(bytes), d::apcRunLengthScalar(bytes));
        EXPECT_EQ(d::dcsRunLength(bytes), d::dcsRunLengthScalar(bytes));
        EXPECT_EQ(d::asciiRunLength(bytes), d::asciiRunLengthScalar(bytes));
        std::array<std::uint32_t, 16> fast{}, scalar{};
        const std::size_t run = d::shortAsciiRun(bytes, fast.data());
        // The lengths must agree first, since run then bounds the comparison; entries beyond it
        // are not compared.
        ASSERT_EQ(run, d::shortAsciiRunScalar(bytes, scalar.data()));
        EXPECT_TRUE(std::equal(fast.begin(), fast.begin() + run, scalar.begin()));
    }
}

// A parameter list of every shape a shortcut must either take exactly as the byte walk does or
// refuse: long numbers, colons, many fields, other stopping bytes, and (when `pad_short`)
// sometimes too few bytes after it to look at.
std::vector<std::uint8_t> randomList(Generator &gen, std::size_t max_fields, bool pad_short = true) {
    std::vector<std::uint8_t> bytes;
    // Gives 0 to max_fields - 1 fields, or up to 29 one time in ten.
    const std::size_t fields = gen.below(gen.chance(10) ? 30 : max_fields);
    for (std::size_t f = 0; f < fields; ++f) {
        const std::size_t digits = gen.below(gen.chance(10) ? 7 : 5);
        for (std::size_t k = 0; k < digits; ++k) bytes.push_back(static_cast<std::uint8_t>('0' + gen.below(10)));
        if (f + 1 < fields || gen.chance(20)) bytes.push_back(gen.chance(5) ? ':' : ';');
    }
    // Seven in ten lists end in a final byte. The others meet an intermediate, a private marker or
    // an arbitrary byte, which may even be a digit and lengthen the list.
    const std::size_t stop = gen.below(10);
    bytes.push_back(static_cast<std::uint8_t>(stop < 7   ? 0x40 + gen.below(0x3F)
                                              : stop == 7 ? 0x20 + gen.below(0x10)
                                              : stop == 8 ? 0x3C + gen.below(4)
                                                          : gen.below(256)));
    // Mostly enough bytes after the list for the block to look at; sometimes too few.
    for (std::size_t pad = !pad_short || gen.chance(85) ? 36 : gen.below(8); pad > 0; --pad)
        bytes.push_back(static_cast<std::uint8_t>(gen.below(256)));
    return bytes;
}

// The shortcut against the byte walk on random lists, from a parser with a running value
// carried in from the bytes before and some slots taken. Returns how many lists it took.
template <typename Fast>
std::size_t expectLikeTheByteWalk(Fast fast_walk, std::uint64_t seed, std::size_t rounds, std::size_t max_fields) {
    namespace d = quorvel::stream::detail;
    using quorvel::Parser;
    Generator gen(seed);
    std::size_t taken = 0;
    for (std::size_t round = 0; round < rounds; ++round) {
        const std::vector<std::uint8_t> bytes = randomList(gen, max_fields);

        Parser before;
        // Mostly 0 to 2 slots are taken, but the count may go up to max_params, where no slot is
        // free for another number.
        before.params_len = static_cast<std::uint8_t>(gen.chance(80) ? gen.below(3) : gen.below(Parser::max_params + 1));
        for (std::size_t k = 0; k < before.params_len; ++k) before.params[k] = static_cast<std::uint16_t>(gen.below(65536));
        if (gen.chance(30)) before.params_sep.set(gen.below(Parser::max_params));
        before.param_has_digits = gen.chance(50);
        // A running value is nonzero only together with the digit flag. Half of these values are
        // below 10, leaving room for more digits; the rest may be near the 16-bit limit, where
        // another digit overflows.
        before.param_acc = before.param_has_digits ? static_cast<std::uint16_t>(gen.below(gen.chance(50) ? 10 : 65536)) : 0;

        Parser block = before, scalar = before;
        const std::optional<std::size_t> fast = fast_walk(std::span<const std::uint8_t>(bytes), block);
        const std::size_t walked = d::csiParamsScalar(bytes, scalar);
        // A refusal must leave the parser exactly as it was. The byte walk can then read the same
        // list from its beginning; a value stored halfway would be counted twice.
        if (!fast) {
            EXPECT_EQ(block.params, before.params) << "round " << round;
            EXPECT_EQ(block.params_len, before.params_len) << "round " << round;
            EXPECT_EQ(block.params_sep, before.params_sep) << "round " << round;
            EXPECT_EQ(block.param_acc, before.param_acc) << "round " << round;
            EXPECT_EQ(block.param_has_digits, before.param_has_digits) << "round " << round;
            continue;
        }
        ++taken;
        EXPECT_EQ(*fast, walked) << "round " << round;
        // With different lengths the two sides have read different lists, so comparing their
        // fields would only add noise.
        if (*fast != walked) return taken;
        // A shortcut may accept a list only if the byte that stops it is a final byte; other
        // endings have to be refused.
        EXPECT_TRUE(bytes[walked] >= 0x40 && bytes[walked] <= 0x7E) << "round " << round;
        EXPECT_EQ(block.params, scalar.params) << "round " << round;
        EXPECT_EQ(block.params_len, scalar.params_len) << "round " << round;
        EXPECT_EQ(block.params_sep, scalar.params_sep) << "round " << round;
        EXPECT_EQ(block.param_acc, scalar.param_acc) << "round " << round;
        EXPECT_EQ(block.param_has_digits, scalar.param_has_digits) << "round " << round;
        if (::testing::Test::HasFailure()) return taken;
    }
    return taken;
}

TEST(FastPaths, CsiParameterBlockMatchesTheByteWalk) {
    const std::size_t rounds = 20000;
    const std::size_t taken = expectLikeTheByteWalk(
        [](std::span<const std::uint8_t> bytes, quorvel::Parser &parser) -> std::optional<std::size_t> {
            namespace d = quorvel::stream::detail;
            const std::size_t end = d::csiParamsBlock(bytes, parser);
            // The block reports a refusal with a special value, turned here into the empty
            // optional that the shared check expects.
            if (end == d::csi_params_refused) return std::nullopt;
            return end;
        },
        11, rounds, 8);
    // The common shapes go through the block, or the test would prove little.
    EXPECT_GT(taken, rounds / 4);
}

// The shortest lists (one or two numbers), looked at 16 bytes at a time.
TEST(FastPaths, CsiShortParameterListsMatchTheByteWalk) {
    namespace d = quorvel::stream::detail;
    const std::size_t rounds = 20000;
    const std::size_t taken = expectLikeTheByteWalk(
        [](std::span<const std::uint8_t> bytes, quorvel::Parser &parser) -> std::optional<std::size_t> {
            // csiParamsShort receives a bare pointer and cannot tell how much follows, so the
            // sixteen bytes it looks at must be known to exist.
            if (bytes.size() < 16) return std::nullopt;
            return d::csiParamsShort(bytes.data(), d::csiParamMasks(bytes.data()).digits, parser);
        },
        12, rounds, 4);
    EXPECT_GT(taken, rounds / 10);
}

// What the handler may take straight from the bytes: a list read by shortCsi must be exactly
// what the byte walk collects up to a final byte, and every list of its shape must be read.
TEST(FastPaths, ShortCsiReadsWhatTheByteWalkCollects) {
    namespace d = quorvel::stream::detail;
    using quorvel::Parser;
    Generator gen(13);
    std::size_t taken = 0;
    for (int round = 0; round < 20000; ++round) {
        // Padding is forced on because shortCsi gets no length either; 36 bytes after the list
        // keep its reads inside the vector.
        const std::vector<std::uint8_t> bytes = randomList(gen, 4, false);
        Parser walk;
        const std::size_t walked = d::csiParamsScalar(bytes, walk);
        // The walk found no stopping byte, so there is no final byte to compare.
        if (walked == bytes.size()) continue;
        const std::uint8_t stop = bytes[walked];
        std::vector<std::uint16_t> params(walk.params.begin(), walk.params.begin() + walk.params_len);
        // The walk stores a number when it meets a separator, so the last one is still in the
        // running value. For 12;34m, params holds 12 and param_acc holds 34.
        if (walk.param_has_digits) params.push_back(walk.param_acc);
        // Its shape: at most two numbers of at most four digits, no colon, a final byte.
        const auto list = std::span(bytes).first(walked);
        std::size_t longest = 0, run = 0;
        // Counts the longest stretch between semicolons: 12;345 gives 3. A colon counts like a
        // digit here, which is harmless because the shape excludes colons anyway.
        for (std::uint8_t b : list) longest = std::max(longest, run = (b == ';' ? 0 : run + 1));
        const bool shape = stop >= 0x40 && stop <= 0x7E && std::ranges::count(list, ':') == 0 &&
                           std::ranges::count(list, ';') <= 1 && longest <= 4;

        const d::ShortCsi csi = d::shortCsi(bytes.data(), d::csiParamMasks(bytes.data()).digits);
        // Tested in both directions: a length of 0 means refused, so a list of the right shape
        // must be read and one of another shape must not.
        ASSERT_EQ(csi.length != 0, shape) << "round " << round;
        if (!shape) continue;
        ++taken;
        // The length includes the final byte: 12;34m has five list bytes and a length of 6.
        EXPECT_EQ(csi.length, walked + 1) << "round " << round;
        EXPECT_EQ(csi.final, stop) << "round " << round;
        ASSERT_EQ(csi.count, params.size()) << "round " << round;
        const std::array<std::uint16_t, 2> read = {csi.first, csi.second};
        // Slots without a number must read 0, so a handler may look at second even when count is
        // 1.
        for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(read[k], k < params.size() ? params[k] : 0) << "round " << round;
        if (::testing::Test::HasFailure()) return;
    }
    // More than a tenth of the rounds must have the short shape, or the comparisons above would
    // hardly run.
    EXPECT_GT(taken, 2000u);
}

} // namespace
