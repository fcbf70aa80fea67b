#pragma once

// Requests of the glyph protocol (APC content after "25a1;"): the kind letter, its options
// and, for a registration, the base64 outline after the last ";".

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::apc::glyph {

enum class Error : std::uint8_t {
    InvalidFormat,
    MalformedPayload,
    InvalidOptions,
    UnsupportedFormat,
    PayloadTooLarge,
    CompositeUnsupported,
    HintingUnsupported,
    OutOfNamespace,
    OutOfMemory,
};

std::string_view errorName(Error e);
// The word a failed registration or clear answers with.
std::string_view reasonWord(Error e);

enum class RequestKind : std::uint8_t { support, query, registration, clear };

struct Request {
    RequestKind kind = RequestKind::support;
    std::string_view options; // registration: between "r;" and the last ";"
    std::string_view payload; // registration only: after the last ";"

    // The value of the last `key=` segment of the options, or none.
    std::optional<std::string_view> optionValue(std::string_view key) const;
    // cp: hexadecimal, at most 21 bits; none when absent or unreadable.
    std::optional<std::uint32_t> codepoint() const;
};

// The request in `bytes` (which must outlive it); InvalidFormat when the kind letter, its ";"
// or a registration's payload separator is missing. A lone letter counts as the letter and ";".
std::optional<Request> classify(std::string_view bytes);

// Unsigned number in `radix` no larger than `max`: an optional sign (minus only for zero) and
// digits, with single "_" allowed between digits.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, unsigned radix, std::uint64_t max);

// The private use areas, the only code points a program may register.
constexpr bool inNamespace(std::uint32_t cp) {
    return (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xF0000 && cp <= 0xFFFFD) || (cp >= 0x100000 && cp <= 0x10FFFD);
}

} // namespace quorvel::apc::glyph
