/*
 * Recognises two left presses on the same tab from application-wide mouse events and runs the
 * rename callback on a later turn of the event loop. An event enters through eventFilter, which
 * answers repeat deliveries from its record, and goes on to handle, which counts clicks and asks
 * tab for the window under the pointer. That lookup finds the group through hostFor and the
 * position in the bar through NativeTabHitTesting. Between events the object keeps the last press,
 * the last tab clicked and a flag that swallows the release after a consumed press.
 */
#include "Vesk/NativeTabRenameGesture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTabBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"
#include "Vesk/TerminalView.h"
#include "Vesk/TerminalWindowController.h"

namespace vesk {

namespace {

constexpr int deepestViewLevel = 9;

TerminalWindowController *controllerOf(const TabbedWindow *window) {
    return window != nullptr ? dynamic_cast<TerminalWindowController *>(window->nextResponder()) : nullptr;
}

// The tab bar below `widget`, searched no deeper than the view limit and never inside a
// terminal view.
const QTabBar *findTabBar(const QWidget *widget, int depth) {
    // The starting widget has depth 0, so a bar nine levels below it is found and one ten levels
    // below is not.
    if (widget == nullptr || depth > deepestViewLevel) return nullptr;
    if (const auto *bar = qobject_cast<const QTabBar *>(widget)) return bar;
    if (qobject_cast<const TerminalView *>(widget) != nullptr) return nullptr;
    for (const QObject *child : widget->children()) {
        if (const auto *childWidget = qobject_cast<const QWidget *>(child); childWidget != nullptr && !childWidget->isWindow())
            if (const QTabBar *bar = findTabBar(childWidget, depth + 1)) return bar;
    }
    return nullptr;
}

// Windows that cannot become main: popups, tool tips and tool windows.
bool canBecomeMain(const QWidget *window) {
    const Qt::WindowType type = window->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::Tool && type != Qt::SplashScreen &&
           !window->testAttribute(Qt::WA_ShowWithoutActivating) && !(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
}

} // namespace

std::optional<int> NativeTabHitTesting::index(const QTabBar &bar, QPoint at, int count) {
    const QPoint local = bar.mapFromGlobal(at);
    if (!bar.isVisible() || !bar.rect().contains(local)) return std::nullopt;
    // The caller uses the result as an index into the group's window list, which names the right
    // tab only while both hold the same number.
    if (bar.count() != count) return std::nullopt;
    for (int i = 0; i < bar.count(); ++i) {
        if (!bar.tabRect(i).contains(local)) continue;
        for (QTabBar::ButtonPosition side : {QTabBar::LeftSide, QTabBar::RightSide}) {
            // Tab buttons are children of the bar, so their geometry is in the same coordinates as
            // the local point. Both sides are checked, and a hidden button does not block the tab.
            const QWidget *button = bar.tabButton(i, side);
            if (button != nullptr && button->isVisible() && button->geometry().contains(local)) return std::nullopt;
        }
        return i;
    }
    return std::nullopt;
}

NativeTabRenameGesture::NativeTabRenameGesture(WindowProvider windows, QObject *parent)
    : QObject(parent), windows_(std::move(windows)) {
    renameTab = [](TerminalWindowController &controller) {
        if (controller.respondsToAction("renameTab:")) controller.performAction("renameTab:", nullptr);
    };
    qApp->installEventFilter(this);
}

NativeTabRenameGesture::~NativeTabRenameGesture() {
    if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool NativeTabRenameGesture::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseMove)
        return false;
    auto &mouse = *static_cast<QMouseEvent *>(event);
    const QPoint position = mouse.globalPosition().toPoint();
    // Without this a single press delivered to the window and then to a widget would count as a
    // double click: both deliveries have the same time and position, so they pass the interval and
    // distance tests.
    if (seen_.type == type && seen_.timestamp == static_cast<qint64>(mouse.timestamp()) && seen_.position == position)
        return seen_.consumed;
    QWidget *receiver = qobject_cast<QWidget *>(watched);
    if (receiver == nullptr) {
        // The window's own delivery: the widget under the pointer is its receiver.
        auto *window = qobject_cast<QWindow *>(watched);
        if (window == nullptr) return false;
        // The receiver becomes the top-level widget, which is enough because the lookup only uses
        // its window. When none matches, nothing is recorded, so a later delivery to a widget is
        // still handled.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->windowHandle() == window) receiver = top;
        if (receiver == nullptr) return false;
    }
    // Recorded before handling, so the same event coming back while handle runs is not handled a
    // second time.
    seen_ = {type, static_cast<qint64>(mouse.timestamp()), position, false};
    seen_.consumed = handle(mouse, receiver);
    return seen_.consumed;
}

bool NativeTabRenameGesture::handle(QMouseEvent &event, QWidget *receiver) {
    const QEvent::Type type = event.type();
    const bool left = event.button() == Qt::LeftButton;
    if (type == QEvent::MouseButtonRelease && left && suppressMouseUp_) {
        suppressMouseUp_ = false;
        return true;
    }
    // The second press's double-click report belongs to the press already consumed.
    if (type == QEvent::MouseButtonDblClick) return left && suppressMouseUp_;
    if (type == QEvent::MouseMove) {
        // A drag with the left button held forgets the first click, so the next press cannot
        // complete a rename. The move itself is passed on.
        if (event.buttons() & Qt::LeftButton) lastTabClick_ = nullptr;
        return false;
    }
    if (type != QEvent::MouseButtonPress || !left) return false;

    const qint64 time = static_cast<qint64>(event.timestamp());
    const QPoint position = event.globalPosition().toPoint();
    const auto *hints = QGuiApplication::styleHints();
    const int distance = hints->mouseDoubleClickDistance();
    // With an interval of 400 ms, presses at 1000, 1300 and 1500 on one spot count as 1, 2 and 1:
    // the third finds lastClickCount_ at 2 and starts over. A timestamp that runs backwards also
    // starts over.
    const bool secondClick = lastClickCount_ == 1 && lastPressTime_ >= 0 && time >= lastPressTime_ &&
                             time - lastPressTime_ <= hints->mouseDoubleClickInterval() &&
                             std::abs(position.x() - lastPressPosition_.x()) <= distance &&
                             std::abs(position.y() - lastPressPosition_.y()) <= distance;
    const int clickCount = secondClick ? 2 : 1;
    lastClickCount_ = clickCount;
    lastPressTime_ = time;
    lastPressPosition_ = position;

    suppressMouseUp_ = false;
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // A press with a modifier still enters the click count but finds no window, so it can neither
    // begin nor complete a rename.
    TabbedWindow *window = held ? nullptr : tab(event, receiver);
    const qint64 sinceLast = time - lastTabClickTime_;
    // Nearness of the presses is not enough: the tab under the pointer may have changed between
    // them, so the window must be the same too. The null test keeps two presses outside any tab
    // from matching.
    const bool doubleClick = window != nullptr && clickCount == 2 && lastTabClick_ == window && sinceLast >= 0 &&
                             sinceLast <= hints->mouseDoubleClickInterval();
    lastTabClick_ = clickCount == 1 ? window : nullptr;
    lastTabClickTime_ = time;
    if (!doubleClick) return false;

    TerminalWindowController *controller = controllerOf(window);
    if (controller == nullptr || !controller->canManageLayout()) return false;
    // Set only once the press is sure to be consumed, so the release of a press that was passed on
    // reaches its receiver as well.
    suppressMouseUp_ = true;
    QPointer<TabbedWindow> guarded(window);
    QPointer<NativeTabRenameGesture> self(this);
    // The window or this object may be gone by the time this runs, so both are held weakly and the
    // controller is looked up and asked again. The tab is selected and its window brought forward
    // before the rename starts.
    QTimer::singleShot(0, this, [self, guarded] {
        TerminalWindowController *later = controllerOf(guarded);
        if (self == nullptr || later == nullptr || !later->canManageLayout()) return;
        if (TabGroup *host = guarded->tabGroup()) host->setSelectedWindow(guarded);
        guarded->makeKeyAndOrderFront();
        if (self->renameTab) self->renameTab(*later);
    });
    return true;
}

// A group counts only while at least one window from the provider is in it; without a provider
// none does.
bool NativeTabRenameGesture::isTerminalHost(const TabGroup *host) const {
    if (host == nullptr || !windows_) return false;
    const std::vector<TabbedWindow *> windows = windows_();
    return std::any_of(windows.begin(), windows.end(), [host](TabbedWindow *window) { return window->tabGroup() == host; });
}

// Tries the event's own window, then the window of its parent, then the full-screen key window. An
// ordinary window that fails the first two yields null, because canBecomeMain stops it before the
// last.
TabGroup *NativeTabRenameGesture::hostFor(QWidget *eventWindow) const {
    auto *own = qobject_cast<TabGroup *>(eventWindow);
    if (isTerminalHost(own)) return own;
    if (QWidget *parent = eventWindow->parentWidget()) {
        auto *parentHost = qobject_cast<TabGroup *>(parent->window());
        if (isTerminalHost(parentHost)) return parentHost;
    }
    // A window of its own over a full-screen terminal window (a popup, a tool window): the
    // click belongs to that terminal window's tabs.
    if (canBecomeMain(eventWindow)) return nullptr;
    TabbedWindow *key = TabbedWindow::keyWindow();
    if (key == nullptr || !key->isFullScreen() || !isTerminalHost(key->tabGroup())) return nullptr;
    return key->tabGroup();
}

TabbedWindow *NativeTabRenameGesture::tab(const QMouseEvent &event, QWidget *receiver) const {
    if (QApplication::activeModalWidget() != nullptr || receiver == nullptr) return nullptr;
    QWidget *eventWindow = receiver->window();
    if (eventWindow == nullptr) return nullptr;
    TabGroup *host = hostFor(eventWindow);
    if (host == nullptr || !host->isTabBarVisible()) return nullptr;
    // This asks the selected window's controller; handle later asks that of the clicked tab, which
    // may be another window.
    TabbedWindow *selected = host->selectedWindow();
    TerminalWindowController *controller = controllerOf(selected);
    if (controller == nullptr || !controller->canManageLayout()) return nullptr;

    const QTabBar *bar = findTabBar(host, 0);
    if (bar == nullptr) return nullptr;
    const auto &windows = host->windows();
    const auto position = NativeTabHitTesting::index(*bar, event.globalPosition().toPoint(), static_cast<int>(windows.size()));
    if (!position || *position < 0 || static_cast<std::size_t>(*position) >= windows.size()) return nullptr;
    return windows[static_cast<std::size_t>(*position)];
}

} // namespace vesk
