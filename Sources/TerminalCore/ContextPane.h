#pragma once

// One live pane as the workspace context service sees it. The window controller makes them.

#include <memory>
#include <string>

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
};

} // namespace vesk
