#pragma once

#include <cstdint>

// The character-set vocabulary shared by the shift and designation sequences and the
// screen's character-set state: four slots G0 to G3, each holding a designated set, two of
// them invoked into the GL and GR halves.
namespace quorvel::charsets {

// Which half of the code table an invocation changes.
enum class Bank : std::uint32_t {
    GL = 0,
    GR = 1,
};

// The four designation slots.
enum class Slot : std::uint32_t {
    G0 = 0,
    G1 = 1,
    G2 = 2,
    G3 = 3,
};

// A designated character set. utf8 is the value after creation; ascii is what ESC ( B
// designates. Both print codepoints unchanged.
enum class Charset : std::uint32_t {
    utf8 = 0,
    ascii = 1,
    british = 2,
    dec_special = 3,
};

} // namespace quorvel::charsets
