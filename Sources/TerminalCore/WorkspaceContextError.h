#pragma once

// The pane-level errors of the local context protocol. Each case is one protocol error code;
// the description is for people.

#include <exception>
#include <string>
#include <string_view>

namespace vesk {

class WorkspaceContextError : public std::exception {
public:
    enum class Kind { invalid, denied, stale, busy };

    static WorkspaceContextError invalid(std::string message) { return {Kind::invalid, std::move(message)}; }
    static WorkspaceContextError denied();
    static WorkspaceContextError stale();
    static WorkspaceContextError busy();

    Kind kind() const { return kind_; }
    // "invalid_request", "permission_denied", "stale_target" or "pane_busy".
    std::string_view code() const;
    const std::string &errorDescription() const { return description_; }
    const char *what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const WorkspaceContextError &a, const WorkspaceContextError &b) {
        return a.kind_ == b.kind_ && a.description_ == b.description_;
    }

private:
    WorkspaceContextError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}

    Kind kind_;
    std::string description_;
};

} // namespace vesk
