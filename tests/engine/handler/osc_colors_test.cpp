// Colour OSCs: palette and dynamic colours set, reset and reported in one write per command.

#include <gtest/gtest.h>

#include "osc_effects.h"

namespace vesk::test {
namespace {

using quorvel::color::RGB;

TEST(OscColors, Reports) {
    struct Case {
        std::string bytes;
        // Empty when the terminal must write nothing at all.
        std::string reply;
    };
    // OSC 4, 10 and 12 report each channel as four digits by repeating the byte, so cc becomes
    // cccc, while OSC 21 reports two digits. A reply ends the way its request did, with BEL or
    // with ESC \. Parts of one command run from left to right, so a query placed after a set sees
    // the new colour.
    const std::vector<Case> table = {
        {"\x1b]4;1;?\x07", "\x1b]4;1;rgb:cccc/6666/6666\x07"},
        {"\x1b]4;1;?;2;?\x1b\\", "\x1b]4;1;rgb:cccc/6666/6666\x1b\\\x1b]4;2;rgb:b5b5/bdbd/6868\x1b\\"},
        {"\x1b]4;1;#010203;1;?\x07", "\x1b]4;1;rgb:0101/0202/0303\x07"},
        {"\x1b]10;?\x07", ""}, // no foreground at all
        {"\x1b]12;?\x07", ""},
        {"\x1b]10;#102030\x1b]10;?;?\x07", "\x1b]10;rgb:1010/2020/3030\x07"},
        {"\x1b]10;#102030\x1b]12;?\x07", "\x1b]12;rgb:1010/2020/3030\x07"}, // the cursor falls back to the foreground
        {"\x1b]5;0;red\x1b]13;red\x1b]4;256;?\x07", ""},
        {"\x1b]21;foreground=?;1=?\x07", "\x1b]21;foreground=;1=rgb:cc/66/66\x07"},
        {"\x1b]21;cursor=?\x1b\\", "\x1b]21;cursor=\x1b\\"},
        {"\x1b]21;selection_background=?\x1b\\", ""},
        {"\x1b]21;background=#ff0000;background=?\x07", "\x1b]21;background=rgb:ff/00/00\x07"},
    };
    for (const Case &c : table) {
        // Colours set by one row must not be there for the next.
        OscVt vt(10, 3);
        vt.write(c.bytes);
        // PrintToString makes the control bytes readable in the failure message.
        EXPECT_EQ(vt.replies, c.reply) << testing::PrintToString(c.bytes);
    }
}

TEST(OscColors, SetAndReset) {
    OscVt vt(10, 3);
    auto &colors = vt.t().colors;
    // Copied before the override, so the reset further down can be compared with the colour the
    // terminal started with.
    const RGB one = colors.palette.current()[1];
    vt.write("\x1b]4;1;#010203;2;#040506\x07");
    EXPECT_EQ(colors.palette.current()[1], (RGB{1, 2, 3}));
    EXPECT_TRUE(colors.palette.mask().test(1));
    EXPECT_TRUE(vt.t().flags.dirty.colors_changed);
    // Names index 1 only, so the override on 2 has to survive until the bare OSC 104 below clears
    // the rest.
    vt.write("\x1b]104;1\x07");
    EXPECT_EQ(colors.palette.current()[1], one);
    EXPECT_FALSE(colors.palette.mask().test(1));
    EXPECT_TRUE(colors.palette.mask().test(2));
    vt.write("\x1b]104\x07");
    EXPECT_FALSE(colors.palette.mask().any());

    // Gives the reset something to uncover: get() returns the override 0, 0, 0 while there is one
    // and falls back to 9, 9, 9 after OSC 111.
    colors.background.default_ = RGB{9, 9, 9};
    // The palette changes above raised the flag; unless it is lowered here, the check after OSC 11
    // would see the old value.
    vt.t().flags.dirty.colors_changed = false;
    vt.write("\x1b]11;#000000\x07");
    EXPECT_EQ(colors.background.get(), (RGB{0, 0, 0}));
    EXPECT_FALSE(vt.t().flags.dirty.colors_changed); // overrides do not raise it
    vt.write("\x1b]111\x07");
    EXPECT_EQ(colors.background.get(), (RGB{9, 9, 9}));
    vt.write("\x1b]21;foreground=#ff0000;background=\x07");
    EXPECT_EQ(colors.foreground.override, (RGB{255, 0, 0}));
    EXPECT_FALSE(colors.background.override);
    // A key with a value sets palette entry 7 and the same key without "=" drops it again, in that
    // order within one write.
    vt.write("\x1b]21;7=#00ff00\x07\x1b]21;7\x07");
    EXPECT_FALSE(colors.palette.mask().test(7));
}

TEST(OscColors, NoWritePtyChangesNothingAndWritesNothing) {
    OscVt vt(10, 3);
    // Takes away the callback the fixture installed, so the queries have nowhere to send an
    // answer.
    vt.set(QUORVEL_TERMINAL_OPT_WRITE_PTY, nullptr);
    vt.write("\x1b]10;?\x07\x1b]4;1;?\x07");
    EXPECT_EQ(vt.replies, "");
    EXPECT_FALSE(vt.t().colors.palette.mask().any());
}

TEST(OscColors, ManyAnswersGoOutInOneWrite) {
    OscVt vt(10, 3);
    std::string query = "\x1b]4";
    for (int i = 0; i < 100; ++i) query += ";" + std::to_string(i) + ";?";
    // Replaces the write callback to count calls as well as collect bytes. The lambda captures
    // nothing and finds the fixture through OscVt::current().
    vt.h().effects.write_pty = [](quorvel::stream_terminal::Handler &, std::span<const std::uint8_t> bytes) {
        OscVt::current()->replies.append(bytes.begin(), bytes.end());
        OscVt::current()->writes.push_back("reply");
    };
    vt.write(query + "\x07");
    // A hundred answers but one entry: they must be gathered before the callback is called.
    EXPECT_EQ(vt.writes.size(), 1u);
    // An answer takes 24 bytes plus the digits of its index, so the hundred make 10 x 25 + 90 x 26
    // = 2590 bytes.
    EXPECT_GT(vt.replies.size(), 1024u); // past the stack area
}

} // namespace
} // namespace vesk::test
