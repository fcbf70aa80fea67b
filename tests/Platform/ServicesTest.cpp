// Defaults, Bundle, UUID and the bounded JSON reader.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/temp_dir.h"
#include "Platform/Bundle.h"
#include "Platform/Defaults.h"
#include "Platform/JSONInput.h"
#include "Platform/UUID.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
// Inside this namespace these names hide the read and write of unistd.h, so the plain calls below
// reach the file helpers.
const auto read = test::readFile;
const auto write = test::writeFile;

TEST(Defaults, SavesEveryChangeAndReadsItBack) {
    TempDir dir;
    // The vesk folder does not exist yet, so the first save has to create it.
    const auto file = dir.path() / "vesk" / "defaults.json";
    {
        Defaults defaults(file);
        EXPECT_FALSE(defaults.value("fontSize"));
        ASSERT_TRUE(defaults.set("fontSize", 15.5));
        ASSERT_TRUE(defaults.set("mcp.enabled.v1", true));
        ASSERT_TRUE(defaults.set("theme", "light"));
        ASSERT_TRUE(defaults.remove("theme"));
        // Removing a key that was never stored counts as success.
        ASSERT_TRUE(defaults.remove("never-set"));
    }
    Defaults again(file);
    EXPECT_EQ(again.number("fontSize"), 15.5);
    EXPECT_EQ(again.boolean("mcp.enabled.v1"), true);
    EXPECT_FALSE(again.value("theme"));
    EXPECT_FALSE(again.string("fontSize")) << "typed reads refuse other types";
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::none);
    for (auto &entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename(), "defaults.json") << "no temporary file is left behind";
}

// Gives depth opening brackets followed by as many closing ones: nested(2) is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JSONInput, RefusesWhatDoesNotParseOrNestsBeyondTheBound) {
    const int limit = json_input::maximumDepth;
    EXPECT_EQ(json_input::parse(R"({"a":[1,{"b":null}],"c":"\u00e9"})"),
              (nlohmann::json{{"a", {1, {{"b", nullptr}}}}, {"c", "\u00e9"}}));
    // Exactly the bound is still accepted, and the dump shows that nothing was cut off.
    EXPECT_EQ(json_input::parse(nested(limit)).dump(), nested(limit));
    // An object counts as a level like an array does, so one object around limit - 1 arrays is
    // again exactly at the bound.
    EXPECT_EQ(json_input::parse("{\"a\":" + nested(limit - 1) + "}").dump(), "{\"a\":" + nested(limit - 1) + "}");
    // In turn: one array too many, an object that adds the level too many, extreme depth, a cut
    // object, a trailing comma and a byte that is not UTF-8. Refusal is a discarded value, not an
    // exception.
    for (const std::string &refused : {nested(limit + 1), "{\"a\":" + nested(limit) + "}", nested(40000),
                                       std::string("{\"a\":"), std::string("[1,]"), std::string("\"\xff\"")})
        EXPECT_TRUE(json_input::parse(refused).is_discarded()) << refused.substr(0, 40);
}

TEST(Defaults, FileThatIsNotAnObjectIsMovedAsideNotOverwritten) {
    // Nested too deeply to copy or save safely: 600 KB of brackets under one key.
    const std::string deep = "{\"fontSize\": 1, \"x\": " + nested(300000) + "}";
    // A cut object, an array, bytes that are not UTF-8, an empty file and the deep object. The
    // last one is valid JSON, but its nesting is beyond the bound, so it is treated as damaged
    // too.
    for (std::string damaged : {std::string("{\"fontSize\": 1"), std::string("[1, 2]"), std::string("\xff\xfe"),
                                std::string(), deep}) {
        TempDir dir;
        const auto file = dir.path() / "defaults.json";
        write(file, damaged);
        Defaults defaults(file);
        // Nothing is salvaged, not even the fontSize that can be made out in the first and last
        // cases.
        EXPECT_FALSE(defaults.value("fontSize"));
        EXPECT_EQ(read(dir.path() / "defaults.json.bad"), damaged);
        ASSERT_TRUE(defaults.set("fontSize", 12));
        // Checked again after a save, which must write a new defaults.json and leave the copy
        // moved aside untouched.
        EXPECT_EQ(read(dir.path() / "defaults.json.bad"), damaged);
        EXPECT_EQ(Defaults(file).number("fontSize"), 12);
    }
}

TEST(Defaults, FailedSaveIsReportedAndUndone) {
    TempDir dir;
    write(dir.path() / "blocker", "a file where the folder should be");
    // The parent path is a regular file, so the folder cannot be created whatever rights the test
    // runs with; permission bits would not stop root.
    Defaults defaults(dir.path() / "blocker" / "defaults.json");
    auto saved = defaults.set("theme", "dark");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().description().find("blocker"), std::string::npos);
    // The value in memory goes back to what it was, so it does not claim a setting that the disk
    // lacks.
    EXPECT_FALSE(defaults.value("theme"));
}

TEST(Defaults, RegisteredFallbacksAreReadButNeverWritten) {
    TempDir dir;
    const auto file = dir.path() / "defaults.json";
    Defaults defaults(file);
    defaults.registerDefaults({{"fontSize", 14.0}, {"theme", "dark"}});
    // Registrations merge by key: this one replaces theme, while fontSize keeps its 14.0 from the
    // first.
    defaults.registerDefaults({{"theme", "light"}});
    EXPECT_EQ(defaults.number("fontSize"), 14.0);
    EXPECT_EQ(defaults.string("theme"), "light") << "a later registration replaces an earlier one";
    ASSERT_TRUE(defaults.set("fontSize", 20));
    EXPECT_EQ(defaults.number("fontSize"), 20) << "a stored value comes first";
    ASSERT_TRUE(defaults.remove("fontSize"));
    EXPECT_EQ(defaults.number("fontSize"), 14.0);
    // After the stored fontSize is removed the file holds an empty object, so neither fallback has
    // leaked into it.
    EXPECT_EQ(read(file), "{}\n");
}

TEST(Defaults, FailedWriteGivesTheSystemsReason) {
    TempDir dir;
    write(dir.path() / "blocker", "x");
    auto saved = Defaults(dir.path() / "blocker" / "sub" / "defaults.json").set("a", 1);
    ASSERT_FALSE(saved);
    // The system's text for ENOTDIR, caused by a path that goes through a regular file.
    EXPECT_EQ(saved.error().reason(), "Not a directory");
}

TEST(Bundle, ReadsInfoJsonKeysAndRefusesOtherTypes) {
    TempDir dir;
    write(dir.path() / "Info.json", R"({"CFBundleShortVersionString": "2.5", "CFBundleVersion": 7})");
    write(dir.path() / "notes.txt", "x");
    Bundle bundle(dir.path());
    EXPECT_EQ(bundle.infoString("CFBundleShortVersionString"), "2.5");
    // The version is the number 7, so the string read refuses it while the untyped read below
    // still finds it.
    EXPECT_FALSE(bundle.infoString("CFBundleVersion"));
    ASSERT_NE(bundle.infoValue("CFBundleVersion"), nullptr);
    EXPECT_EQ(bundle.infoValue("Missing"), nullptr);
    EXPECT_EQ(bundle.pathForResource("notes.txt"), dir.path() / "notes.txt");
    // Refused are a missing file, paths that climb out of the folder and the empty name, which
    // would stand for the folder itself.
    for (auto name : {"missing.txt", "../Info.json", "", ".."}) EXPECT_FALSE(bundle.pathForResource(name)) << name;

    write(dir.path() / "Info.json", "[\"not an object\"]");
    EXPECT_TRUE(Bundle(dir.path()).infoDictionary().empty());
    EXPECT_TRUE(Bundle(dir.path() / "nowhere").infoDictionary().empty());

    EXPECT_TRUE(Bundle::main().infoString("CFBundleShortVersionString").has_value());
    EXPECT_EQ(Bundle::main().infoString("CFBundleIdentifier"), std::string(Bundle::baseIdentifier));
}

TEST(UUID, RandomVersion4InUpperCaseTextThatParsesBack) {
    std::set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto id = UUID::random();
        const auto text = id.string();
        ASSERT_EQ(text.size(), 36u);
        // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen, so it starts the third group
        // and holds the version. Index 19 starts the fourth group, where the variant bits 10 allow
        // only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
        EXPECT_EQ(UUID::parse(text), id);
        seen.insert(id);
    }
    // A set drops duplicates, so the full size means that all 1000 values differ.
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(UUID::parse("00000000-0000-0000-0000-000000000001")->string(), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(UUID::parse("a0b1c2d3-e4f5-4678-9abc-def012345678"), UUID::parse("A0B1C2D3-E4F5-4678-9ABC-DEF012345678"));
    // In turn: empty, a last group one digit short, one digit long, a wrong separator, a letter
    // that is not hexadecimal, braces, and digits without hyphens.
    for (auto bad : {"", "00000000-0000-0000-0000-00000000000", "00000000-0000-0000-0000-0000000000011",
                     "00000000+0000-0000-0000-000000000001", "0000000g-0000-0000-0000-000000000001",
                     "{00000000-0000-0000-0000-000000000001}", "000000000000000000000000000000000001"})
        EXPECT_FALSE(UUID::parse(bad)) << bad;
}

} // namespace
} // namespace vesk
