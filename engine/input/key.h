/*
 * Holds the single key table from which the Key enum is generated, the modifier bits, and the
 * plain value that carries one keyboard event to the encoders. A caller fills a KeyEvent and
 * passes it by reference; the encoders read its modifiers through held() and binding(), and turn
 * its key into an escape code through kittyFunctional() or into a US character through
 * codepoint(). Nothing here checks that the fields of an event agree with each other, so whoever
 * fills it has to keep the key, the text and the modifier words consistent.
 */
#pragma once

// What happened at the keyboard: the physical key, its modifiers and the text the layout made
// of it. The encoders turn one such event into the bytes the child reads.

#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::input::key {

// Physical keys, by their place on a standard keyboard. Each row: value, name, base codepoint
// (0 for none). The base codepoint is what the key types on a US layout without modifiers; the
// kitty alternates and the legacy Ctrl forms fall back on it. The C header lists the same
// values, and key.cpp checks that the two agree.
#define QUORVEL_KEYS(X)                                                                        \
    X(0, unidentified, 0)                                                                       \
    X(1, backquote, U'`')                                                                       \
    X(2, backslash, U'\\')                                                                      \
    X(3, bracket_left, U'[')                                                                    \
    X(4, bracket_right, U']')                                                                   \
    X(5, comma, U',')                                                                           \
    X(6, digit_0, U'0')                                                                         \
    X(7, digit_1, U'1')                                                                         \
    X(8, digit_2, U'2')                                                                         \
    X(9, digit_3, U'3')                                                                         \
    X(10, digit_4, U'4')                                                                        \
    X(11, digit_5, U'5')                                                                        \
    X(12, digit_6, U'6')                                                                        \
    X(13, digit_7, U'7')                                                                        \
    X(14, digit_8, U'8')                                                                        \
    X(15, digit_9, U'9')                                                                        \
    X(16, equal, U'=')                                                                          \
    X(17, intl_backslash, 0)                                                                    \
    X(18, intl_ro, 0)                                                                           \
    X(19, intl_yen, 0)                                                                          \
    X(20, key_a, U'a')                                                                          \
    X(21, key_b, U'b')                                                                          \
    X(22, key_c, U'c')                                                                          \
    X(23, key_d, U'd')                                                                          \
    X(24, key_e, U'e')                                                                          \
    X(25, key_f, U'f')                                                                          \
    X(26, key_g, U'g')                                                                          \
    X(27, key_h, U'h')                                                                          \
    X(28, key_i, U'i')                                                                          \
    X(29, key_j, U'j')                                                                          \
    X(30, key_k, U'k')                                                                          \
    X(31, key_l, U'l')                                                                          \
    X(32, key_m, U'm')                                                                          \
    X(33, key_n, U'n')                                                                          \
    X(34, key_o, U'o')                                                                          \
    X(35, key_p, U'p')                                                                          \
    X(36, key_q, U'q')                                                                          \
    X(37, key_r, U'r')                                                                          \
    X(38, key_s, U's')                                                                          \
    X(39, key_t, U't')                                                                          \
    X(40, key_u, U'u')                                                                          \
    X(41, key_v, U'v')                                                                          \
    X(42, key_w, U'w')                                                                          \
    X(43, key_x, U'x')                                                                          \
    X(44, key_y, U'y')                                                                          \
    X(45, key_z, U'z')                                                                          \
    X(46, minus, U'-')                                                                          \
    X(47, period, U'.')                                                                         \
    X(48, quote, U'\'')                                                                         \
    X(49, semicolon, U';')                                                                      \
    X(50, slash, U'/')                                                                          \
    X(51, alt_left, 0)                                                                          \
    X(52, alt_right, 0)                                                                         \
    X(53, backspace, 0)                                                                         \
    X(54, caps_lock, 0)                                                                         \
    X(55, context_menu, 0)                                                                      \
    X(56, control_left, 0)                                                                      \
    X(57, control_right, 0)                                                                     \
    X(58, enter, 0)                                                                             \
    X(59, super_left, 0)                                                                        \
    X(60, super_right, 0)                                                                       \
    X(61, shift_left, 0)                                                                        \
    X(62, shift_right, 0)                                                                       \
    X(63, space, U' ')                                                                          \
    X(64, tab, U'\t')                                                                           \
    X(65, convert, 0)                                                                           \
    X(66, kana_mode, 0)                                                                         \
    X(67, non_convert, 0)                                                                       \
    X(68, delete_, 0)                                                                           \
    X(69, end, 0)                                                                               \
    X(70, help, 0)                                                                              \
    X(71, home, 0)                                                                              \
    X(72, insert, 0)                                                                            \
    X(73, page_down, 0)                                                                         \
    X(74, page_up, 0)                                                                           \
    X(75, arrow_down, 0)                                                                        \
    X(76, arrow_left, 0)                                                                        \
    X(77, arrow_right, 0)                                                                       \
    X(78, arrow_up, 0)                                                                          \
    X(79, num_lock, 0)                                                                          \
    X(80, numpad_0, U'0')                                                                       \
    X(81, numpad_1, U'1')                                                                       \
    X(82, numpad_2, U'2')                                                                       \
    X(83, numpad_3, U'3')                                                                       \
    X(84, numpad_4, U'4')                                                                       \
    X(85, numpad_5, U'5')                                                                       \
    X(86, numpad_6, U'6')                                                                       \
    X(87, numpad_7, U'7')                                                                       \
    X(88, numpad_8, U'8')                                                                       \
    X(89, numpad_9, U'9')                                                                       \
    X(90, numpad_add, U'+')                                                                     \
    X(91, numpad_backspace, 0)                                                                  \
    X(92, numpad_clear, 0)                                                                      \
    X(93, numpad_clear_entry, 0)                                                                \
    X(94, numpad_comma, 0)                                                                      \
    X(95, numpad_decimal, U'.')                                                                 \
    X(96, numpad_divide, U'/')                                                                  \
    X(97, numpad_enter, 0)                                                                      \
    X(98, numpad_equal, U'=')                                                                   \
    X(99, numpad_hash, 0)                                                                       \
    X(100, numpad_memory_add, 0)                                                                \
    X(101, numpad_memory_clear, 0)                                                              \
    X(102, numpad_memory_recall, 0)                                                             \
    X(103, numpad_memory_store, 0)                                                              \
    X(104, numpad_multiply, U'*')                                                               \
    X(105, numpad_paren_left, 0)                                                                \
    X(106, numpad_paren_right, 0)                                                               \
    X(107, numpad_subtract, U'-')                                                               \
    X(108, numpad_separator, 0)                                                                 \
    X(109, numpad_up, 0)                                                                        \
    X(110, numpad_down, 0)                                                                      \
    X(111, numpad_right, 0)                                                                     \
    X(112, numpad_left, 0)                                                                      \
    X(113, numpad_begin, 0)                                                                     \
    X(114, numpad_home, 0)                                                                      \
    X(115, numpad_end, 0)                                                                       \
    X(116, numpad_insert, 0)                                                                    \
    X(117, numpad_delete, 0)                                                                    \
    X(118, numpad_page_up, 0)                                                                   \
    X(119, numpad_page_down, 0)                                                                 \
    X(120, escape, 0)                                                                           \
    X(121, f1, 0)                                                                               \
    X(122, f2, 0)                                                                               \
    X(123, f3, 0)                                                                               \
    X(124, f4, 0)                                                                               \
    X(125, f5, 0)                                                                               \
    X(126, f6, 0)                                                                               \
    X(127, f7, 0)                                                                               \
    X(128, f8, 0)                                                                               \
    X(129, f9, 0)                                                                               \
    X(130, f10, 0)                                                                              \
    X(131, f11, 0)                                                                              \
    X(132, f12, 0)                                                                              \
    X(133, f13, 0)                                                                              \
    X(134, f14, 0)                                                                              \
    X(135, f15, 0)                                                                              \
    X(136, f16, 0)                                                                              \
    X(137, f17, 0)                                                                              \
    X(138, f18, 0)                                                                              \
    X(139, f19, 0)                                                                              \
    X(140, f20, 0)                                                                              \
    X(141, f21, 0)                                                                              \
    X(142, f22, 0)                                                                              \
    X(143, f23, 0)                                                                              \
    X(144, f24, 0)                                                                              \
    X(145, f25, 0)                                                                              \
    X(146, fn, 0)                                                                               \
    X(147, fn_lock, 0)                                                                          \
    X(148, print_screen, 0)                                                                     \
    X(149, scroll_lock, 0)                                                                      \
    X(150, pause, 0)                                                                            \
    X(151, browser_back, 0)                                                                     \
    X(152, browser_favorites, 0)                                                                \
    X(153, browser_forward, 0)                                                                  \
    X(154, browser_home, 0)                                                                     \
    X(155, browser_refresh, 0)                                                                  \
    X(156, browser_search, 0)                                                                   \
    X(157, browser_stop, 0)                                                                     \
    X(158, eject, 0)                                                                            \
    X(159, launch_app_1, 0)                                                                     \
    X(160, launch_app_2, 0)                                                                     \
    X(161, launch_mail, 0)                                                                      \
    X(162, media_play_pause, 0)                                                                 \
    X(163, media_select, 0)                                                                     \
    X(164, media_stop, 0)                                                                       \
    X(165, media_track_next, 0)                                                                 \
    X(166, media_track_previous, 0)                                                             \
    X(167, power, 0)                                                                            \
    X(168, sleep, 0)                                                                            \
    X(169, audio_volume_down, 0)                                                                \
    X(170, audio_volume_mute, 0)                                                                \
    X(171, audio_volume_up, 0)                                                                  \
    X(172, wake_up, 0)                                                                          \
    X(173, copy, 0)                                                                             \
    X(174, cut, 0)                                                                              \
    X(175, paste, 0)

// The fixed 32-bit type lets a number be cast to Key even when no row has it, so holding a Key
// does not prove that it names a row. Zero is unidentified, so a zeroed value means an unknown key
// and not the first real one. The numbers are shared with the C header, so existing rows keep
// theirs and a new key takes the next free value, 176.
enum class Key : std::uint32_t {
// Takes the value and name out of a row and drops the codepoint, so X(20, key_a, U'a') turns into
// key_a = 20 and X(68, delete_, 0) into delete_ = 68. The underscore is there because delete is a
// C++ keyword. The helper is undefined right after use and does not leak into including files,
// while QUORVEL_KEYS stays defined for them to expand in their own way.
#define QUORVEL_KEY_ENUM(value, name, cp) name = value,
    // Since an enumerator gets its value from its row, the order of the rows does not affect the
    // numbers. A repeated name stops compilation, but a repeated value compiles silently and makes
    // two names the same key, so a new row needs a value of its own. The comma left after the last
    // row is legal in an enum.
    QUORVEL_KEYS(QUORVEL_KEY_ENUM)
#undef QUORVEL_KEY_ENUM
};

// One more than the highest value. The rows run from 0 to 175 without gaps, so an array indexed by
// Key needs 176 slots, and a number names a listed key exactly when it is below this. It is
// written by hand and not derived from the list: adding a row with value 176 means raising it to
// 177 in the same change.
inline constexpr std::uint32_t key_count = 176;

// The key's base codepoint, or none.
std::optional<char32_t> codepoint(Key key);

// The modifier word of key and mouse events. Bits above num_lock are carried and ignored.
namespace mods {
// Shift can be spent by the layout as well as take part in a chord. For 'A' typed with Shift+A,
// binding() drops it once it is listed as consumed, yet a kitty sequence for the same event still
// shows it, because that is built from the whole modifier word.
inline constexpr std::uint16_t shift = 1 << 0;
// Ctrl is 2 here and alt is 4, while the kitty value has alt at 2 and ctrl at 4, so the word can't
// be written out as it is. Ctrl+Shift is 3 here, 5 after kittyMods(), and 6 in the sequence once
// the protocol's one is added.
inline constexpr std::uint16_t ctrl = 1 << 1;
// When the legacy encoder sends a control character, alt puts an ESC byte in front of it, provided
// binding() still contains alt. An alt that the layout consumed to make the text adds no ESC.
inline constexpr std::uint16_t alt = 1 << 2;
// A held super keeps the legacy encoder from falling back to the event's text and keeps the kitty
// encoder from attaching associated text, so a super chord does not type its letter as well.
inline constexpr std::uint16_t super = 1 << 3;
// A lock state and not a held key, so held() masks it off. With caps lock on, Ctrl+C has the word
// 0x12 and held() returns 0x02, which still equals a table entry for ctrl alone. The kitty encoder
// does report the lock, as 64.
inline constexpr std::uint16_t caps_lock = 1 << 4;
// Outside held_mask like caps lock, so an active lock can't spoil a chord, yet the kitty encoder
// reports it as 128; with only this bit set the modifier field reads 129. It does not decide the
// legacy keypad mode either: that comes from the encoder's options.
inline constexpr std::uint16_t num_lock = 1 << 5;
// Shift, ctrl, alt and super: the modifiers that bind.
inline constexpr std::uint16_t held_mask = 0xF;
} // namespace mods

// Press and repeat happen to equal the kitty event types 1 and 2, but release is 0 here and 3
// there, so a plain cast would be wrong and eventValue() does the mapping. Because 0 is release, a
// zeroed action is not a press, which is why the default in KeyEvent matters.
enum class Action : std::uint32_t { release = 0, press = 1, repeat = 2 };

// Describes one event in overlapping ways, and the encoders pick whichever fits the protocol. For
// Shift+A the key is key_a, unshifted_codepoint is 97, the text is "A", and mods and consumed_mods
// both hold shift. Copying the struct copies the view of the text and not its bytes. The
// initializers let a caller set just the fields it knows; what is left out reads as an ordinary
// press without modifiers or composition.
struct KeyEvent {
    // The layout's UTF-8 text; borrowed from the host, who keeps it alive while encoding.
    std::span<const std::uint8_t> text;
    // The legacy encoder drops releases, and the kitty encoder drops them unless event reporting
    // is on. A repeat takes the same path as a press in both and differs only in the event number,
    // so without event reporting a key held down sends the same bytes again and again.
    Action action = Action::press;
    // Both encoders look up their fixed sequences by this field before the text has a say. Left at
    // unidentified, its base codepoint is 0, so there is no US character to fall back on and the
    // result leans on the text and the unshifted codepoint.
    Key key = Key::unidentified;
    // Serves as the kitty code for a key without a fixed row: 97 gives ESC [97;5u for Ctrl+A. If
    // it is 0 for such a key, no sequence can be formed, and outside a composition the text is
    // passed through on press and repeat, with nothing sent on release. The legacy encoder uses it
    // to turn a capital made by caps lock back into the small letter before looking for a control
    // character.
    std::uint32_t unshifted_codepoint = 0; // 21 bits; 0 when unknown
    // The full word, lock bits included. Kitty sequences are written from it unfiltered, whereas
    // the choice between typing and a chord goes through held() or binding(). Using this field
    // where one of those is expected would make an active caps lock look like a chord.
    std::uint16_t mods = 0;
    // Counts only when there is text, and only for modifiers that are also held, so a stray bit
    // for a modifier that is not down changes nothing. If it were left at 0 for Shift+A, binding()
    // would be 1 and the kitty encoder would send ESC [97;2u in place of a plain "A".
    std::uint16_t consumed_mods = 0;
    // While this is set the legacy encoder sends nothing, and the kitty encoder lets only modifier
    // keys through, and those only with report_all. The keystrokes that feed a composition
    // therefore do not reach the child as well.
    bool composing = false;

    // Drops the lock bits and the unknown higher ones: 0x31 (shift, caps lock and num lock)
    // becomes 0x01. The legacy table compares this result for equality, so a leftover lock bit
    // would make its entries miss. A name before :: is looked up only among namespaces, types and
    // templates, which is how mods:: finds the namespace although the member of that name hides
    // it.
    std::uint16_t held() const { return mods & mods::held_mask; }
    // Held modifiers less those the layout used up to make the text.
    std::uint16_t binding() const {
        // Without text there is nothing a modifier could have been spent on, so consumed_mods is
        // ignored and the chord keeps what is held. With text, Shift+A with shift consumed gives 1
        // & ~1 = 0, which is plain typing, while Ctrl+Shift+A with shift consumed gives 3 & ~1 =
        // 2, still a chord. The operators work in int, so the cast brings the result back to 16
        // bits.
        return text.empty() ? held() : static_cast<std::uint16_t>(held() & ~consumed_mods);
    }
};

// A key whose kitty code is fixed: the code, the final byte and whether it is a modifier key.
struct KittyFunctional {
    // Written as the first number of the sequence, except with a letter final, where kitty() puts
    // 1 or no number instead. Even then it must not be 0: kitty() takes 0 for a key without a code
    // and returns before it looks at the final byte.
    std::uint32_t code;
    // Chooses the shape of the sequence and not just its ending. Without event reporting, 'A'
    // gives ESC [A when no modifier is set and ESC [1;6A with Ctrl+Shift. With 'u' the code comes
    // first, and alternate keys, modifiers and text can follow it.
    char final;
    // True silences the key unless report_all is set, so pressing shift alone normally sends
    // nothing. During a composition it works the other way round: only rows with this flag get
    // past the first check, and report_all is still required after that.
    bool modifier;
};

// The key's row of the fixed-code table, or none (the key then reports its unshifted
// codepoint).
std::optional<KittyFunctional> kittyFunctional(Key key);

} // namespace quorvel::input::key
