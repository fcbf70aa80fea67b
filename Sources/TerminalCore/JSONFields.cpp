/*
 * Reads typed values out of parsed JSON and throws a PreferencesDecodingError rather than
 * substituting a default. The readers that take a key look it up through member(), check the type
 * and only then convert, so the library's own type errors do not arise.
 */
#include "JSONFields.h"

#include <cmath>

#include "PreferencesError.h"

namespace vesk::json_fields {

namespace {

// Being noreturn lets integer() end in a call to this without a return value.
[[noreturn]] void fail(std::string_view key, std::string_view problem) {
    throw PreferencesDecodingError("\"" + std::string(key) + "\": " + std::string(problem));
}

} // namespace

void requireObject(const nlohmann::json &json, std::string_view what) {
    if (!json.is_object()) throw PreferencesDecodingError(std::string(what) + " is not a JSON object");
}

// On a non-object find() returns end(), so the error would say "missing"; requireObject() run
// first reports the real cause. The reference points into `object` and must not outlive it.
const nlohmann::json &member(const nlohmann::json &object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) fail(key, "missing");
    return *it;
}

std::string string(const nlohmann::json &object, std::string_view key) {
    const auto &value = member(object, key);
    if (!value.is_string()) fail(key, "not a string");
    return value.get<std::string>();
}

std::int64_t integer(const nlohmann::json &object, std::string_view key, std::int64_t minimum, std::int64_t maximum) {
    const auto &value = member(object, key);
    // Must precede the signed test, which is also true for unsigned values and would wrap those
    // above the signed range to negative.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // `maximum` must not be negative, since the cast would turn it into a huge bound.
        if (n > static_cast<std::uint64_t>(maximum) || static_cast<std::int64_t>(n) < minimum) fail(key, "out of range");
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n < minimum || n > maximum) fail(key, "out of range");
        return n;
    }
    if (value.is_number_float()) {
        // A float is accepted only when it is exactly a whole number in range.
        const double d = value.get<double>();
        // The largest int64 rounds up to 2^63 as a double, so the last test is what excludes 2^63
        // and keeps the cast defined. 3.0 passes as 3; 3.5 fails.
        if (!std::isfinite(d) || std::trunc(d) != d || d < static_cast<double>(minimum) ||
            d > static_cast<double>(maximum) || d >= 9.2233720368547758e18)
            fail(key, "not a whole number in range");
        return static_cast<std::int64_t>(d);
    }
    fail(key, "not a number");
}

double number(const nlohmann::json &object, std::string_view key) {
    const auto &value = member(object, key);
    if (!value.is_number()) fail(key, "not a number");
    return value.get<double>();
}

UUID uuidValue(const nlohmann::json &value, std::string_view key) {
    if (!value.is_string()) fail(key, "not a UUID string");
    auto id = UUID::parse(value.get<std::string>());
    if (!id) fail(key, "not a UUID");
    return *id;
}

UUID uuid(const nlohmann::json &object, std::string_view key) { return uuidValue(member(object, key), key); }

} // namespace vesk::json_fields
