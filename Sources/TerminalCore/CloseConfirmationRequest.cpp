/*
 * Composes the wording of the question asked before a pane, a tab or the whole application closes.
 * message() gives the question and detail() the consequences; both switch on the scope and only
 * read the request. For a pane or a tab they name the front tab, and within it the front pane, so
 * the affected one must come first in its list. Names reach the text through the displayName()
 * methods, which run clean() and fall back to a numbered name when nothing is left.
 */
#include "TerminalCore/CloseConfirmationRequest.h"

#include <string_view>

#include "Platform/TextTrimming.h"
#include "Platform/UnicodeText.h"

namespace vesk {

namespace {

// Names longer than this are cut, so one long title cannot push the buttons off the panel.
constexpr std::size_t maximumNameCharacters = 80;
// Window titles begin with the product word and an em dash; the tab's own part follows.
constexpr std::string_view windowTitlePrefix = "Vesk \u2014 ";

std::string automaticPaneName(int number) { return "Pane " + std::to_string(number); }

std::string quoted(const std::string &text) { return "\u201C" + text + "\u201D"; }

std::string counted(std::size_t count, const char *one, const char *many) {
    return count == 1 ? std::string("1 ") + one : std::to_string(count) + " " + many;
}

} // namespace

std::string CloseConfirmationRequest::clean(const std::string &name) {
    std::string text = name;
    // In UTF-8 these scalars are single bytes that never occur inside a longer sequence.
    for (char &byte : text)
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) byte = ' ';
    // Trimming comes after the replacement, so control characters at the ends go too: a tab,
    // "logs" and a line feed become " logs " and then "logs".
    std::string trimmed(trimmingWhitespaceAndNewlines(text));
    if (graphemeClusterCount(trimmed) <= maximumNameCharacters) return trimmed;
    // Cutting by grapheme clusters keeps a multi-byte character whole. With 81 clusters, 79 stay
    // and the ellipsis makes 80.
    return std::string(firstGraphemeClusters(trimmed, maximumNameCharacters - 1)) + "\u2026";
}

std::string CloseConfirmationRequest::Pane::displayName() const {
    std::string cleaned = clean(name);
    return cleaned.empty() ? automaticPaneName(number) : cleaned;
}

bool CloseConfirmationRequest::Pane::hasCustomName() const {
    // Compares what is displayed, not the stored name: for pane 3, an empty name or " Pane 3 " is
    // not custom, while "Pane 2" is.
    return !canonicallyEquivalent(displayName(), automaticPaneName(number));
}

std::string CloseConfirmationRequest::Tab::displayName() const {
    // The length limit applies while the prefix is still there, so an overlong window title ends
    // up with 73 characters: 80 less the 7 of the prefix.
    std::string cleaned = clean(name);
    // The prefix is dropped as it stands; what follows is not trimmed again.
    if (cleaned.starts_with(windowTitlePrefix)) cleaned.erase(0, windowTitlePrefix.size());
    return cleaned.empty() ? "Tab " + std::to_string(number) : cleaned;
}

int CloseConfirmationRequest::sessionCount() const {
    int count = 0;
    for (const Tab &tab : tabs)
        for (const Pane &pane : tab.panes)
            if (pane.isRunning) ++count;
    return count;
}

std::string CloseConfirmationRequest::sessionSummary() const {
    return counted(static_cast<std::size_t>(sessionCount()), "terminal session", "terminal sessions");
}

std::string CloseConfirmationRequest::message() const {
    switch (scope) {
    case Scope::pane: {
        if (tabs.empty() || tabs.front().panes.empty()) return "Close this pane?";
        const Pane &pane = tabs.front().panes.front();
        if (pane.hasCustomName()) return "Close pane " + quoted(pane.displayName()) + "?";
        // An automatic name already says "Pane", so this reads "Close Pane 3?" without repeating
        // the word.
        return "Close " + pane.displayName() + "?";
    }
    case Scope::tab:
        if (tabs.empty()) return "Close this tab?";
        return "Close tab " + quoted(tabs.front().displayName()) + "?";
    case Scope::application:
        return "Quit Vesk?";
    }
    return {};
}

std::string CloseConfirmationRequest::detail() const {
    switch (scope) {
    case Scope::pane: {
        std::string location;
        if (!tabs.empty()) {
            const Tab &tab = tabs.front();
            // A custom name hides the number in the question, so the number is given here instead.
            if (!tab.panes.empty() && tab.panes.front().hasCustomName())
                location = "Pane " + std::to_string(tab.panes.front().number) + " in tab " + quoted(tab.displayName()) + ".";
            else
                location = "In tab " + quoted(tab.displayName()) + ".";
        }
        return location + "\nThis will end its terminal session. Any running command will stop.";
    }
    case Scope::tab: {
        const std::size_t panes = tabs.empty() ? 0 : tabs.front().panes.size();
        // Exited panes count as panes but not as sessions: three panes with one exited give "3
        // panes" and "2 terminal sessions". The session count covers all tabs, so the two figures
        // match only if a tab request holds a single tab.
        return "This will close " + counted(panes, "pane", "panes") + " and end " + sessionSummary() +
               ".\nAny running commands will stop.";
    }
    case Scope::application:
        return "This will close " + counted(tabs.size(), "tab", "tabs") + " and end " + sessionSummary() +
               ".\nAny running commands will stop.";
    }
    return {};
}

} // namespace vesk
