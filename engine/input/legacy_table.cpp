/*
 * Two tables are computed during compilation: one flat array holding the sequences of all the
 * listed keys, and one control byte per ASCII character. The build function passes each key to a
 * helper for its family, which spells out the sequences and appends them through one function that
 * notes where the key's run starts and how long it is. Append order is the order of trial, so
 * within a key the exact modifier entries come before a plain one that matches whatever is held.
 * The two lookups at the end only index the finished tables.
 */
#include "input/legacy_table.h"

#include <string_view>

namespace quorvel::input::legacy_table {

namespace {

using key::Key;
namespace m = key::mods;

constexpr std::uint8_t esc = 0x1B;

// Builds a sequence piece by piece.
struct Seq {
    Bytes b;
    // The length doubles as the next write position. These chains run in constant evaluation, so a
    // sequence longer than the array indexes past its end and stops compilation instead of being
    // cut short.
    constexpr Seq &byte(std::uint8_t c) {
        b.data[b.len++] = c;
        return *this;
    }
    constexpr Seq &text(std::string_view s) {
        for (char c : s) byte(static_cast<std::uint8_t>(c));
        return *this;
    }
    // Digits come out lowest first and are then written backwards: 127 is stored as 7, 2, 1 and
    // emitted as "127". Ten places hold the largest 32-bit value, and testing after the first
    // digit makes 0 print as "0".
    constexpr Seq &num(std::uint32_t v) {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) byte(static_cast<std::uint8_t>(digits[--n]));
        return *this;
    }
    constexpr Seq &csi() { return byte(esc).byte('['); }
    constexpr Seq &ss3() { return byte(esc).byte('O'); }
    // Lets a finished chain be passed directly wherever a Bytes is expected.
    constexpr operator Bytes() const { return b; }
};

// The fifteen non-empty combinations of shift, ctrl, alt and super.
constexpr std::uint16_t first_combo = 1, last_combo = 15;

// Enough for every key's entries; the builder checks it.
constexpr std::size_t capacity = 1200;

struct Table {
    std::array<Entry, capacity> entries{};
    std::size_t count = 0;
    // Per key: first entry and how many.
    std::array<std::uint16_t, key::key_count> first{};
    std::array<std::uint16_t, key::key_count> size{};

    // The throws are reached only while the compiler evaluates the table, where a throw is an
    // error, so a broken table never becomes a program.
    constexpr void add(Key k, Entry e) {
        const auto i = static_cast<std::uint32_t>(k);
        // A size of zero means the key has no run yet, so its run starts at the current end. Keys
        // that are never added keep size zero and look up as an empty list.
        if (size[i] == 0) first[i] = static_cast<std::uint16_t>(count);
        // Entries of one key are added together, so each key's list is contiguous.
        if (first[i] + size[i] != count) throw "legacy table: entries of a key are not contiguous";
        if (count == capacity) throw "legacy table: capacity too small";
        entries[count++] = e;
        ++size[i];
    }
};

// Matches with any modifiers held, so it has to follow the modified entries of the same key and
// mode; placed earlier it would hide them.
constexpr Entry plain(Bytes seq) {
    Entry e;
    e.sequence = seq;
    e.empty_matches_any = true;
    return e;
}
constexpr Entry modified(std::uint16_t mods, Bytes seq) {
    Entry e;
    e.sequence = seq;
    e.mods = mods;
    return e;
}

// Delete has number 3: with Ctrl the parameter is 1 + 4, giving ESC [ 3 ; 5 ~, and the plain entry
// gives ESC [ 3 ~.
constexpr void tildeKey(Table &t, Key k, std::uint32_t n) {
    for (std::uint16_t c = first_combo; c <= last_combo; ++c)
        t.add(k, modified(c, Seq{}.csi().num(n).byte(';').num(modifierParam(c)).byte('~')));
    t.add(k, plain(Seq{}.csi().num(n).byte('~')));
}

// Modified forms ignore the cursor mode, so Shift with up is ESC [ 1 ; 2 A in both. The last two
// entries exclude each other by mode: ESC [ A while it is off, ESC O A while it is on.
constexpr void cursorKey(Table &t, Key k, char x) {
    for (std::uint16_t c = first_combo; c <= last_combo; ++c)
        t.add(k, modified(c, Seq{}.csi().text("1;").num(modifierParam(c)).byte(x)));
    Entry normal = plain(Seq{}.csi().byte(x));
    normal.cursor = When::off;
    Entry application = plain(Seq{}.ss3().byte(x));
    application.cursor = When::on;
    t.add(k, normal);
    t.add(k, application);
}

// F1 to F4: modified with a CSI prefix (F3 in the tilde form), plain SS3 in every mode.
constexpr void functionKey(Table &t, Key k, std::uint32_t n, char x, char plain_final) {
    for (std::uint16_t c = first_combo; c <= last_combo; ++c)
        t.add(k, modified(c, Seq{}.csi().num(n).byte(';').num(modifierParam(c)).byte(x)));
    t.add(k, plain(Seq{}.ss3().byte(plain_final)));
}

// Numpad 5 in application mode sends ESC O u, or ESC O 2 u with Shift; otherwise it sends the
// character 5 whatever modifiers are held.
constexpr void keypadKey(Table &t, Key k, char x, std::uint8_t ch) {
    // Not made with plain(): this entry comes first, and if it matched any modifiers the fifteen
    // modified entries after it would never be reached.
    Entry bare;
    bare.sequence = Seq{}.ss3().byte(x);
    bare.keypad = When::on;
    t.add(k, bare);
    for (std::uint16_t c = first_combo; c <= last_combo; ++c) {
        Entry e = modified(c, Seq{}.ss3().num(modifierParam(c)).byte(x));
        e.keypad = When::on;
        t.add(k, e);
    }
    Entry normal = plain(Seq{}.byte(ch));
    normal.keypad = When::off;
    t.add(k, normal);
}

// Enter, tab and escape: shift and alt have forms of their own, the rest the modifyOtherKeys
// form ESC [ 27 ; p ; code ~, plain the key's byte.
constexpr void otherKeysKey(Table &t, Key k, std::uint8_t code, Bytes shift_off) {
    const auto moreForm = [code](std::uint16_t c) {
        return Seq{}.csi().text("27;").num(modifierParam(c)).byte(';').num(code).byte('~');
    };
    // An empty shift_off means Shift has no separate form for the key, so a single entry serves
    // both states of modifyOtherKeys. Shift with enter is then ESC [ 27 ; 2 ; 13 ~ in either.
    if (shift_off.len == 0) {
        t.add(k, modified(m::shift, moreForm(m::shift)));
    } else {
        Entry off = modified(m::shift, shift_off);
        off.modify_other_keys = When::off;
        Entry on = modified(m::shift, moreForm(m::shift));
        on.modify_other_keys = When::on;
        t.add(k, off);
        t.add(k, on);
    }
    // Alt with enter is ESC followed by 0x0D while modifyOtherKeys level 2 is off, and ESC [ 27 ;
    // 3 ; 13 ~ while it is on.
    Entry alt_off = modified(m::alt, Seq{}.byte(esc).byte(code));
    alt_off.modify_other_keys = When::off;
    Entry alt_on = modified(m::alt, moreForm(m::alt));
    alt_on.modify_other_keys = When::on;
    t.add(k, alt_off);
    t.add(k, alt_on);
    // Shift alone and Alt alone were added above. The other thirteen combinations use the long
    // form in both states.
    for (std::uint16_t c = first_combo; c <= last_combo; ++c)
        if (c != m::shift && c != m::alt) t.add(k, modified(c, moreForm(c)));
    t.add(k, plain(Seq{}.byte(code)));
}

// Ctrl alone and the bare key are the two entries that DEC 67 changes, and they trade bytes: 0x08
// and 0x7F become 0x7F and 0x08. Other combinations depend on modifyOtherKeys instead.
constexpr void backspaceKey(Table &t) {
    constexpr std::uint8_t del = 0x7F, bs = 0x08;
    for (std::uint16_t c = first_combo; c <= last_combo; ++c) {
        if (c == m::ctrl) continue;
        Seq s;
        // Alt adds the ESC prefix and Ctrl picks the byte, so Ctrl with Alt sends ESC 0x08, while
        // Shift alone sends 0x7F.
        if (c & m::alt) s.byte(esc);
        s.byte((c & m::ctrl) ? bs : del);
        Entry e = modified(c, s);
        e.modify_other_keys = When::off;
        t.add(Key::backspace, e);
    }
    for (std::uint16_t c = first_combo; c <= last_combo; ++c) {
        if (c == m::ctrl) continue;
        Entry e = modified(c, Seq{}.csi().text("27;").num(modifierParam(c)).text(";127~"));
        e.modify_other_keys = When::on;
        t.add(Key::backspace, e);
    }
    Entry ctrl = modified(m::ctrl, Seq{}.byte(bs));
    ctrl.alt_sequence = Seq{}.byte(del);
    t.add(Key::backspace, ctrl);
    Entry bare = plain(Seq{}.byte(del));
    bare.alt_sequence = Seq{}.byte(bs);
    t.add(Key::backspace, bare);
}

// The order of the families is free, but a key's entries must be added in one go: a key that comes
// back after another key's entries stops the build.
constexpr Table build() {
    Table t;
    using enum Key;
    constexpr struct {
        Key k;
        std::uint32_t n;
    } tilde[] = {
        {insert, 2},  {numpad_insert, 2}, {delete_, 3}, {numpad_delete, 3}, {page_up, 5},      {numpad_page_up, 5},
        {page_down, 6}, {numpad_page_down, 6}, {f5, 15}, {f6, 17},         {f7, 18},         {f8, 19},
        {f9, 20},     {f10, 21},          {f11, 23},    {f12, 24},          {f13, 25},        {f14, 26},
        {f15, 28},    {f16, 29},          {f17, 31},    {f18, 32},          {f19, 33},        {f20, 34},
        {f21, 42},    {f22, 43},          {f23, 44},    {f24, 45},          {f25, 46},        {help, 28},
        {context_menu, 29},
    };
    for (auto [k, n] : tilde) tildeKey(t, k, n);

    constexpr struct {
        Key k;
        char x;
    } cursor[] = {
        {arrow_up, 'A'},    {numpad_up, 'A'},   {arrow_down, 'B'}, {numpad_down, 'B'}, {arrow_right, 'C'},
        {numpad_right, 'C'}, {arrow_left, 'D'}, {numpad_left, 'D'}, {numpad_begin, 'E'}, {home, 'H'},
        {numpad_home, 'H'}, {end, 'F'},         {numpad_end, 'F'},
    };
    for (auto [k, x] : cursor) cursorKey(t, k, x);

    functionKey(t, f1, 1, 'P', 'P');
    functionKey(t, f2, 1, 'Q', 'Q');
    // In the form of its neighbours a shifted F3 would be ESC [ 1 ; 2 R, which has the shape of a
    // cursor position report. The tilde form gives ESC [ 13 ; 2 ~, and the plain key stays ESC O
    // R.
    functionKey(t, f3, 13, '~', 'R');
    functionKey(t, f4, 1, 'S', 'S');

    constexpr struct {
        Key k;
        char x;
        std::uint8_t ch;
    } keypad[] = {
        {numpad_0, 'p', '0'}, {numpad_1, 'q', '1'},        {numpad_2, 'r', '2'},        {numpad_3, 's', '3'},
        {numpad_4, 't', '4'}, {numpad_5, 'u', '5'},        {numpad_6, 'v', '6'},        {numpad_7, 'w', '7'},
        {numpad_8, 'x', '8'}, {numpad_9, 'y', '9'},        {numpad_add, 'k', '+'},      {numpad_decimal, 'n', '.'},
        {numpad_divide, 'o', '/'}, {numpad_enter, 'M', 0x0D}, {numpad_multiply, 'j', '*'}, {numpad_subtract, 'm', '-'},
    };
    for (auto [k, x, ch] : keypad) keypadKey(t, k, x, ch);

    otherKeysKey(t, enter, 0x0D, Bytes{});
    otherKeysKey(t, tab, 0x09, Seq{}.csi().byte('Z'));
    otherKeysKey(t, escape, 0x1B, Bytes{});
    backspaceKey(t);
    return t;
}

// The lists above yield 1135 entries, which leaves room for 65 more before the capacity must grow.
constexpr Table table = build();

// Characters 0x20 to 0x7E; 0xFF marks no control byte.
constexpr std::array<std::uint8_t, 0x80> control_chars = [] {
    std::array<std::uint8_t, 0x80> c{};
    // The marker cannot be zero, because NUL is a real result for space, 2 and @.
    for (auto &v : c) v = 0xFF;
    c[' '] = 0x00;
    c['/'] = 0x1F;
    c['0'] = 0x30;
    c['1'] = 0x31;
    c['2'] = 0x00;
    c['3'] = 0x1B;
    c['4'] = 0x1C;
    c['5'] = 0x1D;
    c['6'] = 0x1E;
    c['7'] = 0x1F;
    c['8'] = 0x7F;
    c['9'] = 0x39;
    c['?'] = 0x7F;
    c['@'] = 0x00;
    c['\\'] = 0x1C;
    c[']'] = 0x1D;
    c['^'] = 0x1E;
    c['_'] = 0x1F;
    c['~'] = 0x1E;
    // Letters map to their place in the alphabet, a to 0x01 and z to 0x1A. The letters i and m
    // stay marked because their bytes, 0x09 and 0x0D, are those of tab and enter.
    for (char ch = 'a'; ch <= 'z'; ++ch)
        if (ch != 'i' && ch != 'm') c[static_cast<unsigned char>(ch)] = static_cast<std::uint8_t>(ch - 'a' + 1);
    return c;
}();

} // namespace

// The span points into static storage, so it stays valid for the whole run. A key value beyond the
// known range gets an empty list.
std::span<const Entry> entries(Key key) {
    const auto i = static_cast<std::uint32_t>(key);
    if (i >= key::key_count) return {};
    return std::span<const Entry>(table.entries.data() + table.first[i], table.size[i]);
}

// The range test must come first, since it keeps the index inside the table. So c gives 0x03,
// while i and capital letters give none.
std::optional<std::uint8_t> controlChar(std::uint32_t ch) {
    if (ch < 0x20 || ch > 0x7E || control_chars[ch] == 0xFF) return std::nullopt;
    return control_chars[ch];
}

} // namespace quorvel::input::legacy_table
