// Key events to bytes: the kitty forms and the legacy forms as case tables, one line per key
// press, and the fixed kitty codes against the protocol's published table.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "input/key_encode.h"
#include "input/legacy_table.h"

namespace vesk::test {
namespace {

using namespace quorvel::input;
using key::Action;
using key::Key;
using key_encode::Options;
namespace m = key::mods;
using namespace std::string_literals;

// One key press as a test writes it.
struct Press {
    // Cases fill this struct by position, so the field order is part of the table format: key,
    // text, mods, unshifted, consumed, action, composing. Trailing fields may be left out, but a
    // case that needs a late one must spell out those before it, as {Key::key_a, "a", 0, 97, 0,
    // release} does to reach the action.
    Key key = Key::unidentified;
    // A view, not a copy: the cases pass string literals, which live for the whole program. A
    // temporary std::string stored here would dangle before the encoder reads it.
    std::string_view text = {};
    std::uint16_t mods = 0;
    // The codepoint the key types without shift, such as 97 for a or 0x444 for a Cyrillic letter.
    // Zero stands for a case that gives none.
    std::uint32_t unshifted = 0;
    // Modifiers already used up in producing the text. Shift on digit_1 with text "!" and shift
    // listed here is sent as plain "!", not as a modified key.
    std::uint16_t consumed = 0;
    Action action = Action::press;
    // While true, a press gives no bytes, except for a modifier key under kitty flag 8.
    bool composing = false;
};

// Copies the press into a KeyEvent field by field, runs the encoder into a local buffer and
// returns exactly the bytes written. An empty string therefore means that the event sends nothing.
std::string encode(const Options &o, const Press &p) {
    key::KeyEvent e;
    e.key = p.key;
    // The span borrows the characters of p.text, so the event is only good while the press and its
    // text live. Here it is used and dropped before the function returns.
    e.text = std::span(reinterpret_cast<const std::uint8_t *>(p.text.data()), p.text.size());
    e.mods = p.mods;
    e.unshifted_codepoint = p.unshifted;
    e.consumed_mods = p.consumed;
    e.action = p.action;
    e.composing = p.composing;
    // Far longer than the longest sequence the tables expect, so running out of room points to an
    // encoder error, not to a tight test.
    std::uint8_t buf[64];
    Sink sink(buf, sizeof buf);
    key_encode::encode(e, o, sink);
    // An EXPECT, because gtest's fatal ASSERT forms only compile in functions that return void.
    // The comparison in the caller still runs after a failure here.
    EXPECT_FALSE(sink.overflowed());
    // The length is passed explicitly because ctrl+2 and ctrl+space send a zero byte, at which a
    // conversion from a plain C string would stop and yield an empty result.
    return std::string(reinterpret_cast<const char *>(buf), sink.length());
}

struct Case {
    // Printed when the case fails. The cases share one assertion line, so the name is what tells
    // them apart.
    const char *name;
    Options options;
    Press press;
    // Built from a literal, which ends at its first zero byte. An expected zero byte needs the s
    // suffix, as in "\x00"s; without it the case would expect an empty string.
    std::string expected;
};

// Uses EXPECT, so one failing row does not hide the results of the rows after it.
void run(const std::vector<Case> &cases) {
    for (const Case &c : cases) EXPECT_EQ(encode(c.options, c.press), c.expected) << c.name;
}

// Short names for the action column. Press is the default and has no short name; the rows that
// write Action::press do so only to reach the composing field behind it.
constexpr Action release = Action::release;
constexpr Action repeat = Action::repeat;

// The flags are the protocol's bits: 1 disambiguates, 2 reports event types, 4 adds alternate
// keys, 8 reports all keys as codes and 16 adds the text. So 11 is 8+2+1, 13 is 8+4+1, 24 is 16+8
// and 29 is 16+8+4+1.
Options kitty(std::uint8_t flags) { return Options{.kitty_flags = flags}; }

// The long form is code:shifted:base;modifiers:event;text, with unused parts left out or empty.
// The modifier number is one plus the bits: ctrl is 4 and gives 5, while caps lock and num lock
// give 1+64+128 = 193. The event number is 1 for press, 2 for repeat and 3 for release. With text
// 0xd0 0xa4 (U+0424, 1060), unshifted 0x444 (1092) and shift on key_a, the result is
// 1092:1060:97;2.
TEST(KittyKeys, Forms) {
    // The text "a\x01" "b" is written as two literals because a hex escape takes every hex digit
    // that follows, and "\x01b" would be the single byte 0x1b. Key(151) stands for a key that has
    // no kitty code: its press can only send text, and its release has nothing to send.
    run({
        {"plain letter is its text", kitty(1), {Key::key_a, "a", 0, 97}, "a"},
        {"ctrl letter", kitty(1), {Key::key_a, "a", m::ctrl, 97}, "\x1b[97;5u"},
        {"escape is disambiguated", kitty(1), {Key::escape}, "\x1b[27u"},
        {"enter stays CR", kitty(1), {Key::enter, "\r"}, "\r"},
        {"shift+enter", kitty(1), {Key::enter, "\r", m::shift}, "\x1b[13;2u"},
        {"enter with other text writes the text", kitty(1), {Key::enter, "ok"}, "ok"},
        {"tab", kitty(1), {Key::tab, "\t"}, "\t"},
        {"backspace with text that is not a control", kitty(1), {Key::backspace, "a"}, ""},
        {"backspace", kitty(1), {Key::backspace, "\x7f"}, "\x7f"},
        {"arrow", kitty(1), {Key::arrow_up}, "\x1b[A"},
        {"arrow ignores cursor key mode", Options{.cursor_key_application = true, .kitty_flags = 1}, {Key::arrow_up}, "\x1b[A"},
        {"ctrl+arrow", kitty(1), {Key::arrow_up, "", m::ctrl}, "\x1b[1;5A"},
        {"arrow press with events", kitty(3), {Key::arrow_up}, "\x1b[1;1:1A"},
        {"arrow release with events", kitty(3), {Key::arrow_up, "", 0, 0, 0, release}, "\x1b[1;1:3A"},
        {"f3 has the tilde form", kitty(1), {Key::f3}, "\x1b[13~"},
        {"f1", kitty(1), {Key::f1}, "\x1b[P"},
        {"f13 private code", kitty(1), {Key::f13}, "\x1b[57376u"},
        {"keypad begin", kitty(1), {Key::numpad_begin}, "\x1b[57427u"},
        {"keypad enter is not enter", kitty(1), {Key::numpad_enter, "\r"}, "\x1b[57414u"},
        {"press with events writes text", kitty(3), {Key::key_a, "a", 0, 97}, "a"},
        {"repeat with events writes text", kitty(3), {Key::key_a, "a", 0, 97, 0, repeat}, "a"},
        {"release with events", kitty(3), {Key::key_a, "a", 0, 97, 0, release}, "\x1b[97;1:3u"},
        {"repeat without text", kitty(3), {Key::key_a, "", 0, 97, 0, repeat}, "\x1b[97;1:2u"},
        {"release without events", kitty(1), {Key::key_a, "a", 0, 97, 0, release}, ""},
        {"enter release needs report_all", kitty(3), {Key::enter, "\r", 0, 0, 0, release}, ""},
        {"enter release with report_all", kitty(11), {Key::enter, "", 0, 0, 0, release}, "\x1b[13;1:3u"},
        {"report_all", kitty(8), {Key::key_a, "a", 0, 97}, "\x1b[97u"},
        {"modifier key with report_all", kitty(8), {Key::shift_left, "", m::shift}, "\x1b[57441;2u"},
        {"modifier key without report_all", kitty(1), {Key::shift_left, "", m::shift}, ""},
        {"shifted alternate", kitty(13), {Key::key_a, "A", m::shift, 97}, "\x1b[97:65;2u"},
        {"shifted alternate with text", kitty(29), {Key::key_a, "A", m::shift, 97}, "\x1b[97:65;2;65u"},
        {"text without modifiers", kitty(24), {Key::key_a, "a", 0, 97}, "\x1b[97;;97u"},
        {"text skips controls", kitty(24), {Key::key_a, "a\x01" "b", 0, 97}, "\x1b[97;;97:98u"},
        {"no text with ctrl", kitty(25), {Key::key_a, "a", m::ctrl, 97}, "\x1b[97;5u"},
        {"base layout key", kitty(12), {Key::key_a, "\xd1\x84", 0, 0x444}, "\x1b[1092::97u"},
        {"shifted and base layout keys", kitty(12), {Key::key_a, "\xd0\xa4", m::shift, 0x444}, "\x1b[1092:1060:97;2u"},
        {"caps and num lock count", kitty(8), {Key::key_a, "a", m::caps_lock | m::num_lock, 97}, "\x1b[97;193u"},
        {"consumed shift keeps the plain form", kitty(1), {Key::digit_1, "!", m::shift, '1', m::shift}, "!"},
        {"broken text takes the code", kitty(1), {Key::key_a, "\xff", 0, 97}, "\x1b[97u"},
        {"key without code writes text", kitty(1), {Key(151), "x"}, "x"},
        {"key without code, release", kitty(3), {Key(151), "x", 0, 0, 0, release}, ""},
        {"composing letter", kitty(1), {Key::key_a, "a", 0, 97, 0, Action::press, true}, ""},
        {"composing modifier", kitty(1), {Key::shift_left, "", m::shift, 0, 0, Action::press, true}, ""},
        {"composing modifier with report_all", kitty(8), {Key::shift_left, "", m::shift, 0, 0, Action::press, true},
         "\x1b[57441;2u"},
    });
}

// Clears the kitty flags, which selects the legacy forms whatever else is set. The options come in
// by value, so the caller's object keeps its own flags.
Options legacy(Options o = {}) {
    o.kitty_flags = 0;
    return o;
}
// Turns an unmodified arrow from "\x1b[A" into "\x1bOA". With a modifier held the result is
// "\x1b[1;5A" in both modes, because the parameter needs the bracket form.
const Options cursor_app{.cursor_key_application = true};
// Leaves numlock_keypad_override at its default. The cases that use this object expect application
// sequences, so they also depend on that default not holding the keypad in normal mode.
const Options keypad_app{.numeric_keypad_application = true};
// Swaps the two backspace bytes: plain gives 0x08 and ctrl gives 0x7f, the reverse of the normal
// mode.
const Options backarrow{.backarrow_sends_backspace = true};
// Selects the form 27;modifiers;code~ for modified keys, so shift+tab becomes "\x1b[27;2;9~"
// instead of "\x1b[Z".
const Options other_keys{.modify_other_keys_2 = true};

// Modifier numbers are one plus shift 1, alt 2, ctrl 4 and super 8, so ctrl gives 5 and all four
// give 16. Where a key sends a single control byte, alt puts an escape in front: ctrl+c is 0x03
// and ctrl+alt+c is 0x1b 0x03. If alt was consumed by the text, the prefix is dropped.
TEST(LegacyKeys, Sequences) {
    // Whether the event carries text matters for ctrl. Ctrl+i with text "i" must stay distinct
    // from tab and is sent as "\x1b[105;5u", but with no text the key itself is used and a tab
    // goes out. Text of two codepoints cannot name a control byte, so ctrl with "ab" on key_a
    // falls back to the key and gives 0x01.
    run({
        {"arrow", legacy(), {Key::arrow_up}, "\x1b[A"},
        {"arrow in application mode", cursor_app, {Key::arrow_up}, "\x1bOA"},
        {"ctrl+arrow", legacy(), {Key::arrow_up, "", m::ctrl}, "\x1b[1;5A"},
        {"ctrl+arrow in application mode", cursor_app, {Key::arrow_up, "", m::ctrl}, "\x1b[1;5A"},
        {"super+arrow", legacy(), {Key::arrow_up, "", m::super}, "\x1b[1;9A"},
        {"shift+alt+home", legacy(), {Key::home, "", m::shift | m::alt}, "\x1b[1;4H"},
        {"f1 in application mode", cursor_app, {Key::f1}, "\x1bOP"},
        {"f3", legacy(), {Key::f3}, "\x1bOR"},
        {"ctrl+f3", legacy(), {Key::f3, "", m::ctrl}, "\x1b[13;5~"},
        {"help", legacy(), {Key::help}, "\x1b[28~"},
        {"page up", legacy(), {Key::page_up}, "\x1b[5~"},
        {"ctrl+shift+delete", legacy(), {Key::delete_, "", m::ctrl | m::shift}, "\x1b[3;6~"},
        {"all four on f25", legacy(), {Key::f25, "", m::ctrl | m::shift | m::alt | m::super}, "\x1b[46;16~"},
        {"keypad digit", legacy(), {Key::numpad_5, "5"}, "5"},
        {"DEC 1035 keeps the keypad normal", Options{.numeric_keypad_application = true, .numlock_keypad_override = true},
         {Key::numpad_5, "5"}, "5"},
        {"keypad application", Options{.numeric_keypad_application = true, .numlock_keypad_override = false},
         {Key::numpad_5, "5"}, "\x1bOu"},
        {"shift keypad application", keypad_app, {Key::numpad_5, "5", m::shift}, "\x1bO2u"},
        {"keypad enter", legacy(), {Key::numpad_enter, "\r"}, "\r"},
        {"keypad enter application", keypad_app, {Key::numpad_enter, "\r"}, "\x1bOM"},
        {"ctrl keypad digit in normal mode", legacy(), {Key::numpad_5, "5", m::ctrl}, "5"},
        {"backspace", legacy(), {Key::backspace}, "\x7f"},
        {"backspace with DEC 67", backarrow, {Key::backspace}, "\x08"},
        {"ctrl+backspace", legacy(), {Key::backspace, "", m::ctrl}, "\x08"},
        {"ctrl+backspace with DEC 67", backarrow, {Key::backspace, "", m::ctrl}, "\x7f"},
        {"alt+backspace", legacy(), {Key::backspace, "", m::alt}, "\x1b\x7f"},
        {"ctrl+alt+backspace", legacy(), {Key::backspace, "", m::ctrl | m::alt}, "\x1b\x08"},
        {"alt+backspace with modifyOtherKeys", other_keys, {Key::backspace, "", m::alt}, "\x1b[27;3;127~"},
        {"backspace with non-control text", legacy(), {Key::backspace, "x"}, ""},
        {"shift+tab", legacy(), {Key::tab, "", m::shift}, "\x1b[Z"},
        {"shift+tab with modifyOtherKeys", other_keys, {Key::tab, "", m::shift}, "\x1b[27;2;9~"},
        {"alt+tab", legacy(), {Key::tab, "", m::alt}, "\x1b\t"},
        {"ctrl+enter", legacy(), {Key::enter, "", m::ctrl}, "\x1b[27;5;13~"},
        {"ctrl+enter with modifyOtherKeys", other_keys, {Key::enter, "", m::ctrl}, "\x1b[27;5;13~"},
        {"alt+enter", legacy(), {Key::enter, "\r", m::alt}, "\x1b\r"},
        {"alt+enter with modifyOtherKeys", other_keys, {Key::enter, "\r", m::alt}, "\x1b[27;3;13~"},
        {"escape", legacy(), {Key::escape, "\x1b"}, "\x1b"},
        {"alt+escape", legacy(), {Key::escape, "", m::alt}, "\x1b\x1b"},
        {"escape with other text skips the table", legacy(), {Key::escape, "x"}, "x"},
        {"ctrl+c", legacy(), {Key::key_c, "c", m::ctrl}, "\x03"},
        {"ctrl+alt+c", legacy(), {Key::key_c, "c", m::ctrl | m::alt}, "\x1b\x03"},
        {"ctrl+alt+c, alt consumed", legacy(), {Key::key_c, "c", m::ctrl | m::alt, 0, m::alt}, "\x03"},
        {"ctrl+i has no control byte", legacy(), {Key::key_i, "i", m::ctrl}, "\x1b[105;5u"},
        {"ctrl+shift+a", legacy(), {Key::key_a, "A", m::ctrl | m::shift, 97}, "\x1b[97;6u"},
        {"ctrl+alt+shift+a", legacy(), {Key::key_a, "A", m::ctrl | m::shift | m::alt, 97}, "\x1b[97;8u"},
        {"ctrl+a without text uses the key", legacy(), {Key::key_a, "", m::ctrl}, "\x01"},
        {"ctrl+shift+a without text", legacy(), {Key::key_a, "", m::ctrl | m::shift}, ""},
        {"ctrl+2", legacy(), {Key::digit_2, "2", m::ctrl}, "\x00"s},
        {"ctrl+space", legacy(), {Key::space, " ", m::ctrl}, "\x00"s},
        {"ctrl+[ has no row", legacy(), {Key::bracket_left, "[", m::ctrl}, "\x1b[91;5u"},
        {"ctrl+i without text types tab", legacy(), {Key::key_i, "", m::ctrl}, "\t"},
        {"ctrl+m without text types return", legacy(), {Key::key_m, "", m::ctrl}, "\r"},
        {"ctrl+[ without text types escape", legacy(), {Key::bracket_left, "", m::ctrl}, "\x1b"},
        {"ctrl+alt+[ without text", legacy(), {Key::bracket_left, "", m::ctrl | m::alt}, "\x1b\x1b"},
        {"ctrl with two-codepoint text takes the key", legacy(), {Key::key_a, "ab", m::ctrl}, "\x01"},
        {"ctrl+shift with two-codepoint text", legacy(), {Key::key_a, "ab", m::ctrl | m::shift}, "ab"},
        {"modifyOtherKeys ctrl+a", other_keys, {Key::key_a, "a", m::ctrl}, "\x1b[27;5;97~"},
        {"modifyOtherKeys shift+a", other_keys, {Key::key_a, "A", m::shift}, "\x1b[27;2;65~"},
        {"modifyOtherKeys shift+1", other_keys, {Key::digit_1, "!", m::shift}, "!"},
        {"modifyOtherKeys alt alone", other_keys, {Key::key_a, "a", m::alt}, "a"},
        {"alt text is sent as it is", legacy(), {Key::key_a, "\xc3\xa5", m::alt}, "\xc3\xa5"},
        {"super swallows text", legacy(), {Key::key_a, "a", m::super}, ""},
        {"release", legacy(), {Key::key_a, "a", 0, 97, 0, release}, ""},
        {"composing", legacy(), {Key::key_a, "a", 0, 97, 0, Action::press, true}, ""},
        {"key without sequences", legacy(), {Key::numpad_equal, "="}, "="},
    });
}

// The doc's name for each key of the fixed-code table.
const std::map<std::string, Key> &docNames() {
    // Built once, on the first call, by a lambda that runs at once. All callers get the same map,
    // which is what allows an iterator from one docNames() call to be compared with end() from
    // another.
    static const std::map<std::string, Key> names = [] {
        std::map<std::string, Key> n = {
            {"ESCAPE", Key::escape},       {"ENTER", Key::enter},
            {"TAB", Key::tab},             {"BACKSPACE", Key::backspace},
            {"INSERT", Key::insert},       {"DELETE", Key::delete_},
            {"LEFT", Key::arrow_left},     {"RIGHT", Key::arrow_right},
            {"UP", Key::arrow_up},         {"DOWN", Key::arrow_down},
            {"PAGE_UP", Key::page_up},     {"PAGE_DOWN", Key::page_down},
            {"HOME", Key::home},           {"END", Key::end},
            {"CAPS_LOCK", Key::caps_lock}, {"SCROLL_LOCK", Key::scroll_lock},
            {"NUM_LOCK", Key::num_lock},   {"PRINT_SCREEN", Key::print_screen},
            {"PAUSE", Key::pause},         {"KP_DECIMAL", Key::numpad_decimal},
            {"KP_DIVIDE", Key::numpad_divide}, {"KP_MULTIPLY", Key::numpad_multiply},
            {"KP_SUBTRACT", Key::numpad_subtract}, {"KP_ADD", Key::numpad_add},
            {"KP_ENTER", Key::numpad_enter}, {"KP_EQUAL", Key::numpad_equal},
            {"KP_SEPARATOR", Key::numpad_separator}, {"KP_LEFT", Key::numpad_left},
            {"KP_RIGHT", Key::numpad_right}, {"KP_UP", Key::numpad_up},
            {"KP_DOWN", Key::numpad_down}, {"KP_PAGE_UP", Key::numpad_page_up},
            {"KP_PAGE_DOWN", Key::numpad_page_down}, {"KP_HOME", Key::numpad_home},
            {"KP_END", Key::numpad_end},   {"KP_INSERT", Key::numpad_insert},
            {"KP_DELETE", Key::numpad_delete}, {"KP_BEGIN", Key::numpad_begin},
            {"LEFT_SHIFT", Key::shift_left}, {"LEFT_CONTROL", Key::control_left},
            {"LEFT_ALT", Key::alt_left},   {"LEFT_SUPER", Key::super_left},
            {"RIGHT_SHIFT", Key::shift_right}, {"RIGHT_CONTROL", Key::control_right},
            {"RIGHT_ALT", Key::alt_right}, {"RIGHT_SUPER", Key::super_right},
        };
        // Relies on f1 to f25 being consecutive in the Key enum: F1 adds 0 and F25 adds 24. A
        // value inserted between them would shift the names after it onto wrong keys.
        for (int i = 1; i <= 25; ++i) n["F" + std::to_string(i)] = Key(static_cast<std::uint32_t>(Key::f1) + i - 1);
        // The same reliance for the keypad digits, this time counted from zero: KP_0 is numpad_0
        // itself and KP_9 lies nine further on.
        for (int i = 0; i <= 9; ++i)
            n["KP_" + std::to_string(i)] = Key(static_cast<std::uint32_t>(Key::numpad_0) + i);
        return n;
    }();
    return names;
}

// The published functional-key table, from the keyboard protocol's reference page (Debian's
// documentation package installs it; scripts/install-deps asks for it).
TEST(KittyKeys, FixedCodesMatchThePublishedTable) {
    std::ifstream doc("/usr/share/doc/kitty/html/_sources/keyboard-protocol.rst.txt");
    // Skipping leaves the whole test, including the row counts at its end, which do not read the
    // page themselves.
    if (!doc) GTEST_SKIP() << "the keyboard protocol reference page is not installed";
    std::stringstream all;
    all << doc.rdbuf();
    const std::string text = all.str();
    // The page holds other quoted tables and examples, so the search is narrowed to the stretch
    // between these two markers.
    const auto begin = text.find("start functional key table");
    const auto end = text.find("end functional key table");
    // Both checks must stop the test, since substr throws when its start is npos.
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // Kept in a named string because the regex iterators below point into it and must not outlive
    // it.
    const std::string table = text.substr(begin, end - begin);

    // "NAME", "``code final`` or ``code final or code final``"
    const std::regex cell("\"([A-Z0-9_]+)\", \"``([^`]*)``\"");
    std::size_t checked = 0;
    // Group 1 is the key's name and group 2 holds its forms, still as one piece of text. A
    // default-constructed iterator marks the end of the matches.
    for (auto it = std::sregex_iterator(table.begin(), table.end(), cell); it != std::sregex_iterator(); ++it) {
        const auto found = docNames().find((*it)[1]);
        if (found == docNames().end()) continue; // keys this keyboard does not have
        const Key k = found->second;
        const auto row = key::kittyFunctional(k);
        // Fatal, because the lines below read through row.
        ASSERT_TRUE(row) << (*it)[1];
        // The doc may give a key two forms ("1 P or 11 ~"); ours must be one of them. The
        // page separates code and final with a no-break space.
        const std::regex form("(\\d+)(?: |\xc2\xa0)([A-Z~u])");
        // A named copy for the same reason as the table: the inner iterator keeps pointers into
        // the string it walks.
        const std::string forms = (*it)[2];
        // The code alone is tracked beside the full match, since one key is allowed to differ from
        // the page in its final letter.
        bool matched = false, code_matched = false;
        for (auto f = std::sregex_iterator(forms.begin(), forms.end(), form); f != std::sregex_iterator(); ++f) {
            const std::uint32_t code = std::stoul((*f)[1]);
            const char final = (*f)[2].str()[0];
            code_matched = code_matched || code == row->code;
            // Code and final must come from the same form. Against "1 P or 11 ~", a row of 1 and P
            // matches, while a row of 1 and ~ does not, though each half appears somewhere in the
            // cell.
            matched = matched || (code == row->code && final == row->final);
        }
        // The page prints the keypad's begin key with a tilde; like every other private-use
        // code it is sent with "u".
        if (k == Key::numpad_begin) {
            EXPECT_TRUE(code_matched) << (*it)[1];
            EXPECT_EQ(row->final, 'u');
        } else {
            EXPECT_TRUE(matched) << (*it)[1] << ": " << forms << " vs " << row->code << row->final;
        }
        ++checked;
    }
    // Guards against a silent pass: if the page's layout changed and the pattern found nothing,
    // the loop would check no key at all. The 81 are 46 names written out, 25 function keys and 10
    // keypad digits.
    EXPECT_EQ(checked, 81u);
    EXPECT_EQ(docNames().size(), 81u);

    std::size_t rows = 0, modifiers = 0;
    // The other direction: walks the Key values below key_count, so that a code given to a key
    // without a name in the map is caught as well.
    for (std::uint32_t i = 0; i < key::key_count; ++i)
        if (auto row = key::kittyFunctional(Key(i))) {
            ++rows;
            modifiers += row->modifier;
            // The map is ordered by name, so looking up a key means scanning its values.
            EXPECT_TRUE(docNames().end() != std::find_if(docNames().begin(), docNames().end(),
                                                         [&](const auto &n) { return n.second == Key(i); }));
        }
    // Each key with a row was found among the map's 81 entries, so 81 rows mean the two sets agree
    // one to one.
    EXPECT_EQ(rows, 81u);
    EXPECT_EQ(modifiers, 10u); // both locks and the eight side modifiers
}

// Checks the mapping in three steps: exact bytes, characters that must have none, and a total
// count that catches extra entries.
TEST(LegacyKeys, ControlCharacters) {
    // The characters that map, and a few that must not.
    const std::pair<char, int> rows[] = {{' ', 0x00}, {'/', 0x1F}, {'0', 0x30}, {'1', 0x31}, {'2', 0x00}, {'3', 0x1B},
                                         {'4', 0x1C}, {'5', 0x1D}, {'6', 0x1E}, {'7', 0x1F}, {'8', 0x7F}, {'9', 0x39},
                                         {'?', 0x7F}, {'@', 0x00}, {'\\', 0x1C}, {']', 0x1D}, {'^', 0x1E}, {'_', 0x1F},
                                         {'a', 0x01}, {'h', 0x08}, {'j', 0x0A}, {'l', 0x0C}, {'n', 0x0E}, {'z', 0x1A},
                                         {'~', 0x1E}};
    // An empty result compares unequal to any byte, so a missing entry fails here too. Note that
    // 0, 1 and 9 map to themselves.
    for (auto [ch, byte] : rows) EXPECT_EQ(legacy_table::controlChar(ch), std::uint8_t(byte)) << ch;
    // The letters i and m and the bracket would give tab, return and escape, which is why ctrl
    // with them needs a longer sequence.
    for (char ch : {'i', 'm', '[', 'A', 'Z', '!', '{', '\x7f', '\x1f'}) EXPECT_FALSE(legacy_table::controlChar(ch)) << ch;
    std::size_t count = 0;
    // Runs over the codepoints 0 to 0xFF, so an entry added by mistake in that range changes the
    // count even if no row above names it.
    for (std::uint32_t c = 0; c < 0x100; ++c) count += legacy_table::controlChar(c).has_value();
    // 19 entries for space, digits and punctuation, and 24 lowercase letters, which is 26 without
    // i and m.
    EXPECT_EQ(count, 19u + 24u);
}

// Every modifier combination of a tilde key and of a cursor key has its own entry.
TEST(LegacyKeys, EveryCombinationHasItsParameter) {
    // Counts through the 15 non-empty combinations of four modifier bits. Zero is left out because
    // an unmodified key is sent without a modifier number.
    for (std::uint16_t c = 1; c <= 15; ++c) {
        // The expected number comes from the table's own function, so this loop proves that the
        // entries agree with it. The literal values, such as 5 for ctrl, are pinned by the
        // sequence cases above.
        const std::string p = std::to_string(legacy_table::modifierParam(c));
        EXPECT_EQ(encode({}, {Key::insert, "", c}), "\x1b[2;" + p + "~");
        EXPECT_EQ(encode({}, {Key::end, "", c}), "\x1b[1;" + p + "F");
        // In application mode the number sits between O and the final letter. Digits run on from
        // there: numpad_1 ends in q and numpad_5, four further, in u.
        EXPECT_EQ(encode(keypad_app, {Key::numpad_1, "1", c}), "\x1bO" + p + "q");
    }
}

} // namespace
} // namespace vesk::test
