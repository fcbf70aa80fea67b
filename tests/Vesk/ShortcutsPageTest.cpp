/*
 * Exercises the shortcuts page against a real SettingsModel and a store on a temporary file.
 * Clicking a row's toggle or typing in its key field changes the model's draft at once, and
 * setting a new draft refreshes the rows in turn. The store stays as it was until the model saves,
 * which is also when a bad or duplicate shortcut is reported. The tests therefore compare three
 * things: what a row shows, what the draft holds and what the store holds.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Defaults.h"
#include "Platform/UUID.h"
#include "TerminalCore/PreferencesStore.h"
#include "Vesk/SettingsModel.h"
#include "Vesk/ShortcutRow.h"
#include "Vesk/ShortcutsPage.h"
#include "support/qt/Screenshots.h"

namespace vesk {
namespace {

// These have to stay compile-time constants. An expression such as command | shift has type int,
// and the braces that fill a Row accept it for a one-byte field only because its value is a
// constant known to fit.
constexpr std::uint8_t command = ShortcutModifiers::command;
constexpr std::uint8_t shift = ShortcutModifiers::shift;
constexpr std::uint8_t option = ShortcutModifiers::option;
constexpr std::uint8_t control = ShortcutModifiers::control;

class ShortcutsPageTest : public ::testing::Test {
protected:
    // A test that saved nothing may have left no file. remove() then returns false and does not
    // throw.
    void TearDown() override { std::filesystem::remove(file); }

    // Uses the action's number as an index into the rows, so it depends on the page listing the
    // actions in that same order. at() throws if the number is too large.
    ShortcutRow &row(TerminalAction action) { return *page.rows().at(action.value()); }
    // Reads the store directly, past the model, to show what was really saved.
    TerminalShortcut stored(TerminalAction action) const { return store->value().shortcut(action); }

    // The random part of the name keeps test processes that run side by side from sharing one
    // file.
    std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("vesk-shortcuts-page-" + UUID::random().string() + ".json");
    // Each member from here on is built from the one above it: the store from the file, the model
    // from the store, the page from the model. Changing the order of the declarations would hand
    // an unbuilt object to a constructor.
    std::shared_ptr<PreferencesStore> store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(file));
    SettingsModel model{store};
    ShortcutsPage page{model};
};

// What one row is expected to show. The test reads just Shift out of the modifiers and expects
// Option and Control to be off in every row, so a default that uses either would need the loop
// changed too.
struct Row {
    const char *id;
    const char *title;
    const char *key;
    std::uint8_t modifiers;
};

TEST_F(ShortcutsPageTest, ListsEveryActionInOrderWithItsDefault) {
    const std::vector<Row> expected = {
        {"newWindow", "New Window", "n", command},         {"newTab", "New Tab", "t", command},
        {"splitRight", "Split Right", "d", command},       {"splitDown", "Split Down", "d", command | shift},
        {"closePane", "Close Pane", "w", command},         {"closeTab", "Close Tab", "w", command | shift},
        {"copy", "Copy", "c", command},                    {"paste", "Paste", "v", command},
        {"selectAll", "Select All", "a", command},         {"find", "Find", "f", command},
        {"findNext", "Find Next", "g", command},           {"findPrevious", "Find Previous", "g", command | shift},
        {"nextPane", "Next Pane", "]", command},           {"previousPane", "Previous Pane", "[", command},
        {"nextTab", "Next Tab", "]", command | shift},     {"previousTab", "Previous Tab", "[", command | shift},
        {"settings", "Settings", ",", command},            {"quit", "Quit", "q", command},
        {"minimize", "Minimize", "m", command},
    };
    // Checked with ASSERT because the loop indexes the rows by position and would run past the end
    // of a shorter list.
    ASSERT_EQ(page.rows().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Row &want = expected[i];
        SCOPED_TRACE(want.id);
        ShortcutRow &shown = *page.rows()[i];
        EXPECT_EQ(shown.action().id(), want.id);
        EXPECT_EQ(shown.titleLabel()->text(), want.title);
        EXPECT_EQ(shown.keyField()->text(), want.key);
        EXPECT_EQ(shown.keyField()->objectName(), QStringLiteral("shortcut.%1.key").arg(want.id));
        EXPECT_EQ(shown.toggle(shift)->isChecked(), (want.modifiers & shift) != 0);
        EXPECT_FALSE(shown.toggle(option)->isChecked());
        EXPECT_FALSE(shown.toggle(control)->isChecked());
        // Compares the shortcut as a whole, which also covers Command; the toggle checks above
        // leave that one out.
        EXPECT_EQ(shown.shortcut(), TerminalShortcut(want.key, {want.modifiers}));
    }
    EXPECT_EQ(page.restoreButton()->text(), "Restore Default Shortcuts");
    // Takes whichever label findChild reaches first, so this depends on the note being found ahead
    // of any label inside the rows.
    EXPECT_TRUE(page.findChild<QLabel *>()->text() ==
                "App shortcuts require Command. Shell Control shortcuts remain available.");
}

TEST_F(ShortcutsPageTest, EditsGoIntoTheDraftOnly) {
    const TerminalPreferences before = model.draft();
    ShortcutRow &newWindow = row(TerminalAction::newWindow);

    newWindow.toggle(shift)->click();
    EXPECT_EQ(model.draft().shortcut(TerminalAction::newWindow), TerminalShortcut("n", {command | shift}));

    newWindow.keyField()->setFocus();
    newWindow.keyField()->selectAll();
    // The selected "n" is replaced by a capital Q. Field and draft must both end up with the
    // lower-case letter.
    QTest::keyClicks(newWindow.keyField(), "Q");
    EXPECT_EQ(model.draft().shortcut(TerminalAction::newWindow).key, "q");
    EXPECT_EQ(newWindow.keyField()->text(), "q");
    // The field keeps whatever else is typed; saving judges it.
    QTest::keyClicks(newWindow.keyField(), "X");
    EXPECT_EQ(model.draft().shortcut(TerminalAction::newWindow).key, "qx");

    // The rest of the draft is compared with the copy taken at the start, so an edit of one row
    // that disturbs another row or the profiles is noticed.
    EXPECT_EQ(model.draft().profiles, before.profiles);
    EXPECT_EQ(model.draft().defaultProfileID, before.defaultProfileID);
    EXPECT_EQ(model.draft().shortcut(TerminalAction::newTab), before.shortcut(TerminalAction::newTab));
    EXPECT_EQ(stored(TerminalAction::newWindow), TerminalShortcut("n", {command}));
    // Even with the two-letter key "qx" in the draft there is no complaint yet, because nothing
    // was saved.
    EXPECT_EQ(model.message(), "");
}

TEST_F(ShortcutsPageTest, TheTogglesNeverTouchCommand) {
    ShortcutRow &copy = row(TerminalAction::copy);
    // The first round adds the three flags one after another and the second takes them off again.
    // Command's bit has to survive all six edits.
    for (const std::uint8_t flag : {shift, option, control}) copy.toggle(flag)->click();
    EXPECT_EQ(model.draft().shortcut(TerminalAction::copy).modifiers.rawValue, command | shift | option | control);
    for (const std::uint8_t flag : {shift, option, control}) copy.toggle(flag)->click();
    EXPECT_EQ(model.draft().shortcut(TerminalAction::copy).modifiers.rawValue, command);

    // A stored shortcut without Command keeps lacking it.
    TerminalPreferences draft = model.draft();
    draft.shortcuts.insert_or_assign("paste", TerminalShortcut("v", {option}));
    // The page was built with the fixture, long before this draft. The existing rows must follow
    // the change, or the next check would still see the default Command-V.
    model.setDraft(draft);
    ShortcutRow &paste = row(TerminalAction::paste);
    EXPECT_TRUE(paste.toggle(option)->isChecked());
    paste.toggle(shift)->click();
    EXPECT_EQ(model.draft().shortcut(TerminalAction::paste).modifiers.rawValue, option | shift);
}

TEST_F(ShortcutsPageTest, AMissingEntryShowsTheDefaultAndAnEditWritesItWhole) {
    TerminalPreferences draft = model.draft();
    draft.shortcuts.erase("find");
    model.setDraft(draft);
    ShortcutRow &find = row(TerminalAction::find);
    EXPECT_EQ(find.keyField()->text(), "f");

    // The draft has no entry for this action, so the edit starts from the default shown in the
    // row. The new entry gets the key "f" and Command from there and adds Control.
    find.toggle(control)->click();
    ASSERT_TRUE(model.draft().shortcuts.contains("find"));
    EXPECT_EQ(model.draft().shortcuts.at("find"), TerminalShortcut("f", {command | control}));
    // The edit puts back exactly the one missing entry, which brings the table to one entry per
    // action again.
    EXPECT_EQ(model.draft().shortcuts.size(), TerminalAction::count);
}

TEST_F(ShortcutsPageTest, SavingReportsWhatTheEditsBroke) {
    // Adding Shift turns Command-D into Command-Shift-D, which Split Down already has. The message
    // names Split Down, the later of the two in the list.
    row(TerminalAction::splitRight).toggle(shift)->click();
    model.save();
    EXPECT_EQ(model.message(), "Duplicate shortcut for Split Down.");

    // The second click removes Shift and with it the duplicate, so the next message can come only
    // from the empty key.
    row(TerminalAction::splitRight).toggle(shift)->click();
    QLineEdit *key = row(TerminalAction::quit).keyField();
    key->setFocus();
    key->selectAll();
    QTest::keyClick(key, Qt::Key_Backspace);
    EXPECT_EQ(model.draft().shortcut(TerminalAction::quit).key, "");
    model.save();
    EXPECT_EQ(model.message(), "App shortcuts need Command and one lowercase ASCII key. Use Shift for uppercase keys.");
    // A refused save leaves the stored "q" in place, and the field stays empty instead of jumping
    // back to it.
    EXPECT_EQ(stored(TerminalAction::quit).key, "q");
    EXPECT_EQ(key->text(), "");
}

TEST_F(ShortcutsPageTest, RestoreDefaultsReplacesTheWholeTableAndNothingElse) {
    TerminalPreferences draft = model.draft();
    TerminalProfile second = TerminalProfile::builtInDefault();
    // A copy of the built-in profile carries its id as well. It needs one of its own before it can
    // be chosen as the default below.
    second.id = UUID::random();
    second.name = "Second";
    draft.profiles.push_back(second);
    draft.defaultProfileID = second.id;
    draft.shortcuts.insert_or_assign("newTab", TerminalShortcut("y", {command | option}));
    // Together with the changed "newTab" and the missing "quit" this gives the restore three
    // things to put right: an altered entry, an entry for an action that does not exist, and a
    // gap.
    draft.shortcuts.insert_or_assign("unknownAction", TerminalShortcut("z", {command}));
    draft.shortcuts.erase("quit");
    model.setDraft(draft);
    EXPECT_EQ(row(TerminalAction::newTab).keyField()->text(), "y");

    page.restoreButton()->click();
    const TerminalPreferences &restored = model.draft();
    // Equality of the full table asks for more than writing the defaults over the draft's entries,
    // which would leave "unknownAction" behind.
    EXPECT_EQ(restored.shortcuts, TerminalPreferences(TerminalProfile::builtInDefault()).shortcuts);
    EXPECT_EQ(restored.profiles, draft.profiles);
    EXPECT_EQ(restored.defaultProfileID, second.id);
    EXPECT_EQ(row(TerminalAction::newTab).keyField()->text(), "t");
    EXPECT_FALSE(row(TerminalAction::newTab).toggle(option)->isChecked());
    // The store was not written: it lacks the second profile, so it cannot equal the restored
    // draft.
    EXPECT_NE(store->value(), restored);
}

TEST_F(ShortcutsPageTest, Screenshot) {
    // Gives the picture at least one row with a checked Shift.
    row(TerminalAction::newWindow).toggle(shift)->click();
    page.resize(648, 440);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QApplication::processEvents();
    EXPECT_FALSE(testing::keepScreenshot(page, "shortcuts-page").isNull());
}

} // namespace
} // namespace vesk
