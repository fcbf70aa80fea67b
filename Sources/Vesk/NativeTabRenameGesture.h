#pragma once

// Renaming a tab by double-clicking its button in the tab bar. One application-wide watcher of
// left-mouse events recognises a double click on a terminal window's tab and runs that window
// controller's rename-tab command; `NativeTabHitTesting` says which tab of a bar lies under a
// screen point.
//
// Main thread only. The delegate keeps the one gesture for the life of the process.

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QMouseEvent;
class QTabBar;
class QWidget;

namespace vesk {

class TabGroup;
class TabbedWindow;
class TerminalWindowController;

struct NativeTabHitTesting {
    // The position of the tab under `at` (screen coordinates) in a bar that shows `count` tabs;
    // nothing outside the bar, when the bar holds another number of tabs, between tabs, or on
    // a tab's close button.
    static std::optional<int> index(const QTabBar &bar, QPoint at, int count);
};

class NativeTabRenameGesture final : public QObject {
    Q_OBJECT

public:
    using WindowProvider = std::function<std::vector<TabbedWindow *>()>;

    // Watches every left-mouse event of the application from now until it is destroyed.
    explicit NativeTabRenameGesture(WindowProvider windows, QObject *parent = nullptr);
    ~NativeTabRenameGesture() override;

    // What a tab double click runs on its window's controller; the rename-tab command by default.
    std::function<void(TerminalWindowController &)> renameTab;

    // True when the event is consumed.
    bool handle(QMouseEvent &event, QWidget *receiver);
    // The terminal window whose tab button is under the event, or null.
    TabbedWindow *tab(const QMouseEvent &event, QWidget *receiver) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isTerminalHost(const TabGroup *host) const;
    TabGroup *hostFor(QWidget *eventWindow) const;

    WindowProvider windows_;
    QPointer<TabbedWindow> lastTabClick_;
    qint64 lastTabClickTime_ = 0;
    bool suppressMouseUp_ = false;

    // The system's click count: a press soon after and near the last one is its second click.
    qint64 lastPressTime_ = -1;
    QPoint lastPressPosition_;
    int lastClickCount_ = 0;

    // Qt shows one mouse event to the filter once per widget it travels through; it is
    // handled the first time only.
    struct Seen {
        int type = 0;
        qint64 timestamp = -1;
        QPoint position;
        bool consumed = false;
    } seen_;
};

} // namespace vesk
