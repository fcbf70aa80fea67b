#pragma once

#include <optional>
#include <string_view>

namespace quorvel::fraction {

// A decimal fraction in [0, 1]: optional sign, digits, optional "." and digits. Digits after
// the fifteenth past the point are checked but ignored. "-" is accepted only for zero, which
// gives -0. Anything else is none.
std::optional<double> parse(std::string_view text);

} // namespace quorvel::fraction
