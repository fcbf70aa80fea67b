// The settings window as the delegate makes it, and the page host under its switch.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "SettingsFixture.h"
#include "support/qt/Screenshots.h"
#include "Vesk/ApplicationDelegate.h"
#include "Vesk/Platform/ErrorPresenter.h"
#include "Vesk/ProfileEditor.h"
#include "Vesk/SSHProfileView.h"
#include "Vesk/SettingsPageHost.h"

namespace vesk {
namespace {

using Section = SettingsPageHost::Section;

// Runs a real ApplicationDelegate on a preferences store kept in a temporary directory. What the
// delegate would do to the running program is replaced: a request to terminate raises a counter,
// so a test can close the last window and go on. Tests open the window through the delegate and
// then reach its widgets through view().
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::pump();
        store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
        delegate = std::make_unique<ApplicationDelegate>(ApplicationDelegate::CloseConfirmation{}, [](bool) {},
                                                         ApplicationDelegate::ConfigurationProvider{}, store,
                                                         workspace);
        delegate->requestTermination = [this] { ++terminationRequests; };
    }
    void TearDown() override {
        // The delegate is taken down first and events are pumped afterwards, while the store, the
        // workspace centre and the directory still exist. Leaving this to the member destructors
        // would give no turn of the event loop in between.
        delegate.reset();
        test::pump();
    }
    // Looks the view up afresh in the delegate's window. settingsWindow() is null until the
    // settings were shown once, and it is dereferenced here without a check, so show them first.
    SettingsView *view() const { return delegate->settingsWindow()->findChild<SettingsView *>(); }

    // Members are destroyed from the bottom up. Keeping the directory at the top makes it outlive
    // the store, and keeps the store and the workspace centre alive as long as the delegate that
    // was given them.
    test::TempDir dir;
    NotificationCenter workspace;
    std::shared_ptr<PreferencesStore> store;
    std::unique_ptr<ApplicationDelegate> delegate;
    int terminationRequests = 0;
};

TEST_F(SettingsWindowTest, SettingsTwiceIsOneFixedWindowThatComesBackWithItsDraft) {
    ASSERT_EQ(delegate->settingsWindow(), nullptr);
    ASSERT_TRUE(delegate->respondsToAction("showSettings:"));
    delegate->performAction("showSettings:", nullptr);
    QWidget *window = delegate->settingsWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), "Vesk Settings");
    EXPECT_EQ(window->size(), QSize(680, 550));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    ASSERT_NE(view(), nullptr);

    // The new profile goes into the draft alone. The last check of this test still finds one
    // profile in the store, although the window was closed and shown again.
    view()->addProfile();
    const TerminalPreferences edited = view()->model().draft();
    // Moves the window away from where it was first placed, so that centring it a second time
    // would show up as a different position further down.
    window->move(window->pos() + QPoint(30, 20));
    const QPoint moved = window->pos();
    delegate->showSettings();
    EXPECT_EQ(delegate->settingsWindow(), window);

    window->close();
    test::pump();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(terminationRequests, 1) << "nothing is left on screen";

    delegate->showSettings();
    EXPECT_EQ(delegate->settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), moved) << "centred only when made";
    EXPECT_EQ(view()->model().draft(), edited) << "the unsaved draft is still there";
    EXPECT_EQ(store->value().profiles.size(), 1u);
}

TEST_F(SettingsWindowTest, TheWindowAsShownOnBothPages) {
    // Saved before the window is first shown, so the settings start from 13.5. The same odd size
    // comes back at the end, in the profile that the SSH sheet makes.
    TerminalPreferences stored = store->value();
    stored.profiles.front().fontSize = 13.5;
    store->save(stored);
    delegate->showSettings();
    QWidget *window = delegate->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    view()->model().setMessage("Saved. Shell and directory changes apply to new sessions.");
    test::pump();
    const QImage profiles = testing::keepScreenshot(*window, "settings-profiles");
    // The image is measured in device pixels and the window in logical ones. At a ratio of 2 the
    // expected image is 1360 by 1100.
    EXPECT_EQ(profiles.size(), QSize(680, 550) * profiles.devicePixelRatio());

    QTest::mouseClick(view()->advancedToggle(), Qt::LeftButton);
    EXPECT_TRUE(view()->showingAdvanced());
    EXPECT_TRUE(view()->editor()->advanced()->isVisible());
    // Opening the advanced part makes the editor taller. Events are pumped before the scroll bar's
    // maximum is read, since an old maximum would stop the scrolling short of the new end.
    test::pump();
    view()->editorScroll()->verticalScrollBar()->setValue(view()->editorScroll()->verticalScrollBar()->maximum());
    testing::keepScreenshot(*window, "settings-profiles-advanced");

    SettingsPageHost *host = view()->pageHost();
    host->sectionControl()->setCurrentIndex(1);
    EXPECT_EQ(host->selectedSection(), Section::shortcuts);
    // isHidden() reads the page's own flag and not whether its ancestors are on screen, so these
    // checks tell which page the host has switched off.
    EXPECT_TRUE(host->profilesHost()->isHidden());
    EXPECT_FALSE(host->shortcutsHost()->isHidden());
    testing::keepScreenshot(*window, "settings-shortcuts");

    host->sectionControl()->setCurrentIndex(0);
    QTest::mouseClick(view()->addSSHButton(), Qt::LeftButton);
    ASSERT_NE(view()->sshSheet(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view()->sshSheet()));
    auto *sheet = view()->sshSheet()->findChild<SSHProfileView *>();
    ASSERT_NE(sheet, nullptr);
    testing::keepScreenshot(*view()->sshSheet(), "settings-ssh-sheet");
    sheet->hostField()->setText("example.com");
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    // The click itself has to end the sheet, as no events are pumped in between. The sheet pointer
    // is not used again after this.
    EXPECT_EQ(view()->sshSheet(), nullptr);
    // The added profile becomes the one being edited, named "SSH " plus the host that was typed.
    EXPECT_EQ(view()->profile().name, "SSH example.com");
    EXPECT_EQ(view()->profile().fontSize, 13.5) << "the default profile's appearance";
}

class SettingsPageHostTest : public test::SettingsFixture {};

TEST_F(SettingsPageHostTest, SwitchingEndsTheEditingAndKeepsTheSwitchsOwnFocus) {
    open();
    SettingsPageHost *host = view->pageHost();
    QLineEdit *name = view->editor()->name();
    name->setFocus();
    ASSERT_TRUE(name->hasFocus());
    // The already chosen segment changes nothing, the focus included.
    host->select(Section::profiles);
    EXPECT_TRUE(name->hasFocus());

    // The field holds "Default" and the keys are added at its end. The draft must hold "Default
    // Work" once the switch has taken the focus away.
    QTest::keyClicks(name, " Work");
    host->sectionControl()->setCurrentIndex(1);
    EXPECT_FALSE(name->hasFocus()) << "editing ended";
    // The focus is dropped and not handed to some other widget of the window.
    EXPECT_EQ(view->window()->focusWidget(), nullptr);
    EXPECT_EQ(view->model().draft().profiles[0].name, "Default Work");

    // Now the switch itself has the focus. Changing the page took it from the name field above,
    // but must leave it alone here, so that someone using the keyboard can go on switching.
    host->sectionControl()->setFocus();
    host->select(Section::profiles);
    EXPECT_TRUE(host->sectionControl()->hasFocus());
    EXPECT_EQ(host->sectionControl()->currentIndex(), 0);
    EXPECT_FALSE(host->profilesHost()->isHidden());
    EXPECT_TRUE(host->shortcutsHost()->isHidden());
}

TEST_F(SettingsPageHostTest, PagesAreLaidOutTogetherOnceTheHostHasRoom) {
    auto *profiles = new QWidget;
    auto *shortcuts = new QWidget;
    SettingsPageHost host(profiles, shortcuts);
    const int controlHeight = host.sectionControl()->height();
    ASSERT_GT(controlHeight, 0);
    // The exact limit: the height is used up by the control and the gap. With a control 24 high
    // and a gap of 12 the host is 36 high and 0 is left for a page, which does not yet count as
    // room.
    host.resize(400, controlHeight + SettingsPageHost::pageGap);
    host.layoutPages();
    EXPECT_FALSE(host.prepared());
    EXPECT_EQ(host.profilesHost()->height(), 0);
    EXPECT_FALSE(host.profilesHost()->isHidden());
    EXPECT_FALSE(host.shortcutsHost()->isHidden()) << "both stay visible until there is room";

    host.resize(400, 300);
    // Called by hand because the host is never shown here, and Qt holds back the resize event of a
    // hidden widget until it is shown.
    host.layoutPages();
    EXPECT_TRUE(host.prepared());
    // The page takes what is left under the control and the gap. With a control 24 high it starts
    // at y 36 and is 264 high.
    EXPECT_EQ(host.profilesHost()->geometry(), QRect(0, controlHeight + 12, 400, 300 - controlHeight - 12));
    EXPECT_EQ(shortcuts->size(), host.shortcutsHost()->size()) << "the hidden page is laid out already";
    EXPECT_TRUE(host.shortcutsHost()->isHidden());
    // Centred with whole-number division: a control 151 wide would sit at x 124.
    EXPECT_EQ(host.sectionControl()->x(), (400 - host.sectionControl()->width()) / 2);
    EXPECT_EQ(host.sectionControl()->y(), 0);
    EXPECT_EQ(host.sectionControl()->objectName(), "settings.sections");
    EXPECT_EQ(host.sectionControl()->accessibleName(), "Settings sections");
    EXPECT_EQ(host.sectionControl()->tabText(0), "Profiles");
    EXPECT_EQ(host.sectionControl()->tabText(1), "Shortcuts");

    // Replacing the pages keeps the section and the visibility.
    host.select(Section::shortcuts);
    auto *replacement = new QWidget;
    host.setPages(new QWidget, replacement);
    EXPECT_EQ(host.selectedSection(), Section::shortcuts);
    EXPECT_EQ(replacement->parentWidget(), host.shortcutsHost());
    EXPECT_TRUE(host.profilesHost()->isHidden());

    EXPECT_EQ(SettingsPageHost::section(1), Section::shortcuts);
    // An index outside the two sections gives an empty optional and is not clamped to a neighbour.
    // QTabBar itself reports -1 when it has no current tab.
    EXPECT_FALSE(SettingsPageHost::section(2).has_value());
    EXPECT_FALSE(SettingsPageHost::section(-1).has_value());
}

} // namespace
} // namespace vesk
