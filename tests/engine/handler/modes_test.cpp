// The side effects of setting and resetting modes from the stream, one line per case: the
// bytes and what must hold afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vt_fixture.h"

namespace vesk::test {
namespace {

using quorvel::modes::Mode;
using quorvel::terminal::MouseFormat;
using quorvel::terminal::MouseTracking;
using quorvel::terminal::ScrollingRegion;
using Key = quorvel::screen::ScreenSet::Key;

// One row of the table: the name labels a failure, the bytes go to a new terminal in a single
// write, and expect then checks it. A std::function is needed because some of the checks carry
// captured values.
struct Case {
    const char *name;
    std::string bytes;
    std::function<void(Vt &)> expect;
};

// The wanted value is captured by copy, since the check is built with the table and runs long
// after this call has returned.
auto tracking(MouseTracking want) {
    return [want](Vt &vt) { EXPECT_EQ(vt.t().flags.mouse_tracking, want); };
}
auto format(MouseFormat want) {
    return [want](Vt &vt) { EXPECT_EQ(vt.t().flags.mouse_format, want); };
}
// Counts from zero, unlike the escape sequences: row 2, column 3 in the bytes is cursorAt(2, 1)
// here, with the column first.
auto cursorAt(std::uint16_t x, std::uint16_t y) {
    return [x, y](Vt &vt) {
        EXPECT_EQ(vt.cursor().x, x);
        EXPECT_EQ(vt.cursor().y, y);
    };
}

// Resetting a mouse mode does not ask which one was set: 1003 off ends the tracking that 1000
// began, and 1015 off drops the format 1006 chose. In the origin mode row the region starts at row
// 3, so home is y 2. Literals such as "\x1b" "c" are split because the hex escape would otherwise
// take the letter after it as another digit.
const std::vector<Case> cases = {
    {"x10_mouse", "\x1b[?9h", tracking(MouseTracking::x10)},
    {"normal_mouse", "\x1b[?1000h", tracking(MouseTracking::normal)},
    {"button_mouse", "\x1b[?1002h", tracking(MouseTracking::button)},
    {"any_mouse", "\x1b[?1003h", tracking(MouseTracking::any)},
    {"resetting_any_tracking_mode_turns_tracking_off", "\x1b[?1000h\x1b[?1003l", tracking(MouseTracking::none)},
    {"utf8_format", "\x1b[?1005h", format(MouseFormat::utf8)},
    {"sgr_format", "\x1b[?1006h", format(MouseFormat::sgr)},
    {"urxvt_format", "\x1b[?1015h", format(MouseFormat::urxvt)},
    {"sgr_pixels_format", "\x1b[?1016h", format(MouseFormat::sgr_pixels)},
    {"resetting_any_format_mode_returns_to_default", "\x1b[?1006h\x1b[?1015l", format(MouseFormat::x10)},
    {"origin_mode_homes_into_the_region", "\x1b[3;4r\x1b[5;5H\x1b[?6h", cursorAt(0, 2)},
    {"origin_mode_reset_homes_to_the_corner", "\x1b[3;4r\x1b[?6h\x1b[2;2H\x1b[?6l", cursorAt(0, 0)},
    {"mode_47_switches_screens",
     "\x1b[?47h",
     [](Vt &vt) { EXPECT_EQ(vt.t().screens.active_key, Key::alternate); }},
    {"mode_1047_back_to_primary",
     "ab\x1b[?1047hxy\x1b[?1047l",
     [](Vt &vt) {
         // The xy went to the alternate screen, so only the ab written before the switch may be
         // visible.
         EXPECT_EQ(vt.t().screens.active_key, Key::primary);
         EXPECT_EQ(vt.text(), "ab");
     }},
    {"mode_1049_saves_and_restores_the_cursor",
     "\x1b[2;3H\x1b[?1049h\x1b[4;4Hz\x1b[?1049l",
     [](Vt &vt) {
         // The cursor was at row 2, column 3 before the switch and must return there, although it
         // moved on the alternate screen. The z was written there too, so the primary screen stays
         // empty.
         EXPECT_EQ(vt.t().screens.active_key, Key::primary);
         cursorAt(2, 1)(vt);
         EXPECT_EQ(vt.text(), "");
     }},
    {"mode_1048_saves_and_restores", "\x1b[2;3H\x1b[?1048h\x1b[5;5H\x1b[?1048l", cursorAt(2, 1)},
    {"mode_69_reset_restores_full_width",
     "\x1b[?69h\x1b[3;8s\x1b[?69l",
     [](Vt &vt) {
         // Margins 3;8 would be 2 and 7 counted from zero. Turning the mode off must widen them to
         // the full 20 columns, 0 to 19.
         EXPECT_EQ(vt.t().scrolling_region.left, 0);
         EXPECT_EQ(vt.t().scrolling_region.right, 19);
     }},
    {"synchronized_output_holds_once",
     "\x1b[?2026h\x1b[?2026h\x1b[?2026l\x1b[?2026l",
     [](Vt &vt) { EXPECT_EQ(vt.holds, (std::vector<bool>{true, false})); }},
    {"synchronized_output_restored_by_xtrestore",
     "\x1b[?2026s\x1b[?2026h\x1b[?2026r",
     [](Vt &vt) {
         // The mode is saved while off, set, then restored to off. The restore has to release the
         // hold just as a plain reset does, or the host would be left holding.
         EXPECT_EQ(vt.holds, (std::vector<bool>{true, false}));
         EXPECT_FALSE(vt.mode(Mode::synchronized_update));
     }},
    {"full_reset_ends_synchronized_output",
     "\x1b[?2026h\x1b" "c",
     [](Vt &vt) {
         // A reset in the middle of a hold must also end it, and the host hears of both: the
         // release and one reset.
         EXPECT_EQ(vt.holds, (std::vector<bool>{true, false}));
         EXPECT_EQ(vt.resets, 1);
     }},
    {"visibility_report", "\x1b[?2033h", [](Vt &vt) { EXPECT_EQ(vt.replies, "\x1b[?999;1n"); }},
    {"in_band_size_report_without_a_size_sends_nothing", "\x1b[?2048h",
     [](Vt &vt) { EXPECT_EQ(vt.replies, ""); }},
    {"deccolm_without_mode_40_changes_nothing",
     "ab\x1b[?3h",
     [](Vt &vt) {
         // Without mode 40 the request is dropped whole: the mode bit is not recorded either, so a
         // later query cannot claim a width the terminal does not have.
         EXPECT_FALSE(vt.mode(Mode::columns_132));
         EXPECT_EQ(vt.t().cols, 20);
         EXPECT_EQ(vt.text(), "ab");
     }},
    {"deccolm_with_mode_40_switches_to_132_columns_erases_and_homes",
     "ab\x1b[3;4H\x1b[?40h\x1b[?3h",
     [](Vt &vt) {
         // Mode 40 has to come first in the bytes. Only the width changes; the 5 rows stay, while
         // the text and the cursor position at row 3, column 4 are lost.
         EXPECT_TRUE(vt.mode(Mode::columns_132));
         EXPECT_EQ(vt.t().cols, 132);
         EXPECT_EQ(vt.t().rows, 5);
         EXPECT_EQ(vt.text(), "");
         cursorAt(0, 0)(vt);
     }},
    {"deccolm_reset_with_mode_40_switches_to_80_columns",
     "\x1b[?40h\x1b[?3h\x1b[?3lxy",
     [](Vt &vt) {
         // The reset goes to 80 columns, not back to the 20 the terminal was made with. The xy
         // written afterwards lands on the erased screen.
         EXPECT_FALSE(vt.mode(Mode::columns_132));
         EXPECT_EQ(vt.t().cols, 80);
         EXPECT_EQ(vt.text(), "xy");
     }},
    {"deccolm_is_reported_by_decrqm",
     "\x1b[?40h\x1b[?3h\x1b[?3$p",
     [](Vt &vt) { EXPECT_EQ(vt.replies, "\x1b[?3;1$y"); }},
    {"ansi_and_dec_4_are_different_modes",
     "\x1b[4h\x1b[?4l",
     [](Vt &vt) {
         // The question mark is part of a mode's identity: 4h sets insert mode, and ?4l after it
         // must not clear that.
         EXPECT_TRUE(vt.mode(Mode::insert_replace));
         EXPECT_FALSE(vt.mode(Mode::smooth_scroll));
     }},
    {"unknown_mode_does_not_stop_the_others",
     "\x1b[?2;1049;99999h",
     [](Vt &vt) { EXPECT_EQ(vt.t().screens.active_key, Key::alternate); }},
    {"keypad_modes_by_esc", "\x1b=", [](Vt &vt) { EXPECT_TRUE(vt.mode(Mode::numeric_keypad_application)); }},
    {"keypad_modes_reset_by_esc", "\x1b=\x1b>", [](Vt &vt) { EXPECT_FALSE(vt.mode(Mode::numeric_keypad_application)); }},
    {"bell_reaches_the_host", "a\x07" "b\x1b[\x07", [](Vt &vt) { EXPECT_EQ(vt.bells, 2); }},
    {"modes_without_side_effects_only_set_their_bit",
     "\x1b[?2004h\x1b[?1004h",
     [](Vt &vt) {
         // Both are plain bits. Mode 1004 is numbered among the mouse modes, yet must leave mouse
         // tracking alone.
         EXPECT_TRUE(vt.mode(Mode::bracketed_paste));
         EXPECT_TRUE(vt.mode(Mode::focus_reporting));
         EXPECT_EQ(vt.t().flags.mouse_tracking, MouseTracking::none);
     }},
};

TEST(SetMode, SideEffectTable) {
    // Each case gets its own 20 by 5 terminal, the size the expected margins and columns rely on.
    // The screen's structure is checked after every case, including those that resize or switch
    // screens.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Vt vt(20, 5);
        vt.write(c.bytes);
        c.expect(vt);
        EXPECT_TRUE(screen_text::sound(vt.s()));
    }
}

TEST(SetMode, InBandSizeReportUsesTheHostSize) {
    Vt vt(80, 24);
    // The size must be in place before the write, because setting the mode sends the report at
    // once. Without it nothing is sent, as the table above checks.
    vt.has_size = true;
    vt.size = {24, 80, 8, 16};
    vt.write("\x1b[?2048h");
    // Rows and columns come first, then the pixels, height before width: 24 rows of 16 are 384,
    // and 80 columns of 8 are 640.
    EXPECT_EQ(vt.replies, "\x1b[48;24;80;384;640t");
}

} // namespace
} // namespace vesk::test

namespace vesk::test {
namespace {

TEST(CursorStyle, DecscusrTable) {
    using quorvel::screen::CursorStyle;
    struct Row {
        const char *bytes;
        CursorStyle style;
        bool blinking;
        // True while the cursor takes its look from the host's defaults, false once the program
        // has chosen a style itself.
        bool follows_defaults;
    };
    // Odd numbers blink and even ones are steady. 0, a missing number and a soft reset all go back
    // to the defaults, here a steady block as the host set none. The rows start from 5 so that a
    // return is visible; the unknown 7 leaves that blinking bar as it was.
    const std::vector<Row> table = {
        {"", CursorStyle::block, false, true},
        {"\x1b[1 q", CursorStyle::block, true, false},
        {"\x1b[2 q", CursorStyle::block, false, false},
        {"\x1b[3 q", CursorStyle::underline, true, false},
        {"\x1b[4 q", CursorStyle::underline, false, false},
        {"\x1b[5 q", CursorStyle::bar, true, false},
        {"\x1b[6 q", CursorStyle::bar, false, false},
        {"\x1b[5 q\x1b[0 q", CursorStyle::block, false, true},
        {"\x1b[5 q\x1b[ q", CursorStyle::block, false, true},
        {"\x1b[5 q\x1b[!p", CursorStyle::block, false, true},
        {"\x1b[5 q\x1b[7 q", CursorStyle::bar, true, false},
    };
    for (const Row &r : table) {
        Vt vt(20, 5);
        vt.write(r.bytes);
        // PrintToString makes the escape characters readable in a failure message.
        EXPECT_EQ(vt.cursor().visual_style, r.style) << testing::PrintToString(r.bytes);
        EXPECT_EQ(vt.mode(quorvel::modes::Mode::blinking_cursor), r.blinking) << testing::PrintToString(r.bytes);
        EXPECT_EQ(vt.t().cursor_style_default, r.follows_defaults) << testing::PrintToString(r.bytes);
    }
}

TEST(CursorStyle, HostDefaultsApplyWhileTheCursorFollowsThem) {
    using quorvel::screen::CursorStyle;
    Vt vt(20, 5);
    const std::uint32_t bar = 0;
    const bool blink = true;
    // The cursor has not been given a style yet, so new defaults show on it immediately.
    vt.set(QUORVEL_TERMINAL_OPT_CURSOR_STYLE, &bar);
    vt.set(QUORVEL_TERMINAL_OPT_CURSOR_BLINK, &blink);
    EXPECT_EQ(vt.cursor().visual_style, CursorStyle::bar);
    EXPECT_TRUE(vt.mode(quorvel::modes::Mode::blinking_cursor));

    vt.write("\x1b[2 q");
    const std::uint32_t underline = 2;
    // Changes only the stored default while the program's steady block is in force. The 0 sent
    // below then picks up this underline, not the bar that was the default when the program made
    // its choice.
    vt.set(QUORVEL_TERMINAL_OPT_CURSOR_STYLE, &underline);
    EXPECT_EQ(vt.cursor().visual_style, CursorStyle::block); // the program's choice stands
    vt.write("\x1b[0 q");
    EXPECT_EQ(vt.cursor().visual_style, CursorStyle::underline);

    // A style number outside the accepted values is refused with an error code.
    const std::uint32_t four = 4;
    EXPECT_EQ(quorvel_terminal_set(vt.handle, QUORVEL_TERMINAL_OPT_CURSOR_STYLE, &four), QUORVEL_INVALID_VALUE);
}

TEST(SoftReset, RestoresTheModesItOwnsAndKeepsTheOthers) {
    Vt vt(20, 5);
    // Every setting is first moved away from the value the soft reset gives it: insert and origin
    // on, wrap off, cursor hidden, a region of rows 2 to 4 and a bold red pen. Bracketed paste is
    // switched on as the one that must survive.
    vt.write("\x1b[4h\x1b[?6h\x1b[?7l\x1b[?25l\x1b[?2004h\x1b[2;4r\x1b[1;31m\x1b[!p");
    EXPECT_FALSE(vt.mode(quorvel::modes::Mode::insert_replace));
    EXPECT_FALSE(vt.mode(quorvel::modes::Mode::origin_relative));
    EXPECT_TRUE(vt.mode(quorvel::modes::Mode::auto_wrap));
    EXPECT_TRUE(vt.mode(quorvel::modes::Mode::text_cursor_enable));
    EXPECT_TRUE(vt.mode(quorvel::modes::Mode::bracketed_paste));
    // Top, bottom, left and right, counted from zero and inclusive: the whole screen of 5 rows and
    // 20 columns.
    EXPECT_EQ(vt.t().scrolling_region, (ScrollingRegion{0, 4, 0, 19}));
    EXPECT_EQ(vt.cursor().style, quorvel::style::Style{});
    EXPECT_TRUE(screen_text::sound(vt.s()));
}

} // namespace
} // namespace vesk::test
