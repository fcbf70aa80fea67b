#pragma once

// User defaults: one JSON object in a file, read once and written atomically after every
// change, so a failed save reaches the caller. A file that is not a JSON object (or nests
// too deeply to handle, see JSONInput.h) is moved aside to "<name>.bad" and the defaults
// start empty; it is never overwritten. Registered
// values are a fallback kept in memory only: read when the file has no such key, never saved.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk {

class DefaultsError {
public:
    explicit DefaultsError(std::string description, std::string reason = {})
        : description_(std::move(description)), reason_(std::move(reason)) {}
    const std::string &description() const { return description_; }
    // The system's own words for what failed ("File too large"); the description when there are none.
    const std::string &reason() const { return reason_.empty() ? description_ : reason_; }

private:
    std::string description_;
    std::string reason_;
};

class Defaults {
public:
    explicit Defaults(std::filesystem::path file);
    // The user's defaults, $XDG_CONFIG_HOME/vesk/defaults.json.
    static Defaults &standard();

    // Fallback values for keys the file does not hold; an object's members replace earlier
    // registrations of the same keys. Nothing registered is ever written.
    void registerDefaults(const nlohmann::json &fallbacks);

    // The stored value, else the registered one.
    std::optional<nlohmann::json> value(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const; // none unless a string
    std::optional<bool> boolean(std::string_view key) const;       // none unless a boolean
    std::optional<double> number(std::string_view key) const;      // none unless a number

    // Stores the value and saves; on a failed save the change is undone and the error returned.
    std::expected<void, DefaultsError> set(std::string_view key, nlohmann::json value);
    std::expected<void, DefaultsError> remove(std::string_view key);

    const std::filesystem::path &path() const { return file_; }

private:
    std::expected<void, DefaultsError> save() const; // called under mutex_

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_;
    nlohmann::json registered_ = nlohmann::json::object();
    // Set when the file could be neither read nor moved aside: saving would destroy it.
    std::optional<std::string> blocked_;
};

} // namespace vesk
