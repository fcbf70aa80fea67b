#include "UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vesk {

namespace {

// One scalar at `at`, advancing `at`; negative when the bytes there are malformed. ICU's
// indices are 32-bit, so each step sees at most 2 GiB ahead, which holds any sequence.
UChar32 nextScalar(std::string_view text, std::size_t &at) {
    const auto *data = reinterpret_cast<const std::uint8_t *>(text.data()) + at;
    const auto length = static_cast<std::int32_t>(
        std::min<std::size_t>(text.size() - at, std::numeric_limits<std::int32_t>::max()));
    std::int32_t i = 0;
    UChar32 scalar;
    U8_NEXT(data, i, length, scalar);
    at += static_cast<std::size_t>(i);
    return scalar;
}

} // namespace

void appendUTF8(std::string &text, char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = 0xFFFD;
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(scalar));
    text.append(buffer, static_cast<std::size_t>(length));
}

std::string repairingUTF8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t start = at;
        if (nextScalar(bytes, at) < 0)
            appendUTF8(text, 0xFFFD);
        else
            text.append(bytes.substr(start, at - start));
    }
    return text;
}

bool isControlCharacter(char32_t scalar) {
    const auto category = u_charType(static_cast<UChar32>(scalar));
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

bool containsControlCharacters(std::string_view utf8) {
    std::size_t at = 0;
    while (at < utf8.size()) {
        const UChar32 scalar = nextScalar(utf8, at);
        if (scalar < 0 || isControlCharacter(static_cast<char32_t>(scalar))) return true;
    }
    return false;
}

} // namespace vesk
