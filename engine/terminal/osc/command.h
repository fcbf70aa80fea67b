#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::osc {

// One finished OSC as the payload collector captured it: its number and the bytes after the
// ';' that ended the number. The OSC command parsers replace it with the parsed command
// union. Both slices view the collector's capture and stay valid until its next reset.
struct Command {
    std::string_view number;
    std::span<const std::uint8_t> payload;
    bool has_payload; // a ';' followed the number
    bool bel_terminated;
};

} // namespace quorvel::osc
