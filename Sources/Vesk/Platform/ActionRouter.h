#pragma once

// Routes an action along the responder chain: the focused widget and its ancestors that are
// responders, then (inside a tabbed window) the window and its next responder, normally its
// window controller, and last the application's responder, normally its delegate. The chain
// stops at the widget's own top-level window: a dialog's chain never reaches the window that
// opened it.

#include <QList>

#include <string>
#include <string_view>
#include <vector>

class QAction;
class QObject;
class QWidget;

namespace vesk {

class Responder;

class ActionRouter {
public:
    // The last responder of every chain; null for none. Not owned.
    static void setApplicationResponder(Responder *responder);
    static Responder *applicationResponder();

    // Where chains start: the key tabbed window's first responder when the active window is a
    // tab host, else the application's focus widget, else its active window; null when the
    // application has no active window.
    static QWidget *firstResponderWidget();

    // Copy, Paste and Select All: what a focused text field answers itself, ahead of the chain.
    static bool isFieldEditAction(std::string_view action);

    // The chain from `start` (null: `firstResponderWidget()`), first to last.
    static std::vector<Responder *> chain(QWidget *start = nullptr);
    // The first responder of the chain that answers the action, or null.
    static Responder *target(std::string_view action, QWidget *start = nullptr);
    // Performs the action on its target; false when nothing answers it.
    static bool send(std::string_view action, QObject *sender = nullptr, QWidget *start = nullptr);
    // Whether an item sending the action is enabled: false when nothing answers it, else the
    // target's validation.
    static bool validate(std::string_view action, QAction *item, QWidget *start = nullptr);

    // Makes a menu item send `action`: to `target` when one is given (the delegate's own items),
    // else along the chain. Triggering validates first, so a key equivalent of an item that
    // would be disabled does nothing.
    static void bind(QAction *item, std::string action, Responder *target = nullptr);
    // The action a bound item sends, or the empty string.
    static std::string boundAction(const QAction *item);
    // Validates every bound item of the menu (not its submenus) and sets its enabled state.
    // Connect a menu's aboutToShow to it.
    static void validateItems(const QList<QAction *> &items);
};

} // namespace vesk
