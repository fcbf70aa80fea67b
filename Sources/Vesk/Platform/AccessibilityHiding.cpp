/*
 * Keeps marked widgets out of Qt's accessibility tree with a dynamic property, a factory for
 * accessible objects and an event filter. Hiding a widget sets the property and then deletes the
 * accessible objects that no longer fit, so the next query runs the factory, which reads the
 * property and chooses a replacement. The property has to be set before anything is dropped,
 * because the factory and the child lists go by it alone. The factory and the filter are installed
 * once, on first use, and serve every hidden widget.
 */
#include "Vesk/Platform/AccessibilityHiding.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QList>
#include <QWidget>

#include <typeinfo>

namespace vesk {

namespace {

constexpr const char *hiddenProperty = "vesk.hiddenFromAccessibility";

class HiddenAccessibleWidget final : public QAccessibleWidget {
public:
    explicit HiddenAccessibleWidget(QWidget *widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = true;
        return state;
    }
    QString text(QAccessible::Text) const override { return {}; }
    // No extent, so no hit test lands on it.
    QRect rect() const override { return {}; }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation) const override {
        return {};
    }
    // The base class hands out its action interface here; null withholds it.
    void *interface_cast(QAccessible::InterfaceType) override { return nullptr; }
};

// What Qt makes of a plain widget, less its hidden children.
class ChildHidingAccessibleWidget final : public QAccessibleWidget {
public:
    explicit ChildHidingAccessibleWidget(QWidget *widget) : QAccessibleWidget(widget) {}

    int childCount() const override { return static_cast<int>(shownChildren().size()); }
    // value() gives null for an index out of range, negative ones included.
    QAccessibleInterface *child(int index) const override { return shownChildren().value(index); }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return static_cast<int>(shownChildren().indexOf(child));
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        for (QAccessibleInterface *child : shownChildren()) {
            if (child->isValid() && child->rect().contains(x, y)) return child;
        }
        return nullptr;
    }

private:
    // Built anew on each call, so a child hidden later drops out with no list to refresh. Indices
    // are places in the filtered list: with children A, B and C and B hidden, the count is 2 and C
    // is child 1.
    QList<QAccessibleInterface *> shownChildren() const {
        QList<QAccessibleInterface *> shown;
        const int count = QAccessibleWidget::childCount();
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface *child = QAccessibleWidget::child(i);
            if (child != nullptr && !isHiddenFromAccessibility(child->object())) shown.append(child);
        }
        return shown;
    }
};

bool holdsHiddenChild(const QObject *object) {
    for (const QObject *child : object->children()) {
        if (isHiddenFromAccessibility(child)) return true;
    }
    return false;
}

// Null passes the request on to Qt's other factories. The mark is tested first, so a hidden widget
// that itself holds hidden children gets the empty object.
QAccessibleInterface *hidingFactory(const QString &className, QObject *object) {
    if (object == nullptr || !object->isWidgetType()) return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (isHiddenFromAccessibility(widget)) return new HiddenAccessibleWidget(widget);
    // Asked at the plain-widget level, where Qt itself would answer with a QAccessibleWidget.
    if (className == QLatin1String("QWidget") && holdsHiddenChild(widget)) return new ChildHidingAccessibleWidget(widget);
    return nullptr;
}

// Drops an object Qt made before the widget (or its child) was hidden; the next request goes
// through the factory again.
void dropStale(QWidget *widget, bool hidden) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    if (iface == nullptr) return;
    // The exact type is compared for a parent: a class derived from QAccessibleWidget is left in
    // place, be it a specialised one or the child-hiding one, which filters on every call anyway.
    const bool stale = hidden ? dynamic_cast<HiddenAccessibleWidget *>(iface) == nullptr
                              : typeid(*iface) == typeid(QAccessibleWidget);
    if (stale) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

// A hidden widget that moves gets its new parent refreshed.
class ParentWatcher final : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Qt sends ParentChange after the move, so parentWidget() is already the new parent.
        if (event->type() == QEvent::ParentChange && watched->isWidgetType()) {
            if (QWidget *parent = static_cast<QWidget *>(watched)->parentWidget()) dropStale(parent, false);
        }
        return false;
    }
};

ParentWatcher &installOnce() {
    // Never deleted, so the filter stays valid for widgets that live until the program ends.
    static ParentWatcher *watcher = [] {
        QAccessible::installFactory(hidingFactory);
        return new ParentWatcher;
    }();
    return *watcher;
}

} // namespace

void hideFromAccessibility(QWidget *widget) {
    if (widget == nullptr || isHiddenFromAccessibility(widget)) return;
    ParentWatcher &watcher = installOnce();
    // Must come before dropStale, whose query may create the accessible object on the spot.
    widget->setProperty(hiddenProperty, true);
    widget->installEventFilter(&watcher);
    dropStale(widget, true);
    if (QWidget *parent = widget->parentWidget()) dropStale(parent, false);
}

bool isHiddenFromAccessibility(const QObject *object) {
    return object != nullptr && object->property(hiddenProperty).toBool();
}

} // namespace vesk
