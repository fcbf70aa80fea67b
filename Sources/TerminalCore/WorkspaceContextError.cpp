/*
 * Supplies the fixed message of three errors and turns an error's kind into the code that
 * WorkspaceContextService puts in its failure replies.
 */
#include "WorkspaceContextError.h"

namespace vesk {

WorkspaceContextError WorkspaceContextError::denied() {
    return {Kind::denied, "This pane does not allow this AI operation. Change access in Workspace Context."};
}

WorkspaceContextError WorkspaceContextError::stale() {
    return {Kind::stale, "The requested pane or tab no longer exists. Refresh the workspace; IDs are never reused."};
}

WorkspaceContextError WorkspaceContextError::busy() {
    return {Kind::busy, "The pane is not at a verified empty shell prompt. Wait for the user or shell integration."};
}

std::string_view WorkspaceContextError::code() const {
    switch (kind_) {
    case Kind::invalid:
        return "invalid_request";
    case Kind::denied:
        return "permission_denied";
    case Kind::stale:
        return "stale_target";
    case Kind::busy:
        return "pane_busy";
    }
    // Reached only when kind_ holds a value outside the enumerators, as each case above returns.
    return "invalid_request";
}

} // namespace vesk
