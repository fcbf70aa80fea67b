#pragma once

// Version 4 UUIDs from the system's random source, in the standard 8-4-4-4-12 text form.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

class UUID {
public:
    UUID() = default; // the nil UUID
    explicit UUID(const std::array<std::uint8_t, 16> &bytes) : bytes_(bytes) {}

    static UUID random();
    // The hyphenated 36-character form, either case; anything else yields none.
    static std::optional<UUID> parse(std::string_view text);

    // Upper-case hexadecimal digits, as the text form is given to children and stored.
    std::string string() const;
    const std::array<std::uint8_t, 16> &bytes() const { return bytes_; }

    friend auto operator<=>(const UUID &, const UUID &) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace vesk

template <>
struct std::hash<vesk::UUID> {
    std::size_t operator()(const vesk::UUID &id) const noexcept {
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) a = (a << 8) | id.bytes()[i];
        for (int i = 8; i < 16; ++i) b = (b << 8) | id.bytes()[i];
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
