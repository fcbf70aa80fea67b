#pragma once

// User defaults: one JSON object in a file, read once and written atomically after every
// change, so a failed save reaches the caller. A file that is not a JSON object is moved
// aside to "<name>.bad" and the defaults start empty; it is never overwritten.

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
    explicit DefaultsError(std::string description) : description_(std::move(description)) {}
    const std::string &description() const { return description_; }

private:
    std::string description_;
};

class Defaults {
public:
    explicit Defaults(std::filesystem::path file);
    // The user's defaults, $XDG_CONFIG_HOME/vesk/defaults.json.
    static Defaults &standard();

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
    // Set when the file could be neither read nor moved aside: saving would destroy it.
    std::optional<std::string> blocked_;
};

} // namespace vesk
