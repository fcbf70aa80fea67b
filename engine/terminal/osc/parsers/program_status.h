#pragma once

// OSC 7501, program status: a report of key=value pieces or the capability query "?". The
// helpers are shared with the embedding, which decodes the title and message for the host.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

namespace quorvel::osc::parsers::program_status {

enum class Error { TooLong, InvalidId, InvalidText, InvalidState };

constexpr std::string_view errorName(Error e) {
    switch (e) {
    case Error::TooLong: return "TooLong";
    case Error::InvalidId: return "InvalidId";
    case Error::InvalidText: return "InvalidText";
    case Error::InvalidState: return "InvalidState";
    }
    return "Unknown";
}

// A report payload of this many bytes or more is refused before it is read.
inline constexpr std::size_t max_payload = 4088;
inline constexpr std::size_t max_title_decoded = 192;
inline constexpr std::size_t max_text_decoded = 2048;

// Blanks: space, tab, LF, CR, VT and FF.
std::string_view trim(std::string_view text);
// The trimmed value of the last piece whose trimmed key is `key`.
std::optional<std::string_view> lastValue(std::string_view report, std::string_view key);
// Standard base64, padded when it ends in '=', unpadded otherwise; the text must be safe
// UTF-8. `out` holds at least 2,048 bytes.
std::expected<std::span<const std::uint8_t>, Error> decodeText(std::string_view text, std::span<std::uint8_t> out);

} // namespace quorvel::osc::parsers::program_status
