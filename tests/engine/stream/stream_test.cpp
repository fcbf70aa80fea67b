/*
 * Feeds byte sequences to a recording stream and compares what it delivers with an expected trace.
 * A table of inputs drives one parameterised test that replays each of them in several ways, so a
 * difference between the fast paths and the per-byte path, or a dependence on where a write ends,
 * shows up as a failure. The single tests after the table look at what a merged trace hides: how
 * content was sliced, the decoder and parser state between writes, log warnings, and a
 * precondition that aborts. Each replay of a table entry starts from a fresh stream.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "recorder.h"
#include "terminal/stream.h"

using vesk::test::bytesOf;
using vesk::test::LogCapture;
using vesk::test::RecordingStream;

using namespace std::string_literals;

namespace {

// Builds long parameter lists: repeat("1;", 23) + "1" is 24 parameters with 23 separators, the
// longest list the cases expect to be delivered, while a CSI with repeat("1;", 24) has one
// separator more and is dropped.
std::string repeat(std::string_view part, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
}

std::string concat(const std::vector<std::string> &writes) {
    std::string all;
    for (const auto &w : writes) all += w;
    return all;
}

std::vector<std::string> traceOfWrites(const std::vector<std::string> &writes) {
    RecordingStream stream;
    for (const auto &w : writes) stream.nextSlice(bytesOf(w));
    // trace() returns a reference into the local stream; returning by value copies it before the
    // stream is destroyed.
    return stream.handler.trace();
}

std::vector<std::string> traceOfReference(std::string_view bytes) {
    RecordingStream stream;
    stream.nextSliceReference(bytesOf(bytes));
    return stream.handler.trace();
}

struct Case {
    const char *name;
    // Fed in this order; a cut between two entries tests that an unfinished character or sequence
    // carries over to the next write.
    std::vector<std::string> writes;
    std::vector<std::string> trace;
};

const std::string esc_st = "esc \\x5c"; // the backslash of ESC \ finishes an ESC sequence

// A literal is split where a hex digit follows a hex escape: "\x85b" would read as one number,
// "\x85" "b" is two bytes. The case with a NUL has the s suffix, since a plain literal would end
// at the NUL. In broken UTF-8, a prefix that could still have become a character counts once, so
// F0 9F 98 gives one replacement; E0 80 AF gives three, because 80 cannot follow E0 and then
// stands alone, as does AF.
const std::vector<Case> cases = {
    // Text and UTF-8.
    {"three-byte character split across writes", {"\xE2\x82", "\xAC"}, {"text <20ac>"}},
    {"E0 80 gives two replacements", {"\xE0\x80"}, {"text <fffd><fffd>"}},
    {"lone FF gives one replacement", {"\xFF"}, {"text <fffd>"}},
    {"E2 82 then ESC: one replacement, then the sequence", {"\xE2\x82\x1B[m"}, {"text <fffd>", "csi m"}},
    {"cut character before a C0", {"\xE2\x0A"}, {"text <fffd>", "exec 0a"}},
    {"broken four-byte character keeps the breaking byte", {"\xF0\x9F\x98" "A"}, {"text <fffd>A"}},
    {"overlong two-byte form", {"\xC0\xAF"}, {"text <fffd><fffd>"}},
    {"overlong two-byte form with C1 lead", {"\xC1\xBF"}, {"text <fffd><fffd>"}},
    {"overlong three-byte form", {"\xE0\x80\xAF"}, {"text <fffd><fffd><fffd>"}},
    {"overlong four-byte form", {"\xF0\x80\x80\xAF"}, {"text <fffd><fffd><fffd><fffd>"}},
    {"surrogate", {"\xED\xA0\x80"}, {"text <fffd><fffd><fffd>"}},
    {"above U+10FFFF", {"\xF4\x90\x80\x80"}, {"text <fffd><fffd><fffd><fffd>"}},
    {"UTF-8 encoded NEL is dropped", {"a\xC2\x85" "b"}, {"text ab"}},
    {"raw 0x85 in text is broken UTF-8", {"\x85"}, {"text <fffd>"}},
    {"raw 0x9B in text is broken UTF-8", {"\x9B" "1m"}, {"text <fffd>1m"}},
    {"DEL in text is printed", {"a\x7F"}, {"text a<7f>"}},
    {"NUL, SOH and STX are not printed", {"a\x00\x01\x02" "b"s}, {"text a", "exec 00", "exec 01", "exec 02", "text b"}},
    {"BEL between two runs", {"a\x07" "b"}, {"text a", "exec 07", "text b"}},
    {"zero-byte write", {""}, {}},

    // Escape sequences and C1 bytes inside them.
    {"raw 0x85 inside an escape sequence is executed", {"\x1B\x85"}, {"exec 85"}},
    {"raw 0x85 after an intermediate", {"\x1B(\x85"}, {"exec 85"}},
    {"0x9B inside an escape sequence starts a CSI", {"\x1B\x9B" "1m"}, {"csi 1m"}},
    {"0x9A inside a CSI cancels it and is executed", {"\x1B[\x9A"}, {"exec 9a"}},
    {"designation", {"\x1B(B"}, {"esc (B"}},
    {"DEL inside an escape sequence is ignored", {"\x1B\x7F" "7"}, {"esc 7"}},
    {"five intermediates keep the first four", {"\x1B !\"#$0"}, {"esc  !\"#0"}},
    {"ESC backslash alone", {"\x1B\\"}, {esc_st}},
    {"CAN in an escape sequence", {"\x1B#\x18"}, {"exec 18"}},
    {"SUB in an escape sequence", {"\x1B#\x1A" "x"}, {"exec 1a", "text x"}},

    // CSI parameters.
    {"parameters span writes", {"\x1B[1;2", "3;4H"}, {"csi 1;23;4H"}},
    {"private marker and parameters", {"\x1B[?1049h"}, {"csi ?1049h"}},
    {"trailing separator adds nothing", {"\x1B[1;H"}, {"csi 1H"}},
    {"empty parameter is 0", {"\x1B[;H"}, {"csi 0H"}},
    {"no parameters", {"\x1B[H"}, {"csi H"}},
    {"explicit 0", {"\x1B[0H"}, {"csi 0H"}},
    {"two empty parameters", {"\x1B[;;H"}, {"csi 0;0H"}},
    {"saturation at 65535", {"\x1B[99999A"}, {"csi 65535A"}},
    {"every parameter saturates", {"\x1B[65535;65536;1000000m"}, {"csi 65535;65535;65535m"}},
    {"24 parameters are accepted", {"\x1B[" + repeat("1;", 23) + "1H"}, {"csi " + repeat("1;", 23) + "1H"}},
    {"24 separators drop the sequence", {"\x1B[" + repeat("1;", 24) + "Hx"}, {"text x"}},
    {"25 parameters drop the sequence", {"\x1B[" + repeat("1;", 24) + "1Hx"}, {"text x"}},
    {"colon sub-parameters for m", {"\x1B[4:3m"}, {"csi 4:3m"}},
    {"colon for another final is dropped", {"\x1B[4:3Hx"}, {"text x"}},
    {"leading colon goes to csi_ignore", {"\x1B[:1Hx"}, {"text x"}},
    {"private marker after a parameter goes to csi_ignore", {"\x1B[1?Hx"}, {"text x"}},
    {"intermediate", {"\x1B[1 q"}, {"csi  1q"}},
    {"C0 inside a CSI is executed", {"\x1B[1\x0A;2H"}, {"exec 0a", "csi 1;2H"}},
    {"SI inside parameters is executed", {"\x1B[1\x0F;2H"}, {"exec 0f", "csi 1;2H"}},
    {"0x10 inside parameters is dropped silently", {"\x1B[1\x10;2H"}, {"csi 1;2H"}},
    {"DEL inside a CSI is ignored", {"\x1B[1\x7F;2H"}, {"csi 1;2H"}},
    {"CAN inside parameters cancels without executing", {"\x1B[1;2\x18" "A"}, {"text A"}},
    {"SUB after a private marker cancels without executing", {"\x1B[?1\x1A" "x"}, {"text x"}},
    {"CAN right after the introducer is executed", {"\x1B[\x18"}, {"exec 18"}},

    // OSC.
    {"OSC ended by BEL", {"\x1B]2;t\x07"}, {"osc change_window_title t"}},
    {"OSC ended by ESC backslash", {"\x1B]0;title\x1B\\"}, {"osc change_window_title title", esc_st}},
    {"OSC split across writes", {"\x1B]0;ti", "tle\x07"}, {"osc change_window_title title"}},
    {"colour OSC without an allocator is dropped", {"\x1B]104\x07"}, {}},
    {"OSC cancelled by CAN", {"\x1B]0;t\x18"}, {"exec 18"}},
    {"0x9C inside an OSC is payload", {"\x1B]0;a\x9C", "b\x07"}, {"osc change_window_title a\\x9cb"}},
    {"C0 inside an OSC is ignored", {"\x1B]0;a\x01" "b\x07"}, {"osc change_window_title ab"}},
    {"OSC opened by 0x9D after ESC", {"\x1B\x9D" "0;x\x07"}, {"osc change_window_title x"}},
    {"OSC with a broken number is dropped", {"\x1B]x;y\x07" "z"}, {"text z"}},

    // DCS.
    {"ESC inside a DCS ends it", {"\x1BPqdata\x1B\\"}, {"dcs_hook q", "dcs_put data", "dcs_unhook", esc_st}},
    {"DCS header", {"\x1BP1$q\x1B\\"}, {"dcs_hook $1q", "dcs_unhook", esc_st}},
    {"C1 bytes inside a DCS are data", {"\x1BPq\x85\x9C\xFF\x1B\\"}, {"dcs_hook q", "dcs_put \\x85\\x9c\\xff", "dcs_unhook", esc_st}},
    {"CAN inside a DCS", {"\x1BP1$q\x18"}, {"dcs_hook $1q", "dcs_unhook", "exec 18"}},
    {"DCS with 24 parameters gets no hook", {"\x1BP" + repeat("1;", 24) + "qab\x1B\\"}, {"dcs_put ab", "dcs_unhook", esc_st}},

    // APC, SOS and PM.
    {"APC ended by CAN is not terminated", {"\x1B_Gabc\x18"}, {"apc_start", "apc_put Gabc", "apc_end abandoned", "exec 18"}},
    {"APC ended by ESC backslash", {"\x1B_Gabc\x1B\\"}, {"apc_start", "apc_put Gabc", "apc_end terminated", esc_st}},
    {"APC ended by 0x9C", {"\x1B_Gab\x9C"}, {"apc_start", "apc_put Gab", "apc_end terminated"}},
    {"APC split across writes", {"\x1B_Gi=1;YW", "Jj\x9C"}, {"apc_start", "apc_put Gi=1;YWJj", "apc_end terminated kind=3 a=1 abc"}},
    {"APC byte 0x85 leaves the string and is executed", {"\x1B_Ga\x85"}, {"apc_start", "apc_put Ga", "apc_end abandoned", "exec 85"}},
    {"APC bytes 0x98 and 0x9E-0xFF are dropped", {"\x1B_Gi=1;YW\xA0\xFF\x98\x9E\x9F" "Jj\x9C"}, {"apc_start", "apc_put Gi=1;YWJj", "apc_end terminated kind=3 a=1 abc"}},
    {"C0 and DEL inside an APC are payload", {"\x1B_Ga\x07\x7F\x9C"}, {"apc_start", "apc_put Ga\\x07\\x7f", "apc_end terminated"}},
    {"glyph request", {"\x1B_25a1;q;cp=e000\x1B\\"}, {"apc_start", "apc_put 25a1;q;cp=e000", "apc_end terminated kind=4 q;cp=e000", esc_st}},
    {"SOS string", {"\x1BXab\x1B\\"}, {"apc_start", "apc_put ab", "apc_end terminated", esc_st}},
    {"PM string opened by 0x9E after ESC", {"\x1B\x9E" "ab\x9C"}, {"apc_start", "apc_put ab", "apc_end terminated"}},
};

class StreamCases : public ::testing::TestWithParam<Case> {};

// Each case is checked as written, through the per-byte reference, split at every byte
// boundary, and one byte per write.
TEST_P(StreamCases, TraceIsTheSameHoweverTheInputIsSplit) {
    const Case &c = GetParam();
    const std::string all = concat(c.writes);
    EXPECT_EQ(traceOfWrites(c.writes), c.trace) << "as written";
    EXPECT_EQ(traceOfReference(all), c.trace) << "reference";
    // Cuts run from 1 to size - 1, so both parts hold at least one byte; inputs of none or one
    // byte have no cut to try.
    for (std::size_t cut = 1; cut < all.size(); ++cut)
        EXPECT_EQ(traceOfWrites({all.substr(0, cut), all.substr(cut)}), c.trace) << "split at " << cut;
    std::vector<std::string> single;
    // The length is given, so a NUL byte makes a one-byte write and not an empty one.
    for (char ch : all) single.emplace_back(1, ch);
    EXPECT_EQ(traceOfWrites(single), c.trace) << "one byte per write";
}

INSTANTIATE_TEST_SUITE_P(Edges, StreamCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name. The index keeps names apart that become equal
                             // once other characters turn into underscores.
                             std::string name;
                             // isalnum is undefined for a negative char, hence the cast.
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name + "_" + std::to_string(info.index);
                         });

TEST(Stream, CharacterCutByTheChunkEdgeIsPrintedOnceWhenComplete) {
    // 4,095 ASCII bytes put the euro sign's first byte at the end of the first chunk.
    const std::string input = std::string(4095, 'a') + "\xE2\x82\xAC" + "b";
    RecordingStream stream;
    stream.nextSlice(bytesOf(input));
    // The trace would be the same however the text was sliced, so the print count below is what
    // shows the path taken: one character came alone, the rest in slices.
    EXPECT_EQ(stream.handler.trace(), std::vector<std::string>{"text " + std::string(4095, 'a') + "<20ac>b"});
    EXPECT_EQ(stream.handler.prints, 1u); // the euro sign, completed by the byte-at-a-time decoder
    EXPECT_EQ(stream.utf8_state, 0);
}

TEST(Stream, TextRunsAreNotMergedAcrossAControl) {
    RecordingStream stream;
    stream.nextSlice(bytesOf("ab\x07" "cd"));
    // deliveries is not merged: the two letters on either side of BEL come as one slice each.
    EXPECT_EQ(stream.handler.deliveries, (std::vector<std::string>{"print_slice", "execute", "print_slice"}));
}

TEST(Stream, PendingStateCarriesOverBetweenWrites) {
    RecordingStream stream;
    stream.nextSlice(bytesOf("\xF0\x9F"));
    // The decoder waits for two more bytes while the parser is still in ground: a half-read
    // character does not show in the parser's state.
    EXPECT_NE(stream.utf8_state, 0);
    EXPECT_EQ(stream.parser.state, quorvel::Parser::State::ground);
    stream.nextSlice(bytesOf("\x98\x80\x1B[12;"));
    EXPECT_EQ(stream.utf8_state, 0);
    EXPECT_EQ(stream.parser.state, quorvel::Parser::State::csi_param);
    // An empty write must leave an open sequence as it is.
    stream.nextSlice({});
    EXPECT_EQ(stream.parser.state, quorvel::Parser::State::csi_param);
    stream.nextSlice(bytesOf("3H"));
    EXPECT_EQ(stream.handler.trace(), (std::vector<std::string>{"text <1f600>", "csi 12;3H"}));
}

TEST(Stream, DecodedC1IsDroppedWithOneWarningPerProcess) {
    // C2 85 decodes to U+0085, as 2 << 6 | 5 is 0x85. The first list sends both controls in one
    // write; the second cuts the first control in two, so that the next write completes it. The
    // warning must be the same.
    for (const auto &writes : std::vector<std::vector<std::string>>{{"\xC2\x85\xC2\x86"}, {"\xC2", "\x85", "\xC2\x86"}}) {
        // The warning is given once per process, and an earlier test may have used it up; the
        // reset after the loop leaves it unspent for later tests.
        quorvel::stream::resetUnsupportedOnce();
        LogCapture log;
        EXPECT_TRUE(traceOfWrites(writes).empty());
        EXPECT_EQ(log.lines, std::vector<std::string>{"warn stream: ignoring UTF-8-decoded C1 controls, first: 0x85"});
    }
    quorvel::stream::resetUnsupportedOnce();
}

TEST(Stream, SeparatorWarningIsTheSameOnBothCsiPaths) {
    // 4:3 H reaches the final through the parameter fast path; with an intermediate the
    // parser's table step dispatches it.
    const std::string expected = "warn parser: CSI colon or mixed separators only allowed for 'm' command, got: ";
    {
        LogCapture log;
        traceOfWrites({"\x1B[4:3H"});
        // The intermediates are printed between two spaces, so none leaves two spaces in a row and
        // the blank one in the next block makes three.
        EXPECT_EQ(log.lines, std::vector<std::string>{expected + "ESC [  { 4, 3 } H"});
    }
    {
        LogCapture log;
        traceOfWrites({"\x1B[4:3 H"});
        EXPECT_EQ(log.lines, std::vector<std::string>{expected + "ESC [   { 4, 3 } H"});
    }
    {
        LogCapture log;
        traceOfReference("\x1B[4:3H");
        EXPECT_EQ(log.lines, std::vector<std::string>{expected + "ESC [  { 4, 3 } H"});
    }
}

TEST(Stream, FifthIntermediateIsDroppedWithAWarning) {
    // The private marker counts as the first of the four.
    LogCapture log;
    // ?, space, ! and " fill the four places, so # is dropped, yet the sequence is still
    // dispatched.
    EXPECT_EQ(traceOfWrites({"\x1B[?1 !\"#q"}), std::vector<std::string>{"csi ? !\"1q"});
    EXPECT_EQ(log.lines, std::vector<std::string>{"warn parser: invalid intermediates count"});
}

TEST(Stream, NextNonUtf8InGroundIsAProgrammingError) {
    RecordingStream stream;
    // The statement runs in a child process and its error output is matched with the pattern. A
    // new stream is in ground, so the call breaks the precondition at once.
    EXPECT_DEATH(stream.nextNonUtf8('x'), "parser.state != State::ground");
}

} // namespace
