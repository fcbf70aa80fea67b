// The OSC parser: numbers, captures and every value parser, each case fed byte by byte and
// through the bulk capture write of the stream's fast path, which must agree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failing_allocator.h"
#include "support/osc_describe.h"
#include "terminal/osc/parser.h"
#include "terminal/osc/parsers/program_status.h"
#include "terminal/osc/parsers/semantic_prompt.h"
#include "../handler/vt_fixture.h"

namespace vesk::test {
namespace {

using quorvel::osc::Parser;

// Views the same characters as unsigned bytes without copying, so the result is valid only as long
// as the string behind it.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

// Feeds the body one byte at a time, or the number by bytes and the rest as one capture write.
std::string run(Parser &p, std::string_view body, std::uint8_t terminator, bool bulk) {
    // Tables reuse one parser for many bodies, so every case also checks that a reset clears what
    // the case before it left, including an invalid or cancelled sequence.
    p.reset();
    std::size_t i = 0;
    if (bulk) {
        while (i < body.size() && !p.capturing() && !p.invalid()) p.next(static_cast<std::uint8_t>(body[i++]));
        // The loop stops as soon as the parser captures, so this call gets everything after the
        // number. When the body ended first, as with "0", the rest is an empty view; an invalid
        // parser gets no capture write at all.
        if (!p.invalid()) p.captureSlice(bytes(body.substr(i)));
    } else {
        for (const char c : body) p.next(static_cast<std::uint8_t>(c));
    }
    // A null command becomes "none". The description is built as a string before returning,
    // because the command belongs to the parser and the next reset ends its validity.
    const quorvel::osc::Command *command = p.end(terminator);
    return command ? describe(*command) : "none";
}

// One row of a table. A terminator of 0x07 is described as "bel" and 0x1B as "st", but only for
// commands that report how they were ended; a window title reads the same with either.
struct Case {
    std::string body; // between ESC ] and the terminator
    std::string want; // describe() of the command, or "none"
    std::uint8_t terminator = 0x07;
};

// Runs the whole table twice, with a fresh parser for each way of feeding and the same parser for
// all rows of a pass. With the default of 0 for unknown_max_bytes an unrecognised body gives
// "none": "3;x" does here, while a limit of 10 turns it into "unknown 3;x bel".
void expectTable(const std::vector<Case> &table, std::uint64_t unknown_max_bytes = 0,
                 std::uint64_t max_bytes = Parser::default_max_bytes) {
    for (const bool bulk : {false, true}) {
        Parser p(quorvel::lib::Allocator{}, max_bytes);
        p.unknown_max_bytes = unknown_max_bytes;
        for (const Case &c : table)
            EXPECT_EQ(run(p, c.body, c.terminator, bulk), c.want) << testing::PrintToString(c.body) << (bulk ? " bulk" : "");
    }
}

// A number alone does not make a title, so "0" gives nothing while "0;" sets an empty one. A
// leading zero is not accepted, so "01" is not read as 1, and a sequence ended by CAN or SUB is
// dropped even though its body is complete.
TEST(OscParser, NumbersAndTerminators) {
    expectTable({
        {"0;t", "change_window_title t"},
        {"2;a b", "change_window_title a b", 0x1B},
        {"0", "none"},
        {"0;", "change_window_title "},
        {"0;t", "none", 0x18}, // CAN
        {"0;t", "none", 0x1A}, // SUB
        {"", "none"},
        {"01;x", "none"},
        {"3;x", "none"},
        {"100;x", "none"},
        {"x;y", "none"},
        {"1;icon", "change_window_icon icon"},
        {"7;file://h/p", "report_pwd file://h/p"},
        {"22;pointer", "mouse_shape pointer"},
        {"9999;x", "none"},
    });
}

TEST(OscParser, UnknownCapture) {
    expectTable(
        {
            {"01;x", "unknown 01;x bel"},
            {"3;x", "unknown 3;x bel"},
            {"100;x", "unknown 100;x st", 0x1B},
            {"3", "unknown 3 bel"}, // an incomplete number at the end
            {"x", "unknown x bel"},
            {"123456", "unknown 123456 bel"},
        },
        10);
    // With room for 4 bytes, "123456" keeps "1234" and is marked truncated instead of being
    // dropped. The separator is captured like any other byte and the limit covers number and text
    // together, so "12345;67" ends up the same.
    expectTable({{"123456", "unknown 1234 truncated bel"}, {"55", "unknown 55 bel"}, {"12345;67", "unknown 1234 truncated bel"}}, 4);
}

// A title must fit the inline buffer with its closing 0 byte: 2047 characters and the 0 fill 2048
// bytes, and one character more loses the whole command rather than shortening it.
TEST(OscParser, CaptureLimits) {
    const std::string title = "0;";
    expectTable({
        {title + std::string(2047, 'a'), "change_window_title " + std::string(2047, 'a')},
        {title + std::string(2048, 'a'), "none"}, // no room for the 0 byte
        {title + std::string(2049, 'a'), "none"},
    });
    // Allocator-backed captures up to max_bytes: the 0 byte may go one past the limit.
    const std::size_t limit = 5000;
    // The limit counts what follows "52;", so "c;" and 4998 letters make exactly 5000 bytes and
    // pass, while 4999 letters make 5001 and fail.
    expectTable(
        {
            {"52;c;" + std::string(limit - 2, 'Q'), "clipboard_contents c " + std::string(limit - 2, 'Q') + " bel"},
            {"52;c;" + std::string(limit - 3, 'Q'), "clipboard_contents c " + std::string(limit - 3, 'Q') + " bel"},
            {"52;c;" + std::string(limit - 1, 'Q'), "none"},
        },
        0, limit);
    // Without an allocator everything is inline, and the colour commands cannot build lists.
    for (const bool bulk : {false, true}) {
        // Built without an allocator, unlike the parsers in expectTable, so the 3000 letters below
        // have only the inline buffer to go to.
        Parser p;
        LogLines log;
        EXPECT_EQ(run(p, "52;c;" + std::string(3000, 'Q'), 0x07, bulk), "none");
        EXPECT_EQ(run(p, "4;1;red", 0x07, bulk), "none");
        ASSERT_FALSE(log.lines.empty());
        // The colour command runs last so that its warning is the last line logged.
        EXPECT_EQ(log.lines.back(), "warn osc: An allocator is required to process OSC 4 but none was provided.");
    }
}

// An allocation failure may cost the command but must not damage it: the result is either the full
// payload or "none", never a shortened one.
TEST(OscParser, FailingAllocatorNeverLeaks) {
    const std::string body = "52;c;" + std::string(9000, 'q');
    sweepAllocationFailures([&](FailingAllocator &fa) {
        Parser p(fa.allocator());
        const std::string got = run(p, body, 0x07, true);
        // A failed first allocation falls back to the inline buffer, which cannot hold it all.
        if (got != "none") {
            // The first five characters, "52;c;", are not part of the payload, so they are cut
            // from the expected text.
            EXPECT_EQ(got, "clipboard_contents c " + body.substr(5) + " bel");
        }
        // The explicit reset comes before the count because the parser is still alive at that
        // point; memory must be back after a reset, not only after destruction.
        p.reset();
        EXPECT_EQ(fa.liveBlocks(), 0u);
    });
    // The second sweep makes a list of 40 palette queries grow under failing allocations. What the
    // parser returns depends on which allocation failed, so the result is ignored and only the
    // live blocks are checked.
    sweepAllocationFailures([&](FailingAllocator &fa) {
        Parser p(fa.allocator());
        std::string many = "4";
        for (int i = 0; i < 40; ++i) many += ";" + std::to_string(i) + ";?";
        (void)run(p, many, 0x07, false);
        p.reset();
        EXPECT_EQ(fa.liveBlocks(), 0u);
    });
}

// In OSC 8 the last non-empty id wins, so "id=a:id=b" gives b, and an id without a URI is no link.
// In OSC 52 an empty kind means c, and more than one kind letter is refused. The copy key of OSC
// 1337 matches in either case, and its command is reported with st although the table feeds 0x07.
TEST(OscParser, TextCommands) {
    expectTable({
        {"8;;", "hyperlink_end"},
        {"8;id=x;", "none"},
        {"8;id=x:foo=1;U", "hyperlink_start id=x uri=U"},
        {"8;foo:id=x;U", "hyperlink_start id=none uri=U"},
        {"8;id=a:id=b;U", "hyperlink_start id=b uri=U"},
        {"8;id=;U", "hyperlink_start id=none uri=U"},
        {"8", "none"},
        {"8;noseparator", "none"},
        {"52;;data", "clipboard_contents c data bel"},
        {"52;p;data", "clipboard_contents p data st", 0x1B},
        {"52;pc;data", "none"},
        {"52;c", "none"},
        {"52;", "none"},
        {"133;A", "semantic_prompt A "},
        {"133;A;k=s;x", "semantic_prompt A k=s;x"},
        {"133;L;x", "none"},
        {"133;L", "semantic_prompt L "},
        {"133;Z", "none"},
        {"133;Dx", "none"},
        {"133;D;0;err=oops", "semantic_prompt D 0;err=oops"},
        {"777;notify;T;B", "show_desktop_notification title=T body=B"},
        {"777;notify;T", "none"},
        {"777;other;T;B", "none"},
        {"777;nosemicolon", "none"},
        {"1337;copy=:xyz", "clipboard_contents c xyz st"},
        {"1337;Copy=:?", "none"},
        {"1337;Copy=:", "none"},
        {"1337;Copy", "none"},
        {"1337;CurrentDir=/tmp", "report_pwd /tmp"},
        {"1337;CurrentDir=", "none"},
        {"1337;SetMark", "none"},
        {"1337;Bogus=1", "none"},
    });
}

// OSC 9 carries both plain notifications and numbered subcommands. Text that does not form a valid
// subcommand falls back to a notification with the whole text as its body, so "9;10;9" shows
// "10;9". Values are limited instead of refused: a sleep of 20000 becomes 10000 and progress 250
// becomes 100. Progress states 0 and 3 drop their value, and state 1 without one starts at 0.
TEST(OscParser, Osc9Forms) {
    expectTable({
        {"9;1;70000", "conemu_sleep 100"},
        {"9;1;20000", "conemu_sleep 10000"},
        {"9;1;250", "conemu_sleep 250"},
        {"9;1;", "conemu_sleep 100"},
        {"9;1;x", "conemu_sleep 100"},
        {"9;10", "conemu_xterm_emulation true true"},
        {"9;10;0", "conemu_xterm_emulation false false"},
        {"9;10;1", "conemu_xterm_emulation true true"},
        {"9;10;2", "conemu_xterm_emulation none false"},
        {"9;10;3xyz", "conemu_xterm_emulation none true"},
        {"9;10;9", "show_desktop_notification title= body=10;9"},
        {"9;10x", "show_desktop_notification title= body=10x"},
        {"9;11;note", "conemu_comment note"},
        {"9;11", "show_desktop_notification title= body=11"},
        {"9;12", "semantic_prompt A "},
        {"9;12anything", "semantic_prompt A "},
        {"9;13", "show_desktop_notification title= body=13"},
        {"9;1", "show_desktop_notification title= body=1"},
        {"9;2;hi", "conemu_show_message_box hi"},
        {"9;3;", "conemu_change_tab_title reset"},
        {"9;3;tab", "conemu_change_tab_title tab"},
        {"9;4;0;77", "conemu_progress_report 0 none"},
        {"9;4;1", "conemu_progress_report 1 0"},
        {"9;4;1;250", "conemu_progress_report 1 100"},
        {"9;4;1;42", "conemu_progress_report 1 42"},
        {"9;4;1;x", "conemu_progress_report 1 none"},
        {"9;4;2", "conemu_progress_report 2 none"},
        {"9;4;2;5", "conemu_progress_report 2 5"},
        {"9;4;3;50", "conemu_progress_report 3 none"},
        {"9;4;4;9", "conemu_progress_report 4 9"},
        {"9;4;7", "show_desktop_notification title= body=4;7"},
        {"9;5", "conemu_wait_input"},
        {"9;5x", "conemu_wait_input"},
        {"9;6;macro", "conemu_guimacro macro"},
        {"9;7;run", "conemu_run_process run"},
        {"9;8;VAR", "conemu_output_environment_variable VAR"},
        {"9;9;/home", "report_pwd /home"},
        {"9;2", "show_desktop_notification title= body=2"},
        {"9;hello", "show_desktop_notification title= body=hello"},
        {"9;", "show_desktop_notification title= body="},
        {"9", "none"},
    });
}

// The first k counts here, so "k=s;k=r" gives secondary, the opposite of the id in OSC 8. Other
// keys before it are skipped, and a value of more than one character, as in "k=cc", gives no
// result.
TEST(OscParser, ReadOption) {
    using quorvel::osc::parsers::semantic_prompt::Command;
    using quorvel::osc::parsers::semantic_prompt::PromptKind;
    EXPECT_EQ(Command::readOption("k=r"), PromptKind::right);
    EXPECT_EQ(Command::readOption("x=1;k=cc"), std::nullopt);
    EXPECT_EQ(Command::readOption("aid=5;k=i"), PromptKind::initial);
    EXPECT_EQ(Command::readOption("k=s;k=r"), PromptKind::secondary);
    EXPECT_EQ(Command::readOption(""), std::nullopt);
}

TEST(OscParser, ProgramStatus) {
    std::string t193;
    for (int i = 0; i < 64; ++i) t193 += "QUJD"; // 256 base64 characters decode to 192 bytes
    // The last valid state wins: "idle" then "done" gives 2, the number for done, while "done"
    // followed by the invalid "a b" stays at done. The command keeps the text unchanged, spaces
    // included. A bad id, title or key rejects the whole command, for example an id with an empty
    // part, one of nine parts or one of 33 characters.
    expectTable({
        {"7501;?", "program_status query bel"},
        {"7501;?", "program_status query st", 0x1B},
        {"7501;state=working:id=a/b", "program_status state=1 state=working:id=a/b"},
        {"7501;state=Working", "none"},
        {"7501;id=a", "none"},
        {"7501;state=idle:state=done", "program_status state=2 state=idle:state=done"},
        {"7501;state=done:state=a b", "program_status state=2 state=done:state=a b"},
        {"7501;state=done:id=a//b", "none"},
        {"7501;state=done:id=a/b/c/d/e/f/g/h/i", "none"},
        {"7501;state=done:id=" + std::string(33, 'x'), "none"},
        {"7501;state=done:title=QUJD", "program_status state=2 state=done:title=QUJD"},
        {"7501;state=done:title=QUJDR=", "none"},
        {"7501;state=done:title=CQ==", "none"}, // a TAB
        {"7501;state=done:title=" + t193, "program_status state=2 state=done:title=" + t193},
        {"7501;state=done:title=" + t193 + "QQ", "none"}, // 193 bytes
        {"7501; state = clear ", "program_status state=5  state = clear "},
        {"7501;state=done:" + std::string(17, 'k') + "=1", "none"},
        {"7501;state=done:msg=" + std::string(4000, 'Q').substr(0, 4060), "none"},
    });
    std::string at_limit = "7501;state=done:x=";
    // The limit applies to what follows "7501;", which is why 5 is subtracted. The prefix leaves
    // 13 characters, so 4074 are added to reach 4087; the second row below has 4088, the length in
    // the warning.
    at_limit += std::string(4087 - (at_limit.size() - 5), 'y');
    // Must exist before the table runs, or the warning would not be collected.
    LogLines log;
    expectTable({{at_limit, "program_status state=2 " + at_limit.substr(5)}, {at_limit + "y", "none"}});
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "warn osc_program_status: OSC 7501 sequence too long len=4088"),
              log.lines.end());
}

TEST(OscParser, ProgramStatusHelpers) {
    namespace ps = quorvel::osc::parsers::program_status;
    // Spaces around keys and values are trimmed and the last match wins, so the first title, a, is
    // passed over for c.
    EXPECT_EQ(ps::lastValue(" title = a :msg=b:title=c ", "title"), "c");
    EXPECT_EQ(ps::lastValue("msg=b", "title"), std::nullopt);
    // All decodes share this buffer, so each result is copied into a string before the next call
    // can overwrite it.
    std::array<std::uint8_t, 2048> out;
    const auto abc = ps::decodeText("QUJD", out);
    ASSERT_TRUE(abc);
    EXPECT_EQ(std::string(abc->begin(), abc->end()), "ABC");
    // Padding may be missing: three characters carry 18 bits, enough for the two bytes "AB".
    const auto ab = ps::decodeText("QUI", out);
    ASSERT_TRUE(ab);
    EXPECT_EQ(std::string(ab->begin(), ab->end()), "AB");
    // Five characters leave one over after the first group of four, and its 6 bits cannot make a
    // byte.
    EXPECT_EQ(ps::decodeText("QUJDR", out).error(), ps::Error::InvalidText);
    EXPECT_EQ(ps::decodeText("QU!D", out).error(), ps::Error::InvalidText);
    // 2736 characters decode to 2052 bytes, 4 more than the buffer holds, so the error is the
    // length and not the text.
    EXPECT_EQ(ps::decodeText(std::string(2736, 'Q'), out).error(), ps::Error::TooLong);
}

// The commands differ in how strict they are. In OSC 66 a bad value or unknown key is ignored and
// the default stays, so "s=0" leaves s at 1, while 4097 bytes of text lose the command. In OSC
// 3008 a bad context ID always does. In OSC 99 a payload of 3000 bytes passes with e=1 but not
// without it. For OSC 5522 a missing payload and an empty one are different results.
TEST(OscParser, StructuredCommands) {
    expectTable({
        {"66;s=2:w=9;hi", "kitty_text_sizing v=0 h=0 s=2 w=0 n=0 d=0 hi"},
        {"66;x=1;hi", "kitty_text_sizing v=0 h=0 s=1 w=0 n=0 d=0 hi"},
        {"66;ss=1;hi", "kitty_text_sizing v=0 h=0 s=1 w=0 n=0 d=0 hi"},
        {"66;v=2:h=1:n=15:d=3:w=7:s=7;x", "kitty_text_sizing v=2 h=1 s=7 w=7 n=15 d=3 x"},
        {"66;s=0;x", "kitty_text_sizing v=0 h=0 s=1 w=0 n=0 d=0 x"},
        {"66;hi", "none"},
        {"66;;\x01", "none"},
        {"66;;" + std::string(4097, 'a'), "none"},
        {"3008;start=abc;meta", "hierarchical_context start abc meta=meta"},
        {"3008;end=abc", "hierarchical_context end abc meta="},
        {"3008;end=ab\tc", "none"},
        {"3008;start=" + std::string(65, 'a'), "none"},
        {"3008;start=", "none"},
        {"3008;begin=x", "none"},
        {"3008;", "none"},
        {"99;e=1;" + std::string(3000, 'a'), "kitty_desktop_notification e=1 payload=" + std::string(3000, 'a') + " bel"},
        {"99;;" + std::string(3000, 'a'), "none"},
        {"99;e=a b:e=1;" + std::string(3000, 'a'), "kitty_desktop_notification e=a b:e=1 payload=" + std::string(3000, 'a') + " bel"},
        {"99;i=1;hello", "kitty_desktop_notification i=1 payload=hello bel"},
        {"99;hello", "none"},
        {"5522;type=read", "kitty_clipboard_protocol type=read payload=none bel"},
        {"5522;type=write;xyz", "kitty_clipboard_protocol type=write payload=xyz bel"},
        {"5522;type=write;", "kitty_clipboard_protocol type=write payload= bel"},
        {"72;t=q:i=7", "kitty_dnd_protocol t=q:i=7 payload=none st", 0x1B},
        {"72;t=a;text/plain", "kitty_dnd_protocol t=a payload=text/plain bel"},
    });
    // Created after the large table, so it holds only the warnings of the four rows below, which
    // are repeated for this purpose.
    LogLines log;
    expectTable({{"66;s=2:w=9;hi", "kitty_text_sizing v=0 h=0 s=2 w=0 n=0 d=0 hi"},
                 {"3008;end=ab\tc", "none"},
                 {"3008;start=" + std::string(65, 'a'), "none"},
                 {"99;;" + std::string(3000, 'a'), "none"}});
    // One warning for each row, in row order. Both ways of feeding log them, so the lines appear
    // more than once and are searched for instead of compared by position.
    const std::vector<std::string> want = {
        "warn kitty_text_sizing: invalid value for key 'w': error.InvalidValue",
        "warn osc_hierarchical_context: OSC 3008: invalid character 0x09 in context ID",
        "warn osc_hierarchical_context: OSC 3008: context ID length 65 out of range (1-64)",
        "warn kitty_desktop_notification: payload is too large: size=3000 max=2048",
    };
    for (const std::string &line : want)
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), line), log.lines.end()) << line;
}

// Indices from 256 address special colours, so 258 is special 2 and 261 is out of range. OSC 4
// stops at the first bad pair, while OSC 104 skips a bad index and goes on; if nothing valid
// remains, "104;foo" resets the whole palette. From OSC 10 on, each further value applies to the
// next dynamic colour, and values past 19 are dropped.
TEST(OscParser, ColorCommands) {
    expectTable({
        {"4;1;red;2;?", "color_operation osc_4, set palette 1 rgb(255,0,0), query palette 2 bel"},
        {"4;1;red;2", "color_operation osc_4, set palette 1 rgb(255,0,0) bel"},
        {"4;x;red;1;blue", "color_operation osc_4 bel"},
        {"4;258;?", "color_operation osc_4, query special 2 bel"},
        {"4;261;?", "color_operation osc_4 bel"},
        {"4;;1;;red", "color_operation osc_4, set palette 1 rgb(255,0,0) bel"},
        {"4;1;nocolour;2;?", "color_operation osc_4 bel"},
        {"5;0;red", "color_operation osc_5, set special 0 rgb(255,0,0) bel"},
        {"5;5;red", "color_operation osc_5 bel"},
        {"10;?;?;red", "color_operation osc_10, query dynamic 10, query dynamic 11, set dynamic 12 rgb(255,0,0) bel"},
        {"19;red;blue", "color_operation osc_19, set dynamic 19 rgb(255,0,0) bel"},
        {"10;nonsense;red", "color_operation osc_10 bel"},
        {"104", "color_operation osc_104, reset_palette bel"},
        {"104;3;300;256", "color_operation osc_104, reset palette 3, reset special 0 bel"},
        {"104;foo", "color_operation osc_104, reset_palette bel"},
        {"105;9", "color_operation osc_105, reset_special bel"},
        {"105;2", "color_operation osc_105, reset special 2 st", 0x1B},
        {"110", "color_operation osc_110, reset dynamic 10 bel"},
        {"119", "color_operation osc_119, reset dynamic 19 bel"},
        {"110;x", "color_operation osc_110 bel"},
        {"21;foreground=?;5=#ff0000;cursor=", "kitty_color_protocol, query foreground, set 5 rgb(255,0,0), reset cursor bel"},
        {"21;foreground", "kitty_color_protocol, reset foreground bel"},
        {"21;;", "kitty_color_protocol bel"},
        {"21;Foreground=?", "kitty_color_protocol bel"},
        {"21;256=?", "kitty_color_protocol bel"},
        {"21;background= red ", "kitty_color_protocol, set background rgb(255,0,0) bel"},
        {"21;1=notacolour", "kitty_color_protocol bel"},
        {"21", "none"},
    });
    // Twenty queries in one command must all come back, in the order they were sent.
    std::string many = "4";
    std::string want = "color_operation osc_4";
    for (int i = 0; i < 20; ++i) {
        many += ";" + std::to_string(i) + ";?";
        want += ", query palette " + std::to_string(i);
    }
    expectTable({{many, want + " bel"}});
    std::string pieces = "21";
    // Short pieces (a reset of palette 1): 527 of them still fit the inline capture.
    for (int i = 0; i < 526; ++i) pieces += ";1";
    // Fed by hand instead of through run because the number of requests is checked, not their
    // description. The parser gets an allocator since colour commands need one for their lists.
    Parser p(quorvel::lib::Allocator{});
    p.next('2');
    p.next('1');
    p.next(';');
    // Skips the "21;" already fed above, leaving 526 pieces of "1" with separators between them.
    p.captureSlice(bytes(pieces.substr(3)));
    const quorvel::osc::Command *command = p.end(0x07);
    ASSERT_NE(command, nullptr);
    // 526 is the most keys one command may have; the table below adds one more and expects the
    // command to be dropped whole, not cut to the limit.
    EXPECT_EQ(command->kitty_color.requests().size(), 526u);
    LogLines log;
    // The two rows after the oversized one run on the same parser and show that it recovers. Keys
    // are case sensitive, so "Foreground" is unknown and skipped, leaving a command with no
    // requests.
    expectTable({{pieces + ";1", "none"}, {"21;;", "kitty_color_protocol bel"}, {"21;Foreground=?", "kitty_color_protocol bel"}});
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "warn osc_kitty_color: exceeded limit for number of keys in kitty color protocol, ignoring"),
              log.lines.end());
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "warn osc_kitty_color: unknown key in kitty color protocol: Foreground"),
              log.lines.end());
}

// Reads the command after end() with no reset in between, which is the period in which its text
// may be used.
TEST(OscParser, CommandStaysValidUntilTheNextReset) {
    Parser p(quorvel::lib::Allocator{});
    for (const char c : std::string_view("2;first")) p.next(static_cast<std::uint8_t>(c));
    const quorvel::osc::Command *first = p.end(0x07);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(describe(*first), "change_window_title first");
    // The byte just past the text is 0, so the title can be passed on as a C string. It is not
    // counted in size(), but it does take up room in the capture.
    EXPECT_EQ(first->text.data()[first->text.size()], '\0');
}

} // namespace
} // namespace vesk::test
