#pragma once

// OSC 72, the kitty drag-and-drop protocol: the metadata of one request.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::kitty::dnd_command {

struct Metadata {
    std::uint32_t i = 0; // request id, echoed in replies
    std::uint32_t o = 0; // operation: 1 or 2, else none
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::uint8_t t = 0; // the request kind, when has_t
    bool has_t = false;
    bool more = false;  // m: more chunks of this request follow

    // Pieces key=value separated by ':' (one trailing ':' allowed); any violation of the
    // grammar gives none and the request is ignored whole.
    static std::optional<Metadata> parse(std::string_view metadata);
};

} // namespace quorvel::kitty::dnd_command
