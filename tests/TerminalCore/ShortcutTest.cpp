/*
 * Checks the rule for app shortcuts, their JSON form, the table of actions with their default
 * shortcuts, and the lookup of a stored shortcut in the preferences. Decoding and validation are
 * separate steps: fromJSON checks field types and ranges but keeps a key such as "Q", and
 * isValid() or validate() applies the rule afterwards.
 */
#include <gtest/gtest.h>

#include <set>

#include "TerminalCore/PreferencesError.h"
#include "TerminalCore/TerminalAction.h"
#include "TerminalCore/TerminalPreferences.h"

namespace vesk {
namespace {

constexpr std::uint8_t cmd = ShortcutModifiers::command, shift = ShortcutModifiers::shift,
                       opt = ShortcutModifiers::option, ctrl = ShortcutModifiers::control;

// Goes through JSON because the constructor lowercases the key, which would turn the invalid "A"
// into a valid "a" before the rule sees it.
TerminalShortcut decodedShortcut(const std::string &key, int modifiers) {
    return TerminalShortcut::fromJSON({{"key", key}, {"modifiers", modifiers}});
}

TEST(TerminalShortcut, Rule) {
    struct Case {
        std::string key;
        int modifiers;
        bool valid;
    } cases[] = {
        {"a", cmd, true},
        {"]", cmd | shift, true},
        {"1", cmd | opt | ctrl, true},
        {"~", cmd | shift | opt | ctrl, true},
        {"!", cmd, true},
        {"A", cmd, false},
        {"", cmd, false},
        {"ab", cmd, false},
        {" ", cmd, false},
        {"\x7f", cmd, false},
        {"\t", cmd, false},
        {"\xc3\xa9", cmd, false}, // é: two bytes
        {"a", shift, false},
        {"a", 0, false},
        {"a", 17, false}, // command and a bit with no meaning
        {"a", 0x81, false},
    };
    // A valid key is one printable ASCII character other than a space or an uppercase letter, and
    // Command must be among the modifiers. Command alone is not enough when an unknown bit comes
    // with it: 17 is 16 + 1 and 0x81 is 128 + 1, and both are refused.
    for (const auto &c : cases) {
        const auto shortcut = decodedShortcut(c.key, c.modifiers);
        EXPECT_EQ(shortcut.isValid(), c.valid) << c.key << " " << c.modifiers;
        if (c.valid) {
            EXPECT_NO_THROW(shortcut.validate());
        } else {
            try {
                shortcut.validate();
                // Reached only when validate() returned normally for a row marked invalid.
                ADD_FAILURE() << c.key;
            } catch (const PreferencesError &e) {
                EXPECT_EQ(e.message(),
                          "App shortcuts need Command and one lowercase ASCII key. Use Shift for uppercase keys.");
            }
        }
    }
}

TEST(TerminalShortcut, CreationLowercasesDecodingDoesNot) {
    EXPECT_EQ(TerminalShortcut("Q", {cmd}).key, "q");
    EXPECT_EQ(decodedShortcut("Q", cmd).key, "Q");
    EXPECT_EQ(TerminalShortcut("d", {cmd}).toJSON().dump(), R"({"key":"d","modifiers":1})");
    // Missing fields, wrong types and an array in place of an object are decoding errors. So are
    // numbers that don't fit the unsigned byte of the modifiers: 256 is one above its maximum of
    // 255, and -1 and 1.5 have no such value.
    for (const auto &bad : {nlohmann::json{{"key", "a"}}, nlohmann::json{{"modifiers", 1}},
                            nlohmann::json{{"key", 1}, {"modifiers", 1}}, nlohmann::json{{"key", "a"}, {"modifiers", 256}},
                            nlohmann::json{{"key", "a"}, {"modifiers", -1}},
                            nlohmann::json{{"key", "a"}, {"modifiers", 1.5}}, nlohmann::json::array()})
        EXPECT_THROW(TerminalShortcut::fromJSON(bad), PreferencesDecodingError) << bad.dump();
}

TEST(TerminalAction, TableAndLookup) {
    // Adding or removing an action means changing this count, and the checks below it if the first
    // or last one changes.
    ASSERT_EQ(TerminalAction::allCases().size(), 19u);
    EXPECT_EQ(TerminalAction::allCases().front(), TerminalAction::newWindow);
    EXPECT_EQ(TerminalAction::allCases().back(), TerminalAction::minimize);
    EXPECT_EQ(TerminalAction::fromRawValue("newWindow"), TerminalAction(TerminalAction::newWindow));
    for (auto raw : {"NewWindow", "newwindow", " newWindow", "newWindow ", ""})
        EXPECT_FALSE(TerminalAction::fromRawValue(raw)) << raw;

    // Collects key and modifiers together. emplace reports false for a pair already present, so
    // two actions with the same default shortcut fail here.
    std::set<std::pair<std::string, std::uint8_t>> seen;
    for (auto action : TerminalAction::allCases()) {
        EXPECT_EQ(TerminalAction::fromRawValue(action.id()), action);
        const auto shortcut = action.defaultShortcut();
        EXPECT_TRUE(shortcut.isValid()) << action.id();
        EXPECT_TRUE(seen.emplace(shortcut.key, shortcut.modifiers.rawValue).second) << action.id();
    }
    TerminalAction paste = TerminalAction::paste;
    EXPECT_EQ(paste.id(), "paste");
    EXPECT_EQ(paste.title(), "Paste");
    EXPECT_EQ(TerminalAction(TerminalAction::findPrevious).title(), "Find Previous");
    EXPECT_EQ(TerminalAction(TerminalAction::findPrevious).defaultShortcut(), TerminalShortcut("g", {cmd | shift}));
    EXPECT_EQ(TerminalAction(TerminalAction::settings).defaultShortcut(), TerminalShortcut(",", {cmd}));
    EXPECT_EQ(TerminalAction(TerminalAction::previousTab).defaultShortcut(), TerminalShortcut("[", {cmd | shift}));
}

TEST(TerminalPreferences, ShortcutLookupFallsBackToTheDefault) {
    TerminalPreferences preferences(TerminalProfile::builtInDefault());
    preferences.shortcuts.erase("findPrevious");
    // "K" breaks the shortcut rule, yet the lookup hands it back unchanged: only a missing entry
    // leads to the default, not an invalid one.
    preferences.shortcuts.insert_or_assign("copy", decodedShortcut("K", cmd));
    EXPECT_EQ(preferences.shortcut(TerminalAction::findPrevious), TerminalShortcut("g", {cmd | shift}));
    EXPECT_EQ(preferences.shortcut(TerminalAction::copy).key, "K") << "returned as stored";
    preferences.shortcuts.clear();
    EXPECT_EQ(preferences.shortcut(TerminalAction::quit), TerminalShortcut("q", {cmd}));
}

} // namespace
} // namespace vesk
