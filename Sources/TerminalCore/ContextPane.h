#pragma once

// One live pane as the workspace context service sees it. The window controller makes them,
// fresh for every request; nothing keeps them.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/UUID.h"

namespace vesk {

class TerminalSession;

struct ContextPane {
    std::shared_ptr<TerminalSession> session;
    UUID tabID;
    std::string tabName;
    int tabNumber = 0;
    std::string paneName;
    int paneNumber = 0;

    // What AI clients receive for the pane, read from the session and its engine now: ids,
    // names and numbers, the context, the activity, the shell and whether a command would be
    // accepted. Every key is always present (absent values are null). Throws when the context
    // or the activity cannot be written as JSON. Main thread.
    nlohmann::json snapshot() const;
};

} // namespace vesk
