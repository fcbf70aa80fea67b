/*
 * Applies terminal preferences to menu trees and checks which key equivalents and modifier masks
 * end up on the items. Most tests build a Tree, pass its root to MenuShortcuts::apply and read the
 * result through pointers kept from the build. Items whose action is in the shortcut table take
 * the shortcut configured for that action, at whatever depth they sit. The font size items are
 * outside that table and follow another rule: they hold fixed keys and give one up when a
 * configured shortcut uses it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TerminalCore/FontZoomMenu.h"
#include "TerminalCore/MenuModel.h"
#include "TerminalCore/MenuShortcuts.h"
#include "TerminalCore/TerminalAction.h"
#include "TerminalCore/TerminalPreferences.h"
#include "TerminalCore/TerminalProfile.h"

namespace vesk {
namespace {

// These bits fit the single byte in which a shortcut stores its modifiers. The menu masks below
// are a separate, wider encoding, so expectations on a menu item must use the mask names.
constexpr std::uint8_t cmd = ShortcutModifiers::command, shift = ShortcutModifiers::shift,
                       opt = ShortcutModifiers::option, ctrl = ShortcutModifiers::control;
constexpr std::uint32_t maskCmd = MenuModifierMask::command, maskShift = MenuModifierMask::shift;

TerminalPreferences defaults() { return TerminalPreferences(TerminalProfile::builtInDefault()); }

// A menu tree with items at three depths, including two items sharing the settings action,
// an item outside the table and a font-size submenu.
struct Tree {
    // The raw pointers are taken from the references add returns, so the tests rely on an item
    // keeping its address while later items join the same menu.
    Tree() {
        auto app = std::make_shared<Menu>("Vesk");
        app->add(MenuItem::make("About Vesk", "showAbout:"));
        settings = &app->add(MenuItem::make("Settings\u2026", "showSettings:", ","));
        // Shares its action with the item above but starts without a key, which shows that
        // shortcuts are matched by action and not by an existing key.
        updateSettings = &app->add(MenuItem::make("Update Settings\u2026", "showSettings:"));
        auto file = std::make_shared<Menu>("File");
        newTab = &file->add(MenuItem::make("New Tab", "newTab:", "t"));
        splitDown = &file->add(MenuItem::make("Split Down", "splitDown:", "d"));
        splitDown->modifierMask = maskShift | maskCmd;
        auto deeper = std::make_shared<Menu>("Deeper");
        auto deepest = std::make_shared<Menu>("Deepest");
        // Sits under File, Deeper and Deepest, so it is reached only if apply descends through
        // nested submenus.
        deep = &deepest->add(MenuItem::make("Next Tab", "selectNextTab:"));
        zoom = &deepest->add(MenuItem::make("Zoom", "performZoom:", "z"));
        deeper->add(MenuItem::make("Deepest")).submenu = deepest;
        file->add(MenuItem::make("Deeper")).submenu = deeper;
        root.add(MenuItem::make("")).submenu = app;
        root.add(MenuItem::make("")).submenu = file;
        view = FontZoomMenu::make();
        root.add(MenuItem::make("")).submenu = view;
    }
    // Index 0 is increase, 1 decrease, 2 reset and 3 the hidden alias of increase.
    MenuItem &font(std::size_t index) { return *view->items[index]; }

    Menu root;
    std::shared_ptr<Menu> view;
    MenuItem *settings, *updateSettings, *newTab, *splitDown, *deep, *zoom;
};

// The table must list the actions in the order of allCases, since the two are compared position by
// position. Lookup needs the whole selector in its exact case: "copy" lacks the colon and "Copy:"
// has a capital, so both give nothing.
TEST(MenuShortcuts, TableFollowsTheActionsAndLooksUpExactly) {
    const auto &table = MenuShortcuts::actions();
    ASSERT_EQ(table.size(), TerminalAction::count);
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].second, TerminalAction::allCases()[i]);
    // The selector need not resemble the action's name: performClose: stands for closeTab.
    EXPECT_EQ(MenuShortcuts::action("performClose:"), TerminalAction::closeTab);
    EXPECT_EQ(MenuShortcuts::action("showSettings:"), TerminalAction::settings);
    EXPECT_EQ(MenuShortcuts::action("copy"), std::nullopt);
    EXPECT_EQ(MenuShortcuts::action("Copy:"), std::nullopt);
    EXPECT_EQ(MenuShortcuts::modifierMask({0}), 0u);
    // All four modifiers together give 0x1E0000, which is bits 17 to 20, one for each modifier.
    EXPECT_EQ(MenuShortcuts::modifierMask({static_cast<std::uint8_t>(cmd | shift | opt | ctrl)}), 0x1E0000u);
}

TEST(MenuShortcuts, DefaultsReachEveryDepthAndLeaveOtherItemsAlone) {
    Tree tree;
    MenuShortcuts::apply(defaults(), tree.root);
    EXPECT_EQ(tree.settings->keyEquivalent, ",");
    // Same action, same shortcut: the item without a key gains the settings one.
    EXPECT_EQ(tree.updateSettings->keyEquivalent, ",");
    EXPECT_EQ(tree.updateSettings->modifierMask, maskCmd);
    EXPECT_EQ(tree.newTab->keyEquivalent, "t");
    EXPECT_EQ(tree.splitDown->modifierMask, maskShift | maskCmd);
    EXPECT_EQ(tree.deep->keyEquivalent, "]");
    EXPECT_EQ(tree.deep->modifierMask, maskShift | maskCmd);
    EXPECT_EQ(tree.zoom->keyEquivalent, "z"); // not an action of the table
    // The About item has an action, but not one of the table, so its empty key stays empty.
    EXPECT_EQ(tree.root.items[0]->submenu->items[0]->keyEquivalent, "");
}

TEST(MenuShortcuts, ConfiguredShortcutsAreWrittenAsStored) {
    Tree tree;
    TerminalPreferences preferences = defaults();
    // Replaces the shortcut of this one action; the others keep their defaults, as the Split Down
    // checks at the end show.
    preferences.shortcuts.insert_or_assign("newTab", TerminalShortcut("t", {static_cast<std::uint8_t>(opt | cmd)}));
    // Decoded records keep their key as stored, upper case and missing modifiers included.
    preferences.shortcuts.insert_or_assign("nextTab", TerminalShortcut::fromJSON({{"key", "K"}, {"modifiers", 0}}));
    MenuShortcuts::apply(preferences, tree.root);
    EXPECT_EQ(tree.newTab->keyEquivalent, "t");
    EXPECT_EQ(tree.newTab->modifierMask, MenuModifierMask::option | maskCmd);
    // The capital K is neither lowered nor turned into a Shift bit, and a stored modifier value of
    // 0 clears the mask.
    EXPECT_EQ(tree.deep->keyEquivalent, "K");
    EXPECT_EQ(tree.deep->modifierMask, 0u);
    EXPECT_EQ(tree.splitDown->keyEquivalent, "d");
    EXPECT_EQ(tree.splitDown->modifierMask, maskShift | maskCmd);
}

TEST(FontZoomMenu, MakesTheViewMenuWithTheHiddenAlias) {
    const auto view = FontZoomMenu::make();
    EXPECT_EQ(view->title, "View");
    ASSERT_EQ(view->items.size(), 4u);
    const char *titles[] = {"Increase Font Size", "Decrease Font Size", "Reset Font Size", "Increase Font Size"};
    const char *keys[] = {"+", "-", "0", "="};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(view->items[i]->title, titles[i]);
        EXPECT_EQ(view->items[i]->keyEquivalent, keys[i]);
        EXPECT_EQ(view->items[i]->modifierMask, maskCmd);
        // The fourth item repeats the first one's title and action under the "=" key, so it stays
        // hidden to avoid a doubled menu entry.
        EXPECT_EQ(view->items[i]->hidden, i == 3);
    }
    EXPECT_EQ(view->items[3]->action, "increaseFontSize:");
    EXPECT_EQ(view->items[3]->identifier, "fontZoom.equalAlias");
    EXPECT_TRUE(view->items[3]->allowsKeyEquivalentWhenHidden);
}

// A font item loses its key when a shortcut uses that key with Command alone. Command and "+"
// clears both increase and its alias, while Command and "=" clears the alias and leaves "+" in
// place. With Shift added, "+" is a different shortcut and nothing is cleared.
TEST(FontZoomMenu, ConfiguredShortcutsTakeTheFontKeys) {
    struct Case {
        const char *label;
        const char *key; // bound to newTab with Command alone; empty: defaults
        std::uint8_t modifiers;
        const char *increase, *decrease, *reset, *alias;
        // Follows the alias key: in both cases where that key is cleared, the hidden item must
        // stop answering too.
        bool aliasAnswersWhileHidden;
    } cases[] = {
        {"defaults", "", 0, "+", "-", "0", "=", true},
        {"cmd plus", "+", cmd, "", "-", "0", "", false},
        {"cmd equal", "=", cmd, "+", "-", "0", "", false},
        {"cmd minus", "-", cmd, "+", "", "0", "=", true},
        {"cmd zero", "0", cmd, "+", "-", "", "=", true},
        {"shift cmd plus only", "+", static_cast<std::uint8_t>(cmd | shift), "+", "-", "0", "=", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Tree tree;
        TerminalPreferences preferences = defaults();
        if (*c.key) preferences.shortcuts.insert_or_assign("newTab", TerminalShortcut(c.key, {c.modifiers}));
        // Bound first, then back to the defaults: the keys come back on the next application.
        TerminalPreferences bound = defaults();
        bound.shortcuts.insert_or_assign("newTab", TerminalShortcut("+", {cmd}));
        MenuShortcuts::apply(bound, tree.root);
        // The tree still carries the cleared keys of the first application here, so the expected
        // keys must be worked out from the preferences and not from what the item holds.
        MenuShortcuts::apply(preferences, tree.root);
        EXPECT_EQ(tree.font(0).keyEquivalent, c.increase);
        EXPECT_EQ(tree.font(1).keyEquivalent, c.decrease);
        EXPECT_EQ(tree.font(2).keyEquivalent, c.reset);
        EXPECT_EQ(tree.font(3).keyEquivalent, c.alias);
        EXPECT_EQ(tree.font(3).allowsKeyEquivalentWhenHidden, c.aliasAnswersWhileHidden);
        // Clearing a key leaves the mask at Command.
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(tree.font(i).modifierMask, maskCmd);
        // The font items are not in the action table: no action shortcut lands on them.
        EXPECT_EQ(tree.newTab->keyEquivalent, *c.key ? c.key : "t");
    }
}

TEST(FontZoomMenu, OtherItemsAreLeftAlone) {
    MenuItem plain = *MenuItem::make("Zoom", "performZoom:", "z");
    // A mask of 0 makes an unwanted rewrite to Command visible.
    plain.modifierMask = 0;
    EXPECT_FALSE(FontZoomMenu::apply(defaults(), plain));
    EXPECT_EQ(plain.keyEquivalent, "z");
    EXPECT_EQ(plain.modifierMask, 0u);
    // An item made without an action must be turned down as well, with false as the answer.
    MenuItem noAction = *MenuItem::make("New Tab with Profile");
    EXPECT_FALSE(FontZoomMenu::apply(defaults(), noAction));
}

} // namespace
} // namespace vesk
