/*
 * Fixes how terminal profiles and preferences are validated, stored as JSON and turned into a
 * shell configuration. The validation tests are tables: a row changes a fresh valid object,
 * failure() turns the outcome of validate into a string, and the exact message expected settles
 * both the rule and its place in the order of checks. The JSON tests encode valid preferences,
 * alter the parsed document and decode it again. The shell tests go from a profile plus variables
 * to an executable and a directory; the last of them writes to the real process environment, so it
 * clears its two variables when done.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "Platform/Folders.h"
#include "TerminalCore/PreferencesError.h"
#include "TerminalCore/TerminalPreferences.h"

namespace vesk {
namespace {

// Compared character for character with the thrown text, so a change of wording in validation has
// to be repeated here. Name and font size share one message, which means a row can't tell by the
// text which of the two failed.
const std::string nameMessage = "Profile name and font size (10\u201328 pt) must be valid.";
const std::string argumentsMessage = "Shell arguments exceed the limit or contain a null byte.";
const std::string pathMessage = "Shell and directory must be absolute paths or begin with ~/.";
// Four checks share this text: the version, the number of profiles, unique ids, and a default id
// that belongs to one of the profiles.
const std::string recordMessage = "Preferences need 1\u201332 unique profiles and a valid default profile.";

// The message validation throws, or "" when it passes.
template <class Value>
std::string failure(const Value &value, bool checkFileSystem) {
    // Only PreferencesError becomes a string. An exception of another type passes through to gtest
    // and fails the test instead of being mistaken for a message.
    try {
        value.validate(checkFileSystem);
        return "";
    } catch (const PreferencesError &error) {
        return error.message();
    }
}

// Passes validation as it stands, even with disk checks, because an empty shell and directory are
// accepted. The id is new on each call, which is what lets the tables below fill a list with 32
// profiles without breaking the unique-id rule.
TerminalProfile profile() { return TerminalProfile{UUID::random(), "Work", "", {}, "", 14, TerminalTheme::dark,
                                                   TerminalRendererPreference::native}; }

// Limits are tested on both sides. A name of 160 bytes passes and 161 fails; 54 characters of
// three bytes make 162 bytes and fail too, so bytes count and not characters. For arguments the
// sum counts: 65,000 + 536 = 65,536 passes and one byte more fails. Rows that break two rules at
// once show which is checked first: name before arguments, shell before directory.
TEST(TerminalProfile, ValidationRulesInOrder) {
    // The error for a missing shell shows the path with its tilde expanded, so the expected text
    // has to be built from the home directory of the user running the tests.
    const std::string home = Folders::home().string();
    struct Case {
        const char *what;
        // Rows that put a NUL in a string give its length explicitly. Built from the literal
        // alone, the string would stop at the NUL, leaving "a" or "/bin/sh", which are valid.
        std::function<void(TerminalProfile &)> change;
        // Passed to validate as checkFileSystem. With false only the form of a path counts, so a
        // row may name a shell that doesn't exist and still expect no error.
        bool disk;
        std::string message;
    } cases[] = {
        {"plain", [](auto &) {}, true, ""},
        {"spaces-only name", [](auto &p) { p.name = " \t\n\u00a0"; }, false, nameMessage},
        {"name with spaces around", [](auto &p) { p.name = "  Work  "; }, false, ""},
        {"160-byte name", [](auto &p) { p.name = std::string(160, 'x'); }, false, ""},
        {"161-byte name", [](auto &p) { p.name = std::string(161, 'x'); }, false, nameMessage},
        {"54 three-byte characters", [](auto &p) { p.name.clear(); for (int i = 0; i < 54; ++i) p.name += "\u20ac"; },
         false, nameMessage},
        {"NUL in name", [](auto &p) { p.name = std::string("a\0b", 3); }, false, nameMessage},
        {"font 10", [](auto &p) { p.fontSize = 10; }, false, ""},
        {"font 28", [](auto &p) { p.fontSize = 28; }, false, ""},
        {"font 9.5", [](auto &p) { p.fontSize = 9.5; }, false, nameMessage},
        {"font 28.5", [](auto &p) { p.fontSize = 28.5; }, false, nameMessage},
        {"font NaN", [](auto &p) { p.fontSize = std::nan(""); }, false, nameMessage},
        {"font infinity", [](auto &p) { p.fontSize = INFINITY; }, false, nameMessage},
        {"64 empty arguments", [](auto &p) { p.arguments.assign(64, ""); }, false, ""},
        {"65 arguments", [](auto &p) { p.arguments.assign(65, ""); }, false, argumentsMessage},
        {"65,536 argument bytes", [](auto &p) { p.arguments = {std::string(65'000, 'a'), std::string(536, 'b')}; }, false, ""},
        {"65,537 argument bytes", [](auto &p) { p.arguments = {std::string(65'000, 'a'), std::string(537, 'b')}; }, false,
         argumentsMessage},
        {"NUL in an argument", [](auto &p) { p.arguments = {"-l", std::string("a\0", 2)}; }, false, argumentsMessage},
        {"shell ~/bin/fish", [](auto &p) { p.shell = "~/bin/fish"; }, false, ""},
        {"shell bin/fish", [](auto &p) { p.shell = "bin/fish"; }, false, pathMessage},
        {"directory relative", [](auto &p) { p.directory = "work"; }, false, pathMessage},
        {"unknown user's tilde", [](auto &p) { p.shell = "~nosuchuser9/x"; }, false, pathMessage},
        {"root's tilde", [](auto &p) { p.directory = "~root"; }, true, ""},
        {"4,096-byte path", [](auto &p) { p.directory = "/" + std::string(4095, 'd'); }, false, ""},
        {"4,097-byte path", [](auto &p) { p.directory = "/" + std::string(4096, 'd'); }, false, pathMessage},
        {"NUL in shell", [](auto &p) { p.shell = std::string("/bin/sh\0x", 9); }, false, pathMessage},
        {"name checked before arguments",
         [](auto &p) { p.name = ""; p.arguments.assign(65, ""); }, false, nameMessage},
        {"missing shell without disk checks", [](auto &p) { p.shell = "/nonexistent/sh"; }, false, ""},
        {"missing shell", [](auto &p) { p.shell = "/nonexistent/sh"; }, true,
         "Shell is not an executable file: /nonexistent/sh"},
        {"missing shell under the tilde", [](auto &p) { p.shell = "~/nonexistent-shell"; }, true,
         "Shell is not an executable file: " + home + "/nonexistent-shell"},
        {"directory as shell", [](auto &p) { p.shell = "/usr"; }, true, "Shell is not an executable file: /usr"},
        {"existing shell", [](auto &p) { p.shell = "/bin/sh"; }, true, ""},
        {"file as directory", [](auto &p) { p.directory = "/bin/sh"; }, true, "Working directory does not exist: /bin/sh"},
        {"shell checked before directory",
         [](auto &p) { p.shell = "/usr"; p.directory = "/nonexistent"; }, true, "Shell is not an executable file: /usr"},
    };
    for (const auto &c : cases) {
        auto p = profile();
        c.change(p);
        // Kept to show that validation only judges and doesn't repair: a name with spaces around
        // it passes, and must still have those spaces afterwards.
        const auto before = p;
        EXPECT_EQ(failure(p, c.disk), c.message) << c.what;
        if (!std::isnan(p.fontSize)) { // NaN equals nothing
            EXPECT_EQ(p, before) << c.what;
        }
    }
    // Disk checks are on because defaultProfile() hands out this profile when the list is empty,
    // so it has to be usable with no setup.
    EXPECT_EQ(failure(TerminalProfile::builtInDefault(), true), "");
}

TEST(TerminalProfile, ShellConfigurationFromAProfile) {
    // The variables are passed in as a map, so the result doesn't hang on the SHELL of the user
    // running the tests. X shows that given variables are carried over, and TERM that one is added
    // which the map lacks.
    const auto defaults = TerminalProfile::builtInDefault().shellConfiguration({{"SHELL", "/bin/sh"}, {"X", "1"}});
    EXPECT_EQ(defaults.executable, "/bin/sh");
    EXPECT_EQ(defaults.arguments, (std::vector<std::string>{"-l"}));
    EXPECT_EQ(defaults.directory, Folders::home().string());
    EXPECT_EQ(defaults.environment.at("X"), "1");
    EXPECT_EQ(defaults.environment.at("TERM"), "xterm-256color");

    // Both paths have to exist on the machine, since shellConfiguration looks at the disk before
    // it returns anything.
    auto p = profile();
    p.shell = "/bin/sh";
    p.directory = "/tmp";
    const auto config = p.shellConfiguration({});
    EXPECT_EQ(config.executable, "/bin/sh");
    EXPECT_EQ(config.directory, "/tmp");

    p.directory = "/nonexistent";
    EXPECT_THROW(p.shellConfiguration({}), PreferencesError) << "validated with the disk checks";

    // Puts back a directory that exists, so that the overrides below act on a profile that is
    // valid by itself.
    p.directory = "/tmp";
    const auto overridden =
        shellConfigurationFromEnvironment(p, {{"VESK_SHELL", "/bin/dash"}, {"VESK_WORKING_DIRECTORY", "/var"}});
    EXPECT_EQ(overridden.executable, "/bin/dash");
    EXPECT_EQ(overridden.directory, "/var");
    // The override above went into the returned configuration only. With an empty map the same
    // profile gives its own shell again.
    EXPECT_EQ(shellConfigurationFromEnvironment(p, {}).executable, "/bin/sh");
    // 50 pt is over the limit of 28. Overriding the shell doesn't spare the rest of the profile
    // from validation.
    p.fontSize = 50;
    EXPECT_THROW(shellConfigurationFromEnvironment(p, {{"VESK_SHELL", "/bin/dash"}}), PreferencesError);
}

// Two valid profiles with different ids, the first being the default because the constructor
// received it. The tables index profiles[1], so the second one has to be there.
TerminalPreferences preferences() {
    TerminalPreferences prefs(profile());
    auto second = profile();
    second.name = "Second";
    prefs.profiles.push_back(second);
    return prefs;
}

// Rows with two faults fix the order: the record itself, then the profiles in list order, then the
// shortcuts. Of two actions with the same shortcut the later one is blamed: giving newWindow
// command-M is reported for Minimize, whose own entry wasn't touched.
TEST(TerminalPreferences, ValidationRulesInOrder) {
    const auto cmd = ShortcutModifiers{ShortcutModifiers::command};
    struct Case {
        const char *what;
        std::function<void(TerminalPreferences &)> change;
        std::string message;
    } cases[] = {
        {"fresh", [](auto &) {}, ""},
        {"version 2", [](auto &p) { p.version = 2; }, recordMessage},
        {"no profile", [](auto &p) { p.profiles.clear(); }, recordMessage},
        {"32 profiles", [](auto &p) { while (p.profiles.size() < 32) p.profiles.push_back(profile()); }, ""},
        {"33 profiles", [](auto &p) { while (p.profiles.size() < 33) p.profiles.push_back(profile()); }, recordMessage},
        {"two profiles of one id", [](auto &p) { p.profiles[1].id = p.profiles[0].id; }, recordMessage},
        {"default id of no profile", [](auto &p) { p.defaultProfileID = UUID::random(); }, recordMessage},
        {"record before profiles", [](auto &p) { p.version = 2; p.profiles[0].fontSize = 1; }, recordMessage},
        {"first bad profile's error", [](auto &p) { p.profiles[1].fontSize = 1; p.profiles[1].shell = "x"; },
         nameMessage},
        {"18 shortcuts", [](auto &p) { p.shortcuts.erase("quit"); }, "Every app action needs a shortcut."},
        {"profiles before shortcuts", [](auto &p) { p.shortcuts.erase("quit"); p.profiles[0].shell = "x"; }, pathMessage},
        {"entry under no action's id",
         [](auto &p) { p.shortcuts.erase("splitDown"); p.shortcuts.erase("quit");
                       // Two entries go and two come in, so the count stays at 19 and the check on
                       // the number of shortcuts passes. The fault is then found by looking up
                       // each action's id, and Split Down is named rather than quit because it is
                       // the first one missing.
                       p.shortcuts.insert_or_assign("bogus", TerminalShortcut("x", {1}));
                       p.shortcuts.insert_or_assign("bogus2", TerminalShortcut("y", {1})); },
         "Missing shortcut: Split Down"},
        {"upper-case key", [](auto &p) { p.shortcuts.insert_or_assign("find", TerminalShortcut::fromJSON({{"key", "F"}, {"modifiers", 1}})); },
         "App shortcuts need Command and one lowercase ASCII key. Use Shift for uppercase keys."},
        {"Copy and Paste share command-C",
         [cmd](auto &p) { p.shortcuts.insert_or_assign("paste", TerminalShortcut("c", cmd)); }, "Duplicate shortcut for Paste."},
        {"the later action is named",
         [cmd](auto &p) { p.shortcuts.insert_or_assign("newWindow", TerminalShortcut("m", cmd)); },
         "Duplicate shortcut for Minimize."},
        {"rule before duplicate",
         [cmd](auto &p) { p.shortcuts.insert_or_assign("newTab", TerminalShortcut("n", cmd));
                          p.shortcuts.insert_or_assign("newWindow", TerminalShortcut("n", {2})); },
         "App shortcuts need Command and one lowercase ASCII key. Use Shift for uppercase keys."},
    };
    for (const auto &c : cases) {
        // Built anew for each row, so a change made by one row can't reach the next.
        auto p = preferences();
        c.change(p);
        // Disk checks stay off, so the outcome doesn't depend on which files the machine has.
        EXPECT_EQ(failure(p, false), c.message) << c.what;
    }
}

TEST(TerminalPreferences, DefaultProfileFallsBack) {
    auto p = preferences();
    EXPECT_EQ(p.defaultProfile(), p.profiles[0]);
    p.defaultProfileID = p.profiles[1].id;
    EXPECT_EQ(p.defaultProfile(), p.profiles[1]);
    // An id that belongs to no profile gives the first profile and no error, although validate
    // rejects preferences in this state.
    p.defaultProfileID = UUID::random();
    EXPECT_EQ(p.defaultProfile(), p.profiles[0]);
    // With no profile left there is still an answer, so a caller needn't handle an empty list.
    p.profiles.clear();
    EXPECT_EQ(p.defaultProfile(), TerminalProfile::builtInDefault());
    const auto builtIn = TerminalProfile::builtInDefault();
    // The id is fixed, unlike the random ones from profile(). Without that, two calls of
    // builtInDefault() would differ and the comparison above would fail.
    EXPECT_EQ(builtIn.id.string(), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(builtIn.name, "Default");
    EXPECT_EQ(builtIn.arguments, (std::vector<std::string>{"-l"}));
    EXPECT_EQ(builtIn.fontSize, 14);
    EXPECT_EQ(builtIn.theme, TerminalTheme::dark);
    EXPECT_EQ(builtIn.renderer, TerminalRendererPreference::metal);
}

// Field order is checked in the raw text, because nlohmann::json sorts the keys of an object when
// it parses and would hide the order.
TEST(TerminalPreferences, JSONRoundTripInFieldOrder) {
    auto p = preferences();
    p.profiles[0].arguments = {"-l", "two words"};
    // 13.5 has an exact binary form, so both the written text and the comparison after decoding
    // can be exact.
    p.profiles[0].fontSize = 13.5;
    const std::string text = p.encoded();
    EXPECT_TRUE(text.starts_with(R"({"version":1,"profiles":[{"id":")")) << text;
    // The search starts at the quote that closes the id, since the id before it is random.
    EXPECT_NE(text.find(R"(","name":"Work","shell":"","arguments":["-l","two words"],"directory":"","fontSize":13.5,)"
                        R"("theme":"dark","renderer":"native"})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"(],"defaultProfileID":")"), std::string::npos);
    EXPECT_NE(text.find(R"("shortcuts":{)"), std::string::npos);
    EXPECT_EQ(TerminalPreferences::decoded(text), p);

    // Unknown members are ignored; stored values are not repaired.
    auto json = nlohmann::json::parse(text);
    json["extra"] = 1;
    json["profiles"][0]["extra"] = "x";
    // Version 7 and the key C would both fail validation, yet they are decoded as they stand.
    // Reading and judging are separate steps, so decoded preferences still need a call to
    // validate.
    json["version"] = 7;
    json["shortcuts"]["copy"]["key"] = "C";
    const auto decoded = TerminalPreferences::fromJSON(json);
    EXPECT_EQ(decoded.version, 7);
    EXPECT_EQ(decoded.shortcuts.at("copy").key, "C");
    // Equality with the untouched profiles shows that the extra member left no trace.
    EXPECT_EQ(decoded.profiles, p.profiles);
}

// Decoding is strict about shape: a missing key, a wrong type or a malformed id is an error, and
// no default is filled in. Version 1.5 isn't cut down to 1, and "Dark" isn't taken for "dark".
TEST(TerminalPreferences, DecodingRequiresEveryKeyAndType) {
    const auto good = nlohmann::json::parse(preferences().encoded());
    struct Case {
        const char *what;
        std::function<void(nlohmann::json &)> change;
    } cases[] = {
        {"no version", [](auto &j) { j.erase("version"); }},
        {"version as text", [](auto &j) { j["version"] = "1"; }},
        {"version 1.5", [](auto &j) { j["version"] = 1.5; }},
        {"no profiles", [](auto &j) { j.erase("profiles"); }},
        {"profiles as object", [](auto &j) { j["profiles"] = nlohmann::json::object(); }},
        {"no default id", [](auto &j) { j.erase("defaultProfileID"); }},
        {"malformed default id", [](auto &j) { j["defaultProfileID"] = "not-a-uuid"; }},
        {"no shortcuts", [](auto &j) { j.erase("shortcuts"); }},
        {"shortcut without modifiers", [](auto &j) { j["shortcuts"]["copy"].erase("modifiers"); }},
        {"theme other than dark and light", [](auto &j) { j["profiles"][0]["theme"] = "Dark"; }},
        {"no renderer", [](auto &j) { j["profiles"][0].erase("renderer"); }},
        {"argument not a string", [](auto &j) { j["profiles"][0]["arguments"] = {"-l", 3}; }},
        {"font size as text", [](auto &j) { j["profiles"][0]["fontSize"] = "14"; }},
        {"profile id malformed", [](auto &j) { j["profiles"][0]["id"] = "00000000-0000-0000-0000-00000000000g"; }},
        {"no name", [](auto &j) { j["profiles"][1].erase("name"); }},
    };
    for (const auto &c : cases) {
        // A copy, so that each row lacks or alters just the one thing it names.
        auto json = good;
        c.change(json);
        // The type matters: an exception of the JSON library that escaped untranslated would fail
        // the row.
        EXPECT_THROW(TerminalPreferences::fromJSON(json), PreferencesDecodingError) << c.what;
    }
    // Text that breaks off is a syntax error, while the empty array below is valid JSON of the
    // wrong shape. Both have to arrive as the same exception type.
    EXPECT_THROW(TerminalPreferences::decoded("{\"version\": 1"), PreferencesDecodingError);
    EXPECT_THROW(TerminalPreferences::decoded("[]"), PreferencesDecodingError);
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// The process environment itself, read anew on every call: each row sets or clears both
// variables and then asks once.
TEST(ShellConfigurationFromEnvironment, OverridesByPresenceFromTheLiveEnvironment) {
    auto p = profile();
    p.shell = "/bin/sh";
    p.directory = "/tmp";
    // A variable that is set but empty still overrides: the executable becomes "" and doesn't fall
    // back to /bin/sh. The last row repeats the first to show that nothing is remembered from the
    // rows between.
    struct Case {
        const char *what;
        const char *shell;     // nullptr: unset
        const char *directory; // nullptr: unset
        std::string executable;
        std::string startDirectory;
    } cases[] = {
        {"both unset", nullptr, nullptr, "/bin/sh", "/tmp"},
        {"shell set", "/bin/bash", nullptr, "/bin/bash", "/tmp"},
        {"directory set", nullptr, "/var", "/bin/sh", "/var"},
        {"both set", "/bin/dash", "/usr", "/bin/dash", "/usr"},
        {"shell set empty", "", nullptr, "", "/tmp"},
        {"directory set empty", nullptr, "", "/bin/sh", ""},
        {"unset again", nullptr, nullptr, "/bin/sh", "/tmp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (auto [name, value] : {std::pair{"VESK_SHELL", c.shell}, std::pair{"VESK_WORKING_DIRECTORY", c.directory}}) {
            // The test is on the pointer, so an empty string is set and not cleared. The 1 allows
            // overwriting, which the rows need: "directory set" leaves /var behind, and "both set"
            // has to replace it with /usr.
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        // Called without a map, so the variables come from the process environment prepared just
        // above.
        const auto configuration = shellConfigurationFromEnvironment(p);
        EXPECT_EQ(configuration.executable, c.executable);
        EXPECT_EQ(configuration.directory, c.startDirectory);
    }
    // The environment belongs to the whole process, so a value left here would reach later tests,
    // whichever row comes last.
    unsetenv("VESK_SHELL");
    unsetenv("VESK_WORKING_DIRECTORY");
}

} // namespace
} // namespace vesk
