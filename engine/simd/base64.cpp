/*
 * Converts base64 text to bytes and back through two constant tables, one the inverse of the
 * other. decode does the table work on what is left once trailing '=' are gone; decodeStrict wraps
 * it with length and padding checks before and a size check after. Nothing is allocated: the
 * caller provides the output, and the decoders return the front part they filled.
 */
#include "simd/base64.h"

#include <array>

#include "lib/log.h"

namespace quorvel::simd::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> buildValues() {
    std::array<std::int8_t, 256> v{};
    for (auto &x : v) x = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
    return v;
}
// Holds -1 for each byte outside the alphabet, '=' included. Index it through std::uint8_t: plain
// char may be signed, and a byte such as 0xC3 would then give a negative index.
constexpr std::array<std::int8_t, 256> values = buildValues();

std::string_view stripPadding(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::size_t> decodedSize(std::string_view text) {
    const std::size_t l = stripPadding(text).size();
    if (l % 4 == 1) {
        log::warn("simd_base64", "failed to calculate base64 size for payload: error.InvalidPadding");
        return std::nullopt;
    }
    // A tail of 2 characters gives 1 byte and a tail of 3 gives 2: for 7 characters, 3 + 9 / 4 =
    // 5.
    return l / 4 * 3 + (l % 4) * 3 / 4;
}

std::expected<std::span<std::uint8_t>, Error> decode(std::string_view text, std::span<std::uint8_t> out) {
    const std::string_view digits = stripPadding(text);
    if (digits.size() % 4 == 1) {
        log::warn("simd_base64", "failed to calculate base64 size for payload: error.InvalidPadding");
        return out.first(0);
    }
    const std::size_t size = digits.size() / 4 * 3 + (digits.size() % 4) * 3 / 4;
    // Checked before the first write, so the loops below need no bounds checks. A bad character
    // found later still leaves earlier groups in out.
    if (size > out.size()) return std::unexpected(Error::Base64Invalid);
    std::size_t n = 0;
    std::size_t i = 0;
    // Whole groups: four characters to three bytes.
    for (; i + 4 <= digits.size(); i += 4) {
        const int a = values[static_cast<std::uint8_t>(digits[i])];
        const int b = values[static_cast<std::uint8_t>(digits[i + 1])];
        const int c = values[static_cast<std::uint8_t>(digits[i + 2])];
        const int d = values[static_cast<std::uint8_t>(digits[i + 3])];
        // A single -1 makes the OR negative, so one test covers four lookups.
        if ((a | b | c | d) < 0) return std::unexpected(Error::Base64Invalid);
        const std::uint32_t w = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        out[n++] = static_cast<std::uint8_t>(w >> 16);
        out[n++] = static_cast<std::uint8_t>(w >> 8);
        out[n++] = static_cast<std::uint8_t>(w);
    }
    // The last two or three characters, bit by bit.
    std::uint32_t acc = 0;
    int bits = 0;
    for (; i < digits.size(); ++i) {
        const int v = values[static_cast<std::uint8_t>(digits[i])];
        if (v < 0) return std::unexpected(Error::Base64Invalid);
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<std::uint8_t>(acc >> bits);
            // Keeps only the bits not yet written: "TQ" carries 12 bits, 8 become the byte 77 and
            // the last 4 are dropped.
            acc &= (1u << bits) - 1;
        }
    }
    return out.first(n);
}

std::expected<std::span<std::uint8_t>, Error> decodeStrict(std::string_view text, std::span<std::uint8_t> out,
                                                           bool allow_unpadded) {
    const std::size_t n = text.size();
    std::size_t pads = 0;
    if (n >= 1 && text[n - 1] == '=') pads = 1 + (n >= 2 && text[n - 2] == '=');
    if (pads > 0 || !allow_unpadded) {
        if (n % 4 != 0) return std::unexpected(Error::Base64Invalid);
    } else if (n % 4 == 1) {
        return std::unexpected(Error::Base64Invalid);
    }
    const std::string_view digits = text.substr(0, n - pads);
    // '=' anywhere but in the trailing run is outside the alphabet and fails in decode.
    auto decoded = decode(digits, out);
    if (!decoded) return decoded;
    const std::size_t expected = n % 4 == 0 ? n / 4 * 3 - pads : n / 4 * 3 + (n % 4 == 2 ? 1 : 2);
    // decode strips '=' itself, so a third one is caught only here: for "A===" pads is 2, decode
    // gets "A=" and returns 0 bytes, but 3 - 2 = 1 was expected.
    if (decoded->size() != expected) return std::unexpected(Error::Base64Invalid);
    return decoded;
}

void encode(std::span<const std::uint8_t> bytes, std::span<char> out) {
    std::size_t o = 0;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t w = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out[o++] = alphabet[(w >> 18) & 63];
        out[o++] = alphabet[(w >> 12) & 63];
        out[o++] = alphabet[(w >> 6) & 63];
        out[o++] = alphabet[w & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // Missing bytes count as zero bits: a lone 77 gives w = 0x4D0000, written as "TQ==".
        const std::uint32_t w = (std::uint32_t(bytes[i]) << 16) | (rest == 2 ? std::uint32_t(bytes[i + 1]) << 8 : 0);
        out[o++] = alphabet[(w >> 18) & 63];
        out[o++] = alphabet[(w >> 12) & 63];
        out[o++] = rest == 2 ? alphabet[(w >> 6) & 63] : '=';
        out[o++] = '=';
    }
}

} // namespace quorvel::simd::base64
