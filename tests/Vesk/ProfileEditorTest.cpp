/*
 * Checks that the profile form and the draft profile stay in step in both directions: a control
 * writes what was chosen or typed, and a change from elsewhere shows up in the controls. Most
 * tests act on a control, or change the profile through the view, then read the other side. The
 * shell path and the startup arguments together decide which rows are visible. Some state belongs
 * to the form alone, namely a remembered Custom choice and the undo history, and the tests pin
 * down when it is dropped.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>

#include "SettingsFixture.h"
#include "Vesk/ProfileEditor.h"
#include "Vesk/ProfileShellChoice.h"
#include "Vesk/StartupArgumentsEditor.h"

namespace vesk {
namespace {

// Opens the settings for each test and gives short ways to reach the editor, to change the
// selected profile from outside the form, and to ask which of the login toggle and the custom
// arguments note is showing.
class ProfileEditorTest : public test::SettingsFixture {
protected:
    void SetUp() override { open(); }
    ProfileEditor &editor() const { return *view->editor(); }
    // Edits the selected profile as another part of the window would.
    void edit(const std::function<void(TerminalProfile &)> &change) {
        // Works on a copy and hands the whole profile back, so the form sees one change even when
        // several fields differ.
        TerminalProfile profile = view->profile();
        change(profile);
        view->setProfile(profile);
    }
    bool showsToggle() const { return editor().rowVisible(editor().loginShell()); }
    bool showsNote() const { return editor().rowVisible(editor().customArgumentsNote()); }
};

TEST(ProfileShellChoice, PathsMapExactlyAndLoginShellNeedsAStandardShell) {
    struct Case {
        std::string shell;
        std::vector<std::string> arguments;
        ProfileShellChoice choice;
        std::optional<bool> login;
    };
    // A login value exists only for the default or a standard shell with no arguments or exactly
    // "-l". A single empty argument is not the same as none, so it has no value. Paths are
    // compared as written: a trailing space or a leading ~ makes the choice custom.
    const std::vector<Case> cases{
        {"", {}, ProfileShellChoice::systemDefault, false},
        {"", {"-l"}, ProfileShellChoice::systemDefault, true},
        {"/bin/zsh", {"-l"}, ProfileShellChoice::zsh, true},
        {"/bin/bash", {"-l", "-i"}, ProfileShellChoice::bash, std::nullopt},
        {"/bin/bash", {""}, ProfileShellChoice::bash, std::nullopt},
        {"/bin/zsh ", {}, ProfileShellChoice::custom, std::nullopt},
        {"~/bin/zsh", {"-l"}, ProfileShellChoice::custom, std::nullopt},
        {"/usr/local/bin/fish", {}, ProfileShellChoice::custom, std::nullopt},
    };
    for (const Case &c : cases) {
        TerminalProfile profile = TerminalProfile::builtInDefault();
        profile.shell = c.shell;
        profile.arguments = c.arguments;
        EXPECT_EQ(shellChoiceForPath(c.shell), c.choice) << "'" << c.shell << "'";
        EXPECT_EQ(loginShell(profile), c.login) << "'" << c.shell << "' " << c.arguments.size();
    }
    // Each choice must survive the trip to its raw value and back, while "Custom" with a capital
    // is not accepted as a raw value.
    for (ProfileShellChoice choice : allProfileShellChoices) EXPECT_EQ(profileShellChoice(rawValue(choice)), choice);
    EXPECT_FALSE(profileShellChoice("Custom").has_value());
    EXPECT_EQ(title(ProfileShellChoice::custom), "Custom\u2026");
}

TEST_F(ProfileEditorTest, ThePickerShowsThePathsChoiceAndTheFieldOnlyForCustom) {
    EXPECT_EQ(entries(editor().shellChoice()),
              (QStringList{"System Default (Recommended)", "zsh", "bash", "Custom\u2026"}));
    const std::vector<std::pair<std::string, QString>> shown{
        {"", "System Default (Recommended)"}, {"/bin/zsh", "zsh"}, {"/bin/zsh ", "Custom\u2026"},
        {"/usr/local/bin/fish", "Custom\u2026"}};
    // The profile is changed from outside, so this covers the way from path to picker. The path
    // field appears just for Custom and shows the path untouched, including the trailing space of
    // "/bin/zsh ".
    for (const auto &[shell, title] : shown) {
        edit([&](TerminalProfile &profile) { profile.shell = shell; });
        EXPECT_EQ(editor().shellChoice()->currentText(), title) << shell;
        EXPECT_EQ(editor().rowVisible(editor().shell()), title == "Custom\u2026") << shell;
        if (title == "Custom\u2026") {
            EXPECT_EQ(editor().shell()->text().toStdString(), shell);
        }
    }
}

TEST_F(ProfileEditorTest, CustomIsRememberedForOneProfileUntilAnotherChoice) {
    // Kept because adding a profile moves the selection away from this one.
    const UUID a = view->selected();
    // Choosing Custom leaves the path empty, which by itself would mean the system default. The
    // form therefore has to remember the choice for this profile, or the picker would jump back at
    // once.
    choose(editor().shellChoice(), "Custom\u2026");
    EXPECT_EQ(view->profile().shell, "") << "the path stays empty";
    EXPECT_EQ(editor().shellChoice()->currentText(), "Custom\u2026");
    EXPECT_TRUE(editor().rowVisible(editor().shell()));
    EXPECT_EQ(editor().shell()->text(), "");
    EXPECT_EQ(editor().shell()->placeholderText(), "/path/to/shell or program");
    EXPECT_TRUE(showsToggle()) << "the path, not the picker, decides the toggle";

    // Another profile and back: still custom for A.
    view->addProfile();
    EXPECT_EQ(editor().shellChoice()->currentText(), "System Default (Recommended)");
    view->setSelected(a);
    EXPECT_EQ(editor().shellChoice()->currentText(), "Custom\u2026");

    // A standard choice anywhere forgets it.
    view->setSelected(draft().profiles[1].id);
    // Chosen on the second profile, yet it also clears what was remembered for the first: with its
    // path still empty, that one reads as System Default again.
    choose(editor().shellChoice(), "bash");
    EXPECT_EQ(view->profile().shell, "/bin/bash");
    view->setSelected(a);
    EXPECT_EQ(editor().shellChoice()->currentText(), "System Default (Recommended)");
    choose(editor().shellChoice(), "Custom\u2026");
    choose(editor().shellChoice(), "zsh");
    EXPECT_EQ(view->profile().shell, "/bin/zsh");
    EXPECT_FALSE(editor().rowVisible(editor().shell()));
    EXPECT_EQ(view->profile().arguments, std::vector<std::string>{"-l"}) << "arguments never follow the choice";
}

// The toggle and the note exclude each other. The toggle stands for two argument lists, none and
// "-l", and is shown while the profile has one of them and a standard shell. Otherwise the note
// takes its place, so that a click cannot overwrite arguments the toggle does not understand.
TEST_F(ProfileEditorTest, TheLoginToggleWritesOnlyStandardArgumentsAndGivesWayToTheNote) {
    edit([](TerminalProfile &profile) {
        profile.shell = "/bin/zsh";
        profile.arguments.clear();
    });
    ASSERT_TRUE(showsToggle());
    EXPECT_TRUE(editor().rowVisible(editor().loginHelp()));
    EXPECT_FALSE(showsNote());
    EXPECT_FALSE(editor().loginShell()->isChecked());
    QTest::mouseClick(editor().loginShell(), Qt::LeftButton);
    EXPECT_EQ(view->profile().arguments, std::vector<std::string>{"-l"});
    EXPECT_EQ(editor().arguments()->toPlainText(), "-l");
    QTest::mouseClick(editor().loginShell(), Qt::LeftButton);
    EXPECT_TRUE(view->profile().arguments.empty());

    edit([](TerminalProfile &profile) { profile.arguments = {"-l", "-i"}; });
    EXPECT_FALSE(showsToggle());
    EXPECT_FALSE(editor().rowVisible(editor().loginHelp()));
    EXPECT_TRUE(showsNote());
    EXPECT_EQ(editor().customArgumentsNote()->text(),
              "This profile uses custom startup arguments. You can edit them in Advanced.");
    EXPECT_EQ(editor().arguments()->toPlainText(), "-l\n-i");
    // Away from a standard profile the toggle leaves the arguments alone.
    editor().setLoginShell(false);
    EXPECT_EQ(view->profile().arguments, (std::vector<std::string>{"-l", "-i"}));

    edit([](TerminalProfile &profile) {
        profile.shell = "/usr/bin/python3";
        profile.arguments.clear();
    });
    EXPECT_TRUE(showsNote()) << "a custom program, even without arguments";
}

TEST_F(ProfileEditorTest, TheArgumentsTextSplitsAtEveryLineFeedAsTyped) {
    StartupArgumentsEditor *arguments = editor().arguments();
    EXPECT_EQ(arguments->objectName(), "profile.arguments");
    arguments->selectAll();
    QTest::keyClicks(arguments, "-l");
    // The line feed at the end starts a second, empty argument. It is kept, which makes the list
    // non-standard and brings up the note.
    QTest::keyClick(arguments, Qt::Key_Return);
    EXPECT_EQ(view->profile().arguments, (std::vector<std::string>{"-l", ""}));
    EXPECT_TRUE(showsNote());

    // The text is cut at each line feed with nothing trimmed, so "\n" gives two empty arguments
    // and " -c " keeps its spaces. Empty text is the exception and means no arguments. Every text
    // here reads back exactly as it was set.
    const std::vector<std::pair<std::string, std::vector<std::string>>> texts{
        {"", {}}, {"-i", {"-i"}}, {"\n", {"", ""}}, {" -c \nls", {" -c ", "ls"}}};
    for (const auto &[text, expected] : texts) {
        editor().setArgumentsText(text);
        EXPECT_EQ(view->profile().arguments, expected) << text;
        EXPECT_EQ(editor().argumentsText(), text);
    }
    // One empty argument reads as the empty text; showing it must not write it back.
    edit([](TerminalProfile &profile) { profile.arguments = {""}; });
    // The text for one empty argument is the same as for none. If showing it counted as an edit,
    // the list {""} would turn into an empty one just by being displayed.
    EXPECT_EQ(arguments->toPlainText(), "");
    EXPECT_EQ(view->profile().arguments, std::vector<std::string>{""});
}

TEST_F(ProfileEditorTest, UndoStaysWithinOneProfileAndAfterTheLastOutsideChange) {
    StartupArgumentsEditor *arguments = editor().arguments();
    // The cursor goes to the end so that the x lands after "-l" and gives "-lx".
    arguments->moveCursor(QTextCursor::End);
    QTest::keyClicks(arguments, "x");
    EXPECT_EQ(view->profile().arguments, std::vector<std::string>{"-lx"});
    EXPECT_TRUE(arguments->document()->isUndoAvailable());

    view->addProfile();
    EXPECT_EQ(arguments->profileID(), view->selected());
    // The same text control serves both profiles, so its history has to go when the selection
    // changes; undo would otherwise write one profile's text into the other.
    EXPECT_FALSE(arguments->document()->isUndoAvailable()) << "no undo into the other profile's text";
    arguments->moveCursor(QTextCursor::End);
    // Two Backspaces remove "-l" and leave steps to undo. With no arguments left the toggle is
    // off, so the click below turns it on and puts "-l" back from outside the text control, which
    // drops the history again.
    QTest::keyClick(arguments, Qt::Key_Backspace);
    QTest::keyClick(arguments, Qt::Key_Backspace);
    ASSERT_TRUE(view->profile().arguments.empty());
    ASSERT_TRUE(arguments->document()->isUndoAvailable());
    QTest::mouseClick(editor().loginShell(), Qt::LeftButton);
    EXPECT_EQ(arguments->toPlainText(), "-l");
    EXPECT_FALSE(arguments->document()->isUndoAvailable()) << "nor to before the toggle's change";
}

// The list normally has 19 whole sizes. A size of 13.5 matches none of them and gets an extra
// entry at the end, index 19, without being rounded. Choosing 14 makes that entry needless, and
// the list is back to 19.
TEST_F(ProfileEditorTest, AFractionalSizeKeepsAnEntryUntilAWholeSizeIsChosen) {
    EXPECT_EQ(editor().fontSize()->count(), 19);
    EXPECT_EQ(editor().fontSize()->itemText(0), "10 pt");
    EXPECT_EQ(editor().fontSize()->currentText(), "14 pt");
    edit([](TerminalProfile &profile) { profile.fontSize = 13.5; });
    EXPECT_EQ(editor().fontSize()->count(), 20);
    EXPECT_EQ(editor().fontSize()->currentIndex(), 19);
    // The number is formatted by the locale, so the expected text is built the same way and the
    // test does not depend on the decimal sign.
    EXPECT_EQ(editor().fontSize()->currentText(), QLocale().toString(13.5) + " pt");
    choose(editor().fontSize(), "14 pt");
    EXPECT_EQ(view->profile().fontSize, 14.0);
    EXPECT_EQ(editor().fontSize()->count(), 19);

    choose(editor().theme(), "Light");
    choose(editor().renderer(), "Native");
    EXPECT_EQ(view->profile().theme, TerminalTheme::light);
    EXPECT_EQ(view->profile().renderer, TerminalRendererPreference::native);
}

TEST_F(ProfileEditorTest, TheWheelOverAPopUpScrollsTheFormAndChangesNothing) {
    // The advanced rows make the form taller. It has to be taller than its viewport, or the bar
    // could not move and the last check in the loop would fail for the wrong reason.
    view->setShowingAdvanced(true);
    test::pump();
    QScrollBar *bar = view->editorScroll()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the form scrolls";
    for (QComboBox *box : {editor().fontSize(), editor().theme(), editor().shellChoice(), editor().renderer()}) {
        SCOPED_TRACE(box->objectName().toStdString());
        // Back to the top for each box, so that any value above 0 comes from this box's own wheel
        // event.
        bar->setValue(0);
        const int before = box->currentIndex();
        const TerminalProfile profile = view->profile();
        // An angle delta of -240 is two ordinary notches down, enough to change the entry of a
        // combo box that takes the wheel.
        QWheelEvent down(QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -240), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        // As the window system delivers it: only such wheel events go on to the parents.
        QSpontaneKeyEvent::setSpontaneous(&down);
        // notify is called directly because sendEvent would clear the spontaneous mark just set,
        // and the event would then stop at the box.
        QApplication::instance()->notify(box, &down);
        EXPECT_EQ(box->currentIndex(), before);
        EXPECT_TRUE(view->profile() == profile) << "the profile is unchanged";
        EXPECT_GT(bar->value(), 0) << "the wheel went on to the form";
    }
}

TEST_F(ProfileEditorTest, TheDefaultSwitchOnlyEverMovesTheDefaultToThisProfile) {
    QCheckBox *toggle = editor().defaultToggle();
    EXPECT_TRUE(toggle->isChecked());
    // There must be a default profile, so a click that would switch it off leaves both the box and
    // the draft as they were. The default moves only by switching it on for another profile.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->isChecked()) << "switching off is refused";
    EXPECT_EQ(draft().defaultProfileID, TerminalProfile::defaultID());

    view->addProfile();
    EXPECT_FALSE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(draft().defaultProfileID, view->selected());
    EXPECT_TRUE(toggle->isChecked());
}

TEST_F(ProfileEditorTest, TextFieldsWriteWhatIsTyped) {
    // Custom comes first because the path field is hidden for the other choices.
    choose(editor().shellChoice(), "Custom\u2026");
    QTest::keyClicks(editor().shell(), " ~/bin/tool ");
    QTest::keyClicks(editor().directory(), "~/Work ");
    // Spaces and the ~ are stored as typed, neither trimmed nor expanded. Such a path is not a
    // standard shell, so the picker stays on Custom.
    EXPECT_EQ(view->profile().shell, " ~/bin/tool ");
    EXPECT_EQ(view->profile().directory, "~/Work ");
    EXPECT_EQ(editor().directory()->placeholderText(), "Home folder");
    EXPECT_EQ(editor().shellChoice()->currentText(), "Custom\u2026");
}

} // namespace
} // namespace vesk
