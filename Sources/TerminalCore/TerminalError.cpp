/*
 * Composes the user-facing text of an error once, at construction, so that what() only hands out a
 * stored string and can be noexcept.
 */
#include "TerminalError.h"

#include <cstring>

namespace vesk {

namespace {

std::string describe(TerminalError::Kind kind, const std::string &operation, std::int32_t error) {
    switch (kind) {
    case TerminalError::Kind::engine:
        return "Terminal engine failed: " + operation + ".";
    case TerminalError::Kind::system: {
        char buffer[256];
        // The GNU strerror_r returns the message, which need not be in the buffer.
        const char *message = strerror_r(error, buffer, sizeof buffer);
        return operation + ": " + message;
    }
    case TerminalError::Kind::inputOverflow:
        return "Input exceeds the 4 MiB pending input limit.";
    case TerminalError::Kind::closed:
        return "The terminal session has closed.";
    }
    return {};
}

} // namespace

// Members are initialised in declaration order, so description_ must stay declared last: it is
// built from the stored operation_, the parameter having been moved from by then.
TerminalError::TerminalError(Kind kind, std::string operation, std::int32_t error)
    : kind_(kind), operation_(std::move(operation)), errorNumber_(error),
      description_(describe(kind_, operation_, errorNumber_)) {}

} // namespace vesk
