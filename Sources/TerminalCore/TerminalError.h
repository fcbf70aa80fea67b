#pragma once

// The error of the session core: engine failures, system calls that failed, input over the
// pending limit, and a session that has closed.

#include <cstdint>
#include <exception>
#include <string>

namespace vesk {

class TerminalError : public std::exception {
public:
    enum class Kind { engine, system, inputOverflow, closed };

    static TerminalError engine(std::string operation) { return TerminalError(Kind::engine, std::move(operation), 0); }
    static TerminalError system(std::string operation, std::int32_t error) {
        return TerminalError(Kind::system, std::move(operation), error);
    }
    static TerminalError inputOverflow() { return TerminalError(Kind::inputOverflow, {}, 0); }
    static TerminalError closed() { return TerminalError(Kind::closed, {}, 0); }

    Kind kind() const { return kind_; }
    const std::string &operation() const { return operation_; } // engine and system
    std::int32_t errorNumber() const { return errorNumber_; }   // system

    // The user-facing text.
    const std::string &errorDescription() const { return description_; }
    const char *what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const TerminalError &a, const TerminalError &b) {
        return a.kind_ == b.kind_ && a.operation_ == b.operation_ && a.errorNumber_ == b.errorNumber_;
    }

private:
    TerminalError(Kind kind, std::string operation, std::int32_t error);

    Kind kind_;
    std::string operation_;
    std::int32_t errorNumber_;
    std::string description_;
};

} // namespace vesk
