#pragma once

// The host's PNG decoder: a process-wide optional function. The engine defines the hook and
// never installs one; without it PNG transmissions are refused.

#include <cstdint>
#include <expected>
#include <span>

#include "lib/allocator.h"
#include "lib/error.h"

namespace quorvel::sys {

struct DecodedPng {
    std::span<std::uint8_t> pixels; // 8-bit RGBA, rows top to bottom, from the given allocator
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class DecodePngError : std::uint8_t { OutOfMemory, InvalidData };

using DecodePng = Expected<DecodedPng, DecodePngError> (*)(lib::Allocator allocator,
                                                                 std::span<const std::uint8_t> png);

// nullptr: none installed.
DecodePng decodePng();
void setDecodePng(DecodePng decoder);

} // namespace quorvel::sys
