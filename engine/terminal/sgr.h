#pragma once

// Select Graphic Rendition: the parameter list of one CSI ... m turned into attributes, one per
// call of Parser::next, which the handler applies to the cursor's pen in order.

#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "terminal/color.h"
#include "terminal/stream.h"
#include "terminal/style.h"

namespace quorvel::sgr {

struct Attribute {
    enum class Tag : std::uint8_t {
        unset,
        unknown,
        bold,
        reset_bold,
        italic,
        reset_italic,
        faint,
        underline,
        underline_color,
        underline_color_256,
        reset_underline_color,
        overline,
        reset_overline,
        blink,
        reset_blink,
        inverse,
        reset_inverse,
        invisible,
        reset_invisible,
        strikethrough,
        reset_strikethrough,
        direct_color_fg,
        direct_color_bg,
        bg_8,
        fg_8,
        reset_fg,
        reset_bg,
        bright_bg_8,
        bright_fg_8,
        bg_256,
        fg_256,
    };

    // What was not recognised: the whole list and the part from the unrecognised parameter on.
    struct Unknown {
        std::span<const std::uint16_t> full;
        std::span<const std::uint16_t> partial;
    };

    Tag tag = Tag::unset;
    union {
        style::Underline underline; // underline
        color::RGB rgb;             // direct_color_fg, direct_color_bg, underline_color
        std::uint8_t index;         // the palette forms
        Unknown unknown;
    };

    Attribute() : index(0) {}
    static Attribute of(Tag tag) {
        Attribute a;
        a.tag = tag;
        return a;
    }
    static Attribute ofIndex(Tag tag, std::uint8_t index) {
        Attribute a = of(tag);
        a.index = index;
        return a;
    }
    static Attribute ofRgb(Tag tag, color::RGB rgb) {
        Attribute a = of(tag);
        a.rgb = rgb;
        return a;
    }
    static Attribute ofUnderline(style::Underline underline) {
        Attribute a = of(Tag::underline);
        a.underline = underline;
        return a;
    }
    static Attribute ofUnknown(Unknown unknown) {
        Attribute a = of(Tag::unknown);
        a.unknown = unknown;
        return a;
    }
};

struct Parser {
    static constexpr std::size_t max_params = 24;

    std::span<const std::uint16_t> params;
    std::size_t idx = 0;
    std::bitset<max_params> colon; // bit i: parameter i was followed by ':'

    // The next attribute, or none at the end. A sequence without parameters gives one unset.
    std::optional<Attribute> next();

    // The pen change an attribute stands for; unknown changes nothing.
    static void apply(const Attribute &attribute, style::Style &style);

    // Applies every attribute of a list without colons made only of the common forms (the
    // numbered attributes, 38/48/58 with 5 and an index or 2 and three values) to the pen, as
    // next and apply in turn would; false, with the pen partly changed, when a parameter needs
    // next's handling of colons, unknown numbers or short colour forms, and the caller then
    // parses the list with next. One SGR per cell is common (highlighters, full-screen
    // programs), so the list is read without building the optional attributes and colon walks
    // of next.
    static bool applySimple(std::span<const std::uint16_t> params, const std::bitset<max_params> &colon,
                            style::Style &style);

    // The same for a list still in its bytes (what follows ESC [, up to and including the final
    // m), read field by field: numbers of one to three digits separated by single ';', the
    // forms applySimple knows without 38, 48 or 58 other than as 38;5;n, 48;5;n, 38;2;r;g;b and
    // 48;2;r;g;b, no field starting past the first 32 bytes; or the empty list. Returns the
    // bytes up to and including the m, with the pen as the CSI parameters and applySimple would
    // leave it; 0, with the pen partly changed, for anything else. A number at a time costs a
    // field's colour form several times over (the parameter walk, the slots, the list walk).
    static std::size_t applyBytes(std::span<const std::uint8_t> bytes, style::Style &style);
    // Bytes applyBytes needs to look at from the list's start, whatever the list's length.
    static constexpr std::size_t apply_bytes_window = 64;

private:
    bool colonAfter(std::size_t i) const { return i < max_params && colon.test(i); }
    // Consecutive colon-ended parameters from idx, not counting the last parameter (nothing
    // follows its colon).
    std::size_t countColon() const;
    // Moves idx past the current run of colon-joined sub-parameters.
    void consumeUnknownColon();
    // Steps past the parameters still joined by colons to the last one consumed.
    void skipColonGroup();
    std::optional<Attribute> parseDirectColor(Attribute::Tag tag, std::size_t start, bool colon_form);
    Attribute unknownFrom(std::size_t start) const {
        return Attribute::ofUnknown({params, params.subspan(start)});
    }
};

namespace detail {

// The numbered attributes below 30, other than 0, as a change of the pen's flag bits: the
// bits cleared, then the bits set. A number without an entry is not one of the simple forms.
struct FlagChange {
    std::uint16_t clear = 0;
    std::uint16_t set = 0;
    bool simple = false;
};

inline constexpr std::array<FlagChange, 30> flag_changes = [] {
    using style::Style;
    constexpr auto underline = [](style::Underline u) {
        return static_cast<std::uint16_t>(static_cast<unsigned>(u) << Style::underline_shift);
    };
    std::array<FlagChange, 30> t{};
    const auto on = [&](unsigned p, std::uint16_t bits) { t[p] = {.clear = 0, .set = bits, .simple = true}; };
    const auto off = [&](unsigned p, std::uint16_t bits) { t[p] = {.clear = bits, .set = 0, .simple = true}; };
    on(1, Style::bold);
    on(2, Style::faint);
    on(3, Style::italic);
    t[4] = {.clear = Style::underline_mask, .set = underline(style::Underline::single), .simple = true};
    on(5, Style::blink);
    on(6, Style::blink);
    on(7, Style::inverse);
    on(8, Style::invisible);
    on(9, Style::strikethrough);
    t[21] = {.clear = Style::underline_mask, .set = underline(style::Underline::double_), .simple = true};
    off(22, Style::bold | Style::faint);
    off(23, Style::italic);
    off(24, Style::underline_mask);
    off(25, Style::blink);
    off(27, Style::inverse);
    off(28, Style::invisible);
    off(29, Style::strikethrough);
    return t;
}();

} // namespace detail

// Inline here, and forced: it runs once per SGR, and the handler's pen change around it is
// small next to a call and the list walk's set-up.
[[gnu::always_inline]] inline bool Parser::applySimple(std::span<const std::uint16_t> params,
                                                       const std::bitset<max_params> &colon, style::Style &s) {
    using style::Color;
    using style::Style;
    if (colon.any()) return false;
    if (params.empty()) {
        s = Style{};
        return true;
    }
    // Each number changes the pen directly, as apply does with the attribute next gives for it.
    const std::size_t n = params.size();
    for (std::size_t i = 0; i < n;) {
        const std::size_t start = i;
        const std::uint16_t p = params[i++];
        // The flag attributes by table: a jump table on a number that varies from cell to
        // cell mispredicted nearly every time.
        if (p < detail::flag_changes.size()) {
            if (p == 0) {
                s = Style{};
                continue;
            }
            const detail::FlagChange change = detail::flag_changes[p];
            if (!change.simple) return false;
            s.flags = static_cast<std::uint16_t>((s.flags & ~change.clear) | change.set);
            continue;
        }
        switch (p) {
        case 39: s.fg_color = Color{}; break;
        case 49: s.bg_color = Color{}; break;
        case 53: s.set(Style::overline, true); break;
        case 55: s.set(Style::overline, false); break;
        case 59: s.underline_color = Color{}; break;
        case 38:
        case 48:
        case 58: {
            Color &target = p == 38 ? s.fg_color : p == 48 ? s.bg_color : s.underline_color;
            if (n - start >= 3 && params[i] == 5) {
                target = Color::fromPalette(static_cast<std::uint8_t>(params[i + 1]));
                i += 2;
            } else if (n - start >= 5 && params[i] == 2) {
                target = Color::fromRgb(color::RGB{static_cast<std::uint8_t>(params[i + 1]),
                                                   static_cast<std::uint8_t>(params[i + 2]),
                                                   static_cast<std::uint8_t>(params[i + 3])});
                i += 4;
            } else {
                return false;
            }
            break;
        }
        default:
            if (p >= 30 && p <= 37)
                s.fg_color = Color::fromPalette(static_cast<std::uint8_t>(p - 30));
            else if (p >= 40 && p <= 47)
                s.bg_color = Color::fromPalette(static_cast<std::uint8_t>(p - 40));
            else if (p >= 90 && p <= 97)
                s.fg_color = Color::fromPalette(static_cast<std::uint8_t>(p - 82));
            else if (p >= 100 && p <= 107)
                s.bg_color = Color::fromPalette(static_cast<std::uint8_t>(p - 92));
            else
                return false;
            break;
        }
    }
    return true;
}

namespace detail {

// flag_changes as words for the byte reader, the bits cleared in the low half and the bits set
// in the high half, 0 for a number without an entry: one load, and no test of the flag. Hidden,
// so that the shared library reads it without a load of its address.
[[gnu::visibility("hidden")]] inline constexpr std::array<std::uint32_t, 30> flag_ops = [] {
    std::array<std::uint32_t, 30> t{};
    for (std::size_t v = 0; v < t.size(); ++v)
        if (flag_changes[v].simple) t[v] = flag_changes[v].clear | std::uint32_t{flag_changes[v].set} << 16;
    return t;
}();

// The five bytes of a colour field's head, as a word.
constexpr std::uint64_t fieldHead(const char (&text)[6]) {
    std::uint64_t w = 0;
    for (int i = 4; i >= 0; --i) w = (w << 8) | static_cast<std::uint8_t>(text[i]);
    return w;
}

// The digits that start the four bytes at p: 0 to 4.
[[gnu::always_inline]] inline unsigned leadingDigits(const std::uint8_t *p) {
    std::uint32_t x;
    std::memcpy(&x, p, 4);
    // A byte is a digit exactly when its xor with '0' is below 10; the high bit of the first
    // byte of t that is not a digit says so. The bytes below it are digits, which carry nothing
    // into it; a carry out of it changes only bytes past the one counted. Bit 32 stands for a
    // fifth byte that is not a digit.
    const std::uint32_t d = x ^ 0x30303030u;
    const std::uint32_t t = ((d + 0x76767676u) | d) & 0x80808080u;
    return static_cast<unsigned>(std::countr_zero(std::uint64_t{t} | std::uint64_t{1} << 32)) / 8;
}

} // namespace detail

// Inline, and forced: it runs once per styled cell, and the handler's pen change around it
// is small next to a call.
[[gnu::always_inline]] inline std::size_t Parser::applyBytes(std::span<const std::uint8_t> bytes, style::Style &s) {
    using style::Color;
    using style::Style;
    // No field starts past this, so a list taken has at most 21 numbers: all within the 24
    // slots the CSI path keeps, without a count per field.
    constexpr std::size_t max_start = 32;
    static_assert(max_start + 5 + 3 * 4 + 1 + 4 <= apply_bytes_window);
    if (bytes.size() < apply_bytes_window) return 0;
    const std::uint8_t *p = bytes.data();
    if (p[0] == 'm') { // CSI m
        s = Style{};
        return 1;
    }
    // The low byte of the number of n (1 to 3) digits at q: the digits are summed by one
    // multiplication, the sums past the low byte left to overflow.
    const auto lowByte = [](const std::uint8_t *q, unsigned n) {
        std::uint32_t x;
        std::memcpy(&x, q, 4);
        // The digits in the top n bytes, the first in the lowest of them; times 100 << 16,
        // 10 << 8 and 1 they meet in the top byte.
        const std::uint32_t digits = (x & 0x0F0F0F0Fu) << (32 - 8 * n);
        return (digits * 0x00640A01u) >> 24;
    };
    // The number at p + i: false for none or four digits; else its value, and i moved past it.
    const auto number = [p, lowByte](std::size_t &i, std::uint32_t &value) {
        const unsigned n = detail::leadingDigits(p + i);
        if (n - 1 >= 3) return false;
        value = n == 3 ? stream::detail::digitsValue(p + i, n) : lowByte(p + i, n);
        i += n;
        return true;
    };
    // The same for a colour's index or component, of which only the low byte counts.
    const auto byte = [p, lowByte](std::size_t &i, std::uint32_t &value) {
        const unsigned n = detail::leadingDigits(p + i);
        if (n - 1 >= 3) return false;
        value = lowByte(p + i, n);
        i += n;
        return true;
    };
    std::size_t at = 0; // the field's first byte
    for (;;) {
        std::uint64_t w;
        std::memcpy(&w, p + at, 8);
        // The head less that of the foreground's form: 0 for 38;5; (38;2;), 1 for 48;5; (48;2;),
        // as the two differ only in the first byte, by one. One test each for both colours.
        const std::uint64_t head = w & 0xFF'FFFF'FFFFu;
        const std::uint64_t palette_form = head - detail::fieldHead("38;5;");
        const std::uint64_t rgb_form = head - detail::fieldHead("38;2;");
        std::size_t i = at;
        std::uint32_t v = 0;
        if (palette_form <= 1) {
            i += 5;
            if (!byte(i, v)) return 0;
            (palette_form == 0 ? s.fg_color : s.bg_color) = Color::fromPalette(static_cast<std::uint8_t>(v));
        } else if (rgb_form <= 1) {
            i += 5;
            std::uint32_t g = 0, b = 0;
            if (!byte(i, v) || p[i++] != ';' || !byte(i, g) || p[i++] != ';' || !byte(i, b)) return 0;
            (rgb_form == 0 ? s.fg_color : s.bg_color) = Color::fromRgb(
                color::RGB{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
        } else {
            // One digit and its separator, the common attribute (the reset or a flag), taken
            // whole from the field's word: no digit count, no separator load.
            const unsigned digit = static_cast<std::uint8_t>(w) - unsigned{'0'};
            const auto next = static_cast<std::uint8_t>(w >> 8);
            if (digit <= 9 && (next == ';' || next == 'm')) {
                if (digit == 0) {
                    s = Style{};
                } else {
                    static_assert([] {
                        for (unsigned d = 1; d <= 9; ++d)
                            if (detail::flag_ops[d] == 0) return false;
                        return true;
                    }());
                    const std::uint32_t op = detail::flag_ops[digit];
                    s.flags = static_cast<std::uint16_t>((s.flags & ~op) | (op >> 16));
                }
                if (next == 'm') return at + 2;
                at += 2;
                if (at > max_start) return 0;
                continue;
            }
            if (!number(i, v)) return 0;
            if (v < detail::flag_ops.size()) {
                if (v == 0) {
                    s = Style{};
                } else {
                    const std::uint32_t op = detail::flag_ops[v];
                    if (op == 0) return 0;
                    s.flags = static_cast<std::uint16_t>((s.flags & ~op) | (op >> 16));
                }
            } else if (v >= 30 && v <= 37) {
                s.fg_color = Color::fromPalette(static_cast<std::uint8_t>(v - 30));
            } else if (v >= 40 && v <= 47) {
                s.bg_color = Color::fromPalette(static_cast<std::uint8_t>(v - 40));
            } else if (v >= 90 && v <= 97) {
                s.fg_color = Color::fromPalette(static_cast<std::uint8_t>(v - 82));
            } else if (v >= 100 && v <= 107) {
                s.bg_color = Color::fromPalette(static_cast<std::uint8_t>(v - 92));
            } else if (v == 39) {
                s.fg_color = Color{};
            } else if (v == 49) {
                s.bg_color = Color{};
            } else if (v == 59) {
                s.underline_color = Color{};
            } else if (v == 53 || v == 55) {
                s.set(Style::overline, v == 53);
            } else {
                return 0; // 38, 48 and 58 in other spellings, and what applySimple does not know
            }
        }
        if (p[i] != ';') return p[i] == 'm' ? i + 1 : 0;
        at = i + 1;
        if (at > max_start) return 0;
    }
}

} // namespace quorvel::sgr
