// The delegate's menu bar: building the one menu model, following the preferences, the actions
// the menu sends the delegate, their validation, and merging all terminal windows into one.

#include "Vesk/ApplicationDelegate.h"

#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QVariant>

#include <algorithm>

#include "Platform/UUID.h"
#include "TerminalCore/FontZoomMenu.h"
#include "TerminalCore/MenuModel.h"
#include "TerminalCore/MenuShortcuts.h"
#include "TerminalCore/TerminalSession.h"
#include "Vesk/NativeTabRenameGesture.h"
#include "Vesk/Platform/MainMenu.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/RenameTabPanel.h"
#include "Vesk/TerminalPaneView.h"
#include "Vesk/TerminalView.h"
#include "Vesk/TerminalWindowController.h"
#include "Vesk/UpdateController.h"

namespace vesk {

namespace {

constexpr std::uint32_t shiftCommand = MenuModifierMask::shift | MenuModifierMask::command;
constexpr std::string_view profileMenuTitle = "New Tab with Profile";

// Changes the given item in place and returns the same pointer, so the call can be nested inside
// `add`.
std::shared_ptr<MenuItem> withMask(std::shared_ptr<MenuItem> item, std::uint32_t mask) {
    item->modifierMask = mask;
    return item;
}

// A top-level item: untitled, its submenu carries the title.
std::shared_ptr<MenuItem> topLevel(std::shared_ptr<Menu> submenu) {
    auto item = MenuItem::make("");
    item->submenu = std::move(submenu);
    return item;
}

} // namespace

// The target decides who gets an action: both settings items send showSettings:, but the first
// goes to the delegate and the second to the update controller.
std::shared_ptr<Menu> ApplicationDelegate::makeApplicationMenu() {
    auto menu = std::make_shared<Menu>("Vesk");
    menu->add(MenuItem::make("About Vesk", "showAbout:", "", this));
    menu->add(MenuItem::make("Settings\u2026", "showSettings:", ",", this));
    menu->add(MenuItem::make("Check for Updates\u2026", "checkForUpdates:", "", updateController_.get()));
    menu->add(MenuItem::make("Update Settings\u2026", "showSettings:", "", updateController_.get()));
    menu->add(MenuItem::separator());
    menu->add(MenuItem::make("Secure Keyboard Entry", "toggleSecureKeyboardEntry:", "", this));
    menu->add(MenuItem::separator());
    // Quit names no target; it arrives through the responder chain, where respondsToMenuAction
    // claims terminate: and performMenuAction passes it to terminateRequested.
    menu->add(MenuItem::make("Quit Vesk", "terminate:", "q"));
    return menu;
}

void ApplicationDelegate::installMenu() {
    auto main = std::make_shared<Menu>();
    // This must be the first item added, because the MCP item below finds the application menu
    // through `items.front()`.
    main->add(topLevel(makeApplicationMenu()));

    auto file = std::make_shared<Menu>("File");
    file->add(MenuItem::make("New Window", "newWindow:", "n", this));
    file->add(MenuItem::make("New Tab", "newTab:", "t", this));
    // Items made without a target are not bound to the delegate. It answers none of the pane and
    // tab actions itself, so another responder has to take them.
    file->add(MenuItem::make("Split Right", "splitRight:", "d"));
    file->add(withMask(MenuItem::make("Split Down", "splitDown:", "d"), shiftCommand));
    file->add(MenuItem::make("Close Pane", "closePane:", "w"));
    file->add(withMask(MenuItem::make("Close Tab", "performClose:", "w"), shiftCommand));
    main->add(topLevel(file));

    // The MCP item goes in once the application menu stands, right below "Settings…".
    const std::shared_ptr<Menu> &application = main->items.front()->submenu;
    // "Off" is only the starting title; refreshMCPAppearance replaces it, at the latest when the
    // first terminal window has started its session.
    auto mcp = MenuItem::make("MCP Connections\u2026 \u2014 Off", "showMCPConnections:");
    // The lookup goes by title, so this text must match the one in makeApplicationMenu. Settings
    // stands at index 1 there, which puts the MCP item at 2; if the title were not found, it would
    // go to 1, right after About.
    const auto settings = application->indexOfItem("Settings\u2026");
    application->insert(mcp, settings ? *settings + 1 : 1);
    mcp->target = this;
    // The same object stays in the menu and in this field, so a title written through the field
    // changes the installed menu's item.
    mcpMenuItem_ = mcp;

    auto edit = std::make_shared<Menu>("Edit");
    edit->add(MenuItem::make("Copy", "copy:", "c"));
    edit->add(MenuItem::make("Select All", "selectAll:", "a"));
    edit->add(MenuItem::make("Find\u2026", "showFind:", "f"));
    edit->add(MenuItem::make("Find Next", "findNext:", "g"));
    edit->add(withMask(MenuItem::make("Find Previous", "findPrevious:", "g"), shiftCommand));
    edit->add(MenuItem::separator());
    edit->add(MenuItem::make("Paste", "paste:", "v"));
    main->add(topLevel(edit));

    main->add(topLevel(FontZoomMenu::make()));

    auto window = std::make_shared<Menu>("Window");
    window->add(MenuItem::make("Minimize", "performMiniaturize:", "m"));
    window->add(MenuItem::make("Zoom", "performZoom:"));
    window->add(MenuItem::make("Show Tab Bar", "toggleTabBar:"));
    window->add(MenuItem::make("Rename Tab\u2026", "renameTab:"));
    window->add(MenuItem::make("Move Tab to New Window", "detachTab:"));
    window->add(MenuItem::make("Merge All Windows", "mergeTerminalWindows:", "", this));
    window->add(withMask(MenuItem::make("Next Tab", "selectNextTab:", "]"), shiftCommand));
    window->add(withMask(MenuItem::make("Previous Tab", "selectPreviousTab:", "["), shiftCommand));
    window->add(MenuItem::make("Next Pane", "nextPane:", "]"));
    window->add(MenuItem::make("Previous Pane", "previousPane:", "["));
    window->add(MenuItem::make("Workspace Context\u2026", "showPaneContext:"));
    window->add(MenuItem::make("Rename Pane\u2026", "renamePane:"));
    MainMenu::setWindowsMenu(window);
    main->add(topLevel(window));

    // Installing comes first: preferencesChanged does nothing while there is no current menu. That
    // call then applies the shortcuts and adds the profile submenu, which is not built above.
    MainMenu::install(main);
    preferencesChanged();
}

void ApplicationDelegate::preferencesChanged() {
    const std::shared_ptr<Menu> &main = MainMenu::current();
    // A change of the store can arrive before the menu is installed. Nothing is lost by leaving
    // here, since installMenu calls this function again at its end.
    if (!main) return;
    const TerminalPreferences &preferences = preferences_->value();
    MenuShortcuts::apply(preferences, *main);

    Menu *file = nullptr;
    // Top-level items are untitled, so the File menu is recognised by its submenu's title, which
    // must stay equal to the one given in installMenu.
    for (const auto &item : main->items) {
        if (item->submenu && item->submenu->title == "File") {
            file = item->submenu.get();
            break;
        }
    }
    // Even without a File menu the shortcuts above have changed, so the menu bars still need the
    // refresh.
    if (file == nullptr) {
        MainMenu::refresh();
        return;
    }
    // The old submenu goes before the new one is inserted; otherwise each change of the
    // preferences would add one more.
    if (const auto old = file->indexOfItem(profileMenuTitle)) file->items.erase(file->items.begin() + static_cast<std::ptrdiff_t>(*old));

    // Made after the shortcuts were applied, so the profile items never carry one.
    auto item = MenuItem::make(std::string(profileMenuTitle));
    item->submenu = std::make_shared<Menu>(std::string(profileMenuTitle));
    for (const TerminalProfile &profile : preferences.profiles) {
        auto entry = MenuItem::make(profile.name, "newTabWithProfile:", "", this);
        // The item carries the profile's id and not its name, so two profiles with the same name
        // stay distinct and a rename does not break the link.
        entry->representedObject = profile.id.string();
        item->submenu->add(std::move(entry));
    }
    // With New Window at 0 and New Tab at 1, the submenu lands at 2, just above Split Right. In a
    // menu with fewer than two items it is appended instead, which keeps the index in range.
    file->insert(std::move(item), file->items.size() < 2 ? file->items.size() : 2);
    MainMenu::refresh();
}

void ApplicationDelegate::installTabRenameGesture() {
    if (tabRenameGesture_) return;
    // The menu command and the double click both ask through the rename sheet.
    TerminalWindowController::setRenameTabPresenter(
        [](TabbedWindow &window, const QString &name, const QString &profileName,
           std::function<void(std::optional<QString>)> completion) {
            // The sheet works with std::string and the controllers with QString, so this converts
            // both ways. An absent answer is passed on as absent and stays different from an empty
            // name.
            RenameTabPanel::present(window, name.toStdString(), profileName.toStdString(),
                                    [completion = std::move(completion)](std::optional<std::string> typed) {
                                        if (!completion) return;
                                        if (typed) completion(QString::fromStdString(*typed));
                                        else completion(std::nullopt);
                                    });
        });
    QPointer<ApplicationDelegate> weakSelf(this);
    // The gesture gets a function rather than a fixed list, so windows opened or closed after
    // launch are taken into account whenever it asks. It gets an empty list once the delegate is
    // gone.
    tabRenameGesture_ = std::make_unique<NativeTabRenameGesture>([weakSelf] {
        return weakSelf ? weakSelf->tabRenameWindows() : std::vector<TabbedWindow *>{};
    });
}

void ApplicationDelegate::newTabWithProfile(QObject *sender) {
    const auto *item = qobject_cast<const QAction *>(sender);
    // A sender that is null, no QAction or without string data is ignored, as are an id that does
    // not parse and a profile no longer in the store.
    if (item == nullptr || item->data().typeId() != QMetaType::QString) return;
    const auto id = UUID::parse(item->data().toString().toStdString());
    if (!id) return;
    // Looked up at the moment of the click, so the tab gets the profile's present values, not
    // those from when the menu was built.
    auto profile = preferences_->profile(*id);
    if (!profile) return;
    // A key window that is not a terminal window (or none) gives a window of its own.
    createWindow(TabbedWindow::keyWindow(), std::move(*profile));
}

// Keep this list in step with performMenuAction: an action named only here would be claimed and
// then do nothing, and one named only there would not be claimed.
bool ApplicationDelegate::respondsToMenuAction(std::string_view action) const {
    // The application's own Quit: the delegate stands in for the application object.
    return action == "newTabWithProfile:" || action == "mergeTerminalWindows:" || action == "terminate:" ||
           action == "showSettings:" || action == "showMCPConnections:";
}

void ApplicationDelegate::performMenuAction(std::string_view action, QObject *sender) {
    if (action == "newTabWithProfile:") newTabWithProfile(sender);
    else if (action == "terminate:") terminateRequested();
    else if (action == "mergeTerminalWindows:") {
        if (TabbedWindow *key = TabbedWindow::keyWindow()) mergeTerminalWindows(key);
    } else if (action == "showSettings:") showSettings();
    else if (action == "showMCPConnections:") showMCPConnections();
}

bool ApplicationDelegate::validateAction(std::string_view action, QAction *item) {
    if (action == "mergeTerminalWindows:") return canMergeTerminalWindows(TabbedWindow::keyWindow());
    // Always enabled; its state and tooltip follow the controller.
    if (action == "toggleSecureKeyboardEntry:") validateSecureKeyboardEntryItem(item);
    // Merging is the one action that can be refused here; every other one counts as enabled.
    return true;
}

bool ApplicationDelegate::canMergeTerminalWindows(TabbedWindow *target) const {
    if (terminationState_ != TerminationState::idle) return false;
    // Every window is looked at before the target: a sheet or a close anywhere blocks the merge.
    for (const auto &controller : terminals_) {
        const auto &workspace = controller->workspace();
        // A close can show in three places: the controller's own state, the workspace as a whole,
        // or single panes still on their way out. Any of them blocks the merge.
        if (controller->closeState() != TerminalWindowController::CloseState::active || workspace->isClosing() ||
            !workspace->closingPanes().empty())
            return false;
        if (TabbedWindow *window = controller->window(); window != nullptr && window->attachedSheet() != nullptr)
            return false;
    }
    if (target == nullptr) return false;
    // The key window may be something other than a terminal window, and such a window cannot be a
    // merge target.
    const bool isTerminal = std::any_of(terminals_.begin(), terminals_.end(),
                                        [target](const auto &controller) { return controller->window() == target; });
    if (!isTerminal) return false;
    // A target without a tab group counts as a group of one. With A and B tabbed together and C
    // apart, target A gives the group A and B, and C makes the merge possible. Once all three
    // share a group, or with a single window open, the answer is false.
    std::vector<TabbedWindow *> group{target};
    if (TabGroup *host = target->tabGroup()) group = host->windows();
    return std::any_of(terminals_.begin(), terminals_.end(), [&group](const auto &controller) {
        TabbedWindow *window = controller->window();
        return window != nullptr && std::find(group.begin(), group.end(), window) == group.end();
    });
}

void ApplicationDelegate::mergeTerminalWindows(TabbedWindow *target) {
    // Checked again here because performMenuAction calls this without validating first. Passing it
    // also means that some controller owns the target, so the search below finds one.
    if (!canMergeTerminalWindows(target)) return;
    std::shared_ptr<TerminalWindowController> controller;
    for (const auto &candidate : terminals_)
        if (candidate->window() == target) controller = candidate;
    if (!controller) return;

    // The active pane and whether its find field has the focus are noted before any window moves,
    // so the restore at the end does not depend on what the moves do to the focus.
    const UUID activeID = controller->workspace()->activeID();
    bool findFocus = false;
    if (auto it = controller->panes().find(activeID); it != controller->panes().end() && it->second != nullptr)
        findFocus = it->second->hasFindFocus();

    // The windows are collected into a separate list first, so the loop that moves them does not
    // walk `terminals_` meanwhile.
    std::vector<TabbedWindow *> windows;
    for (const auto &other : terminals_)
        if (TabbedWindow *window = other->window()) windows.push_back(window);
    for (TabbedWindow *window : windows) {
        if (window == target) continue;
        // Each addition changes the group: read it again every time.
        if (TabGroup *host = target->tabGroup()) {
            const auto &members = host->windows();
            // Windows already in the target's group are left where they are. With A and B grouped
            // and C apart, merging into B skips A and adds only C.
            if (std::find(members.begin(), members.end(), window) != members.end()) continue;
        }
        target->addTabbedWindow(window, /*above=*/true);
    }
    target->makeKeyAndOrderFront();

    // The workspace is told first which pane is active; the keyboard focus of the widget follows
    // below.
    controller->workspace()->focus(activeID);
    // Looked up afresh instead of reusing the earlier iterator, since the windows have moved in
    // between. A pane that is gone, or that sits in no window, ends the restore here.
    auto it = controller->panes().find(activeID);
    if (it == controller->panes().end() || it->second == nullptr) return;
    TerminalPaneView *pane = it->second;
    if (TabbedWindow::forWidget(pane) == nullptr) return;
    // The find field gets the focus back only if it had it before and the search is still showing;
    // in all other cases the terminal takes it.
    if (findFocus && pane->searchVisible()) TabbedWindow::makeFirstResponderOfWindow(pane->query());
    else TabbedWindow::makeFirstResponderOfWindow(pane->terminal());
}

} // namespace vesk
