#pragma once

// The application's main menu on Linux: one shared model (TerminalCore/MenuModel.h) shown as a
// QMenuBar in every tab host. Bars are made for every host, existing and future, and follow the
// model whenever it changed (`refresh`) and whenever one of their menus opens. Items send their
// actions through the action router; a menu's items are validated as it opens, and a key
// equivalent validates when it fires.
//
// Key equivalents: Command is Meta (Super), Option is Alt. Hidden items that answer their key
// equivalent live on the host window instead of in a menu. When two items carry the same key
// equivalent the first in menu order answers it; the others only show it. A Command chord that
// nothing answers types nothing into a text field; it beeps.
//
// Main thread only.

#include <QKeySequence>
#include <QString>

#include <memory>
#include <string>

#include "TerminalCore/MenuModel.h"
#include "TerminalCore/TerminalShortcut.h"

class QMenuBar;

namespace vesk {

class TabGroup;

class MainMenu {
public:
    // Makes `menu` the main menu of every host; null takes the bars away.
    static void install(std::shared_ptr<Menu> menu);
    static const std::shared_ptr<Menu> &current();
    // The menu after whose items the open windows are listed.
    static void setWindowsMenu(std::shared_ptr<Menu> menu);
    static const std::shared_ptr<Menu> &windowsMenu();
    // Shows the model's current state in every bar.
    static void refresh();

    // The bar of a host, or null.
    static QMenuBar *bar(const TabGroup &host);

    // What an item's key equivalent and modifier mask mean to Qt; empty for no key.
    static QKeySequence keySequence(const std::string &key, std::uint32_t modifierMask);
    // How a shortcut reads wherever it is shown outside the bar (the pane menu, tooltips): the
    // text the bar itself shows for it, so both read alike.
    static QString shortcutText(const TerminalShortcut &shortcut);
    // A menu title for outside text: mnemonics are not ours, so "&" is doubled.
    static QString itemTitle(const std::string &title);
};

} // namespace vesk
