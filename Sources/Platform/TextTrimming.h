#pragma once

// Trimming as the platform's strings do it: Unicode white space and line breaks at both
// ends of UTF-8 text.

#include <string_view>

namespace vesk {

// Without leading and trailing characters of Unicode's White_Space property (spaces, tabs,
// line and paragraph breaks, no-break and ideographic spaces, ...). Malformed UTF-8 is kept.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

} // namespace vesk
