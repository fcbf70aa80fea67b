/*
 * Logs a failed action as one warning, its tag printed by name.
 */
#include "terminal/action.h"

#include "lib/log.h"

namespace quorvel::action {

void logFailure(Tag tag, Error error) {
    log::warn("stream_terminal", "error handling VT action action=.", tagName(tag), " err=", error);
}

} // namespace quorvel::action
