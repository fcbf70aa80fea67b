#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

namespace quorvel::compress::lz4 {

// Why a block did not decode to exactly the expected bytes.
enum class Error {
    TruncatedInput,     // the input ends inside a sequence, or an extended length overflows
    InvalidOffset,      // a match offset of 0 or beyond the bytes produced so far
    OutputTooSmall,     // a literal run or a match would write past the output's end
    OutputSizeMismatch, // the input ended cleanly with fewer bytes produced than expected
};
std::string_view errorName(Error e);

// Decodes one LZ4 block (the block format: no frame header, no checksum) into `out`, which must
// come out exactly full. The result is out.size(). On an error `out` is partly written.
std::expected<std::size_t, Error> decompress(std::span<const std::byte> in, std::span<std::byte> out);

// The same decoder a byte at a time: the reference the fast one must match exactly.
std::expected<std::size_t, Error> decompressReference(std::span<const std::byte> in, std::span<std::byte> out);

} // namespace quorvel::compress::lz4
