#pragma once

// The error of the preferences model: one case, `invalid`, whose message is what the user sees.

#include <exception>
#include <string>

namespace vesk {

class PreferencesError : public std::exception {
public:
    static PreferencesError invalid(std::string message) { return PreferencesError(std::move(message)); }

    const std::string &message() const { return message_; }
    const std::string &errorDescription() const { return message_; }
    const char *what() const noexcept override { return message_.c_str(); }
    friend bool operator==(const PreferencesError &a, const PreferencesError &b) { return a.message_ == b.message_; }

private:
    explicit PreferencesError(std::string message) : message_(std::move(message)) {}
    std::string message_;
};

// A stored record that is not in the format: a missing key, a wrong type, a malformed UUID
// or an unknown enumeration string. Not a PreferencesError; the caller decides what to do.
class PreferencesDecodingError : public std::exception {
public:
    explicit PreferencesDecodingError(std::string message) : message_(std::move(message)) {}
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace vesk
