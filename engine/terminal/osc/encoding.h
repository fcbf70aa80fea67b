#pragma once

#include <string_view>

namespace quorvel::osc::encoding {

// Well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool isValidUtf8(std::string_view bytes);
// Valid UTF-8 in which no code point is a C0 control, DEL or a C1 control: text that cannot
// smuggle a control sequence to whoever shows it.
bool isSafeUtf8(std::string_view bytes);

} // namespace quorvel::osc::encoding
