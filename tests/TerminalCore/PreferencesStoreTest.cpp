/*
 * Checks how the preferences store loads, falls back, saves and reports changes, using real
 * defaults files in temporary directories. Loading takes a stored record only if it decodes and
 * validates; otherwise a built-in profile is in force, and a record that was present but unusable
 * also sets the load error. A save must validate and reach the disk before the value, the load
 * error and the observers change. The tests therefore compare the same four things again and
 * again: the value, the load error, the bytes in the file and the number of notifications.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

#include "support/temp_dir.h"
#include "Platform/NotificationCenter.h"
#include "TerminalCore/Notifications.h"
#include "TerminalCore/PreferencesError.h"
#include "TerminalCore/PreferencesStore.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
// Inside this namespace these names hide the POSIX read and write functions declared by unistd.h.
const auto read = test::readFile;
const auto write = test::writeFile;

// Counts "VeskPreferencesChanged" posts of one store.
struct ChangeCounter {
    // The observer is registered for one store's address, and its handler keeps a pointer to this
    // counter. The counter must therefore stay where it was built, and the store must exist first.
    explicit ChangeCounter(const PreferencesStore &store)
        : observation(NotificationCenter::defaultCenter().addObserver(
              std::string(notifications::veskPreferencesChanged), &store, [this](const Notification &) { ++count; })) {}
    // Declared ahead of the observation, so it is set before a handler can run and is destroyed
    // after the observation.
    int count = 0;
    NotificationCenter::Observation observation;
};

// Each call draws a new id, so two of these profiles can live in one record. Size 16, light and
// native all differ from the fallback of 14, dark and metal, so a loaded record cannot be mistaken
// for the fallback.
TerminalProfile workProfile() {
    return TerminalProfile{UUID::random(), "Work", "", {"-l"}, "", 16, TerminalTheme::light,
                           TerminalRendererPreference::native};
}

TerminalPreferences twoProfiles() {
    TerminalPreferences preferences(workProfile());
    auto second = workProfile();
    second.name = "Second";
    preferences.profiles.push_back(second);
    return preferences;
}

// The encoded record padded with JSON white space to exactly `size` bytes.
std::string recordOfSize(const TerminalPreferences &preferences, std::size_t size) {
    auto bytes = preferences.encoded();
    // The target size must not be below the encoded length, or the unsigned subtraction wraps
    // round. Trailing spaces change the length of the record and nothing in its decoded value.
    bytes.append(size - bytes.size(), ' ');
    return bytes;
}

struct Expected {
    double fontSize;
    TerminalTheme theme;
    TerminalRendererPreference renderer;
};

// Without a usable record, each fallback setting is looked up on its own: the value in the file,
// then the registered one, then the built-in one. Font sizes from 10 to 28 are accepted with both
// ends included, so 9.5 and 28.5 give 14, and theme and renderer names must match in case.
TEST(PreferencesStore, LoadingFallsBackAndKeepsTheStoredBytes) {
    const auto valid = twoProfiles();
    auto duplicateIDs = twoProfiles();
    // Both profiles are sound by themselves; the shared id makes the record invalid as a whole.
    duplicateIDs.profiles[1].id = duplicateIDs.profiles[0].id;
    const auto dark = TerminalTheme::dark;
    const auto light = TerminalTheme::light;
    const auto metal = TerminalRendererPreference::metal;
    const auto native = TerminalRendererPreference::native;
    // JSON text has no way to write NaN, so this value can come only from the registered defaults.
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        const char *what;
        std::string file;            // the defaults file, "" for none
        nlohmann::json registered;   // the registration domain
        // Not consulted when the record loads, because the whole value is then compared with the
        // stored one.
        Expected fallback;
        bool loads;                  // the stored record is in force
        // False together with loads means that no record was stored, which is normal on a first
        // run. A record present but unusable sets it, as when 262,145 bytes go one past the limit
        // of 256 * 1024 = 262,144.
        bool loadError;
    } cases[] = {
        {"first run", "", nlohmann::json::object(), {14, dark, metal}, false, false},
        {"registered fallbacks", "", {{"fontSize", 14.0}, {"theme", "dark"}, {"renderer", "metal"}}, {14, dark, metal},
         false, false},
        {"font 9.5", R"({"fontSize": 9.5})", nlohmann::json::object(), {14, dark, metal}, false, false},
        {"font 10.0", R"({"fontSize": 10.0})", nlohmann::json::object(), {10, dark, metal}, false, false},
        {"font 28.0", R"({"fontSize": 28.0})", nlohmann::json::object(), {28, dark, metal}, false, false},
        {"font 28.5", R"({"fontSize": 28.5})", nlohmann::json::object(), {14, dark, metal}, false, false},
        {"font NaN registered", "", {{"fontSize", nan}}, {14, dark, metal}, false, false},
        {"font as text", R"({"fontSize": "20"})", nlohmann::json::object(), {14, dark, metal}, false, false},
        {"stored beats registered", R"({"fontSize": 12})", {{"fontSize", 20.0}}, {12, dark, metal}, false, false},
        {"theme light", R"({"theme": "light"})", nlohmann::json::object(), {14, light, metal}, false, false},
        {"theme Light", R"({"theme": "Light"})", nlohmann::json::object(), {14, dark, metal}, false, false},
        {"renderer native", R"({"renderer": "native"})", nlohmann::json::object(), {14, dark, native}, false, false},
        {"renderer Native", R"({"renderer": "Native"})", nlohmann::json::object(), {14, dark, metal}, false, false},
        {"valid record", nlohmann::json{{"terminalPreferences.v1", valid.encoded()}}.dump(), nlohmann::json::object(),
         {14, dark, metal}, true, false},
        {"262,144 bytes", nlohmann::json{{"terminalPreferences.v1", recordOfSize(valid, 262'144)}}.dump(),
         nlohmann::json::object(), {14, dark, metal}, true, false},
        {"262,145 bytes", nlohmann::json{{"terminalPreferences.v1", recordOfSize(valid, 262'145)}}.dump(),
         nlohmann::json::object(), {14, dark, metal}, false, true},
        {"undecodable", R"({"terminalPreferences.v1": "{\"version\": 1}", "fontSize": 20})", nlohmann::json::object(),
         {20, dark, metal}, false, true},
        {"not JSON inside", R"({"terminalPreferences.v1": "v1"})", nlohmann::json::object(), {14, dark, metal}, false,
         true},
        {"record of another type", nlohmann::json{{"terminalPreferences.v1", nlohmann::json::parse(valid.encoded())}}.dump(),
         nlohmann::json::object(), {14, dark, metal}, false, true},
        {"two profiles, one id", nlohmann::json{{"terminalPreferences.v1", duplicateIDs.encoded()}}.dump(),
         nlohmann::json::object(), {14, dark, metal}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case keeps the file of one from being the stored state of the
        // next.
        TempDir dir;
        const auto file = dir.path() / "defaults.json";
        if (!c.file.empty()) write(file, c.file);
        auto defaults = std::make_shared<Defaults>(file);
        defaults->registerDefaults(c.registered);
        PreferencesStore store(defaults);
        ChangeCounter changes(store);

        // The padded record of exactly 262,144 bytes comes this way too and must equal the
        // unpadded original.
        if (c.loads) {
            EXPECT_EQ(store.value(), valid);
        } else {
            ASSERT_EQ(store.value().profiles.size(), 1u);
            const auto &profile = store.value().profiles[0];
            // The fallback profile has a fixed id, so it is the same profile on each start until
            // something is saved.
            EXPECT_EQ(store.value().defaultProfileID, TerminalProfile::defaultID());
            EXPECT_EQ(profile.id, TerminalProfile::defaultID());
            EXPECT_EQ(profile.name, "Default");
            EXPECT_EQ(profile.shell, "");
            EXPECT_EQ(profile.arguments, std::vector<std::string>{"-l"});
            EXPECT_EQ(profile.directory, "");
            EXPECT_EQ(profile.fontSize, c.fallback.fontSize);
            EXPECT_EQ(profile.theme, c.fallback.theme);
            EXPECT_EQ(profile.renderer, c.fallback.renderer);
            // The fallback brings the full set of default shortcuts.
            EXPECT_EQ(store.value().shortcuts.size(), 19u);
        }
        EXPECT_EQ(store.loadError(), c.loadError ? std::optional<std::string>(PreferencesStore::loadFailureMessage)
                                                 : std::nullopt);
        if (c.file.empty())
            EXPECT_FALSE(fs::exists(file)) << "registered values are never written";
        else
            EXPECT_EQ(read(file), c.file) << "stored bytes untouched";
        EXPECT_EQ(changes.count, 0);
    }
}

TEST(PreferencesStore, DamagedDefaultsFileSurvivesAsBad) {
    TempDir dir;
    const auto file = dir.path() / "defaults.json";
    // The file itself is cut off, unlike the cases above where a sound file holds a bad record. No
    // record can be found in it, so there is no load error.
    write(file, "{\"terminalPreferences.v1\": ");
    PreferencesStore store(std::make_shared<Defaults>(file));
    EXPECT_FALSE(store.loadError()) << "nothing readable was stored";
    store.save(twoProfiles());
    // Saving must first put the unreadable bytes aside under a second name, then write a good file
    // in their place.
    EXPECT_EQ(read(dir.path() / "defaults.json.bad"), "{\"terminalPreferences.v1\": ");
    // A new Defaults object reads the file again, which shows that the save reached the disk and
    // not just memory.
    EXPECT_EQ(PreferencesStore(std::make_shared<Defaults>(file)).value(), store.value());
}

// Records damaged the ways a crash, a full disk, another version or a hand edit leaves them:
// cut short, a member of the wrong type, stray bytes (from a fixed seed), nested too deeply.
// Each is used only when it decodes and validates; otherwise the built-in preferences are in
// force with the load message, and loading never changes the stored bytes.
TEST(PreferencesStore, DamagedRecordsAreUsedOnlyWhenValidAndNeverChanged) {
    const std::string valid = twoProfiles().encoded();
    std::vector<std::string> records;
    // Cuts at 0, 5, 10 and so on, always short of the full length, so each of these records lacks
    // at least its last byte.
    for (std::size_t size = 0; size < valid.size(); size += 5) records.push_back(valid.substr(0, size));

    const nlohmann::json document = nlohmann::json::parse(valid);
    std::vector<nlohmann::json::json_pointer> members;
    // Walks the document and notes the path of each member and array element, parents before
    // children. It is a std::function because it calls itself.
    const std::function<void(const nlohmann::json &, const nlohmann::json::json_pointer &)> collect =
        [&](const nlohmann::json &value, const nlohmann::json::json_pointer &at) {
            // The root has an empty path and is left out; only what lies below it gets replaced.
            if (!at.empty()) members.push_back(at);
            if (value.is_object())
                for (const auto &[key, member] : value.items()) collect(member, at / key);
            if (value.is_array())
                for (std::size_t i = 0; i < value.size(); ++i) collect(value[i], at / i);
        };
    collect(document, nlohmann::json::json_pointer());
    // Some of these suit some members, such as "x" for a name, so a changed record is not bound to
    // be invalid.
    const nlohmann::json wrong[] = {nullptr, true, -1, 1.5, 1e300, UINT64_MAX, "", "x", nlohmann::json::array(),
                                    nlohmann::json::object()};
    for (const auto &member : members)
        for (const auto &value : wrong) {
            // A fresh copy for each value keeps the changes from adding up.
            auto changed = document;
            changed[member] = value;
            records.push_back(changed.dump());
            // The second record has both the wrong value and no version.
            changed.erase("version"); // and with a member missing
            records.push_back(changed.dump());
        }

    std::mt19937 random(7);
    // Drawing on characters that matter to JSON makes a hit likely to break the structure and not
    // just alter a letter.
    const std::string significant = "{}[],:\"\\ 0123456789.eE+-tfnul";
    for (int i = 0; i < 300; ++i) {
        // Between one and four bytes are overwritten in place, so the length stays that of the
        // valid record.
        std::string bytes = valid;
        for (int n = std::uniform_int_distribution<int>(1, 4)(random); n > 0; --n)
            bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)] =
                significant[std::uniform_int_distribution<std::size_t>(0, significant.size() - 1)(random)];
        records.push_back(bytes);
    }
    // 100,000 nested arrays could exhaust the stack of a reader that recurses without a limit, so
    // this record must be handled without a crash.
    records.push_back(R"({"version":1,"profiles":)" + std::string(100000, '[') + std::string(100000, ']') + "}");

    TempDir dir;
    const TerminalPreferences fallback(TerminalProfile::builtInDefault());
    int files = 0, loaded = 0;
    for (const auto &record : records) {
        // A new file each time: rewriting one in place makes the file system flush it.
        const auto file = dir.path() / (std::to_string(files++) + ".json");
        // The record is stored as a JSON string inside a sound file, so the damage is met when the
        // record is decoded and not when the file is read.
        const std::string stored = nlohmann::json{{"terminalPreferences.v1", record}}.dump();
        write(file, stored);
        PreferencesStore store(std::make_shared<Defaults>(file));
        // Which records survive their damage is not known beforehand, so the load error picks the
        // set of checks. A refused record must give the exact fallback; an accepted one must
        // validate and equal what decoding it directly gives.
        if (store.loadError()) {
            EXPECT_EQ(*store.loadError(), PreferencesStore::loadFailureMessage) << record;
            EXPECT_EQ(store.value(), fallback) << record;
        } else {
            EXPECT_NO_THROW(store.value().validate(false)) << record;
            EXPECT_EQ(store.value(), TerminalPreferences::decoded(record)) << record;
            ++loaded;
        }
        EXPECT_EQ(read(file), stored) << record;
    }
    EXPECT_GT(loaded, 0) << "some harmless changes (a name's letter, a font size) still load";
}

TEST(PreferencesStore, SaveStoresPublishesAndPostsOnce) {
    TempDir dir;
    const auto file = dir.path() / "defaults.json";
    write(file, R"({"terminalPreferences.v1": "garbage", "theme": "light"})");
    auto defaults = std::make_shared<Defaults>(file);
    PreferencesStore store(defaults);
    // Shares the defaults with the first store but is a different object, so its observers must
    // stay silent when the first one saves.
    PreferencesStore other(defaults);
    ASSERT_TRUE(store.loadError());
    ChangeCounter changes(store);
    ChangeCounter otherChanges(other);
    int valueSeenByObserver = 0;
    auto observation = NotificationCenter::defaultCenter().addObserver(
        std::string(notifications::veskPreferencesChanged), &store, [&](const Notification &n) {
            EXPECT_EQ(n.object, &store);
            // The damaged record left the store with one fallback profile, so seeing 2 here shows
            // that the new value was in place before the post. The load error must be gone by then
            // as well.
            valueSeenByObserver = static_cast<int>(store.value().profiles.size());
            EXPECT_FALSE(store.loadError());
        });

    const auto preferences = twoProfiles();
    store.save(preferences);
    EXPECT_EQ(store.value(), preferences);
    EXPECT_FALSE(store.loadError());
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(otherChanges.count, 0) << "observers hear only their own store";
    EXPECT_EQ(valueSeenByObserver, 2);
    EXPECT_EQ(nlohmann::json::parse(read(file))["terminalPreferences.v1"], preferences.encoded())
        << "the record is the encoder's bytes as a string";
    EXPECT_EQ(PreferencesStore(std::make_shared<Defaults>(file)).value(), preferences);
    // Profiles are looked up by id, and an unknown id gives an empty result.
    EXPECT_EQ(store.profile(preferences.profiles[1].id)->name, "Second");
    EXPECT_FALSE(store.profile(UUID::random()));
}

TEST(PreferencesStore, RefusedSavesChangeNothing) {
    TempDir dir;
    const auto file = dir.path() / "defaults.json";
    // A number where the record should be a string sets the load error, which lets the test show
    // that a refused save does not clear it.
    write(file, R"({"terminalPreferences.v1": 7})");
    PreferencesStore store(std::make_shared<Defaults>(file));
    const auto before = store.value();
    ChangeCounter changes(store);

    auto oversize = twoProfiles();
    for (int i = 0; i < 5; ++i) {
        auto profile = workProfile();
        // Five profiles with 60 arguments of 1,000 characters hold 300,000 bytes of text, more
        // than the 262,144 allowed, before any other member is counted.
        profile.arguments.assign(60, std::string(1000, 'a'));
        oversize.profiles.push_back(profile);
    }
    auto missingShell = twoProfiles();
    // Saving checks that the shell exists and can be run, so this path is refused although the
    // record is well formed.
    missingShell.profiles[0].shell = "/nonexistent/shell";
    struct Case {
        const char *what;
        TerminalPreferences preferences;
        std::string message;
    } cases[] = {
        {"over 256 KiB", oversize, "Preferences exceed 256 KiB."},
        {"validated with the disk", missingShell, "Shell is not an executable file: /nonexistent/shell"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            store.save(c.preferences);
            ADD_FAILURE() << "saved";
        } catch (const PreferencesError &error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(store.value(), before);
        EXPECT_EQ(store.loadError(), std::string(PreferencesStore::loadFailureMessage));
        // The bytes of the unusable record stay as well: a failed save must not replace what it
        // could not read.
        EXPECT_EQ(read(file), R"({"terminalPreferences.v1": 7})");
        EXPECT_EQ(changes.count, 0);
    }
}

// A write that fails (here the file-size limit, since permissions do not stop root) throws and
// leaves the value, the load error, the file and the notifications as they were. In a child,
// so the limit stays there.
TEST(PreferencesStore, FailedWriteThrowsAndChangesNothing) {
    TempDir dir;
    const auto file = dir.path() / "defaults.json";
    const std::string stored = R"({"terminalPreferences.v1": "damaged", "fontSize": 12})";
    write(file, stored);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // A failed test assertion in the child would not reach the parent, so the child counts its
    // failures and hands the number over as its exit code.
    if (child == 0) {
        int failures = 0;
        auto check = [&](bool ok) { failures += ok ? 0 : 1; };
        PreferencesStore store(std::make_shared<Defaults>(file));
        const auto before = store.value();
        ChangeCounter changes(store);
        // The default action of this signal ends the process. With it ignored, the write past the
        // limit fails with an error that save can report.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is the size of the present file, and the encoded profiles need more than that,
        // so the new contents cannot be written in full.
        rlimit limit{static_cast<rlim_t>(stored.size()), static_cast<rlim_t>(stored.size())};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            store.save(twoProfiles());
            // Reached only if save returned without throwing.
            check(false);
        } catch (const PreferencesError &error) {
            check(error.message() == "Preferences could not be saved: File too large.");
        }
        check(store.value() == before);
        check(store.loadError() == std::string(PreferencesStore::loadFailureMessage));
        check(changes.count == 0);
        // Leaves without running the exit handlers or flushing the buffers copied from the parent,
        // which would otherwise act twice.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read, so this comes before the count is taken.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "checks failed in the child";
    EXPECT_EQ(read(file), stored);
    // The failed save must not leave a partial or set-aside file next to the original.
    for (auto &entry : fs::directory_iterator(dir.path())) EXPECT_EQ(entry.path().filename(), "defaults.json");
}

} // namespace
} // namespace vesk
