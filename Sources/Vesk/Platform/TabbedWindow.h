#pragma once

// One terminal "window": a page of a tab host (`TabGroup`) with the window operations the
// window controllers use. A new window is the only page of a new host; `addTabbedWindow` and
// `moveTabToNewWindow` move pages between hosts, never their contents. The window's owner
// (its controller) keeps it after it closed; a closed window belongs to no group.
//
// Key and visible mean: the selected page of an active (key) or shown (visible) host. Qt
// forgets the focus inside hidden pages, so every page keeps its own first responder.
//
// Main thread only.

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Vesk/Platform/Responder.h"

class QScreen;
class QVBoxLayout;

namespace vesk {

class TabGroup;
class TabbedWindow;

// Posted on the default notification centre with the window as object.
namespace window_notifications {
inline constexpr std::string_view didBecomeKey = "VeskWindowDidBecomeKey";
inline constexpr std::string_view didResignKey = "VeskWindowDidResignKey";
inline constexpr std::string_view willBeginSheet = "VeskWindowWillBeginSheet";
inline constexpr std::string_view didEndSheet = "VeskWindowDidEndSheet";
} // namespace window_notifications

// What a window tells its controller. Every method has a neutral default.
class TabbedWindowDelegate {
public:
    virtual ~TabbedWindowDelegate() = default;
    // Asked by `performClose` only; false keeps the window (a confirmation may close it later).
    virtual bool windowShouldClose(TabbedWindow &) { return true; }
    // The window is closing; it is still in its group.
    virtual void windowWillClose(TabbedWindow &) {}
    // After a sheet of this window ended while its host was closing every page: whether the
    // window is on its way to close. False stops closing the remaining pages.
    virtual bool windowIsClosing(TabbedWindow &) { return false; }
    virtual void windowDidBecomeKey(TabbedWindow &) {}
    virtual void windowDidResignKey(TabbedWindow &) {}
    virtual void windowDidResize(TabbedWindow &) {}
    // A resize the window did not ask for itself: the user's.
    virtual void windowWillStartLiveResize(TabbedWindow &) {}
    virtual void windowDidEnterFullScreen(TabbedWindow &) {}
    virtual void windowDidExitFullScreen(TabbedWindow &) {}
    virtual void windowWillMiniaturize(TabbedWindow &) {}
    virtual void windowDidChangeScreen(TabbedWindow &) {}
};

// A tab title drawn in its own font and colour (the text, font and colour are compared).
struct TabAttributedTitle {
    QString text;
    QFont font;
    QColor color;
    friend bool operator==(const TabAttributedTitle &, const TabAttributedTitle &) = default;
};

class TabbedWindow : public QObject, public Responder {
    Q_OBJECT

public:
    explicit TabbedWindow(QObject *parent = nullptr);
    ~TabbedWindow() override;

    // The window whose page holds `widget`, or null.
    static TabbedWindow *forWidget(const QWidget *widget);
    // The selected page of the active host, or null.
    static TabbedWindow *keyWindow();
    // Makes `widget` the first responder of its window: through its tabbed window when it has
    // one, else by focusing it when its top-level window is shown; nothing otherwise.
    static void makeFirstResponderOfWindow(QWidget *widget);

    TabbedWindowDelegate *delegate() const { return delegate_; }
    void setDelegate(TabbedWindowDelegate *delegate) { delegate_ = delegate; }
    // Next on the responder chain after the window's own actions; normally the controller.
    Responder *nextResponder() const { return nextResponder_; }
    void setNextResponder(Responder *responder) { nextResponder_ = responder; }

    const QString &title() const { return title_; }
    void setTitle(const QString &title);
    // The empty text means the tab shows the window's title.
    const QString &tabTitle() const { return tabTitle_; }
    void setTabTitle(const QString &title); // drops an attributed title
    const std::optional<TabAttributedTitle> &tabAttributedTitle() const { return attributedTitle_; }
    void setTabAttributedTitle(std::optional<TabAttributedTitle> title);
    // What the tab shows: the attributed title's text, else the tab title, else the title.
    QString displayedTabTitle() const;
    const QString &tabToolTip() const { return tabToolTip_; }
    void setTabToolTip(const QString &toolTip);

    // The page: title-bar accessories on top, then the content widget.
    QWidget *page() const;
    QWidget *contentWidget() const { return content_; }
    // The page takes `widget` (null for none). A replaced content widget is detached (no parent,
    // hidden), never deleted: its owner keeps it.
    void setContentWidget(QWidget *widget);
    // A widget shown between the tab bar and the content, owned by the page.
    void addTitlebarAccessory(QWidget *widget);
    void setBackgroundColor(const QColor &color);
    void setMinimumContentSize(const QSize &size);

    TabGroup *tabGroup() const { return group_; }
    const QString &tabbingIdentifier() const { return tabbingIdentifier_; }
    void setTabbingIdentifier(const QString &identifier) { tabbingIdentifier_ = identifier; }
    // Puts `window` into this window's group right after it (`above`) or right before it. Only
    // windows with equal tabbing identifiers join; false otherwise, or when either is closed.
    bool addTabbedWindow(TabbedWindow *window, bool above = true);
    // Into a host of its own, shown and key; nothing when it is its group's only window.
    void moveTabToNewWindow();

    // Asks the delegate, then closes.
    void performClose();
    // Closes without asking: the delegate hears `windowWillClose`, the window leaves its group.
    void close();
    bool isClosed() const { return closed_; }

    bool isKeyWindow() const;
    bool isVisible() const;
    bool isFullScreen() const;
    bool isMiniaturized() const;
    QScreen *screen() const;
    // The host's frame in screen coordinates.
    QRect frame() const;
    void setFrame(const QRect &frame);
    // The content widget's area in screen coordinates: the frame without the window's borders,
    // its menu bar, tab bar and title-bar accessories.
    QRect contentRect() const;
    QRect contentRectForFrameRect(const QRect &frame) const;
    void center();

    // Selects the page, shows its host in front and activates it.
    void makeKeyAndOrderFront();
    void orderFront();
    void miniaturize();
    void zoom();
    void toggleFullScreen();
    void selectNextTab();
    void selectPreviousTab();
    void toggleTabBar();

    // The widget of this page that has, or gets when the page is next key, the focus.
    QWidget *firstResponder() const;
    // `widget` must be inside the page; null means the page itself. Focuses at once only when
    // this is the selected page of a shown host.
    bool makeFirstResponder(QWidget *widget);

    // A window-modal dialog over the host, which first brings this page to the front; false
    // (nothing shown) when one is attached already.
    // When it ends, `attachedSheet` is cleared and the dialog closed before the completion
    // runs with the dialog's result code.
    bool beginSheet(QDialog *sheet, std::function<void(int)> completion = {});
    void endSheet(QDialog *sheet, int code);
    QDialog *attachedSheet() const { return sheet_.data(); }

    // The window's own actions: performClose:, performMiniaturize:, performZoom:,
    // toggleFullScreen:, toggleTabBar:, selectNextTab:, selectPreviousTab:, moveTabToNewWindow:.
    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, QObject *sender) override;
    bool validateAction(std::string_view action, QAction *item) override;

signals:
    void tabGroupChanged();
    void tabTitleChanged();

private:
    friend class TabGroup;
    static void trackFocus();
    void focusPage();
    void noteFocusFromApplication(QWidget *widget);

    TabbedWindowDelegate *delegate_ = nullptr;
    Responder *nextResponder_ = nullptr;
    QString title_;
    QString tabTitle_;
    QString tabToolTip_;
    std::optional<TabAttributedTitle> attributedTitle_;
    QString tabbingIdentifier_;
    QPointer<QWidget> page_;
    QVBoxLayout *pageLayout_ = nullptr;
    QPointer<QWidget> content_;
    QPointer<QWidget> firstResponder_;
    QPointer<QDialog> sheet_;
    TabGroup *group_ = nullptr;
    bool closed_ = false;
    bool closing_ = false;
};

} // namespace vesk
