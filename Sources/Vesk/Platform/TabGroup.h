#pragma once

// The host window of one group of tabbed windows: its own tab bar (a close button per tab and
// a "+" that sends newWindowForTab:), shown with two or more tabs or once the user asked for
// it, over a stack of the windows' pages. The group exists while it holds a window; it goes
// away with its last one. Windows never join a group by themselves.
//
// Main thread only.

#include <QMainWindow>
#include <QPointer>
#include <QSize>

#include <functional>
#include <vector>

class QMenuBar;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace vesk {

class TabbedWindow;
class TabGroupBar;

class TabGroup final : public QMainWindow {
    Q_OBJECT

public:
    ~TabGroup() override;

    // Gives every new host its menu bar (the application's main menu).
    static void setMenuBarFactory(std::function<QMenuBar *(TabGroup &)> factory);

    // In tab order.
    const std::vector<TabbedWindow *> &windows() const { return windows_; }
    TabbedWindow *selectedWindow() const;
    void setSelectedWindow(TabbedWindow *window);
    bool isTabBarVisible() const;
    QTabBar *tabBar() const;
    QToolButton *newTabButton() const { return newTabButton_; }

signals:
    void selectedWindowChanged();
    void windowsChanged();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class TabbedWindow;
    TabGroup();

    void insert(TabbedWindow *window, int index);
    // `notify`: the delegate hears of a lost key status and an emptied host goes away.
    void remove(TabbedWindow *window, bool notify);
    int indexOf(const TabbedWindow *window) const;
    void refreshTab(const TabbedWindow *window);
    void refreshTabBar();
    void selectionChanged(int index);
    void updateKey();
    void closeNextPage();
    void sheetEnded(TabbedWindow *window);
    void setTabBarRequested(bool requested);
    void expectFrameSize(const QSize &size) { expectedSize_ = size; }
    int barsHeight() const;

    std::vector<TabbedWindow *> windows_;
    TabGroupBar *tabBar_ = nullptr;
    QWidget *barRow_ = nullptr;
    QToolButton *newTabButton_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    QPointer<TabbedWindow> key_;
    QPointer<TabbedWindow> resizedSelection_;
    // The page whose close the host's close button waits for before closing the next one.
    QPointer<TabbedWindow> closingAll_;
    QSize expectedSize_;
    bool tabBarRequested_ = false;
    bool switching_ = false;
    bool screenConnected_ = false;
    Qt::WindowStates lastStates_ = Qt::WindowNoState;
};

} // namespace vesk
