#pragma once

// Bulk UTF-8 decoding of terminal text: everything up to the next ESC in one call.
//
// Broken UTF-8 never fails. Each maximal broken part becomes one U+FFFD: a byte that cannot
// start a character (0x80-0xC1, 0xF5-0xFF) alone, or a lead with the continuation bytes that
// fitted before a byte that does not (which is then decoded as a new start). A character cut
// off by the end of the input is left unconsumed so the caller can finish it with the
// byte-at-a-time decoder; one cut off by an ESC gives one U+FFFD.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::simd::vt {

// One stream chunk: bounds the scratch array (16 KiB of codepoints) so a write never allocates.
inline constexpr std::size_t max_input = 4096;

struct DecodeResult {
    std::size_t consumed; // bytes, never past the first ESC
    std::size_t decoded;  // codepoints written
    bool operator==(const DecodeResult &) const = default;
};

using CodepointBuffer = std::span<std::uint32_t, max_input>;

// The fastest implementation this CPU runs. `input` holds at most `max_input` bytes.
DecodeResult utf8DecodeUntilControlSeq(std::span<const std::uint8_t> input, CodepointBuffer output);

// The individual paths, for tests and benchmarks; all give identical results. The scalar one
// is the reference the vector paths are checked against.
DecodeResult utf8DecodeUntilControlSeqScalar(std::span<const std::uint8_t> input, CodepointBuffer output);
DecodeResult utf8DecodeUntilControlSeqSse2(std::span<const std::uint8_t> input, CodepointBuffer output);
DecodeResult utf8DecodeUntilControlSeqAvx2(std::span<const std::uint8_t> input, CodepointBuffer output);

// The index of the first control codepoint (C0 0x00-0x1F or C1 0x80-0x9F, exactly those with
// no bit of 0xFFFFFF60 set) in `codepoints`, or its size when there is none: the end of the
// run of decoded text that can be printed in one go. Eight codepoints per step.
std::size_t findControl(std::span<const std::uint32_t> codepoints);
std::size_t findControlScalar(std::span<const std::uint32_t> codepoints);

// Whether the AVX2 path may be called here.
bool avx2Supported();

} // namespace quorvel::simd::vt
