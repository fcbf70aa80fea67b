// Control sequences against the screen they leave: one line per case with the bytes, the
// active rows (trailing blanks and empty bottom rows dropped) and the cursor. Every case also
// runs split at every byte boundary, which must not change the result.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt_fixture.h"

namespace vesk::test {
namespace {

using namespace std::string_literals;

// One row of the table: the bytes sent to a new terminal and the screen they must leave. Positions
// here count from 0 while the control sequences count from 1, so "\x1b[3;4Hx" prints at row 2,
// column 3 and ends with x 4 and y 2.
struct Case {
    // Goes into the failure message, together with the split offset when there is one.
    const char *name;
    // A std::string and not a C string, because a case may hold a NUL. bell_and_nul_print_nothing
    // relies on the s suffix to keep its \x00; a plain literal would be cut at that byte during
    // conversion.
    std::string bytes;
    std::vector<std::string> rows; // from the top; rows below the last one given are empty
    // Stays at 19 after a character is printed in the last column, since the cursor does not step
    // outside the 20 columns: cup_clamps ends at 19, not 20.
    std::uint16_t x;
    // Counted from the top of the screen even when margins and origin mode are on. In
    // origin_mode_cup the region starts at row 2, so "\x1b[2;3H" lands on screen row 3 and y is 2.
    std::uint16_t y;
};

// A 20 x 5 terminal; "abcdefghijklmnopqrst" fills a row.
const std::vector<Case> cases = {
    // C0 controls
    {"cr_lf", "ab\r\ncd", {"ab", "cd"}, 2, 1},
    {"lf_keeps_column", "ab\ncd", {"ab", "  cd"}, 4, 1},
    {"vt_and_ff_are_lf", "a\x0b" "b\x0c" "c", {"a", " b", "  c"}, 3, 2},
    {"line_feed_new_line_mode", "\x1b[20hab\ncd", {"ab", "cd"}, 2, 1},
    {"backspace", "ab\bc", {"ac"}, 2, 0},
    {"backspace_at_column_0", "\b\bx", {"x"}, 1, 0},
    {"tab_to_next_stop", "a\tb", {"a       b"}, 9, 0},
    {"tab_from_a_stop", "\x1b[1;9H\tx", {"                x"}, 17, 0},
    {"tab_without_stop_stops_at_margin", "\x1b[1;18H\t\tx", {"                   x"}, 19, 0},
    {"cht_stops_when_it_cannot_move", "\x1b[3Ix", {"                   x"}, 19, 0},
    {"bell_and_nul_print_nothing", "a\x07\x00\x01" "b"s, {"ab"}, 2, 0},
    // cursor motion
    {"cup", "\x1b[3;4Hx", {"", "", "   x"}, 4, 2},
    {"cup_defaults_and_zero", "\x1b[3;4H\x1b[Hx\x1b[3;4H\x1b[0;0Hy", {"y"}, 1, 0},
    {"cup_clamps", "\x1b[99;99Hx", {"", "", "", "", "                   x"}, 19, 4},
    {"hvp_is_cup", "\x1b[2;2fx", {"", " x"}, 2, 1},
    {"cuu_cud_cuf_cub", "\x1b[3;10H\x1b[2A\x1b[3D\x1b[1B\x1b[4Cx", {"", "          x"}, 11, 1},
    {"cuu_k_and_cub_j", "\x1b[3;10H\x1b[2k\x1b[3jx", {"      x"}, 7, 0},
    {"cud_zero_is_one", "\x1b[0Bx", {"", "x"}, 1, 1},
    {"cud_stops_at_bottom_margin", "\x1b[2;4r\x1b[3;1H\x1b[9Bx", {"", "", "", "x"}, 1, 3},
    {"cud_below_margin_goes_to_last_row", "\x1b[1;2r\x1b[3;1H\x1b[9Bx", {"", "", "", "", "x"}, 1, 4},
    {"cuf_stops_at_last_column", "\x1b[99Cx", {"                   x"}, 19, 0},
    {"cnl_and_cpl", "\x1b[1;5H\x1b[2Ex\x1b[1Fy", {"", "y", "x"}, 1, 1},
    {"cha_and_grave", "\x1b[5Gx\x1b[10`y", {"    x    y"}, 10, 0},
    {"vpa", "\x1b[1;3H\x1b[4dx", {"", "", "", "  x"}, 3, 3},
    {"hpr_and_vpr", "\x1b[2a\x1b[2ex", {"", "", "  x"}, 3, 2},
    {"hpr_zero_does_not_move", "ab\x1b[0ax", {"abx"}, 3, 0},
    // erasing
    {"el_right", "abcdef\x1b[1;3H\x1b[K", {"ab"}, 2, 0},
    {"el_left", "abcdef\x1b[1;3H\x1b[1K", {"   def"}, 2, 0},
    {"el_complete", "abcdef\x1b[1;3H\x1b[2K", {}, 2, 0},
    {"ed_below", "ab\r\ncd\r\nef\x1b[2;2H\x1b[J", {"ab", "c"}, 1, 1},
    {"ed_above", "ab\r\ncd\r\nef\x1b[2;1H\x1b[1J", {"", " d", "ef"}, 0, 1},
    {"ed_complete", "ab\r\ncd\x1b[2J", {}, 2, 1},
    {"ech", "abcdef\x1b[1;2H\x1b[2X", {"a  def"}, 1, 0},
    {"ech_zero_is_one", "abc\x1b[1;1H\x1b[0X", {" bc"}, 0, 0},
    {"ech_takes_a_wide_character_whole", "a\xe4\xb8\xad" "b\x1b[1;1H\x1b[2X", {"   b"}, 0, 0},
    {"dch", "abcdef\x1b[1;2H\x1b[2P", {"adef"}, 1, 0},
    {"dch_zero_deletes_nothing", "abc\x1b[1;1H\x1b[0P", {"abc"}, 0, 0},
    {"dch_inside_margins", "abcdefgh\x1b[?69h\x1b[1;6s\x1b[1;2H\x1b[P", {"acdef gh"}, 1, 0},
    {"ich", "abc\x1b[1;1H\x1b[2@", {"  abc"}, 0, 0},
    {"ich_zero_is_one", "abc\x1b[1;1H\x1b[0@", {" abc"}, 0, 0},
    {"il_and_dl", "a\r\nb\r\nc\x1b[2;1H\x1b[L\x1b[3;1H\x1b[2M", {"a", "", "", ""}, 0, 2},
    // repeat
    {"rep", "x\x1b[3b", {"xxxx"}, 4, 0},
    {"rep_zero_is_one", "x\x1b[0b", {"xx"}, 2, 0},
    {"rep_without_previous_character", "\x1b[3b", {}, 0, 0},
    // tab stops
    {"hts_and_tbc_all", "\x1b[3g\x1b[1;5H\x1bH\x1b[1;1H\tx", {"    x"}, 5, 0},
    {"tbc_current", "\x1b[1;9H\x1b[g\x1b[1;1H\tx", {"                x"}, 17, 0},
    {"cbt", "\x1b[1;15H\x1b[Zx", {"        x"}, 9, 0},
    {"cbt_zero_does_not_move", "\x1b[1;15H\x1b[0Zx", {"              x"}, 15, 0},
    {"ctc_set_and_clear_all", "\x1b[1;4H\x1b[W\x1b[1;1H\tx\x1b[5W\x1b[1;1H\ty", {"   x               y"}, 19, 0},
    {"decst8c", "\x1b[3g\x1b[?5W\x1b[1;1H\tx", {"        x"}, 9, 0},
    // margins and scrolling
    {"decstbm_homes_cursor", "\x1b[3;4Hx\x1b[2;4ry", {"y", "", "   x"}, 1, 0},
    {"decstbm_top_equal_bottom_changes_nothing", "\x1b[3;4H\x1b[5;5rx", {"", "", "   x"}, 4, 2},
    {"index_scrolls_region", "\x1b[2;3r\x1b[2;1Ha\r\nb\x1b" "Dc", {"", "b", " c"}, 2, 2},
    {"reverse_index_at_top_scrolls_down", "\x1b[2;3r\x1b[2;1Ha\r\nb\x1b[2;1H\x1bMc", {"", "c", "a"}, 1, 1},
    {"reverse_index_above_margin_moves_up", "\x1b[3;4r\x1b[2;1H\x1bMx", {"x"}, 1, 0},
    {"next_line", "ab\x1b" "Ec", {"ab", "c"}, 1, 1},
    {"su_and_sd_in_region", "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[S\x1b[1;1H\x1b[2;3r\x1b[T", {"a", "", "c", "d"}, 0, 0},
    {"cr_left_of_left_margin", "\x1b[?69h\x1b[6;21s\x1b[1;3H\r", {}, 0, 0},
    {"cr_inside_left_margin", "\x1b[?69h\x1b[6;21s\x1b[1;11H\r", {}, 5, 0},
    {"cr_origin_mode", "\x1b[?69h\x1b[6;21s\x1b[?6h\x1b[1;1H\r", {}, 5, 0},
    {"decslrm_ignored_without_mode_69", "\x1b[2;10s\x1b[1;15Hx", {"              x"}, 15, 0},
    {"origin_mode_cup", "\x1b[2;4r\x1b[?6h\x1b[2;3Hx", {"", "", "  x"}, 3, 2},
    // cursor save and restore
    {"decsc_decrc", "\x1b[2;3H\x1b" "7\x1b[5;5H\x1b" "8x", {"", "  x"}, 3, 1},
    {"csi_s_saves_and_csi_u_restores", "\x1b[2;3H\x1b[s\x1b[5;5H\x1b[ux", {"", "  x"}, 3, 1},
    // character sets
    {"dec_special_graphics", "\x1b(0q\x1b(Bq", {"\xe2\x94\x80q"}, 2, 0},
    {"shift_out_and_in", "\x1b)0\x0eq\x0fq", {"\xe2\x94\x80q"}, 2, 0},
    {"single_shift_2", "\x1b*0\x1bNqq", {"\xe2\x94\x80q"}, 2, 0},
    {"british", "\x1b(A#", {"\xc2\xa3"}, 1, 0},
    {"96_character_designator_ignored", "\x1b-Aq", {"q"}, 1, 0},
    // alignment test and resets
    {"decaln", "ab\x1b[2;4r\x1b#8",
     {"EEEEEEEEEEEEEEEEEEEE", "EEEEEEEEEEEEEEEEEEEE", "EEEEEEEEEEEEEEEEEEEE", "EEEEEEEEEEEEEEEEEEEE",
      "EEEEEEEEEEEEEEEEEEEE"},
     0, 0},
    {"ris", "ab\x1b[2;3r\x1b" "c" "x", {"x"}, 1, 0},
    {"decstr_resets_origin_and_margins", "\x1b[2;3r\x1b[?6h\x1b[!p\x1b[1;1Hx", {"x"}, 1, 0},
    // rejected shapes change nothing
    {"cuu_with_two_params_rejected", "\x1b[3;3H\x1b[1;2Ax", {"", "", "  x"}, 3, 2},
    {"cuu_with_intermediate_rejected", "\x1b[3;3H\x1b[>5Ax", {"", "", "  x"}, 3, 2},
    {"colon_outside_sgr_rejected", "\x1b[1:2Hx", {"x"}, 1, 0},
    {"sgr_colon_accepted", "\x1b[38:2:255:0:0mx", {"x"}, 1, 0},
    {"unknown_final_rejected", "\x1b[5xa", {"a"}, 1, 0},
    // text and sequences across wraps
    {"autowrap", "abcdefghijklmnopqrstuv", {"abcdefghijklmnopqrst", "uv"}, 2, 1},
    {"no_autowrap", "\x1b[?7labcdefghijklmnopqrstuv", {"abcdefghijklmnopqrsv"}, 19, 0},
    {"xtsave_xtrestore", "\x1b[?7s\x1b[?7l\x1b[?7rabcdefghijklmnopqrstu", {"abcdefghijklmnopqrst", "u"}, 1, 1},
    {"broken_utf8_is_replacement", "a\xff" "b\xe2\x82" "c", {"a\xef\xbf\xbd" "b\xef\xbf\xbd" "c"}, 5, 0},
};

// Takes the rows by value, so the shared table is not changed by the padding.
std::vector<std::string> padded(std::vector<std::string> rows) {
    // Fills up with empty strings to the height of the terminal in expectCase, so {} is compared
    // as five blank rows. The number must follow that height; a case with more than five rows
    // would lose the extra ones here.
    rows.resize(5);
    return rows;
}

// Plays one case with its bytes cut at the given offsets and compares the final screen. The
// offsets must ascend and stay within the bytes, because cut - at is unsigned and substr throws
// when its start lies past the end. An empty list sends the whole case in a single write.
void expectCase(const Case &c, const std::vector<std::size_t> &cuts) {
    // A new terminal for each run: margins, modes, tab stops and character sets set by one run
    // would otherwise change the next. The size has to agree with padded() and with the 20-column
    // rows in the table.
    Vt vt(20, 5);
    std::size_t at = 0;
    // For cr_lf, "ab\r\ncd", a cut at 3 writes "ab\r" here and leaves "\ncd" for the write after
    // the loop.
    for (std::size_t cut : cuts) {
        vt.write(std::string_view(c.bytes).substr(at, cut - at));
        at = cut;
    }
    // Sends what follows the last cut, which is everything when there are no cuts.
    vt.write(std::string_view(c.bytes).substr(at));
    std::string where = std::string(c.name);
    // Names the first cut only, which is enough while ScreenTable passes at most one.
    if (!cuts.empty()) where += " split at " + std::to_string(cuts[0]);
    // EXPECT and not ASSERT, so a wrong row does not hide a wrong cursor in the same run.
    EXPECT_EQ(vt.rows(), padded(c.rows)) << where;
    EXPECT_EQ(vt.cursor().x, c.x) << where;
    EXPECT_EQ(vt.cursor().y, c.y) << where;
    // Asked after split runs too, so a screen whose text and cursor both match still fails the
    // case if sound() rejects it.
    EXPECT_TRUE(screen_text::sound(vt.s())) << where;
}

// Runs a case of n bytes n times: once whole and once for each of the n - 1 inner boundaries. The
// six bytes of cr_lf therefore give six runs.
TEST(Operations, ScreenTable) {
    for (const Case &c : cases) {
        expectCase(c, {});
        // Offsets 0 and size() are left out because one of the two writes would be empty. The
        // inner cuts fall inside escape sequences and UTF-8 characters, so parser and decoder
        // state must survive from one write to the next: in broken_utf8_is_replacement a cut at 4
        // puts \xe2 and \x82 in different writes.
        for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) expectCase(c, {cut});
    }
}

} // namespace
} // namespace vesk::test
