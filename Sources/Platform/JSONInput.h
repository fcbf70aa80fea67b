#pragma once

// JSON that comes from outside the process: the defaults file, the stored preferences record
// and the context server's requests. The library copies, compares and encodes a value by
// recursing once per level of nesting, so a document nested tens of thousands of levels deep
// (64 KiB of "[" is enough) would exhaust the stack of whoever touched it next. Such a
// document is refused here, like one that does not parse.

#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::json_input {

// Far beyond any record or request of ours (they nest four or five levels), and shallow
// enough for any thread's stack even in unoptimised builds.
inline constexpr int maximumDepth = 512;

// The parsed value, or a discarded value (`is_discarded()`) when the text is not JSON or its
// arrays and objects nest more than `maximumDepth` levels deep.
nlohmann::json parse(std::string_view text);

} // namespace vesk::json_input
