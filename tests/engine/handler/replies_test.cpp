// Requests and the bytes the terminal answers with, one line per case.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt_fixture.h"

namespace vesk::test {
namespace {

struct Case {
    std::string bytes;
    // The bytes of all answers joined together; empty when nothing may be sent.
    std::string reply;
};

TEST(Replies, Table) {
    // Cursor reports count from 1 and, in origin mode, from the top of the region, hence 1;1 after
    // "\x1b[3;4r\x1b[?6h". In the keyboard rows "=5;2u" adds bits, 2 | 5 = 7, and "=4;3u" removes
    // them, 7 without 4 = 3. Nine pushes less seven pops leave 2 on top, and popping more than was
    // pushed ends at 0.
    const std::vector<Case> table = {
        {"\x1b[5n", "\x1b[0n"},
        {"\x1b[2;3H\x1b[6n", "\x1b[2;3R"},
        {"\x1b[?6n", "\x1b[?1;1;1R"},
        {"\x1b[3;4r\x1b[?6h\x1b[6n", "\x1b[1;1R"},
        {"\x1b[?996n", ""}, // no colour-scheme callback
        {"\x1b[?998n", "\x1b[?999;1n"},
        {"\x1b[c", "\x1b[?62;22c"},
        {"\x1b[>c", "\x1b[>1;0;0c"},
        {"\x1b[=c", "\x1bP!|00000000\x1b\\"},
        {"\x1bZ", "\x1b[?62;22c"},
        {"\x1b[\x9a", "\x1b[?62;22c"}, // a raw C1 inside a CSI cancels it and is executed
        {"\x1b[?7$p", "\x1b[?7;1$y"},
        {"\x1b[4$p", "\x1b[4;2$y"},
        {"\x1b[?1234$p", "\x1b[?1234;0$y"},
        {"\x1b[?5522$p", "\x1b[?5522;0$y"}, // nowhere to write a clipboard to
        {"\x1b[>q", "\x1bP>|dereduvava\x1b\\"},
        {"\x1b[?u", "\x1b[?0u"},
        {"\x1b[>1u\x1b[>2u\x1b[<u\x1b[?u", "\x1b[?1u"},
        {"\x1b[>1u\x1b[>2u\x1b[>3u\x1b[>4u\x1b[>5u\x1b[>6u\x1b[>7u\x1b[>8u\x1b[>9u\x1b[<7u\x1b[?u", "\x1b[?2u"},
        {"\x1b[>1u\x1b[>2u\x1b[<8u\x1b[?u", "\x1b[?0u"},
        {"\x1b[=2u\x1b[=5;2u\x1b[?u", "\x1b[?7u"},
        {"\x1b[=7u\x1b[=4;3u\x1b[?u", "\x1b[?3u"},
        {"\x1b[>99u\x1b[?u", "\x1b[?0u"},
        {"\x1b[18t", ""},           // no size callback
        {"\x1b]2;t\x07\x1b[21t", ""}, // title reports are off
        {"\x1b[5;5r\x1b[6n", "\x1b[1;1R"},
    };
    for (const Case &c : table) {
        // A new terminal per row, since modes, margins and the keyboard stack would carry over.
        Vt vt(20, 5);
        vt.write(c.bytes);
        EXPECT_EQ(vt.replies, c.reply) << testing::PrintToString(c.bytes);
    }
}

TEST(Replies, SizeReportsFromTheHostSize) {
    // The pixel size is worked out from the cells: 24 rows x 16 = 384 high and 80 columns x 8 =
    // 640 wide. Height comes before width in the answers. An extra parameter, as in 18;1, silences
    // the report.
    const std::vector<Case> table = {
        {"\x1b[14t", "\x1b[4;384;640t"},
        {"\x1b[16t", "\x1b[6;16;8t"},
        {"\x1b[18t", "\x1b[8;24;80t"},
        {"\x1b[19t", "\x1b[9;24;80t"},
        {"\x1b[18;1t", ""},
    };
    for (const Case &c : table) {
        Vt vt(80, 24);
        vt.has_size = true;
        // Rows, columns, cell width and cell height, in that order.
        vt.size = {24, 80, 8, 16};
        vt.write(c.bytes);
        EXPECT_EQ(vt.replies, c.reply) << testing::PrintToString(c.bytes);
    }
}

TEST(Replies, LongTitlesAreCutAtACharacterBoundary) {
    // Shifts the three-byte characters against the limit. With 0, 1 or 2 leading letters, the last
    // boundary at or below 1024 is 1023, 1024 or 1022.
    for (const std::size_t ascii : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
        Vt vt(20, 5);
        std::string title(ascii, 'a');
        while (title.size() < 1100) title += "\xe4\xb8\xad"; // three bytes each
        LogLines log;
        vt.write("\x1b]2;" + title + "\x07");
        const std::string stored(vt.t().title.view());
        EXPECT_LE(stored.size(), 1024u);
        // The cut may give up at most two bytes, because a character here has three. Without this
        // lower bound, a title cut far too short would pass.
        EXPECT_GT(stored.size(), 1021u);
        EXPECT_EQ(stored, title.substr(0, stored.size()));
        // The first byte left out must start a character; continuation bytes have the form
        // 10xxxxxx. The index is valid because the title has at least 1100 bytes.
        EXPECT_NE(static_cast<std::uint8_t>(title[stored.size()]) & 0xC0, 0x80) << "cut inside a character";
        // The warning gives the length before the cut, for example 1101 when there are no leading
        // letters.
        EXPECT_EQ(log.lines, std::vector<std::string>{"warn stream_terminal: title length " + std::to_string(title.size()) +
                                                      " exceeds max length 1024, truncating"});
        EXPECT_EQ(vt.titles, 1);
    }
}

TEST(Replies, TitleReportWhenAllowed) {
    Vt vt(20, 5);
    const bool on = true;
    // Needed because title reports are off by default, as the table above shows with the same
    // request.
    vt.set(QUORVEL_TERMINAL_OPT_TITLE_REPORT, &on);
    vt.write("\x1b]2;hello\x1b\\\x1b[21t");
    EXPECT_EQ(vt.replies, "\x1b]lhello\x1b\\");
    EXPECT_EQ(vt.titles, 1);
}

// Global because the callback is a plain function and makes no use of its user pointer.
std::string g_answer;
QuorvelString answerback(QuorvelTerminal *, void *) {
    // Points into g_answer without copying, so the string must stay unchanged while the terminal
    // reads it.
    return {reinterpret_cast<const std::uint8_t *>(g_answer.data()), g_answer.size()};
}

TEST(Replies, EnquiryAnswersUpTo255Bytes) {
    // Both sides of the limit: 255 bytes are sent in full, while 256 produce no answer at all
    // instead of a shortened one.
    for (const std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}}) {
        Vt vt(20, 5);
        vt.set(QUORVEL_TERMINAL_OPT_ENQUIRY, reinterpret_cast<const void *>(&answerback));
        // Set before the write, because the callback runs while \x05 is being handled.
        g_answer.assign(len, 'a');
        vt.write("\x05");
        EXPECT_EQ(vt.replies, len < 256 ? g_answer : std::string()) << len;
    }
}

TEST(Replies, ResizeWindowRequests) {
    Vt vt(20, 5);
    // Missing parameters arrive as 0, so "8t" asks for {0, 0} and "8;24t" for {24, 0}. The last
    // request has one parameter too many and never reaches the host.
    vt.write("\x1b[8;24;80t\x1b[8t\x1b[8;24t\x1b[8;1;2;3t");
    EXPECT_EQ(vt.resize_requests,
              (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{24, 80}, {0, 0}, {24, 0}}));
}

std::uint64_t g_feature_count = 0;
bool g_answer_attributes = false;
// Answers all three attribute requests from one structure. Returning false makes the terminal use
// its own defaults.
bool deviceAttributes(QuorvelTerminal *, void *, QuorvelDeviceAttributes *out) {
    if (!g_answer_attributes) return false;
    out->conformance_level = 65;
    // Fills all 64 places whatever count is claimed, so the values 100 to 163 are there to be
    // read.
    for (std::uint16_t i = 0; i < 64; ++i) out->features[i] = static_cast<std::uint16_t>(100 + i);
    // Can be larger than the 64 places filled; the row with 70 checks that the answer stops at the
    // 64th feature.
    out->feature_count = g_feature_count;
    out->device_type = 41;
    out->firmware_version = 7;
    out->rom_cartridge = 3;
    // Comes back as eight hex digits padded with zeros, 00000ABC.
    out->unit_id = 0xABC;
    return true;
}

TEST(Replies, DeviceAttributesFromTheHost) {
    // The longest answer expected: level 65 followed by 100 to 163.
    std::string first64 = "\x1b[?65";
    for (int i = 0; i < 64; ++i) first64 += ";" + std::to_string(100 + i);
    first64 += "c";
    struct Row {
        bool answer;
        std::uint64_t count;
        const char *bytes;
        std::string reply;
    };
    const std::vector<Row> table = {
        {false, 0, "\x1b[c", "\x1b[?62;22c"},
        {true, 2, "\x1b[c", "\x1b[?65;100;101c"},
        {true, 70, "\x1b[c", first64},
        {true, 0, "\x1b[>c", "\x1b[>41;7;3c"},
        {true, 0, "\x1b[=c", "\x1bP!|00000ABC\x1b\\"},
    };
    for (const Row &r : table) {
        Vt vt(20, 5);
        vt.set(QUORVEL_TERMINAL_OPT_DEVICE_ATTRIBUTES, reinterpret_cast<const void *>(&deviceAttributes));
        // The callback reads these two globals when the request is handled, so they have to be set
        // before the write.
        g_answer_attributes = r.answer;
        g_feature_count = r.count;
        vt.write(r.bytes);
        EXPECT_EQ(vt.replies, r.reply) << r.bytes << " " << r.count;
    }
}

// The value put in *out is the last number of the reply, giving "\x1b[?997;1n".
bool darkScheme(QuorvelTerminal *, void *, std::uint32_t *out) {
    *out = 1;
    return true;
}

TEST(Replies, ColorSchemeFromTheHost) {
    Vt vt(20, 5);
    vt.set(QUORVEL_TERMINAL_OPT_COLOR_SCHEME, reinterpret_cast<const void *>(&darkScheme));
    vt.write("\x1b[?996n");
    EXPECT_EQ(vt.replies, "\x1b[?997;1n");
}

TEST(Replies, FullResetClearsTheProgressReportAndTellsTheHost) {
    Vt vt(20, 5);
    // "ab" is written first so that the empty text below shows that the reset cleared the screen.
    vt.write("ab\x1b" "c");
    ASSERT_EQ(vt.progress.size(), 1u);
    EXPECT_EQ(vt.progress[0].size, 16u);
    EXPECT_EQ(vt.progress[0].state, 0u);
    // No value is given with state 0, and 255 stands for that.
    EXPECT_EQ(vt.progress[0].progress, 255);
    EXPECT_EQ(vt.resets, 1);
    EXPECT_EQ(vt.text(), "");
}

TEST(Replies, NoWriteCallbackSendsNothingAndChangesNothing) {
    Vt vt(20, 5);
    vt.set(QUORVEL_TERMINAL_OPT_WRITE_PTY, nullptr);
    // The plain text comes after three requests, so it also shows that an unanswered request does
    // not swallow what follows.
    vt.write("\x1b[6n\x1b[c\x1b[>qab");
    EXPECT_EQ(vt.replies, "");
    EXPECT_EQ(vt.text(), "ab");
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

TEST(Replies, RectangleChecksum) {
    const bool on = true;
    struct ChecksumCase {
        std::string bytes;
        std::string reply;
    };
    // The fields are id, page, top, left, bottom and right. The sum of the cells is negated in 16
    // bits, so "A" gives 0x10000 - 0x41 = FFBF, unless flag 1 asks for the sum itself. Bold adds
    // 0x80, which makes 0x41 into 0xC1; "3#y" sets flags 1 and 2 together and so returns to 0x41.
    const std::vector<ChecksumCase> table = {
        {"\x1b[1;1;1;1;0;0*y", "\x1bP1!~0000\x1b\\"},               // empty screen
        {"A\x1b[1;1;1;1;0;0*y", "\x1bP1!~FFBF\x1b\\"},              // -0x41
        {"A\x1b[1#y\x1b[7;1;1;1;0;0*y", "\x1bP7!~0041\x1b\\"},      // flag 1: the sum itself
        {"AB\x1b[3;1;1;1;1;1*y", "\x1bP3!~FFBF\x1b\\"},            // only the top-left cell
        {"AB\x1b[1;1;1;2;1;0*y", "\x1bP1!~FFBE\x1b\\"},            // from column 2: B
        {"\x1b[1mA\x1b[m\x1b[1#y\x1b[1;1;1;1;0;0*y", "\x1bP1!~00C1\x1b\\"}, // bold adds 128
        {"\x1b[1mA\x1b[m\x1b[3#y\x1b[1;1;1;1;0;0*y", "\x1bP1!~0041\x1b\\"}, // flag 2: no attributes
        {"\x1b[1;1;3;1;2;0*y", "\x1bP1!~0000\x1b\\"},              // bottom above top
    };
    for (const ChecksumCase &c : table) {
        Vt vt(10, 3);
        // The report is off unless the host allows it, which the terminal after the loop checks.
        vt.set(QUORVEL_TERMINAL_OPT_CHECKSUM_REPORT, &on);
        vt.write(c.bytes);
        EXPECT_EQ(vt.replies, c.reply) << testing::PrintToString(c.bytes);
    }
    Vt off(10, 3);
    off.write("A\x1b[1;1;1;1;0;0*y");
    EXPECT_EQ(off.replies, "");
}

TEST(Replies, Xtgettcap) {
    // Names and values travel as hex digits. Each known name in a list gets a reply of its own, a
    // name without a value is returned without "=", and names in lower-case digits come back in
    // upper case: 436f as 436F. Empty entries and unknown names are passed over without an answer.
    const std::vector<Case> table = {
        {"\x1bP+q544E\x1b\\", "\x1bP1+r544E=787465726D2D71756F7276656C\x1b\\"},
        {"\x1bP+q436f\x1b\\", "\x1bP1+r436F=323536\x1b\\"},
        {"\x1bP+q5463;436F\x1b\\", "\x1bP1+r5463\x1b\\\x1bP1+r436F=323536\x1b\\"},
        {"\x1bP+q5A5A\x1b\\", ""},
        {"\x1bP+q;;6974;\x1b\\", "\x1bP1+r6974=38\x1b\\"},
        {"\x1bP+q61\x1b\\", ""},                  // too short to be a name
        {"\x1bP+q" + std::string(16, 'A') + "\x1b\\", ""}, // too long
        {"\x1bP+q73657472676262\x1b\\", "\x1bP1+r73657472676262=5C455B34383A323A25703125643A25703225643A25703325646D\x1b\\"},
        {"\x1bPq5463\x1b\\", ""}, // sixel-like, not a request
    };
    for (const Case &c : table) {
        Vt vt(20, 5);
        vt.write(c.bytes);
        EXPECT_EQ(vt.replies, c.reply) << testing::PrintToString(c.bytes);
    }
    Vt named(20, 5);
    // The length leaves out the terminating NUL, so the reply holds just the four letters as
    // 7665736B.
    const QuorvelString name{reinterpret_cast<const std::uint8_t *>("vesk"), 4};
    named.set(QUORVEL_TERMINAL_OPT_TERM_NAME, &name);
    // Asks for a second name as well, to show that the term name replaces only its own answer.
    named.write("\x1bP+q544e;436F\x1b\\");
    EXPECT_EQ(named.replies, "\x1bP1+r544E=7665736B\x1b\\\x1bP1+r436F=323536\x1b\\");
}

TEST(Replies, Decrqss) {
    // A reply beginning "1$r" repeats the setting in the form that would set it again, and "0$r"
    // refuses the request. The style answer starts with 0, so sending it back first clears the old
    // attributes. Extended colours come back with colons, and RGB ones with an empty field after
    // the 2: "48;2;1;2;3" becomes "48:2::1:2:3". Bright colours such as 91 and 101 keep their
    // short form.
    const std::vector<Case> table = {
        {"\x1bP$qr\x1b\\", "\x1bP1$r1;5r\x1b\\"},
        {"\x1b[2;4r\x1bP$qr\x1b\\", "\x1bP1$r2;4r\x1b\\"},
        {"\x1bP$qs\x1b\\", "\x1bP1$r1;20s\x1b\\"},
        {"\x1b[4 q\x1bP$q q\x1b\\", "\x1bP1$r4 q\x1b\\"},
        {"\x1b[5 q\x1bP$q q\x1b\\", "\x1bP1$r5 q\x1b\\"},
        {"\x1bP$qm\x1b\\", "\x1bP1$r0m\x1b\\"},
        {"\x1b[1;4;91;48;2;1;2;3m\x1bP$qm\x1b\\", "\x1bP1$r0;1;4;91;48:2::1:2:3m\x1b\\"},
        {"\x1b[2;3;4:3;53;5;7;8;9;31;48;5;200m\x1bP$qm\x1b\\", "\x1bP1$r0;2;3;4:3;53;5;7;8;9;31;48:5:200m\x1b\\"},
        {"\x1b[38;2;9;8;7;101m\x1bP$qm\x1b\\", "\x1bP1$r0;38:2::9:8:7;101m\x1b\\"},
        {"\x1bP$qx\x1b\\", "\x1bP0$r\x1b\\"},
        {"\x1bP$q\x1b\\", "\x1bP0$r\x1b\\"},
        {"\x1bP$qabc\x1b\\", ""}, // a third byte ends the request
    };
    for (const Case &c : table) {
        // Margins, cursor style and text attributes set by one row would show up in the answers of
        // the next.
        Vt vt(20, 5);
        vt.write(c.bytes);
        EXPECT_EQ(vt.replies, c.reply) << testing::PrintToString(c.bytes);
    }
}

} // namespace
} // namespace vesk::test
