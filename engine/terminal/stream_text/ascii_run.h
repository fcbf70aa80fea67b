#pragma once

// Runs of printable ASCII found in the bytes themselves: text that is plain ASCII reaches the
// handler as bytes, without being decoded to codepoints and then scanned for controls and for
// its run's end again.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::stream::detail {

// The bytes from 0x20 to 0x7F at the start of `bytes`, when a C0 control or the end of the
// bytes closes them; 0 when a byte from 0x80 comes first. Text with other characters in it
// goes to the decoder whole, so that it arrives as the one print_slice it always was.
std::size_t asciiRunLength(std::span<const std::uint8_t> bytes);
std::size_t asciiRunLengthScalar(std::span<const std::uint8_t> bytes);

} // namespace quorvel::stream::detail
