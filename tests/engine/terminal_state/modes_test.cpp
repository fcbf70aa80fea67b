/*
 * Pins down the terminal mode table and the state built on it: bit positions in the packed word,
 * lookup by number, single-bit writes, mode reports, and save, restore and reset. A key list
 * written out by hand is the independent reference for the table's order; later tests walk the
 * table's own entries and so lean on that first check. The report test puts a ModeState into a
 * known condition and encodes replies through the writers of writers.h, one of which counts calls
 * while the other refuses the bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "terminal/modes.h"
#include "writers.h"

using namespace quorvel::modes;

namespace {

// Number and kind together identify a mode, because one number can exist in both kinds: 4 and 12
// appear below as ANSI and as DEC modes.
struct Key {
    std::uint16_t number;
    bool ansi;
};

// The packed order as the outside world (the C interface, the formatter) relies on it.
constexpr Key packed_order[] = {
    {2, true},     {4, true},     {12, true},    {20, true},    {1, false},    {3, false},    {4, false},
    {5, false},    {6, false},    {7, false},    {8, false},    {9, false},    {12, false},   {25, false},
    {40, false},   {45, false},   {47, false},   {66, false},   {67, false},   {69, false},   {1000, false},
    {1002, false}, {1003, false}, {1004, false}, {1005, false}, {1006, false}, {1007, false}, {1015, false},
    {1016, false}, {1035, false}, {1036, false}, {1039, false}, {1045, false}, {1047, false}, {1048, false},
    {1049, false}, {2004, false}, {2026, false}, {2027, false}, {2031, false}, {2033, false}, {2048, false},
    {5522, false},
};

} // namespace

// The index in packed_order is the bit number, so an entry inserted in the middle shifts the later
// bits and changes the packed constants below. ANSI keys come first, then DEC keys, both
// ascending: ANSI 20 is bit 3 and DEC 1 is bit 4.
TEST(Modes, TableIsInPackedOrderWithTheBuiltInDefaults) {
    // An ASSERT, because the loop indexes packed_order up to mode_count and would read past its
    // end if the table were longer.
    ASSERT_EQ(std::size(packed_order), mode_count);
    for (unsigned bit = 0; bit < mode_count; ++bit) {
        Mode m = entries[bit].mode;
        EXPECT_EQ(number(m), packed_order[bit].number) << "bit " << bit;
        EXPECT_EQ(isAnsi(m), packed_order[bit].ansi) << "bit " << bit;
        EXPECT_EQ(bitOf(m), bit);
    }
    EXPECT_EQ(bitOf(Mode::screen_reverse_video), 7u);
    EXPECT_EQ(bitOf(Mode::blinking_cursor), 12u);
    EXPECT_EQ(bitOf(Mode::text_cursor_enable), 13u);

    // The word the engine interface creates terminals with.
    EXPECT_EQ(builtin_defaults.bits(), 0x64002204u);
    // 0x64002204 has bits 2, 9, 13, 26, 29 and 30 set: ANSI 12 and DEC 7, 25, 1007, 1035 and 1036.
    // The same defaults are checked again as a list of names, so a changed default has to be
    // changed in both places.
    EXPECT_EQ(tableDefaults(), builtin_defaults);
    std::vector<Mode> on;
    for (const ModeInfo &info : entries)
        if (getPacked(builtin_defaults, info.mode)) on.push_back(info.mode);
    EXPECT_EQ(on, (std::vector<Mode>{Mode::send_receive, Mode::auto_wrap, Mode::text_cursor_enable,
                                     Mode::wheel_to_cursor_keys, Mode::numlock_keypad_override,
                                     Mode::meta_sends_escape}));

    // Given the built-in word, the three copies coincide. SaveRestoreAndFullReset passes other
    // defaults and shows that saved does not follow the argument.
    ModeState state = ModeState::init(builtin_defaults);
    EXPECT_EQ(state.values.bits(), 0x64002204u);
    EXPECT_EQ(state.saved.bits(), 0x64002204u);
    EXPECT_EQ(state.default_.bits(), 0x64002204u);
}

TEST(Modes, ModeFromIntFindsExactlyTheTableKeys) {
    struct Case {
        std::uint16_t number;
        bool ansi;
        std::optional<Mode> expected;
    } cases[] = {
        {2027, false, Mode::grapheme_clustering},
        {4, true, Mode::insert_replace},
        {4, false, Mode::smooth_scroll},
        {1, false, Mode::cursor_key_application},
        {5522, false, Mode::clipboard_protocol_mode},
        {20, true, Mode::line_feed_new_line},
        {1006, false, Mode::mouse_sgr_coordinates},
        {2, false, std::nullopt},
        {1006, true, std::nullopt},
        {0, false, std::nullopt},
        {5523, false, std::nullopt},
        {0x8001, false, std::nullopt},
        // Bit 15 set would otherwise alias the ANSI modes.
        {0x8002, false, std::nullopt},
        {0x8004, true, std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(modeFromInt(c.number, c.ansi), c.expected) << c.number << " " << c.ansi;

    // The stepped search against a plain scan, over every number and both kinds.
    for (std::uint32_t n = 0; n <= 0xffff; ++n) {
        // The outer counter has 32 bits because a 16-bit one would wrap from 0xffff to 0 and never
        // leave the loop; the cast below loses nothing.
        for (bool ansi : {false, true}) {
            std::optional<Mode> scan;
            for (const ModeInfo &info : entries)
                if (number(info.mode) == n && isAnsi(info.mode) == ansi) scan = info.mode;
            ASSERT_EQ(modeFromInt(static_cast<std::uint16_t>(n), ansi), scan) << n << " " << ansi;
        }
    }
}

TEST(Modes, SetPackedTouchesOnlyItsOwnBit) {
    // Bits outside used_bits are dropped on construction, so a word built from all ones still
    // compares by its mode bits alone.
    EXPECT_EQ(ModePacked(~std::uint64_t(0)).bits(), ModePacked::used_bits);
    for (const ModeInfo &info : entries) {
        ModePacked packed;
        setPacked(packed, info.mode, true);
        EXPECT_EQ(packed.bits(), std::uint64_t(1) << bitOf(info.mode));
        EXPECT_TRUE(getPacked(packed, info.mode));

        // Starting from a full word shows that clearing spares the neighbouring bits, which the
        // empty word above cannot show.
        ModePacked all(~std::uint64_t(0));
        setPacked(all, info.mode, false);
        EXPECT_EQ(all.bits(), ModePacked::used_bits & ~(std::uint64_t(1) << bitOf(info.mode)));
        setPacked(all, info.mode, true);
        EXPECT_EQ(all.bits(), ModePacked::used_bits);
    }
}

// A reply is ESC [, a question mark for DEC modes, the number, a semicolon, the state digit and
// $y. The digits are 0 for not recognized, 1 for set, 2 for reset and 4 for permanently reset.
TEST(Modes, ReportsAreEncodedByteForByte) {
    ModeState state = ModeState::init(builtin_defaults);
    // Off in the defaults, so ANSI 4 reports 1 because of this call, while ANSI 12 reports 1 from
    // the defaults.
    state.set(Mode::insert_replace, true);
    // DEC 117 and ANSI 1, 13 and 19 have no entry in the mode table, yet they answer 4 instead of
    // the 0 that unknown numbers such as ANSI 117 get.
    struct Case {
        std::uint16_t number;
        bool ansi;
        Report::State state;
        std::string bytes;
    } cases[] = {
        {1, false, Report::State::reset, "\x1b[?1;2$y"},
        {2027, false, Report::State::reset, "\x1b[?2027;2$y"},
        {7, false, Report::State::set, "\x1b[?7;1$y"},
        {4, true, Report::State::set, "\x1b[4;1$y"},
        {12, true, Report::State::set, "\x1b[12;1$y"},
        {117, false, Report::State::permanently_reset, "\x1b[?117;4$y"},
        {13, true, Report::State::permanently_reset, "\x1b[13;4$y"},
        {1, true, Report::State::permanently_reset, "\x1b[1;4$y"},
        {19, true, Report::State::permanently_reset, "\x1b[19;4$y"},
        {117, true, Report::State::not_recognized, "\x1b[117;0$y"},
        {3, true, Report::State::not_recognized, "\x1b[3;0$y"},
        {9999, false, Report::State::not_recognized, "\x1b[?9999;0$y"},
        {0, false, Report::State::not_recognized, "\x1b[?0;0$y"},
        {65535, false, Report::State::not_recognized, "\x1b[?65535;0$y"},
    };
    for (const Case &c : cases) {
        Report report = state.getReport(c.number, c.ansi);
        EXPECT_EQ(report.number, c.number);
        EXPECT_EQ(report.ansi, c.ansi);
        EXPECT_EQ(report.state, c.state) << c.number;
        StringWriter w;
        ASSERT_TRUE(report.encode(w).has_value());
        EXPECT_EQ(w.out, c.bytes) << c.number;
        // The whole reply must go out in a single writeAll call, not in pieces.
        EXPECT_EQ(w.calls, 1);
    }
    // DEC 1 reset is eight bytes; the longest reply still fits the handler's 13-byte buffer.
    EXPECT_EQ(std::string("\x1b[?1;2$y").size(), 8u);
    // ESC, [, ?, five digits, the semicolon, one state digit, $ and y make 12 bytes; 65535 is the
    // widest number a 16-bit field can hold.
    EXPECT_EQ(std::string("\x1b[?65535;0$y").size(), Report::max_len);

    FullWriter full;
    // The writer's own error code has to come back from encode unchanged.
    auto result = state.getReport(7, false).encode(full);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), FullWriter::no_space_left);
}

TEST(Modes, SaveRestoreAndFullReset) {
    // Defaults that differ from the built-in ones tell the words apart: bracketed paste is on in
    // values and default_ but off in saved.
    ModePacked defaults = builtin_defaults;
    setPacked(defaults, Mode::bracketed_paste, true);
    ModeState state = ModeState::init(defaults);
    EXPECT_EQ(state.saved, builtin_defaults);

    // XTSAVE of auto-wrap (on), then a change, then XTRESTORE brings it back.
    state.save(Mode::auto_wrap);
    state.set(Mode::auto_wrap, false);
    state.set(Mode::origin_relative, true);
    EXPECT_TRUE(state.restore(Mode::auto_wrap));
    EXPECT_TRUE(state.get(Mode::auto_wrap));
    EXPECT_TRUE(state.get(Mode::origin_relative)); // restoring one mode leaves the others

    // Saving a cleared mode records the clear.
    state.set(Mode::text_cursor_enable, false);
    state.save(Mode::text_cursor_enable);
    state.set(Mode::text_cursor_enable, true);
    // The return value is the value put back, so false here means the mode was restored to off,
    // not that restoring failed.
    EXPECT_FALSE(state.restore(Mode::text_cursor_enable));
    EXPECT_FALSE(state.get(Mode::text_cursor_enable));
    // A mode never saved restores its built-in saved value.
    state.set(Mode::focus_reporting, true);
    EXPECT_FALSE(state.restore(Mode::focus_reporting));

    // At this point saved holds a cleared text_cursor_enable and values has origin_relative on.
    // The reset takes values back to the defaults given to init, but saved back to the built-in
    // word.
    state.reset();
    EXPECT_EQ(state.values, defaults);
    EXPECT_EQ(state.saved, builtin_defaults);
    EXPECT_EQ(state.default_, defaults);
}
