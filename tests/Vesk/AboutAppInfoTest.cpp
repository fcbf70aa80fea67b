/*
 * Checks how the about information is put together from bundle keys, a version triple and named
 * system values. The system values come in through a function, so most tests pass a fixed table
 * and only the last one asks the running machine. Covered are the fallbacks for missing or
 * mistyped keys, the trimming and size limits of system strings, and the text offered for copying.
 */
#include <gtest/gtest.h>

#include <map>

#include "Vesk/AboutAppInfo.h"

namespace vesk {
namespace {

using nlohmann::json;

// The returned function owns the table, so it outlives the call. A name that is not in the table
// gives no value, which differs from an empty one.
AboutAppInfo::SystemValueSource values(std::map<std::string, std::string> table) {
    return [table = std::move(table)](std::string_view name) -> std::optional<std::string> {
        const auto found = table.find(std::string(name));
        if (found == table.end()) return std::nullopt;
        return found->second;
    };
}

TEST(AboutAppInfo, FallbacksWithoutInfoKeysOrSystemValues) {
    const auto info = AboutAppInfo::current(json::object(), "No active terminal", {6, 1, 0}, values({}));
    EXPECT_EQ(info.version, "Development");
    EXPECT_EQ(info.build, "Unknown");
    EXPECT_EQ(info.developer, "Vesk");
    EXPECT_EQ(info.copyright, "");
    EXPECT_EQ(info.systemVersion, "6.1.0");
    EXPECT_EQ(info.chip, "Unknown");
    EXPECT_EQ(info.renderer, "No active terminal");
    // Values of another type count as missing.
    const auto typed = AboutAppInfo::current(json{{"CFBundleShortVersionString", 2}, {"CFBundleVersion", true}},
                                             "Native", {1, 2, 3}, values({}));
    EXPECT_EQ(typed.version, "Development");
    EXPECT_EQ(typed.build, "Unknown");
}

TEST(AboutAppInfo, InfoKeysAndSystemValues) {
    const json bundle{{"CFBundleShortVersionString", "1.4.2"},
                      {"CFBundleVersion", "812"},
                      {"VeskDeveloperName", "Someone"},
                      {"NSHumanReadableCopyright", "(c) 2026"}};
    // The explicit length of 17 keeps the NUL and the tail after it in the string. Cutting at the
    // NUL and then trimming the blank and the newline leaves "Debian 12".
    const auto info = AboutAppInfo::current(
        bundle, "OpenGL", {14, 6, 1},
        values({{"kern.osversion", std::string(" Debian 12\n\0tail", 17)}, {"machdep.cpu.brand_string", "  CPU X  \0"}}));
    EXPECT_EQ(info.version, "1.4.2");
    EXPECT_EQ(info.build, "812");
    EXPECT_EQ(info.developer, "Someone");
    EXPECT_EQ(info.copyright, "(c) 2026");
    EXPECT_EQ(info.systemVersion, "14.6.1 (Debian 12)");
    EXPECT_EQ(info.chip, "CPU X");
    EXPECT_EQ(info.copyText(), "Vesk\nVersion: 1.4.2\nBuild: 812\nLinux: 14.6.1 (Debian 12)\nChip: CPU X\n"
                               "Architecture: " + info.architecture + "\nRenderer: OpenGL");
#if defined(__x86_64__)
    EXPECT_EQ(info.architecture, "x86_64");
#endif
}

TEST(AboutAppInfo, SystemStringSizeLimits) {
    struct Case {
        std::string raw;
        std::optional<std::string> expected;
    };
    // Lengths are given wherever a NUL matters, as a plain literal would end at the first one.
    const std::vector<Case> cases = {
        {std::string("\0", 1), std::nullopt},                  // below 2 bytes
        {std::string(4096, 'a'), std::string(4096, 'a')},      // the largest size taken
        {std::string(4097, 'a'), std::nullopt},                // above 4096
        {std::string(" \n\0", 3), std::string()},              // empty after trimming: a value
        {std::string("ab\0cd", 5), std::string("ab")},         // up to the first NUL
    };
    for (const auto &c : cases)
        EXPECT_EQ(AboutAppInfo::systemString("x", values({{"x", c.raw}})), c.expected) << c.raw.size();
    EXPECT_FALSE(AboutAppInfo::systemString("missing", values({})));
    // An unreadable build leaves the dotted version alone; an empty one is still a value.
    EXPECT_EQ(AboutAppInfo::current(json::object(), "", {1, 2, 3}, values({{"kern.osversion", std::string(9000, 'x')}}))
                  .systemVersion,
              "1.2.3");
}

TEST(AboutAppInfo, ThisMachineHasAVersionAndAChip) {
    const auto version = AboutAppInfo::runningSystemVersion();
    EXPECT_GT(version.major, 0);
    const auto info = AboutAppInfo::current(json::object(), "Native", version, AboutAppInfo::runningSystemValue);
    // The fallback "Unknown" passes as well, so this also holds where no chip name is reported.
    EXPECT_FALSE(info.chip.empty());
    // The dot keeps a major version of 6 from matching a string that begins with 61.
    EXPECT_TRUE(info.systemVersion.starts_with(std::to_string(version.major) + "."));
}

} // namespace
} // namespace vesk
