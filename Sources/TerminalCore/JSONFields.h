#pragma once

// Strict reads of required members for the stored records: every missing member or wrong
// type is a PreferencesDecodingError naming the member.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/UUID.h"

namespace vesk::json_fields {

void requireObject(const nlohmann::json &json, std::string_view what);
const nlohmann::json &member(const nlohmann::json &object, std::string_view key);
std::string string(const nlohmann::json &object, std::string_view key);
// A whole number between `minimum` and `maximum`.
std::int64_t integer(const nlohmann::json &object, std::string_view key, std::int64_t minimum, std::int64_t maximum);
double number(const nlohmann::json &object, std::string_view key);
UUID uuid(const nlohmann::json &object, std::string_view key);
// A value that is UUID text; `key` names it in the error.
UUID uuidValue(const nlohmann::json &value, std::string_view key);

} // namespace vesk::json_fields
