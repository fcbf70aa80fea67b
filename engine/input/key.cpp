/*
 * Answers two questions about a key by indexing a table with its number: which codepoint it has,
 * and which code and final character stand for it in the kitty keyboard protocol. The first table
 * is expanded from the QUORVEL_KEYS list, the second is filled at compile time by running kittyRow
 * over every key number. A zero in either table means no answer, and both lookups turn it into an
 * empty optional. Since the number is the index, static assertions tie the list, the enum and the
 * C header's constants together.
 */
#include "input/key.h"

#include <array>

#include "quorvel.h"

namespace quorvel::input::key {

namespace {

// Each row of the list gives one entry, 0 for a key without a codepoint. Too many rows fail to
// compile, while too few would leave zeros at the end.
constexpr std::array<char32_t, key_count> base_codepoints = {
#define QUORVEL_KEY_CP(value, name, cp) cp,
    QUORVEL_KEYS(QUORVEL_KEY_CP)
#undef QUORVEL_KEY_CP
};

// The X-macro lists the values in order, so the array index is the key value.
#define QUORVEL_KEY_ORDER(value, name, cp) static_assert(static_cast<std::uint32_t>(Key::name) == (value));
// Expands to one assertion per row, so a row whose number differs from its enum value stops the
// build instead of giving a key its neighbour's entry.
QUORVEL_KEYS(QUORVEL_KEY_ORDER)
#undef QUORVEL_KEY_ORDER

// The C header spells the same values; a few anchors catch a shifted list.
static_assert(QUORVEL_KEY_UNIDENTIFIED == 0 && QUORVEL_KEY_EQUAL == 16 && QUORVEL_KEY_A == 20 &&
              QUORVEL_KEY_Z == 45 && QUORVEL_KEY_SLASH == 50 && QUORVEL_KEY_TAB == 64 &&
              QUORVEL_KEY_DELETE == 68 && QUORVEL_KEY_NUMPAD_0 == 80 && QUORVEL_KEY_NUMPAD_SEPARATOR == 108 &&
              QUORVEL_KEY_ESCAPE == 120 && QUORVEL_KEY_F25 == 145 && QUORVEL_KEY_PAUSE == 150 &&
              QUORVEL_KEY_PASTE == 175);

} // namespace

std::optional<char32_t> codepoint(Key key) {
    const auto i = static_cast<std::uint32_t>(key);
    // The range test must come first, because an enum can hold a number past the table's end.
    if (i >= key_count || base_codepoints[i] == 0) return std::nullopt;
    return base_codepoints[i];
}

namespace {

// The numpad's operator and navigation keys are not in key order: listed in code order.
constexpr Key numpad_by_code[] = {
    Key::numpad_decimal, Key::numpad_divide,   Key::numpad_multiply, Key::numpad_subtract, Key::numpad_add,       Key::numpad_enter,
    Key::numpad_equal,   Key::numpad_separator, Key::numpad_left,    Key::numpad_right,    Key::numpad_up,        Key::numpad_down,
    Key::numpad_page_up, Key::numpad_page_down, Key::numpad_home,    Key::numpad_end,      Key::numpad_insert,    Key::numpad_delete,
    Key::numpad_begin,
};

// Keys without a regular pattern are listed in the switch, runs of consecutive codes are computed,
// and the remaining numpad keys are searched for. The last field is true for Caps Lock, Num Lock
// and the left and right Shift, Control, Alt and Super keys, and false for the others, Scroll Lock
// included.
constexpr std::optional<KittyFunctional> kittyRow(Key key) {
    using enum Key;
    switch (key) {
    case escape: return KittyFunctional{27, 'u', false};
    case enter: return KittyFunctional{13, 'u', false};
    case tab: return KittyFunctional{9, 'u', false};
    case backspace: return KittyFunctional{127, 'u', false};
    case insert: return KittyFunctional{2, '~', false};
    case delete_: return KittyFunctional{3, '~', false};
    // With a letter as the final character the letter names the key and the number is just 1. With
    // '~' or 'u' the number names it.
    case arrow_left: return KittyFunctional{1, 'D', false};
    case arrow_right: return KittyFunctional{1, 'C', false};
    case arrow_up: return KittyFunctional{1, 'A', false};
    case arrow_down: return KittyFunctional{1, 'B', false};
    case page_up: return KittyFunctional{5, '~', false};
    case page_down: return KittyFunctional{6, '~', false};
    case home: return KittyFunctional{1, 'H', false};
    case end: return KittyFunctional{1, 'F', false};
    case caps_lock: return KittyFunctional{57358, 'u', true};
    case scroll_lock: return KittyFunctional{57359, 'u', false};
    case num_lock: return KittyFunctional{57360, 'u', true};
    case print_screen: return KittyFunctional{57361, 'u', false};
    case pause: return KittyFunctional{57362, 'u', false};
    case f1: return KittyFunctional{1, 'P', false};
    case f2: return KittyFunctional{1, 'Q', false};
    // The one key among F1 to F4 without a letter, as R would look like a cursor position report.
    // Its 13 is also Enter's number, so only the final character, '~' against 'u', tells the two
    // apart.
    case f3: return KittyFunctional{13, '~', false};
    case f4: return KittyFunctional{1, 'S', false};
    case f5: return KittyFunctional{15, '~', false};
    case f6: return KittyFunctional{17, '~', false};
    case f7: return KittyFunctional{18, '~', false};
    case f8: return KittyFunctional{19, '~', false};
    case f9: return KittyFunctional{20, '~', false};
    case f10: return KittyFunctional{21, '~', false};
    case f11: return KittyFunctional{23, '~', false};
    case f12: return KittyFunctional{24, '~', false};
    case shift_left: return KittyFunctional{57441, 'u', true};
    case control_left: return KittyFunctional{57442, 'u', true};
    case alt_left: return KittyFunctional{57443, 'u', true};
    case super_left: return KittyFunctional{57444, 'u', true};
    // Each right-hand code is its left-hand one plus 6, not plus 4: 57445 and 57446 lie between
    // the groups and have no case here.
    case shift_right: return KittyFunctional{57447, 'u', true};
    case control_right: return KittyFunctional{57448, 'u', true};
    case alt_right: return KittyFunctional{57449, 'u', true};
    case super_right: return KittyFunctional{57450, 'u', true};
    // Not yet a refusal: the function keys from F13 and the numpad keys are handled after the
    // switch.
    default: break;
    }
    const auto v = static_cast<std::uint32_t>(key);
    // Runs of consecutive codes, in key order.
    if (key >= f13 && key <= f25) return KittyFunctional{57376 + (v - static_cast<std::uint32_t>(f13)), 'u', false};
    // Digit 9 gets 57399 + 9 = 57408, and the table searched next carries on at 57409.
    if (key >= numpad_0 && key <= numpad_9)
        return KittyFunctional{57399 + (v - static_cast<std::uint32_t>(numpad_0)), 'u', false};
    // The position in the table is the offset of the code, so its order must not change:
    // numpad_decimal at 0 gives 57409 and numpad_begin at 18 gives 57427.
    for (std::uint32_t i = 0; i < std::size(numpad_by_code); ++i)
        if (numpad_by_code[i] == key) return KittyFunctional{57409 + i, 'u', false};
    return std::nullopt;
}

// Looked up on every key press, so built once at compile time; code 0 marks no row.
constexpr std::array<KittyFunctional, key_count> kitty_rows = [] {
    // The braces zero every row, so a key for which kittyRow has no answer keeps code 0. That
    // works as a mark because the smallest real code is 1.
    std::array<KittyFunctional, key_count> rows{};
    for (std::uint32_t i = 0; i < key_count; ++i)
        if (auto row = kittyRow(static_cast<Key>(i))) rows[i] = *row;
    return rows;
}();

} // namespace

std::optional<KittyFunctional> kittyFunctional(Key key) {
    const auto i = static_cast<std::uint32_t>(key);
    // Range first, then the mark for no row. The result is a copy of the table's entry.
    if (i >= key_count || kitty_rows[i].code == 0) return std::nullopt;
    return kitty_rows[i];
}

} // namespace quorvel::input::key
