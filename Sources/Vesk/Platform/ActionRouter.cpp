#include "Vesk/Platform/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>

#include <algorithm>

#include "Vesk/Platform/Responder.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

namespace {
Responder *&applicationResponderSlot() {
    static Responder *responder = nullptr;
    return responder;
}
constexpr const char *actionProperty = "vesk.action";
constexpr const char *targetProperty = "vesk.actionTarget";
constexpr const char *fieldResponderProperty = "vesk.fieldResponder";

// A focused text field answers the standard edit actions itself, as the platform's own fields
// do: Copy, Paste and Select All from the menu and their keys reach the find field or a
// settings field instead of passing it by. Made on first use, owned by the field.
class FieldResponder final : public QObject, public Responder {
public:
    static Responder *of(QWidget *widget) {
        auto *field = qobject_cast<QLineEdit *>(widget);
        if (field == nullptr) return nullptr;
        if (void *made = field->property(fieldResponderProperty).value<void *>()) return static_cast<FieldResponder *>(made);
        auto *responder = new FieldResponder(field);
        field->setProperty(fieldResponderProperty, QVariant::fromValue(static_cast<void *>(responder)));
        return responder;
    }

    bool respondsToAction(std::string_view action) const override {
        return action == "copy:" || action == "paste:" || action == "selectAll:";
    }
    bool validateAction(std::string_view action, QAction *) override {
        // A password field gives nothing away.
        if (action == "copy:") return field_->hasSelectedText() && field_->echoMode() == QLineEdit::Normal;
        if (action == "paste:") return !field_->isReadOnly();
        return true;
    }
    void performAction(std::string_view action, QObject *) override {
        if (!validateAction(action, nullptr)) return;
        if (action == "copy:") field_->copy();
        else if (action == "paste:") field_->paste();
        else if (action == "selectAll:") field_->selectAll();
    }

private:
    explicit FieldResponder(QLineEdit *field) : QObject(field), field_(field) {}
    QLineEdit *field_;
};
} // namespace

void ActionRouter::setApplicationResponder(Responder *responder) { applicationResponderSlot() = responder; }

Responder *ActionRouter::applicationResponder() { return applicationResponderSlot(); }

QWidget *ActionRouter::firstResponderWidget() {
    QWidget *active = QApplication::activeWindow();
    if (auto *host = qobject_cast<TabGroup *>(active)) {
        if (TabbedWindow *window = host->selectedWindow()) return window->firstResponder();
    }
    if (QWidget *focus = QApplication::focusWidget()) return focus;
    return active;
}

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

bool ActionRouter::send(std::string_view action, QObject *sender, QWidget *start) {
    Responder *responder = target(action, start);
    if (responder == nullptr) return false;
    responder->performAction(action, sender);
    return true;
}

bool ActionRouter::validate(std::string_view action, QAction *item, QWidget *start) {
    Responder *responder = target(action, start);
    return responder != nullptr && responder->validateAction(action, item);
}

namespace {
Responder *boundTarget(const QAction *item) {
    return static_cast<Responder *>(item->property(targetProperty).value<void *>());
}
} // namespace

void ActionRouter::bind(QAction *item, std::string action, Responder *target) {
    item->setProperty(actionProperty, QString::fromStdString(action));
    item->setProperty(targetProperty, QVariant::fromValue(static_cast<void *>(target)));
    QObject::connect(item, &QAction::triggered, item, [item] {
        const std::string name = boundAction(item);
        if (Responder *fixed = boundTarget(item)) {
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
        if (name.empty()) continue;
        if (Responder *fixed = boundTarget(item)) item->setEnabled(fixed->respondsToAction(name) && fixed->validateAction(name, item));
        else item->setEnabled(validate(name, item));
    }
}

} // namespace vesk
