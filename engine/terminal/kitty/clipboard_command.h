#pragma once

// OSC 5522, the kitty clipboard protocol: the request's metadata keys and the decoding of its
// base64 values and payloads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "lib/allocator.h"

namespace quorvel::kitty::clipboard_command {

enum class Operation : std::uint8_t { read = 0, walias = 1, wdata = 2, write = 3 };
constexpr std::string_view operationName(Operation op) {
    switch (op) {
    case Operation::read: return "read";
    case Operation::walias: return "walias";
    case Operation::wdata: return "wdata";
    case Operation::write: return "write";
    }
    return "read";
}

// Decoded limits of the metadata values.
inline constexpr std::size_t max_mime = 256;
inline constexpr std::size_t max_password = 128;
inline constexpr std::size_t max_name = 256;

struct Metadata {
    // The raw values, slices of the metadata text (empty when the key is absent).
    struct Raw {
        std::string_view type;
        std::string_view loc;
        std::string_view id;
        std::string_view mime;
        std::string_view pw;
        std::string_view name;

        // Entries split at ':', each key=value; an entry without '=' makes it all invalid.
        static std::optional<Raw> parse(std::string_view metadata);
    };

    // The type key as an operation; none for a missing or unknown type or bad metadata.
    static std::optional<Operation> operation(std::string_view metadata);
    static std::optional<Operation> operationOf(const Raw &raw);

    enum class DecodeError { Overflow, InvalidBase64, InvalidUtf8, OutOfMemory };
    // An owned UTF-8 text from a base64 value of at most `max` decoded bytes; free it with
    // freeValue.
    static std::expected<std::span<std::uint8_t>, DecodeError> decodeValue(lib::Allocator allocator,
                                                                           std::string_view value, std::size_t max);
    static void freeValue(lib::Allocator allocator, std::span<std::uint8_t> value) { allocator.freeArray(value); }
};

constexpr std::string_view errorName(Metadata::DecodeError e) {
    switch (e) {
    case Metadata::DecodeError::Overflow: return "Overflow";
    case Metadata::DecodeError::InvalidBase64: return "InvalidBase64";
    case Metadata::DecodeError::InvalidUtf8: return "InvalidUtf8";
    case Metadata::DecodeError::OutOfMemory: return "OutOfMemory";
    }
    return "Unknown";
}

// A strictly decoded request payload in a buffer of its own.
struct Payload {
    enum class Error { Invalid, OutOfMemory };

    std::span<std::uint8_t> buffer; // owned
    std::span<const std::uint8_t> bytes;

    static std::expected<Payload, Error> init(lib::Allocator allocator, std::string_view text);
    void deinit(lib::Allocator allocator) {
        allocator.freeArray(buffer);
        buffer = {};
        bytes = {};
    }
};

} // namespace quorvel::kitty::clipboard_command
