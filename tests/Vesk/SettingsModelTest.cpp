/*
 * Runs the settings model against a real preferences store backed by a file in the temporary
 * directory. A save either writes the draft to the store or leaves the store as it was, and in
 * both cases the draft stays and message tells the outcome; a store that failed to load gives the
 * model its first message.
 */
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "Platform/Defaults.h"
#include "Platform/UUID.h"
#include "TerminalCore/PreferencesStore.h"
#include "Vesk/SettingsModel.h"

using namespace vesk;

namespace {

std::filesystem::path temporaryFile() {
    return std::filesystem::temp_directory_path() / ("vesk-settings-model-" + UUID::random().string() + ".json");
}

TEST(SettingsModel, SavesTheDraftOrKeepsItWithTheErrorAsTheMessage) {
    auto store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(temporaryFile()));
    SettingsModel model(store);
    EXPECT_EQ(model.message(), "");
    EXPECT_EQ(model.draft(), store->value());

    int announced = 0;
    QObject::connect(&model, &SettingsModel::messageChanged, [&] { ++announced; });

    TerminalPreferences blank = model.draft();
    blank.profiles.front().name = " ";
    model.setDraft(blank);
    model.save();
    EXPECT_EQ(model.message(), "Profile name and font size (10–28 pt) must be valid.");
    EXPECT_EQ(model.draft(), blank);
    EXPECT_NE(store->value(), blank);

    TerminalPreferences renamed = blank;
    renamed.profiles.front().name = "Work";
    model.setDraft(renamed);
    model.save();
    EXPECT_EQ(model.message(), "Saved. Shell and directory changes apply to new sessions.");
    EXPECT_EQ(store->value(), renamed);
    EXPECT_EQ(model.draft(), renamed);
    // Two saves, each with a different message, give two signals; setting the draft gives none.
    EXPECT_EQ(announced, 2);
}

TEST(SettingsModel, StartsWithTheStoresLoadError) {
    const auto file = temporaryFile();
    {
        // The scope ends this Defaults before the store opens the same file, so the broken record
        // is read back from disk.
        Defaults defaults(file);
        ASSERT_TRUE(defaults.set(PreferencesStore::recordKey, std::string("{not json")));
    }
    auto store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(file));
    SettingsModel model(store);
    EXPECT_EQ(model.message(),
              "Saved preferences could not be loaded. Built-in defaults are active; saved data was preserved.");
    std::filesystem::remove(file);
}

} // namespace
