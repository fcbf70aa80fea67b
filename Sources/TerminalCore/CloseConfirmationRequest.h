#pragma once

// What a close confirmation shows: the scope of the close and, per affected tab, its panes
// and whether each still runs a program, with the texts the question is asked in. Names come
// from the user and from programs (titles), so the texts clean them before showing them.

#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct CloseConfirmationRequest {
    enum class Scope { pane, tab, application };

    struct Pane {
        int number = 1;
        std::string name;
        bool isRunning = false;

        // The cleaned name, else "Pane " and the number.
        std::string displayName() const;
        // Whether the displayed name is other than "Pane " and this pane's own number.
        bool hasCustomName() const;
        friend bool operator==(const Pane &, const Pane &) = default;
    };

    struct Tab {
        // Only a quit over two or more host windows numbers them; no text shows it.
        std::optional<int> windowNumber;
        int number = 1;
        std::string name;
        std::vector<Pane> panes;

        // The cleaned name without the "Vesk — " prefix of window titles, else "Tab " and the
        // number.
        std::string displayName() const;
        friend bool operator==(const Tab &, const Tab &) = default;
    };

    Scope scope = Scope::tab;
    std::vector<Tab> tabs;

    // The bold first line and the text under it.
    std::string message() const;
    std::string detail() const;
    // Running panes over all tabs, whatever the scope.
    int sessionCount() const;

    friend bool operator==(const CloseConfirmationRequest &, const CloseConfirmationRequest &) = default;

private:
    // Control characters become spaces, the ends are trimmed, and more than 80 characters are
    // cut to 79 and "…".
    static std::string clean(const std::string &name);
    std::string sessionSummary() const;
};

} // namespace vesk
