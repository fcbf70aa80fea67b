#pragma once

// What takes part in action routing: the focused terminal view, a pane view, a window, its
// controller and the application delegate. Actions are named by selector strings such as
// "copy:" or "closePane:", the names menus and buttons send.

#include <string_view>

class QAction;
class QObject;

namespace vesk {

class Responder {
public:
    virtual ~Responder() = default;

    // Whether this responder answers the action now; the first one on the chain that does
    // performs and validates it.
    virtual bool respondsToAction(std::string_view action) const = 0;
    // Called only for actions it answers. `sender` is the menu item or control, or null.
    virtual void performAction(std::string_view action, QObject *sender) = 0;
    // Whether the item that sends an answered action is enabled; may also retitle it or set
    // its tooltip.
    virtual bool validateAction(std::string_view action, QAction *item) {
        (void)action;
        (void)item;
        return true;
    }
};

} // namespace vesk
