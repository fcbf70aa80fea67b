/*
 * Gathers the facts for the About window and shows it. Each showing collects them afresh, with one
 * terminal window chosen to supply the renderer text, and passes them to a window controller that
 * is made once and then kept. That controller also gets a callback through which it can ask for
 * the facts again.
 */
#include "Vesk/ApplicationDelegate.h"

#include <QPointer>

#include "Platform/Bundle.h"
#include "Vesk/AboutContentView.h"
#include "Vesk/AboutWindowController.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalWindowController.h"

namespace vesk {

AboutAppInfo ApplicationDelegate::aboutInfo() const {
    const TerminalWindowController *front = nullptr;
    // The key window's controller; else the front-most terminal window. Qt keeps no window
    // stacking order, so the selected pages of visible hosts come first, newest first, then
    // every other terminal window, newest first.
    if (TabbedWindow *key = TabbedWindow::keyWindow()) {
        for (const auto &controller : terminals_)
            if (controller->window() == key) front = controller.get();
    }
    auto frontMost = [&](bool selectedOnly) -> const TerminalWindowController * {
        for (auto it = terminals_.rbegin(); it != terminals_.rend(); ++it) {
            TabbedWindow *window = (*it)->window();
            if (!window || window->isClosed()) continue;
            const bool selected = window->isVisible() &&
                                  (!window->tabGroup() || window->tabGroup()->selectedWindow() == window);
            if (!selectedOnly || selected) return it->get();
        }
        return nullptr;
    };
    // With A, B and C created in that order and C an unselected tab in B's visible host, the first
    // pass skips C and returns B. The second pass counts when no window qualifies as selected, and
    // then returns the newest one not closed.
    if (!front) front = frontMost(true);
    if (!front) front = frontMost(false);
    std::string renderer = front ? front->activeRendererDescription() : "No active terminal";
    return AboutAppInfo::current(Bundle::main(), std::move(renderer));
}

void ApplicationDelegate::showAbout() {
    const AboutAppInfo info = aboutInfo();
    if (!aboutWindow_) {
        QPointer<ApplicationDelegate> weak(this);
        // The callback may outlive the delegate; it then still returns facts, with the text for no
        // terminal.
        aboutWindow_ = std::make_unique<AboutWindowController>(info, [weak] {
            if (weak) return weak->aboutInfo();
            return AboutAppInfo::current(Bundle::main(), "No active terminal");
        });
    }
    aboutWindow_->content()->update(info);
    aboutWindow_->showWindow();
}

} // namespace vesk
