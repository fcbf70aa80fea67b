// The main menu on a real display with the real delegate over bash: what each menu holds, how
// the bars follow the preferences, the profile items, merging windows and key equivalents.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QStyleHints>
#include <QTabBar>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/qt/Screenshots.h"
#include "support/qt/ShellSession.h"
#include "support/temp_dir.h"
#include "TerminalCore/MenuModel.h"
#include "TerminalCore/PreferencesStore.h"
#include "TerminalCore/TerminalProfile.h"
#include "Vesk/ApplicationDelegate.h"
#include "Vesk/NativeTabRenameGesture.h"
#include "Vesk/Platform/ActionRouter.h"
#include "Vesk/Platform/ErrorPresenter.h"
#include "Vesk/Platform/MainMenu.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/RenameTabPanel.h"
#include "Vesk/TerminalPaneView.h"
#include "Vesk/TerminalView.h"
#include "Vesk/TerminalWindowController.h"
#include "Vesk/AboutPanel.h"
#include "Vesk/AboutWindowController.h"
#include "Vesk/UpdateController.h"

namespace vesk {
namespace {

// Fixture that starts one ApplicationDelegate per test and swaps its outward effects for
// recorders: alerts land in `errors`, close questions in `requests`, late quit answers in
// `replies`, and quit requests in a counter. SetUp returns once the first terminal window is key,
// because actions such as New Tab act relative to the key window.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Dismissing at once keeps an error from waiting for somebody to click it away. The text
        // is kept, and TearDown fails the test if one was collected.
        ErrorPresenter::shared().setAlert([this](const std::string &text, std::function<void()> dismissed) {
            errors.push_back(text);
            dismissed();
        });
        // The defaults file lives in this test's own temporary directory, so saved preferences
        // never carry over into another test.
        store = std::make_shared<PreferencesStore>(std::make_shared<Defaults>(dir.path() / "defaults.json"));
        // The request is recorded before the hook runs, so `onRequest` executes while the question
        // still counts as open and can call back into the delegate. `answer` is read last, which
        // lets the hook change it.
        const auto confirm = [this](const CloseConfirmationRequest &request) {
            requests.push_back(request);
            if (onRequest) onRequest();
            return answer;
        };
        delegate = std::make_unique<ApplicationDelegate>(confirm, [this](bool reply) { replies.push_back(reply); },
                                                         testing::shellConfiguration, store, workspaceNotifications);
        // Quit Vesk ends here and only raises the counter, so the test process keeps running.
        delegate->requestTermination = [this] { ++terminationRequests; };
        // The router gets a plain pointer, so TearDown has to clear it before the delegate is
        // destroyed.
        ActionRouter::setApplicationResponder(delegate.get());
        delegate->applicationDidFinishLaunching();
        // Launching opens exactly one terminal window. The tests rely on it being index 0 and
        // count up from there.
        ASSERT_EQ(delegate->terminals().size(), 1u);
        ASSERT_TRUE(testing::pumpUntil([&] { return window(0)->isKeyWindow(); }));
    }
    // The order matters: the router and the menu are detached while the delegate still exists,
    // then the delegate goes, then the loop runs briefly so deferred work can finish. The alert
    // handler is dropped after that because it captures this fixture, and errors raised during
    // shutdown are still collected.
    void TearDown() override {
        ActionRouter::setApplicationResponder(nullptr);
        MainMenu::install(nullptr);
        delegate.reset();
        testing::pumpFor(std::chrono::milliseconds(50));
        ErrorPresenter::shared().setAlert({});
        // The streamed message is evaluated only when the check fails, so `front()` is not called
        // on an empty vector.
        EXPECT_TRUE(errors.empty()) << errors.front();
    }

    // Bounds are checked through `at()`, so a wrong index throws instead of reading past the end.
    TabbedWindow *window(std::size_t i) { return delegate->terminals().at(i)->window(); }
    // An ASSERT inside a helper leaves the helper, not the test. If the window does not become
    // key, the failure is recorded and the calling test carries on.
    void makeKey(std::size_t i) {
        window(i)->makeKeyAndOrderFront();
        ASSERT_TRUE(testing::pumpUntil([&] { return window(i)->isKeyWindow(); }));
    }
    // The bar belongs to the tab group, so windows that are tabs of one host share it and two
    // hosts have two.
    QMenuBar *bar(std::size_t i) { return MainMenu::bar(*window(i)->tabGroup()); }
    // Looks the menu up on every call, so after a rebuild the caller gets the current one. The
    // result is null when no title matches, while `item` and `texts` need a real menu.
    QMenu *menu(std::size_t i, const QString &title) {
        for (QAction *action : bar(i)->actions())
            if (action->menu() != nullptr && action->menu()->title() == title) return action->menu();
        return nullptr;
    }
    // Compares only the part before a tab character, since Qt shows what follows it as a key hint.
    // An item whose text is "Update Settings…", a tab and a key is therefore found as "Update
    // Settings…".
    static QAction *item(QMenu *menu, const QString &text) {
        for (QAction *action : menu->actions())
            if (action->text().section(QLatin1Char('\t'), 0, 0) == text) return action;
        return nullptr;
    }
    // Separators become "-", so one comparison covers the order of the items and the grouping.
    static std::vector<QString> texts(QMenu *menu) {
        std::vector<QString> result;
        for (QAction *action : menu->actions())
            result.push_back(action->isSeparator() ? QStringLiteral("-") : action->text().section(QLatin1Char('\t'), 0, 0));
        return result;
    }
    // Opens the menu as the bar would, grabs it and closes it again.
    static void look(QMenu *menu, const QString &name) {
        // `popup` returns at once, unlike `exec`, so the test can keep running the event loop
        // until the menu is visible.
        menu->popup(QPoint(40, 40));
        testing::pumpUntil([&] { return menu->isVisible(); }, std::chrono::seconds(5));
        testing::pumpFor(std::chrono::milliseconds(50));
        testing::keepScreenshot(*menu, name);
        menu->hide();
        testing::pumpFor(std::chrono::milliseconds(20));
    }

    // Real keys through the display, so shortcuts and focus behave as a user meets them.
    static void key(const char *keys) {
        QProcess xdotool;
        xdotool.start("xdotool", {"key", keys});
        ASSERT_TRUE(xdotool.waitForStarted());
        ASSERT_TRUE(testing::pumpUntil([&] { return xdotool.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
        testing::pumpFor(std::chrono::milliseconds(100));
    }

    // Saves and lets the delegate hear of it.
    void save(const TerminalPreferences &preferences) {
        store->save(preferences);
        testing::pumpFor(std::chrono::milliseconds(30));
    }

    // Every close confirmation asked, answered with `answer`.
    std::vector<CloseConfirmationRequest> requests;
    // The default declines, so a test that wants a quit to go ahead must set this to true first.
    bool answer = false;
    std::function<void()> onRequest;
    // Filled by the delegate's reply callback, which matters after `terminateLater`. An immediate
    // answer is the return value of `applicationShouldTerminate` instead.
    std::vector<bool> replies;
    int terminationRequests = 0;

    // Members are destroyed in reverse order, so the directory outlives the store and the delegate
    // declared after it.
    test::TempDir dir;
    NotificationCenter workspaceNotifications;
    std::shared_ptr<PreferencesStore> store;
    std::unique_ptr<ApplicationDelegate> delegate;
    std::vector<std::string> errors;
};

// An empty string gives an empty sequence, which the key table uses for "no shortcut". Meta is the
// Super key on this display, so "Meta+N" here matches "super+n" sent through xdotool.
QKeySequence keys(const char *text) { return QKeySequence(QString::fromLatin1(text)); }

TEST_F(ShellTest, EveryHostShowsTheWholeMenuWithItsKeys) {
    QMenuBar *menuBar = bar(0);
    ASSERT_NE(menuBar, nullptr);
    std::vector<QString> tops;
    for (QAction *action : menuBar->actions()) tops.push_back(action->text());
    EXPECT_EQ(tops, (std::vector<QString>{"Vesk", "File", "Edit", "View", "Window"}));

    EXPECT_EQ(texts(menu(0, "Vesk")),
              (std::vector<QString>{"About Vesk", "Settings\u2026", "MCP Connections\u2026 \u2014 Off",
                                    "Check for Updates\u2026", "Update Settings\u2026", "-", "Secure Keyboard Entry", "-",
                                    "Quit Vesk"}));
    EXPECT_EQ(texts(menu(0, "File")), (std::vector<QString>{"New Window", "New Tab", "New Tab with Profile", "Split Right",
                                                            "Split Down", "Close Pane", "Close Tab"}));
    EXPECT_EQ(texts(menu(0, "Edit")), (std::vector<QString>{"Copy", "Select All", "Find\u2026", "Find Next",
                                                            "Find Previous", "-", "Paste"}));
    // The "=" alias is never shown.
    EXPECT_EQ(texts(menu(0, "View")),
              (std::vector<QString>{"Increase Font Size", "Decrease Font Size", "Reset Font Size"}));
    // Only the first twelve items are fixed. The list of open windows comes after them and changes
    // with the test, so it is left out of the comparison.
    const auto windowItems = texts(menu(0, "Window"));
    EXPECT_EQ(std::vector<QString>(windowItems.begin(), windowItems.begin() + 12),
              (std::vector<QString>{"Minimize", "Zoom", "Show Tab Bar", "Rename Tab\u2026", "Move Tab to New Window",
                                    "Merge All Windows", "Next Tab", "Previous Tab", "Next Pane", "Previous Pane",
                                    "Workspace Context\u2026", "Rename Pane\u2026"}));

    // An empty `keys` entry asserts that the item has no shortcut, so Zoom and About Vesk are
    // checked as well and not just skipped.
    struct Key {
        const char *menu, *item, *keys;
    } table[] = {
        {"Vesk", "Settings\u2026", "Meta+,"},    {"Vesk", "Quit Vesk", "Meta+Q"},
        {"File", "New Window", "Meta+N"},        {"File", "Split Down", "Meta+Shift+D"},
        {"File", "Close Tab", "Meta+Shift+W"},   {"Edit", "Find Previous", "Meta+Shift+G"},
        {"View", "Increase Font Size", "Meta++"}, {"View", "Reset Font Size", "Meta+0"},
        {"Window", "Next Tab", "Meta+Shift+]"},  {"Window", "Previous Pane", "Meta+["},
        {"Window", "Zoom", ""},                  {"Vesk", "About Vesk", ""},
    };
    for (const Key &k : table) {
        SCOPED_TRACE(k.item);
        QAction *action = item(menu(0, k.menu), k.item);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->shortcut(), keys(k.keys));
    }
    // The same key on "Update Settings…" is shown, not registered twice (Qt would fire neither).
    QAction *updates = item(menu(0, "Vesk"), "Update Settings\u2026");
    EXPECT_TRUE(updates->shortcut().isEmpty());
    EXPECT_TRUE(updates->text().endsWith(keys("Meta+,").toString(QKeySequence::NativeText)));
    // The hidden alias answers on the host window.
    bool alias = false;
    // The alias is an action of the host widget itself and sits in no menu, so it is searched for
    // there and recognised by both its key and its object name.
    for (QAction *action : window(0)->tabGroup()->actions())
        alias = alias || (action->shortcut() == keys("Meta+=") && action->objectName() == "fontZoom.equalAlias");
    EXPECT_TRUE(alias);

    // A second host gets its own bar from the same model.
    delegate->newWindow();
    ASSERT_EQ(delegate->terminals().size(), 2u);
    ASSERT_NE(bar(1), nullptr);
    // `newWindow` opens a separate host, so its bar must be another object, while the File menu
    // shown by both must read the same.
    EXPECT_NE(bar(1), bar(0));
    EXPECT_EQ(texts(menu(1, "File")), texts(menu(0, "File")));

    for (const char *title : {"Vesk", "File", "Edit", "View", "Window"}) look(menu(1, title), QStringLiteral("main-menu-%1").arg(title));
    testing::keepScreenshot(*window(1)->tabGroup(), "main-menu-bar");
}

TEST_F(ShellTest, RealKeysReachTheItems) {
    QAction *increase = item(menu(0, "View"), "Increase Font Size");
    QAction *alias = nullptr;
    for (QAction *action : window(0)->tabGroup()->actions())
        if (action->objectName() == "fontZoom.equalAlias") alias = action;
    ASSERT_NE(alias, nullptr);
    // The two counters show which action took the key. If both actions claimed one sequence, Qt
    // would call it ambiguous and trigger neither, leaving both at 0.
    int increases = 0, aliases = 0;
    QObject::connect(increase, &QAction::triggered, [&increases] { ++increases; });
    QObject::connect(alias, &QAction::triggered, [&aliases] { ++aliases; });

    // The first key arrives as "=" and the second as "+". Each must raise its own counter to 1,
    // which also shows that one press does not fire twice.
    key("super+equal");
    EXPECT_EQ(aliases, 1) << "the hidden alias answers";
    key("super+plus");
    EXPECT_EQ(increases, 1);
    key("super+t");
    ASSERT_TRUE(testing::pumpUntil([&] { return delegate->terminals().size() == 2; }));
    // New Tab adds to the group of the key window, so the first window's group grows from one to
    // two and no new host appears.
    EXPECT_EQ(window(0)->tabGroup()->windows().size(), 2u);
    ASSERT_TRUE(testing::pumpUntil([&] { return window(1)->isKeyWindow(); }));
    // The second tab is key at this point, so going one tab back lands on window 0.
    key("super+shift+bracketleft");
    EXPECT_TRUE(testing::pumpUntil([&] { return window(0)->isKeyWindow(); })) << "Previous Tab";
}

// Walks from the About window to the settings window to a terminal window, sending a key in each.
// The terminal count goes 1, 2, 3: a key that is ignored leaves it too low, and one that is
// handled twice makes it too high.
TEST_F(ShellTest, TheOtherWindowsAnswerTheKeysToo) {
    delegate->showAbout();
    QWidget *about = delegate->aboutWindow()->window();
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == about; }));
    key("super+comma");
    ASSERT_NE(delegate->settingsWindow(), nullptr) << "Settings from the About window";
    EXPECT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == delegate->settingsWindow(); }));
    key("super+n");
    EXPECT_EQ(delegate->terminals().size(), 2u) << "New Window from the settings window";
    // The next key must go to the new terminal window rather than the settings window, so wait
    // until it is key.
    ASSERT_TRUE(testing::pumpUntil([&] { return window(1)->isKeyWindow(); }));
    key("super+n");
    EXPECT_EQ(delegate->terminals().size(), 3u) << "a host still answers its own keys once";

    about->activateWindow();
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == about; }));
    key("super+w");
    EXPECT_TRUE(testing::pumpUntil([&] { return !about->isVisible(); })) << "Close Pane closes the panel";
    // With the About window active the key closes that panel, and the three terminal windows must
    // still be there.
    EXPECT_EQ(delegate->terminals().size(), 3u);
}

// Qt types any printable key into a field whatever the modifiers; a Command chord must not.
TEST_F(ShellTest, CommandChordsTypeNothingIntoAField) {
    // The completion callback does nothing because this test only looks at what ends up in the
    // name field.
    auto *panel = RenameTabPanel::present(*window(0), "", "Default", [](std::optional<std::string>) {});
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(testing::pumpUntil([&] { return panel->nameField()->hasFocus(); }));
    key("super+w"); // held back by the sheet
    key("super+shift+d");
    key("super+k"); // no item has it
    EXPECT_EQ(panel->nameField()->text(), "");
    // A plain letter does arrive, which shows that the field had the focus all along and that the
    // empty text above was not caused by lost keys.
    key("x");
    EXPECT_EQ(panel->nameField()->text(), "x");
    // The field's own edit keys do reach it in the sheet.
    QApplication::clipboard()->setText("logs");
    // Selecting first makes the paste replace the "x". Without a working Select All the result
    // would contain both texts, not "logs" alone.
    key("super+a");
    key("super+v");
    EXPECT_EQ(panel->nameField()->text(), "logs");
    panel->cancel();

    // The sheet has to be gone and the window key again before the find field is opened, or the
    // focus could still belong to the sheet.
    ASSERT_TRUE(testing::pumpUntil([&] { return window(0)->attachedSheet() == nullptr && window(0)->isKeyWindow(); }));
    delegate->terminals()[0]->performAction("showFind:", nullptr);
    QLineEdit *find = nullptr;
    // The find field is recognised as the line edit that holds the focus. The cast gives null for
    // other widgets, so the wait goes on until the focus has moved.
    ASSERT_TRUE(testing::pumpUntil([&] { return (find = qobject_cast<QLineEdit *>(QApplication::focusWidget())); }));
    key("super+j");
    EXPECT_EQ(find->text(), "");
}

// Emitting `aboutToShow` and `aboutToHide` runs the menu's validation without a popup on the
// display, so the enabled states can be read directly.
TEST_F(ShellTest, ValidationFollowsTheResponderChain) {
    QMenu *app = menu(0, "Vesk");
    QMenu *windowMenu = menu(0, "Window");
    emit app->aboutToShow();
    // The updater has no responder here.
    EXPECT_TRUE(item(app, "About Vesk")->isEnabled());
    EXPECT_FALSE(item(app, "Check for Updates\u2026")->isEnabled());
    // The two items share their action but not their target.
    item(app, "Update Settings\u2026")->trigger();
    // The first trigger must leave the delegate's own settings window unopened and open the
    // updater's instead. That is how the test tells the two targets apart.
    EXPECT_EQ(delegate->settingsWindow(), nullptr);
    ASSERT_NE(delegate->updateController().settingsWindow(), nullptr);
    delegate->updateController().settingsWindow()->close();
    EXPECT_TRUE(item(app, "Settings\u2026")->isEnabled());
    item(app, "Settings\u2026")->trigger();
    ASSERT_NE(delegate->settingsWindow(), nullptr);
    EXPECT_TRUE(delegate->settingsWindow()->isVisible());
    emit app->aboutToHide();
    delegate->settingsWindow()->close();

    emit windowMenu->aboutToShow();
    EXPECT_TRUE(item(windowMenu, "Minimize")->isEnabled()); // the window answers it
    EXPECT_FALSE(item(windowMenu, "Merge All Windows")->isEnabled()) << "one window";
    // The window list follows the menu's items.
    EXPECT_EQ(windowMenu->actions().back()->text(), "Vesk \u2014 Default");
    EXPECT_TRUE(windowMenu->actions().back()->isChecked());
    emit windowMenu->aboutToHide();
    // A disabled QAction does not fire its shortcut. If the state from the last showing stayed,
    // Merge All Windows would ignore its key even after a second window had been opened.
    EXPECT_TRUE(item(windowMenu, "Merge All Windows")->isEnabled()) << "key equivalents validate when they fire";
}

TEST_F(ShellTest, PreferencesChangesRebuildTheProfilesAndTheKeys) {
    TerminalPreferences preferences = store->value();
    TerminalProfile second = TerminalProfile::builtInDefault();
    second.id = UUID::random();
    // The name holds an ampersand and markup on purpose. Qt reads a single "&" in menu text as a
    // mnemonic mark, so the item must show "&&", while the tags must stay plain text.
    second.name = "Ops & <b>Prod</b>";
    preferences.profiles.push_back(second);
    // Command and Option with "t" must come out as "Meta+Alt+T" below. The next entry gives
    // Settings the key that belongs to Increase Font Size by default, which creates a conflict to
    // resolve.
    preferences.shortcuts.insert_or_assign("newTab", TerminalShortcut("t", {ShortcutModifiers::command | ShortcutModifiers::option}));
    preferences.shortcuts.insert_or_assign("settings", TerminalShortcut("+", {ShortcutModifiers::command}));
    save(preferences);

    // The first round checks the result of the change, the second the result of saving the same
    // preferences again. Menus and items are looked up anew in each round because a save may
    // rebuild them.
    for (int round = 0; round < 2; ++round) {
        QMenu *file = menu(0, "File");
        const auto titles = texts(file);
        EXPECT_EQ(std::count(titles.begin(), titles.end(), QStringLiteral("New Tab with Profile")), 1);
        QAction *profiles = item(file, "New Tab with Profile");
        // Index 2 is the place right after New Window and New Tab. A rebuild that appended the
        // submenu would move it to the end of the File menu.
        ASSERT_EQ(file->actions().indexOf(profiles), 2);
        ASSERT_NE(profiles->menu(), nullptr);
        EXPECT_EQ(texts(profiles->menu()), (std::vector<QString>{"Default", "Ops && <b>Prod</b>"}));
        QAction *ops = profiles->menu()->actions().at(1);
        // The item carries the profile's id as a string. `newTabWithProfile` relies on this data,
        // not on the title, to find the profile.
        EXPECT_EQ(ops->data().toString().toStdString(), second.id.string());
        EXPECT_TRUE(ops->shortcut().isEmpty());
        EXPECT_EQ(item(file, "New Tab")->shortcut(), keys("Meta+Alt+T"));
        // A configured ⌘+ takes the font item's key and the alias's.
        EXPECT_TRUE(item(menu(0, "View"), "Increase Font Size")->shortcut().isEmpty());
        EXPECT_EQ(item(menu(0, "Vesk"), "Settings\u2026")->shortcut(), keys("Meta++"));
        if (round == 0) look(profiles->menu(), "new-tab-with-profile");
        save(preferences); // saving again keeps one submenu in place
    }

    // Back to a single profile and default shortcuts: the submenu shrinks to one entry, and the
    // font item gets back the key that Settings had taken.
    save(TerminalPreferences(TerminalProfile::builtInDefault()));
    EXPECT_EQ(texts(item(menu(0, "File"), "New Tab with Profile")->menu()), std::vector<QString>{"Default"});
    EXPECT_EQ(item(menu(0, "View"), "Increase Font Size")->shortcut(), keys("Meta++"));
    EXPECT_EQ(item(menu(0, "File"), "New Tab")->shortcut(), keys("Meta+T"));
}

TEST_F(ShellTest, AProfileItemOpensATabOfTheKeyTerminalWindowElseAWindow) {
    TerminalPreferences preferences = store->value();
    TerminalProfile ops = TerminalProfile::builtInDefault();
    ops.id = UUID::random();
    ops.name = "Ops";
    preferences.profiles.push_back(ops);
    save(preferences);
    // Fetched after the save, because the item for the new profile exists only once the menu has
    // been rebuilt.
    QAction *opsItem = item(item(menu(0, "File"), "New Tab with Profile")->menu(), "Ops");
    ASSERT_NE(opsItem, nullptr);

    opsItem->trigger();
    ASSERT_EQ(delegate->terminals().size(), 2u);
    // The new tab joins the key window's group and comes after the existing one.
    EXPECT_EQ(window(0)->tabGroup()->windows(), (std::vector<TabbedWindow *>{window(0), window(1)}));
    EXPECT_EQ(delegate->terminals()[1]->tabProfile().id, ops.id);

    // Not a profile id, or a profile that is gone: nothing.
    QAction stray;
    // Four kinds of bad data: none at all, a number, text that is no UUID, and a well-formed UUID
    // that belongs to no profile. The count must stay at 2 after all of them.
    for (const QVariant &data : {QVariant(), QVariant(42), QVariant(QStringLiteral("not-a-uuid")),
                                 QVariant(QString::fromStdString(UUID::random().string()))}) {
        stray.setData(data);
        delegate->newTabWithProfile(&stray);
    }
    EXPECT_EQ(delegate->terminals().size(), 2u);

    QWidget settings; // a plain top-level as the key window
    settings.show();
    settings.activateWindow();
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == &settings; }));
    // Called directly with the menu item as sender, so its stored id is still used while a window
    // that is no terminal window is key. The new terminal then gets a group of its own.
    delegate->newTabWithProfile(opsItem);
    ASSERT_EQ(delegate->terminals().size(), 3u);
    EXPECT_EQ(window(2)->tabGroup()->windows(), std::vector<TabbedWindow *>{window(2)});
}

TEST_F(ShellTest, MergingGathersEveryWindowIntoTheKeyOnesGroup) {
    delegate->newWindow();
    delegate->newWindow();
    ASSERT_EQ(delegate->terminals().size(), 3u);
    makeKey(2);
    TabbedWindow *a = window(0), *b = window(1), *c = window(2);
    EXPECT_TRUE(delegate->canMergeTerminalWindows(c));
    // Without a target window there is no group to gather into, so null is refused even though
    // three separate windows exist.
    EXPECT_FALSE(delegate->canMergeTerminalWindows(nullptr));

    // A sheet on any terminal window, not only the target, blocks the merge.
    auto *panel = RenameTabPanel::present(*a, "", "Default", [](std::optional<std::string>) {});
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(delegate->canMergeTerminalWindows(c));
    panel->cancel();
    testing::pumpFor(std::chrono::milliseconds(20));
    // The sheet was opened on another window, so the target is made key again before the check is
    // repeated.
    makeKey(2);
    EXPECT_TRUE(delegate->canMergeTerminalWindows(c));

    // The target's find field had the focus: it gets it back.
    auto &controller = *delegate->terminals()[2];
    TerminalPaneView *pane = controller.panes().at(controller.workspace()->activeID());
    // Puts the focus in the find field rather than the terminal, so the check after the merge can
    // tell restored focus from a default choice.
    pane->showFind();
    ASSERT_TRUE(testing::pumpUntil([&] { return pane->hasFindFocus(); }));

    // Goes through the router, as a menu item would, so the target has to be worked out from the
    // key window and is not passed in by the test.
    ASSERT_TRUE(ActionRouter::validate("mergeTerminalWindows:", nullptr));
    ASSERT_TRUE(ActionRouter::send("mergeTerminalWindows:"));
    EXPECT_EQ(c->tabGroup()->windows().size(), 3u);
    EXPECT_EQ(a->tabGroup(), c->tabGroup());
    EXPECT_EQ(b->tabGroup(), c->tabGroup());
    EXPECT_TRUE(testing::pumpUntil([&] { return c->isKeyWindow(); }));
    EXPECT_TRUE(testing::pumpUntil([&] { return pane->hasFindFocus(); }));
    // With all three windows in one group nothing is left to gather, so the answer is false for
    // whichever of them is asked.
    EXPECT_FALSE(delegate->canMergeTerminalWindows(c)) << "every window is in the group";
    EXPECT_FALSE(delegate->canMergeTerminalWindows(a));
    testing::keepScreenshot(*c->tabGroup(), "merged-windows");

    // Detached again, a plain top-level as key: no target among the terminal windows.
    a->moveTabToNewWindow();
    // One window now stands alone beside a group of two, so a merge would have work to do again.
    // The refusal below can therefore only come from the missing target.
    ASSERT_TRUE(testing::pumpUntil([&] { return a->tabGroup()->windows().size() == 1; }));
    QWidget settings;
    settings.show();
    settings.activateWindow();
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeWindow() == &settings; }));
    EXPECT_FALSE(ActionRouter::validate("mergeTerminalWindows:", nullptr, &settings));
    // A null target must leave the windows as they are: the detached one remains alone in its
    // group.
    delegate->mergeTerminalWindows(nullptr);
    EXPECT_EQ(a->tabGroup()->windows().size(), 1u);
}

TEST_F(ShellTest, MergingBringsBackTheTerminalFocus) {
    delegate->newWindow();
    makeKey(0);
    auto &controller = *delegate->terminals()[0];
    // The view is looked up before the merge, so the final check asks for the focus on this very
    // object and not on whatever view is active afterwards.
    TerminalView *view = controller.panes().at(controller.workspace()->activeID())->terminal();
    delegate->mergeTerminalWindows(window(0));
    EXPECT_EQ(window(0)->tabGroup(), window(1)->tabGroup());
    EXPECT_TRUE(testing::pumpUntil([&] { return window(0)->isKeyWindow() && view->hasFocus(); }));
}

// What a quit asks, closes and answers. The fixture's confirmation records every request.
TEST_F(ShellTest, QuittingWithNothingRunningEndsAtOnce) {
    testing::type(*delegate->terminals()[0]->session(), "exit\r");
    // The window stays in the list after its shell has exited, with a session that is no longer
    // running. This is the state in which a quit has nothing to ask about.
    ASSERT_TRUE(testing::pumpUntil([&] { return !delegate->terminals()[0]->session()->isRunning(); }));
    EXPECT_EQ(delegate->applicationShouldTerminate(), ApplicationDelegate::TerminateReply::terminateNow);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(delegate->terminationState(), ApplicationDelegate::TerminationState::idle);

    // Quit Vesk asks the same, and ends at once.
    QAction *quit = item(menu(0, "Vesk"), "Quit Vesk");
    // Showing the menu validates its items, so the enabled state is checked as a user would find
    // it before the item is triggered.
    emit menu(0, "Vesk")->aboutToShow();
    EXPECT_TRUE(quit->isEnabled());
    quit->trigger();
    EXPECT_EQ(terminationRequests, 1);
}

TEST_F(ShellTest, QuittingWhileASheetIsOpenAsksNothing) {
    delegate->newWindow();
    auto *panel = RenameTabPanel::present(*window(1), "", "Default", [](std::optional<std::string>) {});
    ASSERT_NE(panel, nullptr);
    // An open sheet on any window, here the second, cancels the quit before the confirmation is
    // reached. The state stays idle, so a later quit starts afresh.
    EXPECT_EQ(delegate->applicationShouldTerminate(), ApplicationDelegate::TerminateReply::terminateCancel);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(delegate->terminationState(), ApplicationDelegate::TerminationState::idle);
    panel->cancel();
}

TEST_F(ShellTest, TheQuestionNumbersNativeWindowsOnlyWhenThereAreSeveral) {
    delegate->newTab();     // 1: with 0
    delegate->newWindow();  // 2: a host of its own
    // New Tab joins the key window's group, so window 2 must be key for the fourth terminal to
    // land beside it.
    makeKey(2);
    delegate->newTab();     // 3: with 2
    ASSERT_EQ(delegate->terminals().size(), 4u);
    answer = false;
    EXPECT_EQ(delegate->applicationShouldTerminate(), ApplicationDelegate::TerminateReply::terminateCancel);
    ASSERT_EQ(requests.size(), 1u);
    const CloseConfirmationRequest &request = requests[0];
    EXPECT_EQ(request.scope, CloseConfirmationRequest::Scope::application);
    ASSERT_EQ(request.tabs.size(), 4u);
    // Terminals 0 and 1 share the first host and 2 and 3 the second, which gives 1, 1, 2, 2. The
    // number belongs to the host, not to the tab.
    const std::optional<int> expected[] = {1, 1, 2, 2};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(request.tabs[i].windowNumber, expected[i]) << i;
        EXPECT_EQ(request.tabs[i].name, "Vesk \u2014 Default");
        ASSERT_EQ(request.tabs[i].panes.size(), 1u);
        EXPECT_TRUE(request.tabs[i].panes[0].isRunning);
    }
    // The tab's own number is separate from the window number: the second tab of window 1 is
    // number 2.
    EXPECT_EQ(request.tabs[1].number, 2);

    makeKey(0);
    // After the merge there is one host, so a window number would tell nothing apart and must be
    // absent for every tab.
    delegate->mergeTerminalWindows(window(0));
    EXPECT_EQ(delegate->applicationShouldTerminate(), ApplicationDelegate::TerminateReply::terminateCancel);
    ASSERT_EQ(requests.size(), 2u);
    for (const auto &tab : requests[1].tabs) EXPECT_EQ(tab.windowNumber, std::nullopt);
}

TEST_F(ShellTest, DecliningKeepsEverythingRunningAndTheNextQuitAsksAgain) {
    // While the question is open: another quit is refused and no window opens.
    onRequest = [this] {
        EXPECT_EQ(delegate->terminationState(), ApplicationDelegate::TerminationState::confirming);
        EXPECT_EQ(delegate->applicationShouldTerminate(), ApplicationDelegate::TerminateReply::terminateCancel);
        delegate->newWindow();
        EXPECT_EQ(delegate->terminals().size(), 1u);
    };
    answer = false;
    EXPECT_EQ(delegate->applicationShouldTerminate(), ApplicationDelegate::TerminateReply::terminateCancel);
    EXPECT_EQ(delegate->terminationState(), ApplicationDelegate::TerminationState::idle);
    EXPECT_FALSE(delegate->terminals()[0]->workspace()->isClosing());
    EXPECT_TRUE(delegate->terminals()[0]->session()->isRunning());
    // The hook expects an open question and a fixed window count, so it is removed before the
    // second quit, which is only meant to show that the question comes up again.
    onRequest = {};
    EXPECT_EQ(delegate->applicationShouldTerminate(), ApplicationDelegate::TerminateReply::terminateCancel);
    // Two quits and two requests: the quit nested inside the first question added none. `replies`
    // stays empty because a declined quit is answered by the return value.
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(replies.empty());
}

TEST_F(ShellTest, AConfirmedQuitClosesOnlyTheLiveWorkspacesThenReplies) {
    delegate->newWindow();
    delegate->newWindow();
    ASSERT_EQ(delegate->terminals().size(), 3u);
    auto &idle = *delegate->terminals()[1];
    testing::type(*idle.session(), "exit\r");
    ASSERT_TRUE(testing::pumpUntil([&] { return !idle.session()->isRunning(); }));

    // The last live window outlasts the first: its shell ignores the hang-up and the terminate
    // signal, so only the kill ends it.
    auto &stubborn = *delegate->terminals()[2];
    testing::type(*stubborn.session(), "trap '' HUP TERM; echo trapped\r");
    // Waiting for the output followed by a new prompt ensures the trap is in place before the quit
    // begins. The word alone would already match the echoed command line.
    ASSERT_TRUE(testing::waitForScreen(*stubborn.session(), "trapped\nvesk$"));

    answer = true;
    // Confirmed, but two shells are still running, so the answer is deferred and the outcome
    // arrives later through `replies`.
    EXPECT_EQ(delegate->applicationShouldTerminate(), ApplicationDelegate::TerminateReply::terminateLater);
    EXPECT_EQ(delegate->terminationState(), ApplicationDelegate::TerminationState::closing);
    EXPECT_TRUE(delegate->terminals()[0]->workspace()->isClosing());
    EXPECT_FALSE(idle.workspace()->isClosing()) << "it ends with the application";
    EXPECT_TRUE(delegate->terminals()[2]->workspace()->isClosing());
    // Not asked again, not ended early.
    EXPECT_EQ(delegate->applicationShouldTerminate(), ApplicationDelegate::TerminateReply::terminateLater);
    EXPECT_EQ(requests.size(), 1u);
    // Merging is refused while the workspaces are closing, although three separate windows exist.
    EXPECT_FALSE(delegate->canMergeTerminalWindows(window(0)));
    // The first shell ends on the ordinary signals while the stubborn one is still alive. That gap
    // is where a reply sent too early would show up.
    ASSERT_TRUE(testing::pumpUntil([&] { return !delegate->terminals()[0]->session()->isRunning(); }));
    EXPECT_TRUE(stubborn.session()->isRunning());
    EXPECT_TRUE(replies.empty()) << "not before the last live workspace has closed";
    ASSERT_TRUE(testing::pumpUntil([&] { return !replies.empty(); }));
    // The extra time lets a second reply arrive if one were sent. The list must hold exactly one
    // `true`.
    testing::pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_FALSE(delegate->terminals()[0]->session()->isRunning());
    EXPECT_FALSE(delegate->terminals()[2]->session()->isRunning());
}

// Mouse events straight to the tab bar with the times the test chooses.
struct TabClicks {
    // The recorder is a filter on the bar, so it counts the events that get as far as the bar and
    // misses those consumed earlier.
    explicit TabClicks(QTabBar &bar) : bar(bar) { bar.installEventFilter(&recorder); }

    // `buttons` describes the state after the event: the left button is held for presses and moves
    // and up for a release. A move names no button of its own, which makes it look like a drag.
    // The timestamp comes from `time`, not from the real clock.
    void send(QEvent::Type type, QPoint local, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const bool down = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, QPointF(local), QPointF(bar.mapToGlobal(local)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          down ? Qt::LeftButton : Qt::NoButton, modifiers);
        event.setTimestamp(time);
        QApplication::sendEvent(&bar, &event);
    }
    // Advances the clock by 20 ms before the release and 60 ms after it, so two calls in a row put
    // their presses 80 ms apart, meant to be well inside the double-click interval.
    void click(QPoint local, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        send(QEvent::MouseButtonPress, local, modifiers);
        time += 20;
        send(QEvent::MouseButtonRelease, local, modifiers);
        time += 60;
    }
    QPoint middle(int tab) const { return bar.tabRect(tab).center(); }

    // What reaches the bar itself.
    struct Recorder : QObject {
        int presses = 0, releases = 0;
        // Qt reports a second quick press as a double-click event, so that counts as a press too.
        // Returning false passes the event on, so recording changes nothing.
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) ++presses;
            if (event->type() == QEvent::MouseButtonRelease) ++releases;
            return false;
        }
    } recorder;
    QTabBar &bar;
    // Event time in milliseconds. It moves only when `click` or a test moves it, so the gaps
    // between clicks do not depend on how fast the machine runs.
    qint64 time = 100000;
};

// Adds a second tab to the first window's group and makes it key, so tab 0 is a background tab.
// The gesture's `renameTab` is replaced by a recorder, which shows what would be renamed without
// opening a sheet.
class TabRenameTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        delegate->newTab();
        ASSERT_EQ(delegate->terminals().size(), 2u);
        ASSERT_EQ(window(0)->tabGroup(), window(1)->tabGroup());
        makeKey(1);
        ASSERT_NE(delegate->tabRenameGesture(), nullptr);
        delegate->tabRenameGesture()->renameTab = [this](TerminalWindowController &controller) { renamed.push_back(&controller); };
        bar = window(0)->tabGroup()->tabBar();
        ASSERT_TRUE(bar->isVisible());
    }
    std::vector<TerminalWindowController *> renamed;
    QTabBar *bar = nullptr;
};

TEST_F(TabRenameTest, ADoubleClickOnABackgroundTabRenamesItAndIsConsumed) {
    TabClicks clicks(*bar);
    clicks.click(clicks.middle(0));
    // The second click is sent as a press and a double-click with the same timestamp. In total
    // three press events and two releases go out, and the recorder must count one of each.
    clicks.send(QEvent::MouseButtonPress, clicks.middle(0));
    clicks.send(QEvent::MouseButtonDblClick, clicks.middle(0));
    clicks.time += 20;
    clicks.send(QEvent::MouseButtonRelease, clicks.middle(0));
    EXPECT_EQ(clicks.recorder.presses, 1) << "the second press does not reach the bar";
    EXPECT_EQ(clicks.recorder.releases, 1) << "nor its release";
    EXPECT_TRUE(renamed.empty()) << "runs from the next turn";
    // The renaming is put off until the event loop runs again, so the list is still empty right
    // after the clicks and fills only while pumping.
    ASSERT_TRUE(testing::pumpUntil([&] { return !renamed.empty(); }));
    EXPECT_EQ(renamed, std::vector<TerminalWindowController *>{delegate->terminals()[0].get()});
    EXPECT_TRUE(testing::pumpUntil([&] { return window(0)->isKeyWindow(); }));
}

TEST_F(TabRenameTest, OtherClicksStartNoRenaming) {
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // Each case makes two presses that come close to a double click but miss one condition. None
    // may rename, and both presses must reach the bar, so ordinary clicks keep working.
    struct Case {
        const char *label;
        std::function<void(TabClicks &)> act;
    } cases[] = {
        {"modifier held", [](TabClicks &c) { c.click(c.middle(0), Qt::MetaModifier); c.click(c.middle(0), Qt::MetaModifier); }},
        {"too slow", [interval](TabClicks &c) { c.click(c.middle(0)); c.time += interval; c.click(c.middle(0)); }},
        {"drag between", [](TabClicks &c) {
             c.send(QEvent::MouseButtonPress, c.middle(0));
             // The clock does not move during this first press, so both presses carry the same
             // time. The small move is therefore the only thing that can rule out a double click.
             c.send(QEvent::MouseMove, c.middle(0) + QPoint(2, 0));
             c.send(QEvent::MouseButtonRelease, c.middle(0));
             c.click(c.middle(0));
         }},
        {"different tabs", [](TabClicks &c) { c.click(c.middle(0)); c.click(c.middle(1)); }},
        {"close button", [](TabClicks &c) {
             // The button lies inside the tab's rectangle, and its geometry is in the bar's
             // coordinates. The events go to the bar itself, so the gesture has to exclude this
             // area on its own.
             QWidget *close = c.bar.tabButton(0, QTabBar::RightSide);
             ASSERT_NE(close, nullptr);
             c.click(close->geometry().center());
             c.click(close->geometry().center());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TabClicks clicks(*bar);
        c.act(clicks);
        // A renaming would run only from a later turn of the loop, so checking at once would pass
        // even if one had been scheduled.
        testing::pumpFor(std::chrono::milliseconds(30));
        EXPECT_TRUE(renamed.empty());
        EXPECT_EQ(clicks.recorder.presses, 2) << "every press passes";
        // Takes this case's recorder off the bar before the next case installs its own.
        bar->removeEventFilter(&clicks.recorder);
    }

    // While a modal window is open.
    QMessageBox modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    ASSERT_TRUE(testing::pumpUntil([&] { return QApplication::activeModalWidget() == &modal; }));
    TabClicks clicks(*bar);
    // The same two quick clicks that would otherwise rename the tab. The open modal window is the
    // only difference.
    clicks.click(clicks.middle(0));
    clicks.click(clicks.middle(0));
    testing::pumpFor(std::chrono::milliseconds(30));
    EXPECT_TRUE(renamed.empty());
}

TEST_F(TabRenameTest, TheSheetRenamesTheClickedTab) {
    // Puts a real action in place of the recorder, so the whole path runs from the double click to
    // the sheet on the clicked tab's window.
    delegate->tabRenameGesture()->renameTab = [](TerminalWindowController &controller) {
        controller.performAction("renameTab:", nullptr);
    };
    TabClicks clicks(*bar);
    clicks.click(clicks.middle(0));
    clicks.click(clicks.middle(0));
    ASSERT_TRUE(testing::pumpUntil([&] { return window(0)->attachedSheet() != nullptr; }));
    auto *panel = qobject_cast<RenameTabPanel *>(window(0)->attachedSheet());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(window(0)->tabGroup()->selectedWindow(), window(0)) << "the clicked tab comes to the front";
    EXPECT_EQ(panel->nameField()->placeholderText(), "Default");
    // The keys are meant for the name field, so wait until it has the focus before the screenshots
    // and the typing.
    ASSERT_TRUE(testing::pumpUntil([&] { return panel->nameField()->hasFocus(); }));
    testing::pumpFor(std::chrono::milliseconds(50));
    testing::keepScreenshot(*window(0)->tabGroup(), "rename-tab-sheet-host");
    testing::keepScreenshot(*panel, "rename-tab-sheet");
    QTest::keyClicks(panel->nameField(), "build & test");
    QTest::keyClick(panel->nameField(), Qt::Key_Return);
    ASSERT_TRUE(testing::pumpUntil([&] { return window(0)->attachedSheet() == nullptr; }));
    // The ampersand must come through unchanged in both the tab's text and the stored custom name.
    EXPECT_EQ(bar->tabText(0), "build & test");
    EXPECT_EQ(delegate->terminals()[0]->customTabName(), std::optional<std::string>("build & test"));
    testing::keepScreenshot(*window(0)->tabGroup(), "renamed-tab");
}

// The last argument is the number of windows the bar should be showing. With two tabs, a count of
// 2 gives index 1, but a count of 3 gives nothing, since a tab's position would no longer reliably
// name its window. The last check uses a point left of the bar.
TEST_F(TabRenameTest, HitTestingNeedsTheBarToShowEveryWindow) {
    const QPoint tab1 = bar->mapToGlobal(bar->tabRect(1).center());
    EXPECT_EQ(NativeTabHitTesting::index(*bar, tab1, 2), 1);
    EXPECT_EQ(NativeTabHitTesting::index(*bar, tab1, 3), std::nullopt);
    EXPECT_EQ(NativeTabHitTesting::index(*bar, bar->mapToGlobal(QPoint(-5, 2)), 2), std::nullopt);
}

// Unlike the tests above, the clicks come from the display with real timestamps: the pointer moves
// to tab 0 and the left button is clicked twice, 80 ms apart.
TEST_F(TabRenameTest, RealDoubleClickOnTheDisplay) {
    const QPoint at = bar->mapToGlobal(bar->tabRect(0).center());
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "--repeat", "2",
                              "--delay", "80", "1"});
    ASSERT_TRUE(xdotool.waitForStarted());
    ASSERT_TRUE(testing::pumpUntil([&] { return xdotool.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
    ASSERT_TRUE(testing::pumpUntil([&] { return !renamed.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(renamed.front(), delegate->terminals()[0].get());
}

} // namespace
} // namespace vesk
