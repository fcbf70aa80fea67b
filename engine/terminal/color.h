#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "lib/allocator.h"
#include "lib/error.h"

namespace quorvel::color {

enum class ParseError {
    InvalidFormat,
};

constexpr std::string_view errorName(ParseError e) {
    switch (e) {
    case ParseError::InvalidFormat: return "InvalidFormat";
    }
    return "Unknown";
}

struct RGB;
using ParseResult = std::expected<RGB, ParseError>;
using ComponentResult = std::expected<std::uint8_t, ParseError>;

// Three components in a 32-bit slot, red in the lowest byte: a palette of 256 is 1,024 bytes
// and an entry loads as one word.
struct alignas(4) RGB {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t unused = 0; // a named zero, so copies into page memory are byte-identical

    // Compares the 24 colour bits; the slot's fourth byte carries nothing.
    friend constexpr bool operator==(const RGB &x, const RGB &y) { return x.r == y.r && x.g == y.g && x.b == y.b; }

    // An X11 colour specification: #rgb (1 to 4 hex digits per component), a colour name,
    // 3 or 6 bare hex digits, rgb:r/g/b (1 to 4 hex digits each) or rgbi:r/g/b (fractions).
    static ParseResult parse(std::string_view text);
    // 1 to 4 hex digits scaled to 0-255 (rounded down).
    static ComponentResult fromHex(std::string_view digits);
    // A fraction in [0, 1] times 255, truncated.
    static ComponentResult fromIntensity(std::string_view text);

    // "rgb:rrrr/gggg/bbbb", each component as the 16-bit value c × 257.
    static constexpr std::size_t rgb16_len = 18;
    std::array<char, rgb16_len> formatRgb16() const;

    // Writes formatRgb16() with one writer.writeAll(std::string_view) call and returns what
    // that call returns (the writer's error, if any).
    template <typename Writer>
    auto encodeRgb16(Writer &writer) const {
        auto text = formatRgb16();
        return writer.writeAll(std::string_view(text.data(), text.size()));
    }
};
static_assert(sizeof(RGB) == 4, "palette copies are 1,024 bytes and compare as words");

using Palette = std::array<RGB, 256>;

// The 16 base colours, the 6×6×6 cube and the 24-step grey ramp.
constexpr Palette makeBuiltinPalette() {
    constexpr std::uint32_t base[16] = {
        0x1d1f21, 0xcc6666, 0xb5bd68, 0xf0c674, 0x81a2be, 0xb294bb, 0x8abeb7, 0xc5c8c6,
        0x666666, 0xd54e53, 0xb9ca4a, 0xe7c547, 0x7aa6da, 0xc397d8, 0x70c0b1, 0xeaeaea,
    };
    constexpr std::uint8_t level[6] = {0, 95, 135, 175, 215, 255};
    Palette p{};
    for (std::size_t i = 0; i < 16; ++i)
        p[i] = RGB{static_cast<std::uint8_t>(base[i] >> 16), static_cast<std::uint8_t>(base[i] >> 8),
                   static_cast<std::uint8_t>(base[i])};
    for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t g = 0; g < 6; ++g)
            for (std::size_t b = 0; b < 6; ++b) p[16 + 36 * r + 6 * g + b] = RGB{level[r], level[g], level[b]};
    for (std::size_t k = 0; k < 24; ++k) {
        auto v = static_cast<std::uint8_t>(8 + 10 * k);
        p[232 + k] = RGB{v, v, v};
    }
    return p;
}

inline constexpr Palette builtin_palette = makeBuiltinPalette();

// A colour a program may override (OSC 10, 11, 12) on top of the host's default.
struct DynamicRGB {
    std::optional<RGB> override;
    // `default` in the record's terms.
    std::optional<RGB> default_;

    // The override wins when present.
    std::optional<RGB> get() const { return override ? override : default_; }
};

// The 256-entry palette: the entries in use, which of them a program changed, and the
// default they return to. The default is the built-in table until the host replaces it;
// then the palette owns a heap copy, freed when the palette goes or returns to built-in.
class DynamicPalette {
public:
    DynamicPalette() : current_(builtin_palette) {}
    DynamicPalette(DynamicPalette &&other) noexcept;
    DynamicPalette &operator=(DynamicPalette &&other) noexcept;
    DynamicPalette(const DynamicPalette &) = delete;
    DynamicPalette &operator=(const DynamicPalette &) = delete;
    ~DynamicPalette();

    const Palette &current() const { return current_; }
    const Palette &defaultPalette() const { return *default_palette_; }
    const std::bitset<256> &mask() const { return mask_; }
    bool defaultIsBuiltin() const { return default_palette_ == &builtin_palette; }

    // A run-time change: the entry stops following the default.
    void set(std::uint8_t index, RGB rgb) {
        current_[index] = rgb;
        mask_.set(index);
    }
    // Back to the default value, following it again.
    void reset(std::uint8_t index) {
        current_[index] = (*default_palette_)[index];
        mask_.reset(index);
    }
    // Full reset: every entry from the default.
    void resetAll() {
        current_ = *default_palette_;
        mask_.reset();
    }

    // The host's new default. Entries a program changed keep their values; the others take
    // the new default. OutOfMemory changes nothing.
    Result<void> changeDefault(lib::Allocator allocator, const Palette &new_default);

private:
    void releaseCopy();

    const Palette *default_palette_ = &builtin_palette;
    Palette *owned_ = nullptr; // the heap copy, when default_palette_ points at one
    lib::Allocator allocator_;  // what owned_ came from
    std::bitset<256> mask_;
    Palette current_;
};

} // namespace quorvel::color
