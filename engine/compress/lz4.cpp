/*
 * Decodes an LZ4 block by walking its sequences: a token, a run of literals, then a match copied
 * from output already written. One template does the parsing and the bounds checks for both public
 * entry points, so they reject the same inputs with the same errors. The input position ip and
 * output position op stay within their spans throughout, and the remaining-space checks depend on
 * that.
 */
#include "compress/lz4.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace quorvel::compress::lz4 {

std::string_view errorName(Error e) {
    switch (e) {
    case Error::TruncatedInput: return "TruncatedInput";
    case Error::InvalidOffset: return "InvalidOffset";
    case Error::OutputTooSmall: return "OutputTooSmall";
    case Error::OutputSizeMismatch: return "OutputSizeMismatch";
    }
    return "Unknown";
}

namespace {

// The token's low nibble stores the match length less this, so a nibble of 0 means 4 bytes.
constexpr std::size_t min_match = 4;

// A length nibble of 15 continues in the bytes that follow: each 255 adds and goes on.
bool extendLength(std::span<const std::byte> in, std::size_t &ip, std::size_t &len) {
    // A nibble of 15 followed by bytes 255 and 10 gives 15 + 255 + 10 = 280; a following byte of 0
    // ends the length at 15.
    while (true) {
        if (ip >= in.size()) return false;
        const auto b = static_cast<std::uint8_t>(in[ip++]);
        // Tested before adding, because a wrapped sum would look like a short length and pass the
        // caller's bounds checks.
        if (len > std::numeric_limits<std::size_t>::max() - b) return false;
        len += b;
        if (b != 255) return true;
    }
}

// Both decoders share the sequence walk; they differ only in how bytes are copied.
template <bool fast>
std::expected<std::size_t, Error> decode(std::span<const std::byte> in, std::span<std::byte> out) {
    std::size_t ip = 0, op = 0;
    const std::size_t n = in.size();
    while (ip < n) {
        const auto token = static_cast<std::uint8_t>(in[ip++]);
        std::size_t lit = token >> 4;
        if (lit == 15 && !extendLength(in, ip, lit)) return std::unexpected(Error::TruncatedInput);
        // Written as a subtraction because ip never exceeds n, whereas ip + lit could wrap for a
        // huge length.
        if (n - ip < lit) return std::unexpected(Error::TruncatedInput);
        if (out.size() - op < lit) return std::unexpected(Error::OutputTooSmall);
        if constexpr (fast) {
            std::memcpy(out.data() + op, in.data() + ip, lit);
        } else {
            for (std::size_t i = 0; i < lit; ++i) out[op + i] = in[ip + i];
        }
        ip += lit;
        op += lit;
        if (ip == n) break; // the last sequence carries literals only

        if (n - ip < 2) return std::unexpected(Error::TruncatedInput);
        // The offset is little-endian: bytes 0x34 0x12 give 0x1234. Building it from single bytes
        // avoids depending on host byte order or alignment.
        const std::size_t offset =
            static_cast<std::uint8_t>(in[ip]) | (std::size_t{static_cast<std::uint8_t>(in[ip + 1])} << 8);
        ip += 2;
        // An offset beyond op would read before the start of the output, and 0 would make the
        // match its own source.
        if (offset == 0 || offset > op) return std::unexpected(Error::InvalidOffset);
        std::size_t len = token & 15;
        if (len == 15 && !extendLength(in, ip, len)) return std::unexpected(Error::TruncatedInput);
        if (len > std::numeric_limits<std::size_t>::max() - min_match) return std::unexpected(Error::TruncatedInput);
        len += min_match;
        if (out.size() - op < len) return std::unexpected(Error::OutputTooSmall);

        std::byte *dst = out.data() + op;
        const std::byte *src = dst - offset;
        if constexpr (fast) {
            if (offset == 1) {
                std::memset(dst, static_cast<int>(*src), len);
            } else if (offset >= len) {
                std::memcpy(dst, src, len);
            } else {
                // An overlapping match repeats the last `offset` bytes; pieces of that size
                // never overlap their source, and the pattern doubles with each one.
                std::size_t done = 0, piece = offset;
                // With offset 3 and length 20 the pieces are 3, 6 and 11 bytes. The source stays
                // at src, and each full piece is a multiple of the offset, so every copy starts in
                // phase with the pattern. The cap in the loop is also a multiple of the offset,
                // which keeps this true.
                while (done < len) {
                    const std::size_t k = std::min(piece, len - done);
                    std::memcpy(dst + done, src, k);
                    done += k;
                    piece = done + offset; // dst[0, done) now repeats the pattern from src
                    if (piece > offset * 64) piece = offset * 64;
                }
            }
        } else {
            // Must run forwards one byte at a time: when the offset is below the length, later
            // reads take bytes this loop has just written.
            for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
        }
        op += len;
    }
    // Empty input skips the loop and so succeeds only for an empty output.
    if (op != out.size()) return std::unexpected(Error::OutputSizeMismatch);
    return op;
}

} // namespace

std::expected<std::size_t, Error> decompress(std::span<const std::byte> in, std::span<std::byte> out) {
    return decode<true>(in, out);
}

std::expected<std::size_t, Error> decompressReference(std::span<const std::byte> in, std::span<std::byte> out) {
    return decode<false>(in, out);
}

} // namespace quorvel::compress::lz4
