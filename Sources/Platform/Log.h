#pragma once

// Application diagnostics on syslog(3): the base identifier is the ident, and every message
// starts with its category ("SecureKeyboardEntry: ...").

#include <string>
#include <string_view>

namespace vesk {

class Log {
public:
    explicit Log(std::string category) : category_(std::move(category)) {}

    void error(std::string_view message) const;
    void info(std::string_view message) const;
    void debug(std::string_view message) const;
    const std::string &category() const { return category_; }

private:
    void write(int priority, std::string_view message) const;
    std::string category_;
};

} // namespace vesk
