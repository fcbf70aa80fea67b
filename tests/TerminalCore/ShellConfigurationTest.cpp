/*
 * Checks what a shell launch is made of: executable, arguments, directory and environment, with
 * the program version read from a bundle's Info.json. The tests pass a temporary bundle and a
 * handwritten environment to the ShellConfiguration constructor and read the resulting fields,
 * without starting a shell. The last test covers the clamping of terminal sizes and the texts of
 * terminal errors.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/Bundle.h"
#include "TerminalCore/ShellConfiguration.h"
#include "TerminalCore/TerminalError.h"
#include "TerminalCore/TerminalSize.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// A bundle whose Info.json holds `info` (no file at all for an empty text).
class TestBundle {
public:
    explicit TestBundle(const std::string &info) {
        // mkdtemp replaces the six X characters in place, so it needs a writable string of its
        // own.
        std::string pattern = (fs::temp_directory_path() / "vesk-bundle-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the bundle is made from the directory.
        if (!info.empty()) std::ofstream(dir_ / "Info.json") << info;
        bundle_.emplace(dir_);
    }
    ~TestBundle() { fs::remove_all(dir_); }
    const Bundle &bundle() const { return *bundle_; }

private:
    fs::path dir_;
    // Optional because the bundle can be made only after the directory exists and Info.json is
    // written.
    std::optional<Bundle> bundle_;
};

TEST(ShellConfiguration, ChoosesTheExecutable) {
    const TestBundle b("");
    EXPECT_EQ(ShellConfiguration(std::nullopt, {}, "/", {{"SHELL", "/opt/any shell"}}, b.bundle()).executable,
              "/opt/any shell");
    // A SHELL that is set but empty still counts as a choice; only a missing one leads to
    // defaultShell().
    EXPECT_EQ(ShellConfiguration(std::nullopt, {}, "/", {{"SHELL", ""}}, b.bundle()).executable, "");
    EXPECT_EQ(ShellConfiguration(std::string(), {}, "/", {{"SHELL", "/bin/sh"}}, b.bundle()).executable, "")
        << "an empty executable counts as given";
    EXPECT_EQ(ShellConfiguration("/bin/dash", {}, "/", {{"SHELL", "/bin/sh"}}, b.bundle()).executable, "/bin/dash");

    const auto fallback = ShellConfiguration(std::nullopt, {}, "/", {}, b.bundle());
    EXPECT_EQ(fallback.executable, defaultShell());
    // The fallback chooses the executable only and is not written back into the child's
    // environment.
    EXPECT_FALSE(fallback.environment.contains("SHELL"));
    if (access("/bin/zsh", X_OK) == 0) {
        EXPECT_EQ(defaultShell(), "/bin/zsh");
    }
    EXPECT_EQ(defaultShell().front(), '/');
    EXPECT_EQ(access(defaultShell().c_str(), X_OK), 0);
}

TEST(ShellConfiguration, SetsTheTerminalIdentityAndKeepsTheRest) {
    const TestBundle b(R"({"CFBundleShortVersionString": "3.1.4"})");
    const ShellConfiguration config("/bin/sh", {"-l", "", "two words"}, "~/work",
                                    {{"TERM", "dumb"},
                                     {"COLORTERM", "no"},
                                     {"TERM_PROGRAM", "Other"},
                                     {"TERM_PROGRAM_VERSION", "9"},
                                     {"LANG", ""},
                                     {"HOME", "/home/x"}},
                                    b.bundle());
    EXPECT_EQ(config.arguments, (std::vector<std::string>{"-l", "", "two words"}));
    EXPECT_EQ(config.directory, "~/work");
    // The four terminal variables are replaced even though the caller set them, while the empty
    // LANG stays because it is present. Whole environments are compared, so an extra variable
    // would fail as well.
    const ShellConfiguration::Environment expected{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"},
                                                   {"TERM_PROGRAM", "Vesk"},   {"TERM_PROGRAM_VERSION", "3.1.4"},
                                                   {"LANG", ""},               {"HOME", "/home/x"}};
    EXPECT_EQ(config.environment, expected);
    EXPECT_TRUE(ShellConfiguration("/bin/sh", {}, "/", {}, b.bundle()).arguments.empty());
}

TEST(ShellConfiguration, VersionAndLanguageFallbacks) {
    // Four ways to have no usable version: no file, no such key, a number in place of a string,
    // and text that isn't JSON.
    for (const char *info : {"", "{}", R"({"CFBundleShortVersionString": 2})", "not json"}) {
        const TestBundle b(info);
        const ShellConfiguration config("/bin/sh", {}, "/", {}, b.bundle());
        EXPECT_EQ(config.environment.at("TERM_PROGRAM_VERSION"), "development") << info;
        EXPECT_EQ(config.environment.at("LANG"), defaultLanguage());
    }
    // newlocale returns null when the system lacks the locale, which tells which of the two
    // answers is right on this machine.
    locale_t probe = newlocale(LC_ALL_MASK, "en_US.UTF-8", nullptr);
    EXPECT_EQ(defaultLanguage(), probe ? "en_US.UTF-8" : "C.UTF-8");
    if (probe) freelocale(probe);
    EXPECT_EQ(ShellConfiguration("/bin/sh", {}, "/", {{"LANG", "de_DE.UTF-8"}}).environment.at("LANG"), "de_DE.UTF-8");
}

TEST(TerminalValues, SizesClampAndErrorsDescribeThemselves) {
    EXPECT_EQ(TerminalSize(0, -5), TerminalSize(1, 1));
    EXPECT_EQ(TerminalSize(5000, 800).columns, 1000);
    // Each dimension is clamped by itself to 1 through 1000 columns and 1 through 500 rows, so
    // 5000 by 800 becomes 1000 by 500.
    EXPECT_EQ(TerminalSize(5000, 800).rows, 500);
    EXPECT_EQ(TerminalSize(1000, 500), TerminalSize(5000, 800));
    EXPECT_EQ(TerminalError::system("read", 5).errorDescription(), "read: Input/output error");
    EXPECT_EQ(TerminalError::engine("resize").errorDescription(), "Terminal engine failed: resize.");
    EXPECT_STREQ(TerminalError::inputOverflow().what(), "Input exceeds the 4 MiB pending input limit.");
    EXPECT_STREQ(TerminalError::closed().what(), "The terminal session has closed.");
}

} // namespace
} // namespace vesk
