/*
 * Finds the responder that answers a named action, and performs, validates or binds menu items
 * through it. The chain is built afresh for each lookup, so it follows focus and tab changes
 * without any cache to update. Sending and validating both take the first responder in the chain
 * that knows the action. A bound item carries its action name and optional fixed target as dynamic
 * properties, which are read again on each trigger and each validation.
 */
#include "Vesk/Platform/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

#include <algorithm>

#include "Vesk/Platform/Responder.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

namespace {
// Returns a reference to the pointer, so setter and getter share one slot.
Responder *&applicationResponderSlot() {
    static Responder *responder = nullptr;
    return responder;
}
constexpr const char *actionProperty = "vesk.action";
constexpr const char *targetProperty = "vesk.actionTarget";
constexpr const char *fieldResponderProperty = "vesk.fieldResponder";

// A focused text field or text box answers the standard edit actions itself, as the platform's
// own do: Copy, Paste and Select All from the menu and their keys reach the find field, a
// settings field or the legal text instead of passing it by. Made on first use, owned by it.
class FieldResponder final : public QObject, public Responder {
public:
    // A null widget fails all three casts and gives null, which chain() relies on when nothing has
    // focus.
    static Responder *of(QWidget *widget) {
        if (qobject_cast<QLineEdit *>(widget) == nullptr && qobject_cast<QPlainTextEdit *>(widget) == nullptr &&
            qobject_cast<QTextEdit *>(widget) == nullptr)
            return nullptr;
        // The stored address came from a FieldResponder pointer and must be cast back to that same
        // type: the class has two bases, and the Responder part need not lie at the same address.
        if (void *made = widget->property(fieldResponderProperty).value<void *>()) return static_cast<FieldResponder *>(made);
        auto *responder = new FieldResponder(widget);
        widget->setProperty(fieldResponderProperty, QVariant::fromValue(static_cast<void *>(responder)));
        return responder;
    }

    bool respondsToAction(std::string_view action) const override { return ActionRouter::isFieldEditAction(action); }
    bool validateAction(std::string_view action, QAction *) override {
        if (action == "copy:") {
            // A password field gives nothing away.
            if (auto *line = qobject_cast<QLineEdit *>(field_)) return line->hasSelectedText() && line->echoMode() == QLineEdit::Normal;
            if (auto *plain = qobject_cast<QPlainTextEdit *>(field_)) return plain->textCursor().hasSelection();
            return qobject_cast<QTextEdit *>(field_)->textCursor().hasSelection();
        }
        if (action == "paste:") {
            if (auto *line = qobject_cast<QLineEdit *>(field_)) return !line->isReadOnly();
            if (auto *plain = qobject_cast<QPlainTextEdit *>(field_)) return !plain->isReadOnly();
            return !qobject_cast<QTextEdit *>(field_)->isReadOnly();
        }
        return true;
    }
    void performAction(std::string_view action, QObject *) override {
        // send() does not validate, so this check is what stops a paste into a read-only field
        // sent that way.
        if (!validateAction(action, nullptr)) return;
        // The last branch takes any other name for Select All, relying on respondsToAction having
        // let only the three names through.
        const char *slot = action == "copy:" ? "copy" : action == "paste:" ? "paste" : "selectAll";
        // The three are slots of each of the three widgets.
        QMetaObject::invokeMethod(field_, slot, Qt::DirectConnection);
    }

private:
    explicit FieldResponder(QWidget *field) : QObject(field), field_(field) {}
    QWidget *field_;
};
} // namespace

bool ActionRouter::isFieldEditAction(std::string_view action) {
    return action == "copy:" || action == "paste:" || action == "selectAll:";
}

void ActionRouter::setApplicationResponder(Responder *responder) { applicationResponderSlot() = responder; }

Responder *ActionRouter::applicationResponder() { return applicationResponderSlot(); }

// A host with no selected window falls through to the focus widget and then to the host itself.
QWidget *ActionRouter::firstResponderWidget() {
    QWidget *active = QApplication::activeWindow();
    if (auto *host = qobject_cast<TabGroup *>(active)) {
        if (TabbedWindow *window = host->selectedWindow()) return window->firstResponder();
    }
    if (QWidget *focus = QApplication::focusWidget()) return focus;
    return active;
}

// Each responder is listed once, at its first place. For a line edit inside a tabbed page the
// order is its field responder, the responders from the edit up to the page, the tabbed window,
// its next responder and the application's.
std::vector<Responder *> ActionRouter::chain(QWidget *start) {
    if (start == nullptr) start = firstResponderWidget();
    std::vector<Responder *> responders;
    auto add = [&responders](Responder *responder) {
        if (responder != nullptr && std::find(responders.begin(), responders.end(), responder) == responders.end())
            responders.push_back(responder);
    };
    add(FieldResponder::of(start));
    TabbedWindow *window = nullptr;
    for (QWidget *widget = start; widget != nullptr; widget = widget->parentWidget()) {
        add(dynamic_cast<Responder *>(widget));
        if (widget->isWindow()) {
            // Outside any page of a host (its tab bar, say): the selected window.
            if (auto *host = qobject_cast<TabGroup *>(widget)) window = host->selectedWindow();
            break;
        }
        // The page ends the walk even though it has ancestors: the tabbed window follows it in the
        // chain, not the host's widgets. Below the page the variable is cleared again, so it stays
        // set only when a page was reached or a host's selected window was taken.
        if ((window = TabbedWindow::forWidget(widget)) != nullptr && widget == window->page()) break;
        window = nullptr;
    }
    if (window != nullptr) {
        add(window);
        add(window->nextResponder());
    }
    add(applicationResponder());
    return responders;
}

Responder *ActionRouter::target(std::string_view action, QWidget *start) {
    for (Responder *responder : chain(start))
        if (responder->respondsToAction(action)) return responder;
    return nullptr;
}

// True means that a target was found, even if that target then declined to act.
bool ActionRouter::send(std::string_view action, QObject *sender, QWidget *start) {
    Responder *responder = target(action, start);
    if (responder == nullptr) return false;
    responder->performAction(action, sender);
    return true;
}

// Only the first responder that knows the action is asked. A focused read-only field therefore
// disables Paste; the window behind it is not tried.
bool ActionRouter::validate(std::string_view action, QAction *item, QWidget *start) {
    Responder *responder = target(action, start);
    return responder != nullptr && responder->validateAction(action, item);
}

namespace {
// The property was stored from a Responder pointer, so it is cast back to exactly that.
Responder *boundTarget(const QAction *item) {
    return static_cast<Responder *>(item->property(targetProperty).value<void *>());
}
} // namespace

// The target is kept as a bare pointer and must outlive the item's use. Call this once per item,
// since each call adds another connection.
void ActionRouter::bind(QAction *item, std::string action, Responder *target) {
    item->setProperty(actionProperty, QString::fromStdString(action));
    item->setProperty(targetProperty, QVariant::fromValue(static_cast<void *>(target)));
    QObject::connect(item, &QAction::triggered, item, [item] {
        const std::string name = boundAction(item);
        if (Responder *fixed = boundTarget(item)) {
            // A fixed target that refuses ends the matter; the chain is not used as a fallback.
            if (fixed->respondsToAction(name) && fixed->validateAction(name, item)) fixed->performAction(name, item);
            return;
        }
        // Validation finds the target again: the chain may have changed since the menu opened.
        if (validate(name, item)) send(name, item);
    });
}

std::string ActionRouter::boundAction(const QAction *item) {
    return item->property(actionProperty).toString().toStdString();
}

void ActionRouter::validateItems(const QList<QAction *> &items) {
    for (QAction *item : items) {
        const std::string name = boundAction(item);
        // Unbound items, such as separators and submenu titles, keep the enabled state they have.
        if (name.empty()) continue;
        if (Responder *fixed = boundTarget(item)) item->setEnabled(fixed->respondsToAction(name) && fixed->validateAction(name, item));
        else item->setEnabled(validate(name, item));
    }
}

} // namespace vesk
