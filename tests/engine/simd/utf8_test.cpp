/*
 * Checks the UTF-8 decoding of terminal input: the bulk decoders, which stop at ESC, the
 * byte-at-a-time DFA, and the search for control characters in decoded text. Fixed cases state the
 * rules, and random text then compares the vector decoders with the scalar one. A small model of
 * the write loop joins the two kinds of decoder: bulk decoding for whole characters, and the DFA
 * for a character split between chunks, whose state must survive from one chunk to the next. Its
 * output has to equal that of the DFA run alone over the same bytes, however the input was cut.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "simd/utf8_dfa.h"
#include "simd/vt.h"

namespace {

namespace vt = quorvel::simd::vt;
namespace dfa = quorvel::simd::utf8_dfa;

using Bytes = std::vector<std::uint8_t>;
using Codepoints = std::vector<std::uint32_t>;
using DecodeFn = vt::DecodeResult (*)(std::span<const std::uint8_t>, vt::CodepointBuffer);

// The replacement character, expected once for each broken part of the input and not once for each
// broken character.
constexpr std::uint32_t fffd = 0xFFFD;

struct Path {
    const char *name;
    DecodeFn fn;
};

std::vector<Path> paths() {
    std::vector<Path> p = {{"scalar", vt::utf8DecodeUntilControlSeqScalar},
                           {"sse2", vt::utf8DecodeUntilControlSeqSse2},
                           {"dispatch", vt::utf8DecodeUntilControlSeq}};
    // The AVX2 decoder is added only where the processor has those instructions, since calling it
    // elsewhere would crash the run. The dispatch entry covers whichever decoder the library picks
    // by itself.
    if (vt::avx2Supported()) p.push_back({"avx2", vt::utf8DecodeUntilControlSeqAvx2});
    return p;
}

struct Decoded {
    vt::DecodeResult result;
    Codepoints codepoints;
    bool operator==(const Decoded &) const = default;
};

// Runs one decoder and copies out just the codepoints it reports. The buffer has room for
// vt::max_input codepoints, so the input must not be longer than that: plain ASCII gives one
// codepoint for each byte. The buffer is shared by all calls, hence the copy in the result.
Decoded decode(DecodeFn fn, std::span<const std::uint8_t> input) {
    // Poisoned so a path that writes past what it reports is not hidden by zeros.
    static std::array<std::uint32_t, vt::max_input> out;
    out.fill(0xDEADBEEF);
    const vt::DecodeResult r = fn(input, out);
    return {r, Codepoints(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.decoded))};
}

// Encodes by size alone and does not refuse surrogates, which the DFA test relies on to build the
// forbidden forms. For example 0x20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 |
// 0x2C give E2 82 AC.
void appendUtf8(Bytes &b, std::uint32_t cp) {
    if (cp < 0x80) {
        b.push_back(static_cast<std::uint8_t>(cp));
    } else if (cp < 0x800) {
        b.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
        b.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        b.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
        b.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        b.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        b.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
        b.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        b.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        b.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    }
}

// ---------------------------------------------------------------------------------------------
// The decoding rules, case by case, on every path.

struct RuleCase {
    const char *name;
    Bytes input;
    Codepoints expected;
    // Bytes the decoder must report as taken. This is less than the input size when it stops at an
    // ESC or leaves a cut-off character for the caller.
    std::size_t consumed;
};

// Bytes that fit so far collapse into one replacement, and the byte that breaks them is looked at
// again as a new start: F0 9F 98 'A' gives one replacement and then 'A'. The end of input is
// different from ESC. E2 82 at the end may still be completed, so it stays unconsumed, while E2 82
// before ESC is broken, is consumed and yields a replacement.
const RuleCase rule_cases[] = {
    {"empty", {}, {}, 0},
    {"starts with ESC", {0x1B, 'a'}, {}, 0},
    {"stops at ESC", {'a', 'b', 0x1B, '[', 'm'}, {'a', 'b'}, 2},
    {"controls and DEL are codepoints", {0x00, 0x01, 0x7F, '\n'}, {0x00, 0x01, 0x7F, '\n'}, 4},
    {"two bytes", {0xC3, 0xA9}, {0xE9}, 2},
    {"three bytes", {0xE2, 0x82, 0xAC}, {0x20AC}, 3},
    {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, {0x1F600}, 4},
    {"highest scalar values", {0xED, 0x9F, 0xBF, 0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF}, {0xD7FF, 0xFFFF, 0x10FFFF}, 10},
    {"C1 from two bytes is decoded", {0xC2, 0x85}, {0x85}, 2},
    {"E0 80 is two breaks", {0xE0, 0x80}, {fffd, fffd}, 2},
    {"lone FF", {0xFF}, {fffd}, 1},
    {"lone continuation bytes", {0x80, 0xBF}, {fffd, fffd}, 2},
    {"overlong two bytes", {0xC0, 0xAF, 0xC1, 0xBF}, {fffd, fffd, fffd, fffd}, 4},
    {"overlong three bytes", {0xE0, 0x9F, 0xBF}, {fffd, fffd, fffd}, 3},
    {"overlong four bytes", {0xF0, 0x8F, 0xBF, 0xBF}, {fffd, fffd, fffd, fffd}, 4},
    {"surrogate", {0xED, 0xA0, 0x80}, {fffd, fffd, fffd}, 3},
    {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, {fffd, fffd, fffd, fffd}, 4},
    {"F5 never starts", {0xF5, 0x80, 0x80, 0x80}, {fffd, fffd, fffd, fffd}, 4},
    {"break keeps the fitting bytes", {0xF0, 0x9F, 0x98, 'A'}, {fffd, 'A'}, 4},
    {"breaking byte starts anew", {0xE2, 0x28, 0xA1}, {fffd, '(', fffd}, 3},
    {"breaking lead starts anew", {0xE2, 0x82, 0xC3, 0xA9}, {fffd, 0xE9}, 4},
    {"cut off by the end: left over", {'A', 0xE2, 0x82}, {'A'}, 1},
    {"cut lead alone: left over", {0xF0}, {}, 0},
    {"cut four-byte: left over", {'x', 0xF0, 0x9F, 0x98}, {'x'}, 1},
    {"broken then cut", {0xE0, 0x80, 0xC3}, {fffd, fffd}, 2},
    {"cut off by ESC: one break", {0xE2, 0x82, 0x1B, '['}, {fffd}, 2},
    {"cut lead before ESC", {'a', 0xC3, 0x1B}, {'a', fffd}, 2},
};

TEST(Utf8Decode, RulesOnEveryPath) {
    for (const Path &p : paths()) {
        for (const RuleCase &c : rule_cases) {
            const Decoded d = decode(p.fn, c.input);
            EXPECT_EQ(d.codepoints, c.expected) << p.name << ": " << c.name;
            EXPECT_EQ(d.result.consumed, c.consumed) << p.name << ": " << c.name;
        }
    }
}

// The same cases inside longer text, at every alignment against the vector blocks and with
// enough text after them that the blocks, not the tails, meet them.
TEST(Utf8Decode, RulesInsideBlocks) {
    for (const Path &p : paths()) {
        for (const RuleCase &c : rule_cases) {
            if (c.consumed != c.input.size()) continue; // the end-of-input cases only hold at the end
            // Forty lead lengths are more than the 32 bytes of an AVX2 block, so each case meets
            // every offset within both the 16-byte and the 32-byte blocks.
            for (std::size_t lead = 0; lead < 40; ++lead) {
                Bytes input(lead, 'a');
                Codepoints expected(lead, 'a');
                // A three-byte character before the case puts multibyte text into its block.
                appendUtf8(input, 0x4E2D);
                expected.push_back(0x4E2D);
                input.insert(input.end(), c.input.begin(), c.input.end());
                expected.insert(expected.end(), c.expected.begin(), c.expected.end());
                // Twelve three-byte characters and eight letters put 44 bytes behind the case,
                // more than one 32-byte block. The comma makes both appends part of the loop body,
                // which keeps input and expectation in step.
                for (int i = 0; i < 12; ++i) appendUtf8(input, 0x3042), expected.push_back(0x3042);
                input.insert(input.end(), 8, 'z');
                expected.insert(expected.end(), 8, 'z');
                const Decoded d = decode(p.fn, input);
                ASSERT_EQ(d.codepoints, expected) << p.name << ": " << c.name << " after " << lead;
                ASSERT_EQ(d.result.consumed, input.size()) << p.name << ": " << c.name << " after " << lead;
            }
        }
    }
}

TEST(Utf8Decode, FullChunkOfFourByteCharactersFitsTheBuffer) {
    Bytes input;
    while (input.size() + 4 <= vt::max_input) appendUtf8(input, 0x1F600);
    // The chunk size of 4,096 is a multiple of four, so the loop has already filled the input and
    // nothing is added here. The expected count of max_input / 4 depends on that.
    input.resize(vt::max_input, 'a');
    for (const Path &p : paths()) {
        const Decoded d = decode(p.fn, input);
        EXPECT_EQ(d.result.consumed, vt::max_input) << p.name;
        EXPECT_EQ(d.result.decoded, vt::max_input / 4) << p.name;
    }
    // ASCII is the fullest case for the output, with as many codepoints as bytes, so the buffer is
    // used to its last slot.
    const Bytes ascii(vt::max_input, 'q');
    for (const Path &p : paths()) EXPECT_EQ(decode(p.fn, ascii).result, (vt::DecodeResult{4096, 4096})) << p.name;
}

// ---------------------------------------------------------------------------------------------
// The byte-at-a-time DFA.

enum class Lead { ascii, never, two, three, four };

// A lead's kind and the range its second byte must lie in, written from the encoding's rules.
Lead leadKind(std::uint8_t b, std::uint8_t &lo, std::uint8_t &hi) {
    lo = 0x80;
    hi = 0xBF;
    if (b < 0x80) return Lead::ascii;
    // 80 to BF are continuation bytes, C0 and C1 could only begin overlong forms, and anything
    // from F5 up would lie above U+10FFFF.
    if (b < 0xC2 || b > 0xF4) return Lead::never;
    if (b <= 0xDF) return Lead::two;
    // Four leads narrow the second byte. Below A0, E0 would be overlong, and above 9F, ED would
    // reach the surrogates. Below 90, F0 would be overlong, and above 8F, F4 would pass U+10FFFF.
    // Each adjustment has to come before the return for its length.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b <= 0xEF) return Lead::three;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    return Lead::four;
}

TEST(Utf8Dfa, EveryLeadAndSecondByte) {
    for (unsigned lead = 0; lead < 256; ++lead) {
        std::uint8_t lo, hi;
        const Lead kind = leadKind(static_cast<std::uint8_t>(lead), lo, hi);
        std::uint8_t state = dfa::accept;
        std::uint32_t cp = 0;
        dfa::step(state, cp, static_cast<std::uint8_t>(lead));
        if (kind == Lead::ascii) {
            ASSERT_EQ(state, dfa::accept) << lead;
            ASSERT_EQ(cp, lead);
            continue;
        }
        if (kind == Lead::never) {
            ASSERT_EQ(state, dfa::reject) << lead;
            continue;
        }
        for (unsigned second = 0; second < 256; ++second) {
            // Works on copies, so that each of the 256 second bytes starts from the same state,
            // the one right after the lead.
            std::uint8_t s = state;
            std::uint32_t c = cp;
            dfa::step(s, c, static_cast<std::uint8_t>(second));
            const bool fits = second >= lo && second <= hi;
            if (!fits)
                EXPECT_EQ(s, dfa::reject) << lead << " " << second;
            else if (kind == Lead::two)
                EXPECT_EQ(s, dfa::accept) << lead << " " << second;
            else
                EXPECT_TRUE(s != dfa::accept && s != dfa::reject) << lead << " " << second;
        }
    }
}

TEST(Utf8Dfa, AcceptsEveryScalarValueAndNoSurrogate) {
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        Bytes b;
        appendUtf8(b, cp);
        std::uint8_t state = dfa::accept;
        std::uint32_t got = 0;
        for (std::size_t i = 0; i < b.size(); ++i) {
            dfa::step(state, got, b[i]);
            // No proper prefix may be accepted, or a character would be reported before its last
            // byte.
            if (i + 1 < b.size()) {
                ASSERT_NE(state, dfa::accept) << std::hex << cp;
            }
        }
        // For a surrogate the second byte already causes the rejection, as A0 does in ED A0 80.
        // The third byte is still fed, so this also checks that stepping on from a rejected state
        // does not recover by itself; recovery is the job of dfa::feed.
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        if (surrogate) {
            ASSERT_EQ(state, dfa::reject) << std::hex << cp;
        } else {
            ASSERT_EQ(state, dfa::accept) << std::hex << cp;
            ASSERT_EQ(got, cp);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Random text: every path against the scalar one, and the stream's combination of the bulk
// decoder and the DFA against the DFA alone.

Bytes randomText(std::mt19937 &rng, std::size_t size) {
    // Both ends of the range are included, so pick(0, 13) has fourteen outcomes and the default
    // branch below stands for 13 alone.
    auto pick = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
    Bytes b;
    while (b.size() < size) {
        switch (pick(0, 13)) {
        case 0:
        case 1: // ASCII runs, long enough for whole vector blocks
            for (std::uint32_t n = pick(1, 70); n > 0; --n) b.push_back(static_cast<std::uint8_t>(pick(0x20, 0x7E)));
            break;
        case 2:
        case 3: // CJK runs
            for (std::uint32_t n = pick(1, 30); n > 0; --n) appendUtf8(b, pick(0x4E00, 0x9FFF));
            break;
        case 4: // two-byte text, C1 forms included
            for (std::uint32_t n = pick(1, 12); n > 0; --n) appendUtf8(b, pick(0x80, 0x7FF));
            break;
        case 5: { // any scalar value
            std::uint32_t cp = pick(0, 0x10FFFF);
            // Surrogates are moved to U+E000, because this branch should add valid characters
            // only.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
            appendUtf8(b, cp);
            break;
        }
        case 6: // a broken byte
            b.push_back(static_cast<std::uint8_t>(pick(0x80, 0xFF)));
            break;
        case 7: { // a character cut short
            Bytes c;
            appendUtf8(c, pick(0x80, 0x10FFFF));
            // Keeps at least one byte and may keep all of them, so now and then the character
            // stays whole.
            c.resize(pick(1, static_cast<std::uint32_t>(c.size())));
            b.insert(b.end(), c.begin(), c.end());
            break;
        }
        case 8: // overlong forms
            b.push_back(static_cast<std::uint8_t>(pick(0xC0, 0xC1)));
            b.push_back(static_cast<std::uint8_t>(pick(0x80, 0xBF)));
            b.insert(b.end(), {0xE0, static_cast<std::uint8_t>(pick(0x80, 0x9F)), 0x80});
            b.insert(b.end(), {0xF0, static_cast<std::uint8_t>(pick(0x80, 0x8F)), 0x80, 0x80});
            break;
        case 9: // surrogates
            b.insert(b.end(), {0xED, static_cast<std::uint8_t>(pick(0xA0, 0xBF)), static_cast<std::uint8_t>(pick(0x80, 0xBF))});
            break;
        case 10: // above U+10FFFF
            b.insert(b.end(), {static_cast<std::uint8_t>(pick(0xF4, 0xF7)), static_cast<std::uint8_t>(pick(0x90, 0xBF)), 0x80, 0x80});
            break;
        case 11: // controls, ESC among them
            b.push_back(static_cast<std::uint8_t>(pick(0, 3) == 0 ? 0x1B : pick(0x00, 0x1F)));
            break;
        case 12: // any byte
            b.push_back(static_cast<std::uint8_t>(pick(0, 255)));
            break;
        default: // four-byte text
            for (std::uint32_t n = pick(1, 6); n > 0; --n) appendUtf8(b, pick(0x10000, 0x10FFFF));
            break;
        }
    }
    // The last piece added usually overshoots, so the text is cut to the exact size. The cut may
    // fall inside a character, which gives inputs with an unfinished end.
    b.resize(size);
    return b;
}

// Text without ESC, so long inputs are decoded in one call instead of stopping early.
Bytes randomTextWithoutEsc(std::mt19937 &rng, std::size_t size) {
    Bytes b = randomText(rng, size);
    // ESC is never part of a multibyte character, so swapping it for a letter keeps the length and
    // leaves the other characters as they were.
    std::replace(b.begin(), b.end(), std::uint8_t{0x1B}, std::uint8_t{'e'});
    return b;
}

TEST(Utf8Decode, VectorPathsMatchScalarOnRandomText) {
    // The fixed seed repeats the same inputs on each run of a build, so a reported iteration can
    // be looked at again.
    std::mt19937 rng(20240611);
    const auto all = paths();
    for (int iteration = 0; iteration < 1500; ++iteration) {
        std::size_t size = std::uniform_int_distribution<std::size_t>(0, vt::max_input)(rng);
        // Every fifth input is between 4,096 and 4,027 bytes long: iteration 0 gives 4,096,
        // iteration 5 gives 4,095, and so on. This moves the end of input through the vector
        // blocks and the tails behind them.
        if (iteration % 5 == 0) size = vt::max_input - (iteration / 5) % 70; // near the chunk edge
        const Bytes input = iteration % 2 == 0 ? randomText(rng, size) : randomTextWithoutEsc(rng, size);
        // Walk the input the way the stream does: decode, step over an ESC, decode again.
        std::size_t at = 0;
        while (at < input.size()) {
            const std::span<const std::uint8_t> rest(input.data() + at, input.size() - at);
            const Decoded reference = decode(vt::utf8DecodeUntilControlSeqScalar, rest);
            for (const Path &p : all)
                ASSERT_EQ(decode(p.fn, rest), reference) << p.name << " iteration " << iteration << " at " << at;
            // The scalar result decides how far to move on, which is valid for the other decoders
            // because they have just been checked against it. An ESC is not consumed, so it must
            // be stepped over or the walk would stand still.
            at += reference.result.consumed;
            if (at < input.size() && input[at] == 0x1B)
                ++at;
            else
                break; // the rest is a cut-off character
        }
    }
}

// The byte-at-a-time decoder with its state, as the stream keeps it.
struct DfaDecoder {
    std::uint8_t state = dfa::accept;
    std::uint32_t codepoint = 0;

    // One byte can produce two codepoints: after E2 82, an 'A' first ends the broken part with a
    // replacement and is then decoded itself. The state stays between calls, so a character may
    // arrive in pieces.
    void feed(std::uint8_t b, Codepoints &out) {
        dfa::feed(state, codepoint, b, [&](std::uint32_t cp) { out.push_back(cp); });
    }
};

// The write loop's decoding half: chunks of at most 4,096 bytes, the DFA while a character
// from the previous chunk is pending, the bulk decoder up to each ESC (which stands for itself
// here), and the DFA again for the first bytes of a character the chunk cut off.
struct ChunkedDecoder {
    DecodeFn bulk;
    DfaDecoder pending;
    std::array<std::uint32_t, vt::max_input> scratch;

    // Splits the write because neither the bulk decoder's input nor scratch may go beyond
    // vt::max_input. Cuts made here can fall inside a character, just like cuts between two
    // writes.
    void write(std::span<const std::uint8_t> bytes, Codepoints &out) {
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), vt::max_input);
            chunk(bytes.first(n), out);
            bytes = bytes.subspan(n);
        }
    }

    void chunk(std::span<const std::uint8_t> c, Codepoints &out) {
        // A character pending from the last chunk must be finished first, since its remaining
        // bytes would look like stray continuation bytes to the bulk decoder. If an ESC interrupts
        // it, the DFA puts out the replacement and then the ESC, so both ways of meeting an ESC
        // give the same output.
        std::size_t i = 0;
        while (pending.state != dfa::accept && i < c.size()) pending.feed(c[i++], out);
        while (i < c.size()) {
            // The bulk decoder stops in front of an ESC without consuming it. Calling it here
            // would return zero bytes, and the loop would never end.
            if (c[i] == 0x1B) {
                out.push_back(0x1B);
                ++i;
                continue;
            }
            const vt::DecodeResult r = bulk(c.subspan(i), scratch);
            out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(r.decoded));
            i += r.consumed;
            // A stop that is neither at the end nor at an ESC means the chunk cut a character off.
            // For 'x' F0 9F 98 the decoder takes one byte and the DFA gets the other three. It
            // then stays unfinished until the next chunk brings the 80 that completes U+1F600.
            if (i < c.size() && c[i] != 0x1B) {
                ASSERT_LE(c.size() - i, 3u) << "only a cut-off character may be left";
                while (i < c.size()) pending.feed(c[i++], out);
            }
        }
    }
};

TEST(Utf8Dfa, RejectAndRefeedPrintsEachBrokenPartOnce) {
    struct Case {
        Bytes input;
        Codepoints expected;
    };
    const Case cases[] = {
        {{0xE0, 0x80}, {fffd, fffd}},
        {{0xFF}, {fffd}},
        {{0x80, 0xBF, 0xC1, 0xF5}, {fffd, fffd, fffd, fffd}},
        {{0xE2, 0x82, 0x1B}, {fffd, 0x1B}},
        {{0xF0, 0x9F, 0x98, 'A'}, {fffd, 'A'}},
        {{0xE2, 0x82, 0xC3, 0xA9}, {fffd, 0xE9}},
        {{0xC2, 0x85}, {0x85}},
    };
    for (const Case &c : cases) {
        DfaDecoder d;
        Codepoints out;
        for (auto b : c.input) d.feed(b, out);
        EXPECT_EQ(out, c.expected);
        // Each input ends with a finished or broken part, so the decoder must be ready for a new
        // character and not stuck in the rejected state.
        EXPECT_EQ(d.state, dfa::accept);
    }
}

TEST(Utf8Decode, ChunkedStreamMatchesTheDfaOnRandomWrites) {
    std::mt19937 rng(7);
    const auto all = paths();
    for (int iteration = 0; iteration < 60; ++iteration) {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 30000)(rng);
        const Bytes input = iteration % 3 == 0 ? randomTextWithoutEsc(rng, size) : randomText(rng, size);

        // The reference sees the input uncut and is computed once. The same cuts are then used for
        // each decoder, so a difference can only come from the decoder or from the handling of
        // chunk edges.
        DfaDecoder reference;
        Codepoints expected;
        for (auto b : input) reference.feed(b, expected);

        // Cut into writes at random points, some of them right at or near 4,096-byte edges.
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < input.size();) {
            std::size_t len = std::uniform_int_distribution<std::size_t>(1, 9000)(rng);
            // About one write in four is one or two full chunks long, give or take three bytes.
            // The three is subtracted last, so the unsigned sum cannot wrap below zero.
            if (rng() % 4 == 0) len = vt::max_input * (1 + rng() % 2) + (rng() % 7) - 3;
            at = std::min(input.size(), at + len);
            cuts.push_back(at);
        }
        for (const Path &p : all) {
            ChunkedDecoder chunked{p.fn, {}, {}};
            Codepoints got;
            std::size_t from = 0;
            for (std::size_t to : cuts) {
                chunked.write(std::span<const std::uint8_t>(input.data() + from, to - from), got);
                from = to;
            }
            ASSERT_EQ(got, expected) << p.name << " iteration " << iteration;
            // The input may end inside a character. Matching text is then not enough: the pending
            // state and the bits gathered so far must agree too, or the next write would go on
            // differently.
            EXPECT_EQ(chunked.pending.state, reference.state) << p.name;
            EXPECT_EQ(chunked.pending.codepoint, reference.codepoint) << p.name;
        }
    }
}

TEST(Utf8Decode, CharacterAcrossTheChunkEdgeIsDecodedOnce) {
    for (const Path &p : paths()) {
        for (std::uint32_t cp : {0xE9u, 0x4E2Du, 0x1F600u}) {
            // The start moves from 4,092 to 4,096. At 4,092 a four-byte character ends exactly at
            // the edge, at 4,093 its last byte falls into the next chunk, and at 4,096 the whole
            // character does.
            for (std::size_t start = vt::max_input - 4; start <= vt::max_input; ++start) {
                Bytes input(start, 'a');
                appendUtf8(input, cp);
                input.push_back('b');
                Codepoints expected(start, 'a');
                expected.push_back(cp);
                expected.push_back('b');
                ChunkedDecoder chunked{p.fn, {}, {}};
                Codepoints got;
                chunked.write(input, got);
                EXPECT_EQ(got, expected) << p.name << " U+" << std::hex << cp << " at " << std::dec << start;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The control scan over decoded codepoints.

TEST(FindControl, BoundariesAndRandomRuns) {
    struct Case {
        std::uint32_t cp;
        bool control;
    };
    // Controls are the values below 0x20 and those from 0x80 to 0x9F; DEL is not one. Values such
    // as 0x185 and 0x10080 look like controls if only their low 8 or 16 bits are compared, so they
    // catch a scan that narrows its input.
    const Case boundaries[] = {{0x00, true},     {0x1B, true},   {0x1F, true},    {0x20, false},
                               {0x7F, false},    {0x80, true},   {0x85, true},    {0x9F, true},
                               {0xA0, false},    {0x100, false}, {0x180, false},  {0x185, false},
                               {0xFFFD, false},  {0x10080, false}, {0x1F600, false}};
    for (const Case &c : boundaries) {
        // Nineteen is not a multiple of four or eight, so the position passes through full vector
        // blocks as well as the leftover elements. When nothing is found, the length of the run is
        // returned.
        for (std::size_t pos = 0; pos < 19; ++pos) {
            Codepoints run(19, 'a');
            run[pos] = c.cp;
            const std::size_t expected = c.control ? pos : run.size();
            EXPECT_EQ(vt::findControl(run), expected) << std::hex << c.cp << " at " << std::dec << pos;
            EXPECT_EQ(vt::findControlScalar(run), expected) << std::hex << c.cp << " at " << std::dec << pos;
        }
    }

    std::mt19937 rng(99);
    for (int iteration = 0; iteration < 2000; ++iteration) {
        Codepoints run(rng() % 200);
        // About one value in fifty comes from below 0xA0, where controls and ordinary characters
        // are mixed. The others run from 0xA0 to 0x10FFFF and are never controls, so the scan
        // often has to go far before it stops. Lengths from 0 to 199 include the empty run.
        for (auto &cp : run) cp = rng() % 50 == 0 ? rng() % 0xA0 : 0xA0 + rng() % 0x10FF60;
        ASSERT_EQ(vt::findControl(run), vt::findControlScalar(run)) << iteration;
    }
}

} // namespace
