/*
 * Walks UTF-8 text by scalar or by grapheme cluster with ICU's help. nextScalar is the step shared
 * by repair and the control-character scan, and visitGraphemeClusters the one shared by counting
 * and cutting; both work in byte offsets into the caller's text. canonicallyEquivalent uses repair
 * as a test for well-formed input before it normalizes.
 */
#include "UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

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
    // Malformed bytes give a negative scalar, yet i still moves by at least one, so the callers'
    // loops end.
    U8_NEXT(data, i, length, scalar);
    at += static_cast<std::size_t>(i);
    return scalar;
}

} // namespace

void appendUTF8(std::string &text, char32_t scalar) {
    // The macro below checks nothing, so values with no UTF-8 form are replaced first.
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
        // A U+FFFD already in the text decodes as a positive scalar and is copied as it stands.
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

namespace {

// Calls `boundary` with the UTF-8 offset after each cluster until it answers false.
template <class Boundary>
void visitGraphemeClusters(std::string_view utf8, Boundary &&boundary) {
    if (utf8.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    // Wraps the bytes without copying them, and makes the break positions UTF-8 offsets.
    UText *text = utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status);
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If ICU fails, boundary is never called: the count is 0 and firstGraphemeClusters returns the
    // whole text.
    if (U_SUCCESS(status)) {
        breaks->setText(text, status);
        breaks->first();
        for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next())
            if (!boundary(static_cast<std::size_t>(end))) break;
    }
    utext_close(text);
}

} // namespace

std::size_t graphemeClusterCount(std::string_view utf8) {
    std::size_t count = 0;
    visitGraphemeClusters(utf8, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string_view firstGraphemeClusters(std::string_view utf8, std::size_t count) {
    if (count == 0) return utf8.substr(0, 0);
    std::size_t seen = 0;
    // Stays the full size when the text has fewer than count clusters.
    std::size_t length = utf8.size();
    visitGraphemeClusters(utf8, [&](std::size_t end) {
        // With "abc" and 2, the call with end 1 goes on and the one with end 2 stops, giving "ab".
        if (++seen < count) return true;
        length = end;
        return false;
    });
    return utf8.substr(0, length);
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Repair changes only malformed text. Without this test, conversion to UTF-16 would put U+FFFD
    // for bad bytes and could make different texts equal.
    if (repairingUTF8(a) != a || repairingUTF8(b) != b) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return false;
    const auto normalized = [&](std::string_view text) {
        return nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()))), status);
    };
    const icu::UnicodeString left = normalized(a);
    const icu::UnicodeString right = normalized(b);
    // One check covers both calls, as ICU does nothing once status holds a failure.
    return U_SUCCESS(status) && left == right;
}

} // namespace vesk
