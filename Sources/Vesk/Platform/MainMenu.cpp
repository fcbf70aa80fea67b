#include "Vesk/Platform/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QAbstractSpinBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QTextEdit>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "TerminalCore/MenuModel.h"
#include "TerminalCore/MenuShortcuts.h"
#include "Vesk/Platform/ActionRouter.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

namespace {

constexpr const char *windowListProperty = "vesk.windowList";

std::shared_ptr<Menu> &mainMenuSlot() {
    static std::shared_ptr<Menu> menu;
    return menu;
}

std::shared_ptr<Menu> &windowsMenuSlot() {
    static std::shared_ptr<Menu> menu;
    return menu;
}

// One host's bar and the Qt objects it made for the model's items and menus. Owned by the bar.
class MenuBarBinding final : public QObject {
public:
    MenuBarBinding(QMenuBar *bar, TabGroup *host) : QObject(bar), bar_(bar), host_(host) {}

    void sync() {
        const std::shared_ptr<Menu> &model = mainMenuSlot();
        if (!model) return;
        if (model != model_) {
            // Another model: nothing made for the old one is reused.
            for (QAction *action : bar_->actions()) bar_->removeAction(action);
            for (auto &[key, entry] : actions_)
                if (entry.action != nullptr) entry.action->deleteLater();
            for (auto &[key, entry] : menus_)
                if (entry.menu != nullptr) entry.menu->deleteLater();
            actions_.clear();
            menus_.clear();
            model_ = model;
        }
        registered_.clear();
        live_.clear();
        liveMenus_.clear();
        syncMenu(*model, bar_);
        // Whatever the model no longer holds goes, its menus with it.
        std::erase_if(actions_, [this](auto &entry) {
            if (live_.contains(entry.first)) return false;
            if (entry.second.action != nullptr) entry.second.action->deleteLater();
            return true;
        });
        std::erase_if(menus_, [this](auto &entry) {
            if (liveMenus_.contains(entry.first)) return false;
            if (entry.second.menu != nullptr) entry.second.menu->deleteLater();
            return true;
        });
    }

private:
    void syncMenu(const Menu &model, QWidget *widget) {
        liveMenus_.insert(&model);
        QList<QAction *> shown;
        for (const auto &item : model.items) {
            QAction *action = actionFor(item);
            update(*action, *item);
            if (item->hidden) {
                // Never shown; its key equivalent, when it keeps one, answers on the host.
                if (!action->shortcut().isEmpty() && host_ != nullptr && !host_->actions().contains(action))
                    host_->addAction(action);
                else if (action->shortcut().isEmpty() && host_ != nullptr)
                    host_->removeAction(action);
                continue;
            }
            shown.push_back(action);
        }
        if (&model == windowsMenuSlot().get()) {
            for (QAction *action : widget->actions())
                if (action->property(windowListProperty).toBool()) shown.push_back(action);
        }
        if (widget->actions() != shown) {
            for (QAction *action : widget->actions()) widget->removeAction(action);
            widget->addActions(shown);
        }
    }

    // An address is only the same item while the item it was made for lives.
    QAction *actionFor(const std::shared_ptr<MenuItem> &item) {
        live_.insert(item.get());
        auto it = actions_.find(item.get());
        if (it != actions_.end()) {
            if (it->second.item.lock() == item && it->second.action != nullptr) return it->second.action;
            if (it->second.action != nullptr) it->second.action->deleteLater();
        }
        auto *action = new QAction(this);
        if (item->isSeparator) action->setSeparator(true);
        else if (!item->action.empty()) ActionRouter::bind(action, item->action, item->target);
        actions_[item.get()] = {item, action};
        return action;
    }

    void update(QAction &action, const MenuItem &item) {
        if (item.isSeparator) return;
        const QKeySequence keys = MainMenu::keySequence(item.keyEquivalent, item.modifierMask);
        const bool answers = !keys.isEmpty() && (!item.hidden || item.allowsKeyEquivalentWhenHidden);
        // Qt fires neither of two actions sharing a shortcut: the first keeps it, the others show it.
        const bool first = answers && !registered_.contains(keys);
        if (first) registered_.insert(keys);
        QString text = MainMenu::itemTitle(item.title.empty() && item.submenu ? item.submenu->title : item.title);
        if (answers && !first) text += QLatin1Char('\t') + keys.toString(QKeySequence::NativeText);
        action.setText(text);
        action.setShortcut(first ? keys : QKeySequence());
        action.setToolTip(QString::fromStdString(item.toolTip).toHtmlEscaped());
        action.setCheckable(item.state);
        action.setChecked(item.state);
        action.setData(item.representedObject ? QVariant(QString::fromStdString(*item.representedObject)) : QVariant());
        action.setObjectName(QString::fromStdString(item.identifier));
        if (item.submenu) {
            QMenu *menu = menuFor(item.submenu);
            menu->setTitle(text);
            if (action.menu() != menu) action.setMenu(menu);
            syncMenu(*item.submenu, menu);
        } else if (action.menu() != nullptr) {
            action.setMenu(nullptr);
        }
    }

    QMenu *menuFor(const std::shared_ptr<Menu> &model) {
        auto it = menus_.find(model.get());
        if (it != menus_.end()) {
            if (it->second.model.lock() == model && it->second.menu != nullptr) return it->second.menu;
            if (it->second.menu != nullptr) it->second.menu->deleteLater();
        }
        auto *menu = new QMenu(bar_);
        menu->setToolTipsVisible(true);
        const Menu *key = model.get();
        connect(menu, &QMenu::aboutToShow, this, [this, menu, key] { opening(menu, key); });
        // Key equivalents validate when they fire; a closed menu must not keep them disabled.
        connect(menu, &QMenu::aboutToHide, this, [menu] {
            for (QAction *action : menu->actions())
                if (!ActionRouter::boundAction(action).empty()) action->setEnabled(true);
        });
        menus_[model.get()] = {model, menu};
        return menu;
    }

    void opening(QMenu *menu, const Menu *model) {
        sync();
        if (model == windowsMenuSlot().get()) listWindows(menu);
        ActionRouter::validateItems(menu->actions());
    }

    // The open terminal windows after the menu's own items, the key one checked.
    void listWindows(QMenu *menu) {
        for (QAction *action : menu->actions()) {
            if (action->property(windowListProperty).toBool()) {
                menu->removeAction(action);
                action->deleteLater();
            }
        }
        std::vector<TabbedWindow *> windows;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *host = qobject_cast<TabGroup *>(widget);
            if (host == nullptr || !host->isVisible()) continue;
            for (TabbedWindow *window : host->windows()) windows.push_back(window);
        }
        if (windows.empty()) return;
        auto *separator = new QAction(this);
        separator->setSeparator(true);
        separator->setProperty(windowListProperty, true);
        menu->addAction(separator);
        TabbedWindow *key = TabbedWindow::keyWindow();
        for (TabbedWindow *window : windows) {
            auto *action = new QAction(MainMenu::itemTitle(window->title().toStdString()), this);
            action->setProperty(windowListProperty, true);
            // Only the key window carries a mark.
            action->setCheckable(window == key);
            action->setChecked(window == key);
            QPointer<TabbedWindow> guarded(window);
            connect(action, &QAction::triggered, this, [guarded] {
                if (guarded != nullptr && !guarded->isClosed()) guarded->makeKeyAndOrderFront();
            });
            menu->addAction(action);
        }
    }

    struct ActionEntry {
        std::weak_ptr<MenuItem> item;
        QPointer<QAction> action;
    };
    struct MenuEntry {
        std::weak_ptr<Menu> model;
        QPointer<QMenu> menu;
    };

    QMenuBar *bar_;
    QPointer<TabGroup> host_;
    std::shared_ptr<Menu> model_;
    std::unordered_map<const MenuItem *, ActionEntry> actions_;
    std::unordered_map<const Menu *, MenuEntry> menus_;
    QSet<const MenuItem *> live_;
    QSet<const Menu *> liveMenus_;
    QSet<QKeySequence> registered_;
};

// The binding has no meta-object of its own, so it is found by its C++ type.
MenuBarBinding *bindingOf(const QMenuBar *bar) {
    if (bar == nullptr) return nullptr;
    for (QObject *child : bar->children())
        if (auto *binding = dynamic_cast<MenuBarBinding *>(child)) return binding;
    return nullptr;
}

QMenuBar *makeBar(TabGroup &host) {
    auto *bar = new QMenuBar;
    bar->setObjectName(QStringLiteral("mainMenu"));
    auto *binding = new MenuBarBinding(bar, &host);
    binding->sync();
    return bar;
}

// The items' key equivalents for the application's other windows (settings, About, MCP and the
// like), which have no bar of their own: the menus were made for the desktop's one menu bar,
// whose keys answer whichever window is key. Made afresh from the model; added to such a window
// when it becomes active. The hosts keep their own: two actions on one key would fire neither.
class OutsideKeyEquivalents final : public QObject {
public:
    static OutsideKeyEquivalents &shared() {
        static auto *keys = new OutsideKeyEquivalents;
        return *keys;
    }

    void sync(const std::shared_ptr<Menu> &model) {
        for (QAction *action : actions_) delete action; // leaves every window it was added to
        actions_.clear();
        fieldActions_.clear();
        QSet<QKeySequence> registered;
        if (model) collect(*model, registered);
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->isVisible()) widget->addActions(actionsFor(*widget));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::WindowActivate) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget == nullptr) return false;
            const QList<QAction *> keys = actionsFor(*widget);
            if (!keys.isEmpty() && !widget->actions().contains(keys.front())) widget->addActions(keys);
        }
        return false;
    }

private:
    OutsideKeyEquivalents() { QApplication::instance()->installEventFilter(this); }

    // Not a tab host, nor a menu or tooltip, get keys. A sheet or question that holds the user
    // gets only the edit items its own fields answer (copy, paste, select all), so that Meta+V
    // pastes into a sheet's field as everywhere else while the rest stays held back.
    QList<QAction *> actionsFor(const QWidget &widget) const {
        if (!widget.isWindow() || qobject_cast<const TabGroup *>(&widget) != nullptr) return {};
        const Qt::WindowType type = widget.windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen) return {};
        return widget.windowModality() == Qt::NonModal ? actions_ : fieldActions_;
    }

    // In menu order, the first item on a key answers it, as in the bars.
    void collect(const Menu &menu, QSet<QKeySequence> &registered) {
        for (const auto &item : menu.items) {
            if (item->submenu) collect(*item->submenu, registered);
            if (item->isSeparator || item->action.empty()) continue;
            if (item->hidden && !item->allowsKeyEquivalentWhenHidden) continue;
            const QKeySequence keys = MainMenu::keySequence(item->keyEquivalent, item->modifierMask);
            if (keys.isEmpty() || registered.contains(keys)) continue;
            registered.insert(keys);
            auto *action = new QAction(this);
            action->setShortcut(keys);
            ActionRouter::bind(action, item->action, item->target);
            actions_.push_back(action);
            if (item->target == nullptr && ActionRouter::isFieldEditAction(item->action)) fieldActions_.push_back(action);
        }
    }

    QList<QAction *> actions_;
    QList<QAction *> fieldActions_; // a subset of actions_
};

// Command chords are key equivalents, never typing: Qt hands a text field every printable key
// whatever the modifiers, so a chord that no item answers (one the menu has not got, or one held
// back by a sheet) would otherwise type its letter into the field, ⌘W into a tab's new name.
// The terminal view keeps its own rule for the keys it is given.
class CommandChordsTypeNothing final : public QObject {
public:
    static void install() { static auto *guard = new CommandChordsTypeNothing; (void)guard; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress || !isTextField(watched)) return false;
        const auto *key = static_cast<const QKeyEvent *>(event);
        if (!key->modifiers().testFlag(Qt::MetaModifier)) return false;
        const QString text = key->text();
        if (text.isEmpty() || !text.front().isPrint()) return false; // editing keys keep working
        QApplication::beep();
        return true;
    }

private:
    CommandChordsTypeNothing() { QApplication::instance()->installEventFilter(this); }

    static bool isTextField(const QObject *object) {
        return qobject_cast<const QLineEdit *>(object) != nullptr || qobject_cast<const QTextEdit *>(object) != nullptr ||
               qobject_cast<const QPlainTextEdit *>(object) != nullptr ||
               qobject_cast<const QAbstractSpinBox *>(object) != nullptr;
    }
};

std::vector<TabGroup *> hosts() {
    std::vector<TabGroup *> result;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *host = qobject_cast<TabGroup *>(widget)) result.push_back(host);
    return result;
}

} // namespace

void MainMenu::install(std::shared_ptr<Menu> menu) {
    mainMenuSlot() = std::move(menu);
    if (!mainMenuSlot()) {
        OutsideKeyEquivalents::shared().sync(nullptr);
        TabGroup::setMenuBarFactory({});
        // The host deletes the bar it gives up.
        for (TabGroup *host : hosts())
            if (bar(*host) != nullptr) host->setMenuWidget(nullptr);
        return;
    }
    CommandChordsTypeNothing::install();
    TabGroup::setMenuBarFactory(makeBar);
    for (TabGroup *host : hosts())
        if (bar(*host) == nullptr) host->setMenuBar(makeBar(*host));
    refresh();
}

const std::shared_ptr<Menu> &MainMenu::current() { return mainMenuSlot(); }

void MainMenu::setWindowsMenu(std::shared_ptr<Menu> menu) { windowsMenuSlot() = std::move(menu); }

const std::shared_ptr<Menu> &MainMenu::windowsMenu() { return windowsMenuSlot(); }

void MainMenu::refresh() {
    for (TabGroup *host : hosts())
        if (MenuBarBinding *binding = bindingOf(bar(*host))) binding->sync();
    OutsideKeyEquivalents::shared().sync(mainMenuSlot());
}

QMenuBar *MainMenu::bar(const TabGroup &host) {
    auto *menuBar = qobject_cast<QMenuBar *>(host.menuWidget());
    return bindingOf(menuBar) != nullptr ? menuBar : nullptr;
}

QKeySequence MainMenu::keySequence(const std::string &key, std::uint32_t modifierMask) {
    if (key.size() != 1) return {};
    const unsigned char c = static_cast<unsigned char>(key[0]);
    if (c <= 0x20 || c >= 0x7f) return {};
    // Qt's key codes for printable ASCII are the upper-case character codes.
    const int code = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    Qt::KeyboardModifiers modifiers;
    if (modifierMask & MenuModifierMask::command) modifiers |= Qt::MetaModifier;
    if (modifierMask & MenuModifierMask::shift) modifiers |= Qt::ShiftModifier;
    if (modifierMask & MenuModifierMask::option) modifiers |= Qt::AltModifier;
    if (modifierMask & MenuModifierMask::control) modifiers |= Qt::ControlModifier;
    return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(code)));
}

QString MainMenu::shortcutText(const TerminalShortcut &shortcut) {
    return keySequence(shortcut.key, MenuShortcuts::modifierMask(shortcut.modifiers)).toString(QKeySequence::NativeText);
}

QString MainMenu::itemTitle(const std::string &title) {
    return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace vesk
