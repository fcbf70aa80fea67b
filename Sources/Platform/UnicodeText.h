#pragma once

// Unicode scalars in UTF-8 text, as the platform's strings see them: repair of malformed
// bytes, the control-character set (general categories Cc and Cf), characters as the user
// counts them, and canonical equivalence.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// Appends the scalar's UTF-8 form; a surrogate or a value beyond U+10FFFF becomes U+FFFD.
void appendUTF8(std::string &text, char32_t scalar);

// The text with every malformed sequence replaced by U+FFFD (one per maximal ill-formed
// subpart, as the Unicode standard recommends).
std::string repairingUTF8(std::string_view bytes);

// C0 and C1 controls (Cc) and format characters such as U+00AD, U+200D and U+FEFF (Cf).
bool isControlCharacter(char32_t scalar);

// True when a scalar of the text is a control character, or when the text is not
// well-formed UTF-8 (bytes that are no scalar cannot be shown to be harmless).
bool containsControlCharacters(std::string_view utf8);

// User-perceived characters (extended grapheme clusters) of well-formed UTF-8 text.
std::size_t graphemeClusterCount(std::string_view utf8);
// The first `count` clusters: a letter with its marks or an emoji sequence is never split.
std::string_view firstGraphemeClusters(std::string_view utf8, std::size_t count);

// Whether two texts are the same under Unicode canonical equivalence ("é" as one scalar or as
// "e" and a combining accent). Malformed text equals only itself, byte for byte.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

} // namespace vesk
