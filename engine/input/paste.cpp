/*
 * Pasted text is tested and filtered here, and the clipboard password is drawn. The test only
 * reads the data, while the filter rewrites it byte for byte without changing its length.
 */
#include "input/paste.h"

#include <algorithm>

namespace quorvel::input::paste {

namespace {

// Control bytes that would act on the terminal or the line discipline (interrupt, suspend,
// erase, ESC, ...); TAB, LF and CR stay.
constexpr std::array<bool, 0x80> neutralised = [] {
    std::array<bool, 0x80> n{};
    for (std::uint8_t b : {0x00, 0x03, 0x04, 0x05, 0x08, 0x0F, 0x11, 0x12, 0x13, 0x15, 0x16, 0x17, 0x1A, 0x1B, 0x1C, 0x7F})
        n[b] = true;
    return n;
}();

// Bytes above this would bias b mod 57: 228 = 4 x 57.
constexpr std::uint8_t unbiased_max = 227;
// Twice the password's length; about 89% of random bytes are kept, so one draw is nearly always
// enough and the loop covers the rest.
constexpr std::size_t random_draw = 44;

} // namespace

bool isTextMimeType(std::string_view mime) {
    return std::find(text_mime_types.begin(), text_mime_types.end(), mime) != text_mime_types.end();
}

bool isSafe(std::span<const std::uint8_t> data, bool bracketed) {
    if (!bracketed && std::any_of(data.begin(), data.end(), [](std::uint8_t b) { return b == '\n' || b == '\r'; }))
        return false;
    const std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
    return text.find(bracket_end) == std::string_view::npos;
}

void encode(std::span<std::uint8_t> data, bool bracketed) {
    for (std::uint8_t &b : data) {
        // The first comparison keeps the index inside the table and leaves the bytes of multi-byte
        // UTF-8 characters alone. ESC is in the table, so no end marker survives the filter.
        if (b < 0x80 && neutralised[b])
            b = ' ';
        else if (!bracketed && b == '\n')
            b = '\r';
    }
}

std::array<std::uint8_t, password_length> makePassword(const lib::TinyIo &io) {
    std::array<std::uint8_t, password_length> pw{};
    std::size_t n = 0;
    while (n < password_length) {
        std::array<std::uint8_t, random_draw> bytes;
        io.randomSecure(bytes);
        for (std::uint8_t b : bytes) {
            // The values 0 to 227 hit each of the 57 remainders exactly four times. Keeping 228 to
            // 255 would make the first 28 characters likelier.
            if (b > unbiased_max) continue;
            pw[n++] = static_cast<std::uint8_t>(password_alphabet[b % password_alphabet.size()]);
            if (n == password_length) break;
        }
    }
    return pw;
}

} // namespace quorvel::input::paste
