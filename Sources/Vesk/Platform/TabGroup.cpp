/*
 * A top-level window that shows several TabbedWindow pages as tabs. The list windows_ and the tab
 * bar share one order, so a tab's index is also its window's index, while the stack is addressed
 * by page pointer. A change of tab arrives in selectionChanged, which swaps the page and has
 * updateKey work out the key window and tell delegates and observers. Closing the host asks one
 * page at a time, and the host deletes itself when its last page is removed.
 */
#include "Vesk/Platform/TabGroup.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "Platform/NotificationCenter.h"
#include "Vesk/Platform/ActionRouter.h"
#include "Vesk/Platform/TabGroupBar.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

namespace {
std::function<QMenuBar *(TabGroup &)> &menuBarFactory() {
    static std::function<QMenuBar *(TabGroup &)> factory;
    return factory;
}
} // namespace

void TabGroup::setMenuBarFactory(std::function<QMenuBar *(TabGroup &)> factory) { menuBarFactory() = std::move(factory); }

TabGroup::TabGroup() {
    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    barRow_ = new QWidget(central);
    auto *row = new QHBoxLayout(barRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The bar looks windows up by index when it needs them. With three windows, 0 to 2 give one
    // and -1 or 3 give null, which also covers the moment in remove when the bar still has one tab
    // more than the list.
    tabBar_ = new TabGroupBar(
        [this](int index) {
            return index >= 0 && static_cast<std::size_t>(index) < windows_.size() ? windows_[static_cast<std::size_t>(index)]
                                                                                      : nullptr;
        },
        barRow_);
    tabBar_->setDocumentMode(true);
    tabBar_->setTabsClosable(true);
    tabBar_->setMovable(true);
    tabBar_->setExpanding(true);
    tabBar_->setElideMode(Qt::ElideRight);
    // A click on a tab must not take the keyboard focus away from the page.
    tabBar_->setFocusPolicy(Qt::NoFocus);
    tabBar_->setDrawBase(false);
    row->addWidget(tabBar_, 1);
    newTabButton_ = new QToolButton(barRow_);
    newTabButton_->setText(QStringLiteral("+"));
    newTabButton_->setToolTip(tr("New Tab"));
    newTabButton_->setAutoRaise(true);
    newTabButton_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(newTabButton_);
    column->addWidget(barRow_);
    barRow_->hide();

    stack_ = new QStackedWidget(central);
    column->addWidget(stack_, 1);
    setCentralWidget(central);
    // This serves hosts made after the factory was set; MainMenu::install gives a bar to those
    // that already exist.
    if (menuBarFactory()) {
        if (QMenuBar *bar = menuBarFactory()(*this)) setMenuBar(bar);
    }

    connect(tabBar_, &QTabBar::currentChanged, this, &TabGroup::selectionChanged);
    connect(tabBar_, &QTabBar::tabCloseRequested, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < windows_.size()) windows_[static_cast<std::size_t>(index)]->performClose();
    });
    // The bar has already moved its tab, so the list follows to keep the indexes equal. Inserting
    // at the final index after the erase works in both directions: in A B C, moving 0 to 2 leaves
    // B C, then gives B C A.
    connect(tabBar_, &QTabBar::tabMoved, this, [this](int from, int to) {
        if (from < 0 || to < 0 || static_cast<std::size_t>(std::max(from, to)) >= windows_.size()) return;
        TabbedWindow *moved = windows_[static_cast<std::size_t>(from)];
        windows_.erase(windows_.begin() + from);
        windows_.insert(windows_.begin() + to, moved);
        emit windowsChanged();
    });
    connect(newTabButton_, &QToolButton::clicked, this, [this] {
        TabbedWindow *selected = selectedWindow();
        ActionRouter::send("newWindowForTab:", newTabButton_, selected != nullptr ? selected->firstResponder() : nullptr);
    });
}

TabGroup::~TabGroup() {
    // Pages belong to their windows, not to the host.
    for (TabbedWindow *window : windows_) {
        window->group_ = nullptr;
        if (window->page_ != nullptr) {
            // Taking a page out of the stack leaves the stack as its parent, and a parent deletes
            // its children, so the page is detached as well.
            stack_->removeWidget(window->page_);
            window->page_->setParent(nullptr);
        }
    }
    windows_.clear();
}

TabbedWindow *TabGroup::selectedWindow() const {
    const int index = tabBar_->currentIndex();
    return index >= 0 && static_cast<std::size_t>(index) < windows_.size() ? windows_[static_cast<std::size_t>(index)] : nullptr;
}

void TabGroup::setSelectedWindow(TabbedWindow *window) {
    const int index = indexOf(window);
    // A new index comes back through currentChanged, so selectionChanged does the actual switch.
    if (index >= 0) tabBar_->setCurrentIndex(index);
}

bool TabGroup::isTabBarVisible() const { return windows_.size() >= 2 || tabBarRequested_; }

QTabBar *TabGroup::tabBar() const { return tabBar_; }

int TabGroup::indexOf(const TabbedWindow *window) const {
    const auto it = std::find(windows_.begin(), windows_.end(), window);
    return it == windows_.end() ? -1 : static_cast<int>(it - windows_.begin());
}

void TabGroup::insert(TabbedWindow *window, int index) {
    // An index past the end appends: 9 in a host of two windows becomes 2.
    index = std::clamp(index, 0, static_cast<int>(windows_.size()));
    window->group_ = this;
    windows_.insert(windows_.begin() + index, window);
    switching_ = true;
    // List and stack are filled before the tab is made, because the first tab in an empty bar
    // becomes current at once and selectionChanged then looks up this window and shows its page.
    stack_->addWidget(window->page_);
    switching_ = false;
    tabBar_->insertTab(index, window->displayedTabTitle());
    refreshTab(window);
    refreshTabBar();
    emit windowsChanged();
    emit window->tabGroupChanged();
}

void TabGroup::remove(TabbedWindow *window, bool notify) {
    const int index = indexOf(window);
    if (index < 0) return;
    // Noted and cleared before the tab goes. Otherwise the selection change below would make
    // updateKey announce the loss of key as well, even when notify is false.
    const bool wasKey = key_ == window;
    if (wasKey) key_ = nullptr;
    if (closingAll_ == window) {
        closingAll_ = nullptr;
        // The page that was asked to close is gone, so the next is asked from the event loop,
        // after this removal has finished. The call is dropped if the host is destroyed first.
        QTimer::singleShot(0, this, &TabGroup::closeNextPage);
    }
    // The list shrinks before the bar, so the index the bar selects next already counts in the
    // remaining windows: with B gone from A B C, index 1 is C.
    windows_.erase(windows_.begin() + index);
    window->group_ = nullptr;
    switching_ = true;
    stack_->removeWidget(window->page_);
    window->page_->hide();
    window->page_->setParent(nullptr);
    switching_ = false;
    // Removing the selected tab selects another, which arrives through currentChanged.
    tabBar_->removeTab(index);
    refreshTabBar();
    if (notify && wasKey) {
        if (window->delegate_ != nullptr) window->delegate_->windowDidResignKey(*window);
        NotificationCenter::defaultCenter().post(window_notifications::didResignKey, window);
    }
    if (notify) emit window->tabGroupChanged();
    emit windowsChanged();
    if (windows_.empty()) {
        hide();
        // Deferred, since callers further up the stack may still be using this host.
        deleteLater();
    }
}

void TabGroup::refreshTab(const TabbedWindow *window) {
    const int index = indexOf(window);
    if (index < 0) return;
    tabBar_->setTabText(index, window->displayedTabTitle());
    tabBar_->setTabToolTip(index, window->tabToolTip().toHtmlEscaped());
    // Only the selected window names the host; another tab's title is taken up when it is
    // selected.
    if (window == selectedWindow()) setWindowTitle(window->title());
    tabBar_->update();
}

void TabGroup::refreshTabBar() { barRow_->setVisible(isTabBarVisible()); }

void TabGroup::setTabBarRequested(bool requested) {
    tabBarRequested_ = requested;
    refreshTabBar();
}

int TabGroup::barsHeight() const {
    int height = 0;
    // Tests isHidden rather than isVisible, so the bar of a host not yet shown still counts. Size
    // hints of 24 for the menu bar and 30 for the tab row give 54, or 24 while the row is not
    // wanted.
    if (QWidget *bar = menuWidget(); bar != nullptr && !bar->isHidden()) height += bar->sizeHint().height();
    if (isTabBarVisible()) height += barRow_->sizeHint().height();
    return height;
}

// Takes the selection from the bar, not from the argument, and does nothing when no tab is left.
// The page is in place before focus and key status move to it. It is told of a resize because
// resizeEvent informs only the selected window, so this one may have missed changes of size.
void TabGroup::selectionChanged(int) {
    TabbedWindow *selected = selectedWindow();
    if (selected == nullptr) return;
    switching_ = true;
    stack_->setCurrentWidget(selected->page_);
    switching_ = false;
    setWindowTitle(selected->title());
    if (isVisible()) selected->focusPage();
    updateKey();
    if (selected->delegate_ != nullptr) selected->delegate_->windowDidResize(*selected);
    emit selectedWindowChanged();
}

// Makes the selected window key while the host is active, and none otherwise. An unchanged result
// returns early, so repeated calls announce nothing. key_ is set before the callbacks, so a nested
// call compares with the new state, and the old window hears before the new one.
void TabGroup::updateKey() {
    TabbedWindow *now = isActiveWindow() ? selectedWindow() : nullptr;
    if (now == key_) return;
    QPointer<TabbedWindow> old = key_;
    key_ = now;
    if (old != nullptr) {
        if (old->delegate_ != nullptr) old->delegate_->windowDidResignKey(*old);
        NotificationCenter::defaultCenter().post(window_notifications::didResignKey, old.data());
    }
    // The callbacks above may have moved the key status on; a window that is no longer key must
    // not be announced.
    if (now != nullptr && key_ == now) {
        if (now->delegate_ != nullptr) now->delegate_->windowDidBecomeKey(*now);
        NotificationCenter::defaultCenter().post(window_notifications::didBecomeKey, now);
    }
}

bool TabGroup::event(QEvent *event) {
    const bool handled = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (TabbedWindow *selected = selectedWindow()) selected->focusPage();
        updateKey();
        break;
    case QEvent::WindowDeactivate:
        updateKey();
        break;
    case QEvent::Show:
        if (TabbedWindow *selected = selectedWindow()) selected->focusPage();
        // The native window may not exist before the host is shown, so the connection waits until
        // then; the flag keeps later shows from connecting twice.
        if (!screenConnected_ && windowHandle() != nullptr) {
            screenConnected_ = true;
            connect(windowHandle(), &QWindow::screenChanged, this, [this] {
                // Iterates over a copy, as a delegate that adds or removes a window would
                // invalidate iterators into windows_.
                const std::vector<TabbedWindow *> windows = windows_;
                for (TabbedWindow *window : windows)
                    if (window->delegate_ != nullptr) window->delegate_->windowDidChangeScreen(*window);
            });
        }
        break;
    default:
        break;
    }
    return handled;
}

void TabGroup::closeEvent(QCloseEvent *event) {
    // The host never closes by itself: it goes away with its last page.
    event->ignore();
    // While one page is still deciding, a further close request does not ask again.
    if (closingAll_ == nullptr) closeNextPage();
}

// One step in closing the whole host: asks the selected page and records it in closingAll_. When
// that page is removed, remove queues the next step, so three pages take three steps. A page that
// stays open with no decision pending ends the run.
void TabGroup::closeNextPage() {
    TabbedWindow *window = selectedWindow();
    if (window == nullptr) return;
    closingAll_ = window;
    QPointer<TabGroup> self(this);
    QPointer<TabbedWindow> guarded(window);
    window->performClose();
    // performClose can close or destroy the window, and the host with it, so nothing is touched
    // until both are known to exist.
    if (self == nullptr || guarded == nullptr || guarded->closed_) return;
    // Still open: a confirmation may be on its way (a sheet, or an answer that closes later).
    if (guarded->sheet_ == nullptr && (guarded->delegate_ == nullptr || !guarded->delegate_->windowIsClosing(*guarded)))
        closingAll_ = nullptr;
}

// A sheet that ended with the page still open and no close under way means the page stays.
// Forgetting the run leaves the other pages alone and lets closeEvent start a new one.
void TabGroup::sheetEnded(TabbedWindow *window) {
    if (closingAll_ != window || window->closed_) return;
    if (window->delegate_ == nullptr || !window->delegate_->windowIsClosing(*window)) closingAll_ = nullptr;
}

void TabGroup::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    // A resize from the window system counts as the user's unless it has the expected size. With
    // 800 by 600 expected, that size clears the expectation and sends only windowDidResize; 810 by
    // 600 sends windowWillStartLiveResize first.
    const bool requested = event->size() == expectedSize_;
    if (requested) expectedSize_ = QSize();
    const bool user = event->spontaneous() && !requested;
    TabbedWindow *selected = selectedWindow();
    if (selected == nullptr || selected->delegate_ == nullptr) return;
    if (user) selected->delegate_->windowWillStartLiveResize(*selected);
    selected->delegate_->windowDidResize(*selected);
}

void TabGroup::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const Qt::WindowStates states = windowState();
    const Qt::WindowStates old = lastStates_;
    // Stored before the delegates run, so a state change they cause is compared with this one.
    // Only transitions are reported: going from maximized to maximized and full screen sends
    // windowDidEnterFullScreen alone. Background pages are told too, since they share the host's
    // state.
    lastStates_ = states;
    const std::vector<TabbedWindow *> windows = windows_;
    for (TabbedWindow *window : windows) {
        TabbedWindowDelegate *delegate = window->delegate_;
        if (delegate == nullptr) continue;
        if ((states & Qt::WindowMinimized) && !(old & Qt::WindowMinimized)) delegate->windowWillMiniaturize(*window);
        if ((states & Qt::WindowFullScreen) && !(old & Qt::WindowFullScreen)) delegate->windowDidEnterFullScreen(*window);
        if (!(states & Qt::WindowFullScreen) && (old & Qt::WindowFullScreen)) delegate->windowDidExitFullScreen(*window);
    }
}

} // namespace vesk
