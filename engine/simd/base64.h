#pragma once

// Standard base64 (RFC 4648 alphabet with '+' and '/', '=' padding), shared by the clipboard
// protocols and OSC 52.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

namespace quorvel::simd::base64 {

enum class Error { Base64Invalid };

// The decoded size of `text`: trailing '=' are not counted; a remainder of one character is
// an impossible length, reported (under scope "simd_base64") and given as none.
std::optional<std::size_t> decodedSize(std::string_view text);

// Decodes without the strict length rule: trailing '=' are stripped, whole groups and a last
// group of 2 or 3 characters decode, any character outside the alphabet fails. `out` must
// hold decodedSize(text) bytes; a length of 4k + 1 gives an empty result.
std::expected<std::span<std::uint8_t>, Error> decode(std::string_view text, std::span<std::uint8_t> out);
// Strict decoding: a length that is a multiple of 4 with at most two '=' at the end, or with
// allow_unpadded, unpadded input whose length is not 4k + 1.
std::expected<std::span<std::uint8_t>, Error> decodeStrict(std::string_view text, std::span<std::uint8_t> out,
                                                           bool allow_unpadded);

// 4 characters per 3 bytes, always padded.
constexpr std::size_t encodedSize(std::size_t n) { return (n + 2) / 3 * 4; }
// Writes encodedSize(bytes.size()) characters to `out`.
void encode(std::span<const std::uint8_t> bytes, std::span<char> out);

// Feeds the standard base64 of `bytes` to writer.writeAll(std::string_view) in pieces; returns
// the first failure.
template <typename Writer>
auto encodeTo(Writer &writer, std::span<const std::uint8_t> bytes) -> decltype(writer.writeAll(std::string_view{})) {
    char piece[1024]; // 768 input bytes at a time
    while (!bytes.empty()) {
        const std::size_t n = bytes.size() < 768 ? bytes.size() : 768;
        encode(bytes.first(n), piece);
        if (auto r = writer.writeAll(std::string_view(piece, encodedSize(n))); !r) return r;
        bytes = bytes.subspan(n);
    }
    return {};
}

} // namespace quorvel::simd::base64
