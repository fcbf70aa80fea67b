// The texts of a close confirmation: names as shown (cleaned, cut, the window-title prefix
// dropped), and the message and detail for each scope, down to the fallbacks for missing tabs.

#include <gtest/gtest.h>

#include <string>

#include "TerminalCore/CloseConfirmationRequest.h"

namespace vesk {
namespace {

using Request = CloseConfirmationRequest;
using Scope = Request::Scope;

// The trailing space belongs to the prefix, so a name that is only the prefix loses its match once
// it has been trimmed.
const std::string prefix = "Vesk \u2014 ";

// The running flag decides whether the pane counts as a terminal session that the close would end.
Request::Pane pane(int number, std::string name, bool running = true) { return {number, std::move(name), running}; }
Request::Tab tab(int number, std::string name, std::vector<Request::Pane> panes) {
    return {std::nullopt, number, std::move(name), std::move(panes)};
}

TEST(CloseConfirmationRequest, PaneNamesAsShown) {
    // Eighty characters is the longest name shown whole. With 81, the first 79 are kept and an
    // ellipsis is added, which makes 80 again.
    const std::string eighty(80, 'x');
    // 79 letters with marks: a cut never separates a letter from its accent.
    std::string accented;
    // Each round adds one visible letter made of two code points and three bytes, 81 letters in
    // 243 bytes. A limit counted in bytes or code points would cut far earlier than the 79 letters
    // expected.
    for (int i = 0; i < 81; ++i) accented += "e\u0301";
    std::string accentedCut;
    for (int i = 0; i < 79; ++i) accentedCut += "e\u0301";
    struct Case {
        int number;
        std::string name;
        std::string shown;
        bool custom;
    } cases[] = {
        {1, "\tbuild\x07", "build", true},
        {1, eighty, eighty, true},
        {1, eighty + "y", std::string(79, 'x') + "\u2026", true},
        {1, accented, accentedCut + "\u2026", true},
        {2, "   ", "Pane 2", false},
        {2, "", "Pane 2", false},
        {2, "Pane 2", "Pane 2", false},
        {2, "Pane 3", "Pane 3", true},
        {2, "  Pane 2\n", "Pane 2", false},
        {2, "a\x7f" "b", "a b", true},
        {2, "\u0085x\u0085", "x", true},       // NEL is white space, not a C0 control
        {2, "x\u0090y", "x\u0090y", true},      // C1 controls stay
        {2, "\u3000logs\u00a0", "logs", true}, // Unicode spaces are trimmed
    };
    // A C0 control or DEL turns into a space before the ends are trimmed, so "a\x7fb" shows as "a
    // b" while the bell after "build" disappears.
    for (const auto &c : cases) {
        const auto p = pane(c.number, c.name);
        EXPECT_EQ(p.displayName(), c.shown) << c.name;
        // A name is custom if, once cleaned, it differs from the default for the pane's own
        // number: "Pane 3" is custom on pane 2, but "Pane 2" with spaces around it is not.
        EXPECT_EQ(p.hasCustomName(), c.custom) << c.name;
    }
}

TEST(CloseConfirmationRequest, TabNamesAsShown) {
    struct Case {
        int number;
        std::string name;
        std::string shown;
    } cases[] = {
        {1, prefix + "zsh", "zsh"},
        {1, prefix, "Vesk \u2014"}, // the trimmed space leaves no full prefix
        {3, "", "Tab 3"},
        {3, prefix + " ", "Vesk \u2014"},
        {2, prefix + prefix + "x", prefix + "x"},
        {2, " \x01" "build", "build"},
        {2, "Vesk - zsh", "Vesk - zsh"},
    };
    // The prefix is dropped only once, so a doubled one leaves the second in place, and it must
    // match exactly: "Vesk - zsh" with a plain hyphen stays whole.
    for (const auto &c : cases) EXPECT_EQ(tab(c.number, c.name, {}).displayName(), c.shown) << c.name;
    // The prefix is dropped after cleaning; what remains is not trimmed again.
    EXPECT_EQ(tab(1, prefix + " zsh", {}).displayName(), " zsh");
}

TEST(CloseConfirmationRequest, MessagesAndDetails) {
    // Starts with the line break that separates it from the sentence about the tab. Without a tab
    // there is no such sentence, and the detail then begins with the break itself.
    const std::string paneEnd = "\nThis will end its terminal session. Any running command will stop.";
    // Starts with the full stop that ends the sentence with the counts, so each case spells out
    // only the numbers and their singular or plural nouns.
    const std::string commands = ".\nAny running commands will stop.";
    struct Case {
        const char *what;
        Request request;
        std::string message;
        std::string detail;
    } cases[] = {
        {"custom pane", {Scope::pane, {tab(1, prefix + "zsh", {pane(2, "logs")})}},
         "Close pane \u201Clogs\u201D?", "Pane 2 in tab \u201Czsh\u201D." + paneEnd},
        {"blank pane", {Scope::pane, {tab(1, "work", {pane(2, "  ")})}}, "Close Pane 2?", "In tab \u201Cwork\u201D." + paneEnd},
        {"other number", {Scope::pane, {tab(1, "work", {pane(2, "Pane 5")})}}, "Close pane \u201CPane 5\u201D?",
         "Pane 2 in tab \u201Cwork\u201D." + paneEnd},
        {"no tab", {Scope::pane, {}}, "Close this pane?", paneEnd},
        {"tab without panes", {Scope::pane, {tab(4, "", {})}}, "Close this pane?", "In tab \u201CTab 4\u201D." + paneEnd},
        {"one running pane", {Scope::tab, {tab(1, "zsh", {pane(1, "")})}}, "Close tab \u201Czsh\u201D?",
         "This will close 1 pane and end 1 terminal session" + commands},
        {"idle panes", {Scope::tab, {tab(2, "", {pane(1, "", false), pane(2, "", false)})}}, "Close tab \u201CTab 2\u201D?",
         "This will close 2 panes and end 0 terminal sessions" + commands},
        {"tab request without tab", {Scope::tab, {}}, "Close this tab?",
         "This will close 0 panes and end 0 terminal sessions" + commands},
        {"quit", {Scope::application, {tab(1, "a", {pane(1, ""), pane(2, "", false)}), tab(2, "b", {pane(1, "")}), tab(3, "c", {})}},
         "Quit Vesk?", "This will close 3 tabs and end 2 terminal sessions" + commands},
        {"quit one tab", {Scope::application, {tab(1, "a", {pane(1, "")})}}, "Quit Vesk?",
         "This will close 1 tab and end 1 terminal session" + commands},
    };
    // Panes are all counted, but sessions only where a pane is running. Two idle panes give "2
    // panes" and "0 terminal sessions"; the quit case has three tabs with one running pane in each
    // of the first two, hence "3 tabs" and "2 terminal sessions".
    for (const auto &c : cases) {
        EXPECT_EQ(c.request.message(), c.message) << c.what;
        EXPECT_EQ(c.request.detail(), c.detail) << c.what;
    }
}

TEST(CloseConfirmationRequest, SessionCountSpansEveryTab) {
    // A pane request counts what it holds, whatever that is.
    const Request request{Scope::pane, {tab(1, "", {pane(1, ""), pane(2, "")}), tab(2, "", {pane(1, "")})}};
    // Two running panes in the first tab and one in the second, since running defaults to true.
    // The pane scope does not limit the count to a single pane.
    EXPECT_EQ(request.sessionCount(), 3);
    EXPECT_EQ(request, (Request{Scope::pane, {tab(1, "", {pane(1, ""), pane(2, "")}), tab(2, "", {pane(1, "")})}}));
    // The tabs are the same, so only the scope can make the two requests differ.
    EXPECT_NE(request, (Request{Scope::tab, request.tabs}));
}

} // namespace
} // namespace vesk
