/*
 * Works a settings view through clicks, keys and direct calls, and compares three things: the
 * draft being edited, the record in the store, and what the controls show. Edits go to the draft
 * at once and reach the store only through Save, while Revert loads the stored record back. Tests
 * that use the fixture's view call open() first, which builds the store and view and waits for the
 * window to be active, as key events and focus depend on that. tabStops walks the focus chain and
 * turns it into one string to compare.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include "SettingsFixture.h"
#include "Vesk/ProfileEditor.h"
#include "Vesk/SettingsPageHost.h"

namespace vesk {
namespace {

using test::SettingsFixture;

// A stored record of `count` profiles "P1"…, the second one the default, 20 pt light native.
TerminalPreferences storedProfiles(std::size_t count) {
    TerminalPreferences preferences(TerminalProfile::builtInDefault());
    preferences.profiles.clear();
    for (std::size_t i = 0; i < count; ++i) {
        TerminalProfile profile = TerminalProfile::builtInDefault();
        profile.id = UUID::random();
        profile.name = "P" + std::to_string(i + 1);
        profile.fontSize = 20;
        profile.theme = TerminalTheme::light;
        profile.renderer = TerminalRendererPreference::native;
        preferences.profiles.push_back(profile);
    }
    // Index 1 is P2; with a single profile it is P1. A count of 0 makes at() throw, so callers
    // pass at least 1.
    preferences.defaultProfileID = preferences.profiles.at(count > 1 ? 1 : 0).id;
    return preferences;
}

class SettingsViewTest : public SettingsFixture {};

TEST_F(SettingsViewTest, AddNamesByCountWithFixedValuesAndDeleteSelectsTheFirst) {
    open();
    EXPECT_EQ(view->selected(), TerminalProfile::defaultID());
    EXPECT_FALSE(view->deleteButton()->isEnabled()) << "one profile";

    QTest::mouseClick(view->addButton(), Qt::LeftButton);
    QTest::mouseClick(view->addButton(), Qt::LeftButton);
    EXPECT_EQ(names(), (std::vector<std::string>{"Default", "Profile 2", "Profile 3"}));
    const TerminalProfile third = draft().profiles[2];
    EXPECT_EQ(view->selected(), third.id);
    EXPECT_EQ(view->profilePicker()->currentText(), "Profile 3");
    EXPECT_NE(third.id, draft().profiles[1].id);
    EXPECT_EQ(draft().defaultProfileID, TerminalProfile::defaultID());
    EXPECT_TRUE(view->deleteButton()->isEnabled());

    // Deleting Profile 2 selects the first profile, not a neighbour; adding again repeats a name.
    choose(view->profilePicker(), "Profile 2");
    QTest::mouseClick(view->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(view->selected(), TerminalProfile::defaultID());
    // Two profiles are left, so the new one takes number 2 + 1 = 3 although a "Profile 3" already
    // exists.
    QTest::mouseClick(view->addButton(), Qt::LeftButton);
    EXPECT_EQ(names(), (std::vector<std::string>{"Default", "Profile 3", "Profile 3"}));
    EXPECT_EQ(view->profilePicker()->count(), 3);
    EXPECT_EQ(view->model().message(), "") << "Add and Delete leave the message";
}

TEST_F(SettingsViewTest, NewProfilesIgnoreTheDefaultsLookAndDeletingTheDefaultMovesIt) {
    const TerminalPreferences stored = storedProfiles(3);
    open(&stored);
    EXPECT_EQ(view->selected(), stored.profiles[1].id) << "starts on the stored default";
    view->addProfile();
    // A reference into the draft's list, good only until the profile is deleted below.
    const TerminalProfile &added = draft().profiles.back();
    // The stored profiles are 20 pt, light and native, so the values checked here cannot have been
    // copied from the selected profile.
    EXPECT_EQ(added.name, "Profile 4");
    EXPECT_EQ(added.shell, "");
    EXPECT_EQ(added.arguments, std::vector<std::string>{"-l"});
    EXPECT_EQ(added.directory, "");
    EXPECT_EQ(added.fontSize, 14.0);
    EXPECT_EQ(added.theme, TerminalTheme::dark);
    EXPECT_EQ(added.renderer, TerminalRendererPreference::metal);

    // Another profile goes: the default stays.
    view->deleteProfile();
    EXPECT_EQ(draft().defaultProfileID, stored.profiles[1].id);
    // The default goes: the first profile takes its place.
    view->setSelected(stored.profiles[1].id);
    view->deleteProfile();
    EXPECT_EQ(view->selected(), stored.profiles[0].id);
    EXPECT_EQ(draft().defaultProfileID, stored.profiles[0].id);
    EXPECT_EQ(names(), (std::vector<std::string>{"P1", "P3"}));
}

TEST_F(SettingsViewTest, ThirtyTwoProfilesStopBothAddButtonsAndTheSSHAddition) {
    // 31 leaves room for exactly one more, so the first addProfile() reaches the limit and the
    // second runs into it.
    const TerminalPreferences stored = storedProfiles(31);
    open(&stored);
    EXPECT_TRUE(view->addButton()->isEnabled());
    view->addProfile();
    EXPECT_EQ(draft().profiles.size(), 32u);
    EXPECT_FALSE(view->addButton()->isEnabled());
    EXPECT_FALSE(view->addSSHButton()->isEnabled());
    // Called directly, since a click on the disabled button would do nothing: the method has to
    // enforce the limit itself.
    view->addProfile();
    EXPECT_EQ(draft().profiles.size(), 32u);

    // An SSH profile arriving at the limit is ignored and the sheet stays.
    view->setShowingSSHProfile(true);
    TerminalProfile ssh = TerminalProfile::builtInDefault();
    ssh.id = UUID::random();
    view->sshProfileAdded(ssh);
    EXPECT_EQ(draft().profiles.size(), 32u);
    EXPECT_TRUE(view->showingSSHProfile());
    EXPECT_EQ(view->model().message(), "");
}

TEST_F(SettingsViewTest, TheSSHSheetAddsAndSelectsOrCancelsWithoutATrace) {
    open();
    // Gives the status line a text of its own, so that the check after Escape can tell an
    // untouched message from a cleared one.
    view->model().setMessage("earlier");
    QTest::mouseClick(view->addSSHButton(), Qt::LeftButton);
    EXPECT_TRUE(view->showingSSHProfile());
    ASSERT_NE(view->sshSheet(), nullptr);
    EXPECT_TRUE(view->sshSheet()->isVisible());
    EXPECT_EQ(view->sshSheet()->windowModality(), Qt::WindowModal);

    // Escape cancels: nothing added, the status line as it was.
    QTest::keyClick(view->sshSheet(), Qt::Key_Escape);
    test::pump();
    EXPECT_FALSE(view->showingSSHProfile());
    EXPECT_EQ(view->sshSheet(), nullptr);
    EXPECT_EQ(draft().profiles.size(), 1u);
    EXPECT_EQ(view->model().message(), "earlier");

    view->setShowingSSHProfile(true);
    TerminalProfile ssh = TerminalProfile::builtInDefault();
    ssh.id = UUID::random();
    ssh.name = "SSH example.com";
    ssh.shell = "/usr/bin/ssh";
    view->sshProfileAdded(ssh);
    EXPECT_FALSE(view->showingSSHProfile());
    EXPECT_EQ(view->sshSheet(), nullptr);
    EXPECT_EQ(view->selected(), ssh.id);
    EXPECT_EQ(view->profilePicker()->currentText(), "SSH example.com");
    EXPECT_EQ(view->status()->text(), "SSH profile added. Choose Save to keep it.");
    EXPECT_EQ(store->value().profiles.size(), 1u) << "stored only by Save";
}

TEST_F(SettingsViewTest, SaveReportsInTheStatusLineAndRevertRestoresTheStoredRecord) {
    open();
    ProfileEditor *editor = view->editor();
    // Selecting the whole text first makes the typed characters replace "Default" instead of
    // adding to it.
    editor->name()->selectAll();
    QTest::keyClicks(editor->name(), "  ");
    EXPECT_EQ(draft().profiles[0].name, "  ") << "typing writes the draft";
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    EXPECT_EQ(view->status()->text(), "Profile name and font size (10\u201328 pt) must be valid.");
    EXPECT_EQ(store->value().profiles[0].name, "Default");
    EXPECT_EQ(editor->name()->text(), "  ") << "the draft keeps what was typed";

    editor->name()->selectAll();
    QTest::keyClicks(editor->name(), "Work");
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    EXPECT_EQ(view->status()->text(), "Saved. Shell and directory changes apply to new sessions.");
    EXPECT_EQ(store->value().profiles[0].name, "Work");
    view->addProfile();
    EXPECT_EQ(view->status()->text(), "Saved. Shell and directory changes apply to new sessions.")
        << "further edits keep the message";

    // Revert: the stored list, the stored default selected, the custom choice forgotten, no
    // message; Advanced stays open.
    view->setShowingAdvanced(true);
    view->setShellChoice(ProfileShellChoice::custom);
    // Checked here so that the later test for no value means Revert cleared it, and not that it
    // was never set.
    ASSERT_TRUE(view->customShellProfileID().has_value());
    QTest::mouseClick(view->revertButton(), Qt::LeftButton);
    EXPECT_EQ(draft(), store->value());
    EXPECT_EQ(view->selected(), TerminalProfile::defaultID());
    EXPECT_FALSE(view->customShellProfileID().has_value());
    EXPECT_EQ(view->status()->text(), "");
    EXPECT_TRUE(view->showingAdvanced());
    EXPECT_EQ(editor->name()->text(), "Work");
}

TEST_F(SettingsViewTest, AnUnusableStoredRecordOpensWithTheLoadMessage) {
    {
        Defaults defaults(dir.path() / "defaults.json");
        // Well-formed JSON that the store still refuses as a record, so the view falls back to the
        // built-in defaults.
        ASSERT_TRUE(defaults.set(PreferencesStore::recordKey, std::string("{\"version\": 7}")));
    }
    store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
    SettingsView loaded(store);
    EXPECT_EQ(loaded.status()->text(),
              "Saved preferences could not be loaded. Built-in defaults are active; saved data was preserved.");
    EXPECT_EQ(loaded.model().draft(), TerminalPreferences(TerminalProfile::builtInDefault()));
}

TEST_F(SettingsViewTest, ASelectionOutsideTheDraftReadsTheDefaultAndDropsWrites) {
    const TerminalPreferences stored = storedProfiles(2);
    open(&stored);
    // A random id matches no profile in the draft. Reading then falls back to P2, the stored
    // default, while the pop-up shows no entry instead of presenting P2 as selected.
    view->setSelected(UUID::random());
    EXPECT_EQ(view->profile(), stored.profiles[1]);
    EXPECT_EQ(view->profilePicker()->currentIndex(), -1) << "no entry chosen";
    TerminalProfile renamed = view->profile();
    renamed.name = "Lost";
    // renamed carries P2's own id, yet the write is dropped: the selection decides where a write
    // goes, not the id of the profile passed in. Otherwise P2 would now be called Lost.
    view->setProfile(renamed);
    view->setDefaultProfile(true);
    EXPECT_EQ(draft(), stored);
}

// The controls of the Profiles page in the order Tab reaches them from the profile pop-up
// round to it again, by accessible name or text; a text box ends the walk, since Tab is typed
// into it.
std::string tabStops(SettingsView &view) {
    view.profilePicker()->setFocus(Qt::TabFocusReason);
    QStringList stops;
    // 40 is a bound for a focus chain that never returns to the pop-up, so the loop ends and the
    // string comparison fails instead of hanging.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        // Focus may also leave the application's widgets altogether, and the next key would then
        // go to a null widget.
        if (focused == nullptr || focused == view.profilePicker()) break;
        QString name = focused->accessibleName();
        // An accessible name wins over the button's text; a control with neither shows up under
        // its class name, which keeps a failure readable.
        if (auto *button = qobject_cast<QAbstractButton *>(focused); button && name.isEmpty()) name = button->text();
        stops << (name.isEmpty() ? focused->metaObject()->className() : name);
        if (qobject_cast<QPlainTextEdit *>(focused)) break;
    }
    return stops.join(" | ").toStdString();
}

// Every stop is a control the user sees take the focus, in the order the page shows them.
TEST_F(SettingsViewTest, TabMovesThroughThePageTopToBottom) {
    open();
    // The part common to both walks; what follows Advanced depends on whether it is open.
    const std::string form = "Add | Add SSH… | Name | Shell | Load login settings | Start in folder | Font size | "
                             "Theme | Use as default for new windows and tabs | Advanced";
    EXPECT_EQ(tabStops(*view), form + " | Revert | Save | Settings sections");
    QTest::mouseClick(view->advancedToggle(), Qt::LeftButton);
    // With Advanced open, the startup arguments box comes next and ends the walk, so Revert, Save
    // and the section switch are missing here.
    EXPECT_EQ(tabStops(*view), form + " | Startup arguments");

    // From the section switch, Tab goes straight to the first shortcut's key.
    view->pageHost()->select(SettingsPageHost::Section::shortcuts);
    view->pageHost()->sectionControl()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // qobject_cast gives null when the focus is on another kind of widget; the failure then names
    // the class it found.
    auto *key = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(key, nullptr) << QApplication::focusWidget()->metaObject()->className();
    EXPECT_EQ(key->text(), "n");
}

} // namespace
} // namespace vesk
