/*
 * Keeps the secure keyboard grab in step with the state of the application.
 * observeSecureKeyboardEntry() ties focus, sheet, menu, screen and activation events to handlers
 * that either have eligibility worked out again or withdraw it at once. The outcome reaches the
 * controller through updateEligibility(), apart from the user's own wish, which is its requested
 * flag. setSecureKeyboardEntry() has to run first, because the other methods use the controller
 * without a null check.
 */
#include "Vesk/ApplicationDelegate.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QWindow>

#include <functional>

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "TerminalCore/Notifications.h"
#include "Vesk/Platform/ErrorPresenter.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalView.h"

namespace vesk {

namespace {
// Hears menus open and close. A menu takes the keyboard grab for itself and drops every grab
// of this client when it closes, the secure one included.
class PopupWatcher : public QObject {
public:
    PopupWatcher(QObject *parent, std::function<void()> changed) : QObject(parent), changed_(std::move(changed)) {
        // A filter on the application object sees the events of widgets made later too, so menus
        // need no registration.
        QApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            auto *widget = qobject_cast<QWidget *>(watched);
            // Tooltips have a window type of their own and do not match Qt::Popup; the lists of
            // combo boxes do.
            if (widget != nullptr && widget->isWindow() && widget->windowType() == Qt::Popup) changed_();
        }
        // The events are only watched. Returning true would withhold the show or hide event from
        // the menu itself.
        return false;
    }

private:
    std::function<void()> changed_;
};
} // namespace

void ApplicationDelegate::setSecureKeyboardEntry(std::unique_ptr<SecureKeyboardEntry> controller) {
    secureKeyboardEntry_ = std::move(controller);
}

bool ApplicationDelegate::secureInputEligible() const {
    if (displayLifecycle_->isSuspended()) return false;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
    TabbedWindow *key = TabbedWindow::keyWindow();
    if (key == nullptr || !key->isKeyWindow()) return false;
    if (key->attachedSheet() != nullptr) return false;
    // An open menu has the keyboard, as a sheet would.
    if (QApplication::activePopupWidget() != nullptr) return false;
    auto *view = qobject_cast<TerminalView *>(key->firstResponder());
    // The cast gives null for no responder as well as for another kind of widget, and a terminal
    // that now sits in a different window does not count.
    return view != nullptr && TabbedWindow::forWidget(view) == key;
}

// Suspension is checked here again, so a caller that passes true cannot switch the grab on while
// the display is suspended.
void ApplicationDelegate::updateSecureKeyboardEntry(bool eligible) {
    const std::int32_t status = secureKeyboardEntry_->updateEligibility(eligible && !displayLifecycle_->isSuspended());
    if (status != 0)
        Log("SecureKeyboardEntry").error("Secure keyboard entry transition failed: " + std::to_string(status));
}

void ApplicationDelegate::toggleSecureKeyboardEntry() {
    const bool eligible = secureInputEligible();
    // The wish is flipped before updateEligibility() is called, so that call already sees the new
    // value.
    secureKeyboardEntry_->requested = !secureKeyboardEntry_->requested;
    const std::int32_t status = secureKeyboardEntry_->updateEligibility(eligible);
    if (status != 0)
        ErrorPresenter::shared().present("Secure keyboard entry could not be switched (status " +
                                         std::to_string(status) + ").");
}

void ApplicationDelegate::validateSecureKeyboardEntryItem(QAction *item) const {
    if (item == nullptr) return;
    const SecureKeyboardEntry &entry = *secureKeyboardEntry_;
    item->setCheckable(true);
    // An error outranks the wish: with requested true and an error set, the item is unchecked and
    // its state is "mixed", not "on".
    if (const auto &error = entry.lastError()) {
        // Qt menus have no mixed state: the item shows unchecked, the property and the tooltip
        // say the transition failed.
        item->setChecked(false);
        item->setProperty("vesk.state", QStringLiteral("mixed"));
        item->setToolTip(QStringLiteral("Secure input transition failed (%1). Toggle to retry.").arg(*error));
    } else {
        item->setChecked(entry.requested);
        item->setProperty("vesk.state", entry.requested ? QStringLiteral("on") : QStringLiteral("off"));
        item->setToolTip(QStringLiteral("Protect keyboard input while a terminal is focused. Pauses in other "
                                        "windows and apps. Resets when Vesk quits."));
    }
}

// The pointer is only compared, never dereferenced. The sender has to post the address of the
// TerminalView itself, since a base class at another offset would not compare equal.
void ApplicationDelegate::terminalWillLoseFocus(const void *view) {
    TabbedWindow *key = TabbedWindow::keyWindow();
    if (key == nullptr) return;
    QWidget *responder = key->firstResponder();
    auto *terminal = qobject_cast<TerminalView *>(responder);
    if (terminal == nullptr || static_cast<const void *>(terminal) != view) return;
    if (TabbedWindow::forWidget(terminal) != key) return;
    // False is passed outright because the terminal is still the first responder here, so
    // secureInputEligible() could still answer true.
    updateSecureKeyboardEntry(false);
}

void ApplicationDelegate::secureSheetWillBegin(const void *window) {
    TabbedWindow *key = TabbedWindow::keyWindow();
    if (key != nullptr && static_cast<const void *>(key) == window) updateSecureKeyboardEntry(false);
}

// Meant to be called once: a second call would add a second set of observers and another
// PopupWatcher.
void ApplicationDelegate::observeSecureKeyboardEntry() {
    NotificationCenter &center = NotificationCenter::defaultCenter();
    auto refresh = [this](const Notification &) { refreshSecureKeyboardEntry(); };
    for (std::string_view name : {window_notifications::didBecomeKey, window_notifications::didResignKey,
                                  notifications::veskTerminalFocusDidChange})
        secureInputObservations_.push_back(center.addObserver(std::string(name), nullptr, refresh));
    secureInputObservations_.push_back(
        center.addObserver(std::string(notifications::veskTerminalWillLoseFocus), nullptr,
                           [this](const Notification &note) { terminalWillLoseFocus(note.object); }));
    secureInputObservations_.push_back(
        center.addObserver(std::string(window_notifications::willBeginSheet), nullptr,
                           [this](const Notification &note) { secureSheetWillBegin(note.object); }));
    QPointer<ApplicationDelegate> weak(this);
    auto refreshLater = [weak] {
        // Queued, so that eligibility is read after the current event has been handled and not
        // halfway through a menu or sheet closing. The delegate may be gone by then, hence the
        // weak pointer.
        MainQueue::shared()->async([weak] {
            if (weak) weak->refreshSecureKeyboardEntry();
        });
    };
    secureInputObservations_.push_back(center.addObserver(std::string(window_notifications::didEndSheet), nullptr,
                                                          [refreshLater](const Notification &) { refreshLater(); }));
    // After the menu's own grab has come and gone, so that the secure one is taken afresh.
    new PopupWatcher(this, refreshLater);
    // The flag passed in is ignored, as isSuspended() is asked again when eligibility is applied.
    displayLifecycle_->onChange = [weak](bool) {
        if (weak) weak->refreshSecureKeyboardEntry();
    };
    if (auto *application = qGuiApp) {
        // Inactive, hidden and suspended all take the else branch. Naming this as the context ends
        // the connection with the delegate, which makes the bare capture of this valid.
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refreshSecureKeyboardEntry();
            else suspendSecureKeyboardEntry();
        });
        // Plain windows (settings, About) take the key status without a tab host's notification.
        connect(application, &QGuiApplication::focusWindowChanged, this,
                [this](QWindow *) { refreshSecureKeyboardEntry(); });
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { suspendSecureKeyboardEntry(); });
    }
}

} // namespace vesk
