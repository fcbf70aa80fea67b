/*
 * Turns the metadata text of one drag-and-drop request into a Metadata value, scanning left to
 * right with a cursor that the number reader moves along. Keys come in any order, a repeated key
 * overwrites its earlier value, and empty text gives the defaults. One malformed piece discards
 * the whole result, so a caller never sees a partly filled value.
 */
#include "terminal/kitty/dnd_command.h"

namespace quorvel::kitty::dnd_command {

namespace {

// 1 to 10 digits below 2^32 from `at`; advances past them.
std::optional<std::uint32_t> digits(std::string_view s, std::size_t &at) {
    std::uint64_t value = 0;
    const std::size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        // Refusing an eleventh digit keeps value below 10^10, far from 64-bit overflow; leading
        // zeros count toward the ten.
        if (at - start == 10) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(s[at] - '0');
        ++at;
    }
    if (at == start || value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

constexpr std::string_view kinds = "AEMPRaekmopqr";

} // namespace

std::optional<Metadata> Metadata::parse(std::string_view s) {
    Metadata m;
    std::size_t at = 0;
    while (at < s.size()) {
        if (at + 2 >= s.size() || s[at + 1] != '=') return std::nullopt; // key, '=', at least one byte
        const char key = s[at];
        at += 2;
        switch (key) {
        case 'X':
        case 'Y':
        case 'x':
        case 'y': {
            const bool negative = s[at] == '-';
            // A '-' at the end of the text leaves nothing to read, and digits() then refuses it.
            if (negative) ++at;
            const auto v = digits(s, at);
            if (!v) return std::nullopt;
            // The 32-bit pattern: 4294967295 reads as -1.
            const auto value = static_cast<std::int32_t>(negative ? 0u - *v : *v);
            (key == 'X' ? m.X : key == 'Y' ? m.Y : key == 'x' ? m.x : m.y) = value;
            break;
        }
        case 'i':
        case 'o':
        case 'm': {
            const auto v = digits(s, at);
            if (!v) return std::nullopt;
            if (key == 'i') m.i = *v;
            else if (key == 'o') m.o = *v;
            else m.more = *v != 0;
            break;
        }
        case 't':
            // Reading s[at] is in range because the check at the top of the loop required a byte
            // after '='.
            if (kinds.find(s[at]) == std::string_view::npos) return std::nullopt;
            m.t = static_cast<std::uint8_t>(s[at++]);
            m.has_t = true;
            break;
        default: return std::nullopt;
        }
        if (at == s.size()) break;
        if (s[at] != ':') return std::nullopt;
        ++at; // a ':' at the very end is allowed
    }
    return m;
}

} // namespace quorvel::kitty::dnd_command
