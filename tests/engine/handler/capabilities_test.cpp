// The XTGETTCAP table: its shape, and its standard values against the system's terminfo.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "terminal/dcs/capabilities.h"

namespace vesk::test {
namespace {

using quorvel::dcs::capabilities;

// Checks the XTGETTCAP table first on its own and then against the terminfo entry for
// xterm-256color installed on the system. Table keys are capability names in hex, which unhex()
// turns back into text ("544e" gives "TN"), and it decodes values the same way. The first test
// fixes size, order and reply framing; the second relies on that framing when it cuts the value
// out of each reply.
std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

TEST(Capabilities, TableShape) {
    ASSERT_EQ(capabilities.size(), 273u);
    // A capability counts as boolean only by being listed here, so a new boolean in the table
    // needs its name added too.
    const std::set<std::string> booleans = {"am", "hs",   "km",   "AX",   "Tc",   "Su",   "XT",     "npc",
                                            "mir", "ccc", "bce", "mc5i", "msgr", "xenl", "fullkbd"};
    std::size_t previous_len = 0;
    std::size_t boolean_count = 0;
    for (const auto &c : capabilities) {
        EXPECT_GE(c.key.size(), previous_len) << c.key;
        previous_len = c.key.size();
        // Two hex digits per character, so names run from 2 to 7 characters.
        EXPECT_GE(c.key.size(), 4u);
        EXPECT_LE(c.key.size(), 14u);
        const std::string head = "\x1bP1+r" + std::string(c.key);
        ASSERT_TRUE(c.reply.starts_with(head)) << c.key;
        ASSERT_TRUE(c.reply.ends_with("\x1b\\")) << c.key;
        const bool is_boolean = booleans.contains(unhex(c.key));
        boolean_count += is_boolean;
        // A boolean reply is the head and the 2-byte terminator with nothing between; any other
        // has at least the '=' there.
        EXPECT_EQ(c.reply.size() == head.size() + 2, is_boolean) << unhex(c.key);
        if (!is_boolean) {
            EXPECT_EQ(c.reply[head.size()], '=') << unhex(c.key);
        }
    }
    EXPECT_EQ(boolean_count, booleans.size());
}

// What `infocmp -x -1 xterm-256color` prints: name -> value ("" for booleans).
std::map<std::string, std::string> infocmp() {
    std::map<std::string, std::string> caps;
    // With stderr discarded, a missing infocmp shows up as no output, so the map comes back empty
    // and the caller reports it.
    FILE *pipe = popen("infocmp -x -1 xterm-256color 2>/dev/null", "r");
    if (!pipe) return caps;
    char line[4096];
    int n = 0;
    while (fgets(line, sizeof line, pipe)) {
        if (n++ < 2) continue; // the comment and the names line
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == ',')) l.pop_back();
        const std::size_t start = l.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        l = l.substr(start);
        // '=' is tried before '#', since a string value may itself contain '#'. "colors#256" has
        // no '=' and gives "colors" with "256".
        const std::size_t eq = l.find('=');
        const std::size_t hash = l.find('#');
        if (eq != std::string::npos)
            caps[l.substr(0, eq)] = l.substr(eq + 1);
        else if (hash != std::string::npos)
            caps[l.substr(0, hash)] = l.substr(hash + 1);
        else
            caps[l] = "";
    }
    pclose(pipe);
    return caps;
}

TEST(Capabilities, StandardValuesAgreeWithTerminfo) {
    const auto system = infocmp();
    ASSERT_FALSE(system.empty()) << "infocmp -x xterm-256color gave nothing (ncurses-bin, ncurses-base)";
    // Values this terminal fixes itself rather than taking from the standard entry.
    const std::set<std::string> own = {"TN",    "Co",    "colors", "RGB", "it", "lines", "cols", "pairs", "Smulx",
                                       "Setulc", "setrgbf", "setrgbb", "Sync", "Ss", "Se",  "Ms",   "BD",    "BE",
                                       "PS",    "PE",    "fd",     "fe",  "E3", "XR",    "xr",   "smcup", "rmcup"};
    std::size_t compared = 0;
    for (const auto &c : capabilities) {
        const std::string name = unhex(c.key);
        const auto it = system.find(name);
        if (it == system.end() || own.contains(name)) continue;
        const std::string head = "\x1bP1+r" + std::string(c.key);
        const std::string_view rest = c.reply.substr(head.size(), c.reply.size() - head.size() - 2);
        // Skips the '=' and decodes the rest; a boolean leaves nothing and compares as the empty
        // string infocmp() stores for it.
        const std::string value = rest.empty() ? "" : unhex(rest.substr(1));
        // infocmp prints escapes in source form, such as \E, so the table has to hold that text
        // and not the raw control bytes.
        EXPECT_EQ(value, it->second) << name;
        ++compared;
    }
    // Unmatched names are skipped silently, so this keeps the test from passing with little
    // compared.
    EXPECT_GT(compared, 200u);
}

} // namespace
} // namespace vesk::test
