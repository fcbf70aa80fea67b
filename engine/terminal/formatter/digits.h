#pragma once

// Numbers as the formatters write them: decimal without leading zeros, colour components as
// two lower-case hex digits.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/error.h"
#include "lib/writer.h"

namespace quorvel::formatter::digits {

// Room for 20 digits.
inline std::size_t appendDecimal(char *out, std::uint64_t v) {
    return static_cast<std::size_t>(std::to_chars(out, out + 20, v).ptr - out);
}

inline void appendHex2(char *out, std::uint8_t v) {
    static constexpr char hex[] = "0123456789abcdef";
    out[0] = hex[v >> 4];
    out[1] = hex[v & 0xF];
}

inline Result<void> writeDecimal(lib::Writer &w, std::uint64_t v) {
    char buf[20];
    return w.writeAll(std::string_view(buf, appendDecimal(buf, v)));
}

} // namespace quorvel::formatter::digits
