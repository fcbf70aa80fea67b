#pragma once

// What a close confirmation shows: the scope of the close and, per affected tab, its panes
// and whether each still runs a program.

#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct CloseConfirmationRequest {
    enum class Scope { pane, tab, application };

    struct Pane {
        int number;
        std::string name;
        bool isRunning;
    };

    struct Tab {
        std::optional<int> windowNumber;
        int number;
        std::string name;
        std::vector<Pane> panes;
    };

    Scope scope;
    std::vector<Tab> tabs;
};

} // namespace vesk
