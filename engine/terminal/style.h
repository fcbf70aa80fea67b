#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "datastruct/ref_counted_set.h"
#include "terminal/color.h"

namespace quorvel::style {

// Style ids inside one page. 0 is the default style, which is never stored in a set.
using Id = std::uint16_t;
inline constexpr Id default_id = 0;

// A cell colour: the terminal's default (`none`), an index into the 256-colour palette, or a
// 24-bit colour. Only the payload of its own kind counts for equality and hashing. Eight bytes:
// three of them and the flags make the 28-byte style whose set items are 36 bytes in a page.
struct Color {
    enum class Kind : std::uint8_t { none = 0, palette = 1, rgb = 2 };

    Kind kind = Kind::none;
    std::uint8_t palette = 0;
    std::uint16_t unused = 0; // named padding: equal styles are equal bytes in page memory
    color::RGB rgb;

    // Built as one word: stored into a pen, it is one store instead of one per field.
    static constexpr Color fromPalette(std::uint8_t index) {
        return std::bit_cast<Color>(static_cast<std::uint64_t>(Kind::palette) | (std::uint64_t{index} << 8));
    }
    static constexpr Color fromRgb(color::RGB c) {
        return std::bit_cast<Color>(static_cast<std::uint64_t>(Kind::rgb) |
                                    (std::uint64_t{std::bit_cast<std::uint32_t>(c)} << 32));
    }

    // The 24-bit payload packed from the low bits up (palette index zero-extended, 0 for none).
    constexpr std::uint32_t payload() const {
        switch (kind) {
        case Kind::none: return 0;
        case Kind::palette: return palette;
        case Kind::rgb: return rgb.r | (std::uint32_t{rgb.g} << 8) | (std::uint32_t{rgb.b} << 16);
        }
        return 0;
    }
    // The bytes that count for each kind, as masks over the eight (a table of the class, so a
    // comparison does not build it on the stack).
    static constexpr std::uint64_t significant_bytes[4] = {0xFF, 0xFFFF, 0x00FFFFFF000000FF, 0xFF};

    // Same kind and payload, without a branch: of the eight bytes (kind, index, two unused,
    // red, green, blue, unused), the ones the kind makes count are compared. Styles are
    // compared several times per SGR and in every style set probe.
    friend constexpr bool operator==(const Color &a, const Color &b) {
        const std::uint64_t diff = std::bit_cast<std::uint64_t>(a) ^ std::bit_cast<std::uint64_t>(b);
        return (diff & significant_bytes[static_cast<unsigned>(a.kind) & 3]) == 0;
    }
};

static_assert(sizeof(Color) == 8 && std::endian::native == std::endian::little, "the byte masks of Color's ==");

enum class Underline : std::uint8_t { none = 0, single = 1, double_ = 2, curly = 3, dotted = 4, dashed = 5 };

// The visual attributes of a cell or of the cursor's pen.
struct Style {
    // `flags` bits.
    static constexpr std::uint16_t bold = 1 << 0;
    static constexpr std::uint16_t italic = 1 << 1;
    static constexpr std::uint16_t faint = 1 << 2;
    static constexpr std::uint16_t blink = 1 << 3;
    static constexpr std::uint16_t inverse = 1 << 4;
    static constexpr std::uint16_t invisible = 1 << 5;
    static constexpr std::uint16_t strikethrough = 1 << 6;
    static constexpr std::uint16_t overline = 1 << 7;
    static constexpr unsigned underline_shift = 8;
    static constexpr std::uint16_t underline_mask = 0x7 << underline_shift;

    Color fg_color;
    Color bg_color;
    Color underline_color;
    std::uint16_t flags = 0;
    std::uint16_t unused = 0;

    constexpr bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
    constexpr void set(std::uint16_t flag, bool on) {
        flags = static_cast<std::uint16_t>(on ? flags | flag : flags & ~flag);
    }
    constexpr Underline underline() const { return static_cast<Underline>((flags & underline_mask) >> underline_shift); }
    constexpr void setUnderline(Underline u) {
        flags = static_cast<std::uint16_t>((flags & ~underline_mask) | (static_cast<unsigned>(u) << underline_shift));
    }

    // `*this == Style{}`: a colour equals the default one exactly when its kind is none.
    constexpr bool isDefault() const {
        using K = Color::Kind;
        return fg_color.kind == K::none && bg_color.kind == K::none && underline_color.kind == K::none &&
               (flags | unused) == 0;
    }

    // Same flags and, colour by colour, the same kind and payload.
    friend constexpr bool operator==(const Style &, const Style &) = default;
    static constexpr bool eql(const Style &a, const Style &b) { return a == b; }
};

// The style set's context.
struct Set {
    using Value = Style;

    // The style packed into 128 bits, the two halves folded and mixed.
    static constexpr std::uint64_t hash(const Style &s) {
        const std::uint64_t fg = s.fg_color.payload();
        const std::uint64_t bg = s.bg_color.payload();
        const std::uint64_t ul = s.underline_color.payload();
        const std::uint64_t low = static_cast<std::uint64_t>(s.fg_color.kind) |
                                  (static_cast<std::uint64_t>(s.bg_color.kind) << 8) |
                                  (static_cast<std::uint64_t>(s.underline_color.kind) << 16) | (fg << 24) |
                                  ((bg & 0xFFFF) << 48);
        const std::uint64_t high = ((bg >> 16) & 0xFF) | (ul << 8) | (std::uint64_t{s.flags} << 32);
        std::uint64_t x = low ^ high;
        constexpr std::uint64_t k = 0xbea225f9eb34556d;
        x ^= x >> 32;
        x *= k;
        x ^= x >> 29;
        x *= k;
        x ^= x >> 32;
        x *= k;
        x ^= x >> 29;
        return x;
    }
    static constexpr bool eql(const Style &probe, const Style &stored) { return probe == stored; }
};

using StyleSet = datastruct::RefCountedSet<Set>;

// The set's items are laid out at 36 bytes each in a page; the page size depends on it.
static_assert(sizeof(Style) == 28);
static_assert(sizeof(StyleSet::Item) == 36 && alignof(StyleSet::Item) == 4);
// No padding: the same operations must leave the same bytes in a page.
static_assert(std::has_unique_object_representations_v<StyleSet::Item>);

} // namespace quorvel::style
