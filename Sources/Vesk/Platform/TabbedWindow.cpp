/*
 * Implements one tabbed window as a page widget that moves between hosts. Most operations go
 * through `group_`, the current host, and do nothing or return a neutral value when there is none.
 * The host owns what is shared by its tabs (frame, visibility, selection, minimized and
 * full-screen state), while the window keeps its titles, content, attached sheet and first
 * responder. Focus reports arrive from one application-wide connection and are stored per page, to
 * be given back by `focusPage`. Closing runs through the delegate, then the sheet, then removal
 * from the host, and the flags `closing_` and `closed_` keep that sequence from running twice.
 */
#include "Vesk/Platform/TabbedWindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>

#include "Platform/NotificationCenter.h"
#include "Vesk/Platform/TabGroup.h"

namespace vesk {

namespace {

// The page widget knows its window, so that a widget finds its window by walking up.
class TabPage final : public QWidget {
public:
    explicit TabPage(TabbedWindow *owner) : owner(owner) {}
    TabbedWindow *owner;
};

} // namespace

// One connection for every window: Qt reports focus changes application-wide.
void TabbedWindow::trackFocus() {
    static bool connected = false;
    if (connected) return;
    connected = true;
    // Losing the focus altogether arrives as a null `now`, for which `forWidget` finds no window,
    // so the last first responder is kept.
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget *, QWidget *now) {
        if (TabbedWindow *window = TabbedWindow::forWidget(now)) window->noteFocusFromApplication(now);
    });
}

TabbedWindow::TabbedWindow(QObject *parent) : QObject(parent) {
    trackFocus();
    auto *page = new TabPage(this);
    page->setAutoFillBackground(true);
    pageLayout_ = new QVBoxLayout(page);
    pageLayout_->setContentsMargins(0, 0, 0, 0);
    pageLayout_->setSpacing(0);
    page_ = page;
    firstResponder_ = page;
    group_ = new TabGroup;
    group_->insert(this, 0);
}

TabbedWindow::~TabbedWindow() {
    // Without `notify` the delegate is not told of a lost key status by a window that is being
    // destroyed.
    if (group_ != nullptr) group_->remove(this, false);
    // The content belongs to its owner. It must leave the page before the page is deleted, since a
    // QWidget deletes its children.
    if (content_ != nullptr) {
        content_->hide();
        content_->setParent(nullptr);
    }
    delete page_.data();
}

TabbedWindow *TabbedWindow::forWidget(const QWidget *widget) {
    for (const QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
        // The page is tested before `isWindow`, because a page without a parent counts as a
        // top-level widget itself. The walk then stops at the first top-level widget, so widgets
        // in a dialog are not attributed to a page further up.
        if (const auto *page = dynamic_cast<const TabPage *>(w)) return page->owner;
        if (w->isWindow()) break;
    }
    return nullptr;
}

TabbedWindow *TabbedWindow::keyWindow() {
    // While a dialog, such as a sheet, is the active window the cast gives null, so there is no
    // key window then.
    auto *host = qobject_cast<TabGroup *>(QApplication::activeWindow());
    return host != nullptr ? host->selectedWindow() : nullptr;
}

void TabbedWindow::makeFirstResponderOfWindow(QWidget *widget) {
    if (widget == nullptr) return;
    if (TabbedWindow *window = forWidget(widget)) {
        window->makeFirstResponder(widget);
        return;
    }
    if (widget->window() != nullptr && widget->window()->isVisible()) widget->setFocus(Qt::OtherFocusReason);
}

void TabbedWindow::setTitle(const QString &title) {
    title_ = title;
    if (group_ != nullptr) group_->refreshTab(this);
}

// `tabTitleChanged` is emitted on every call, even with an equal title; the other title setters do
// not emit it.
void TabbedWindow::setTabTitle(const QString &title) {
    tabTitle_ = title;
    attributedTitle_.reset();
    if (group_ != nullptr) group_->refreshTab(this);
    emit tabTitleChanged();
}

void TabbedWindow::setTabAttributedTitle(std::optional<TabAttributedTitle> title) {
    attributedTitle_ = std::move(title);
    if (group_ != nullptr) group_->refreshTab(this);
}

QString TabbedWindow::displayedTabTitle() const {
    if (attributedTitle_) return attributedTitle_->text;
    return tabTitle_.isEmpty() ? title_ : tabTitle_;
}

void TabbedWindow::setTabToolTip(const QString &toolTip) {
    tabToolTip_ = toolTip;
    if (group_ != nullptr) group_->refreshTab(this);
}

QWidget *TabbedWindow::page() const { return page_.data(); }

void TabbedWindow::setContentWidget(QWidget *widget) {
    if (widget == content_) return;
    // Worked out before the old content is hidden and detached: hiding moves the focus, and a
    // detached widget no longer leads up to the page.
    const bool hadFocusInside = content_ != nullptr && firstResponder_ != nullptr && content_->isAncestorOf(firstResponder_);
    if (content_ != nullptr) {
        pageLayout_->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
    }
    content_ = widget;
    if (widget != nullptr) {
        pageLayout_->addWidget(widget, 1);
        widget->show();
    }
    if (hadFocusInside) firstResponder_ = page_.data();
}

void TabbedWindow::addTitlebarAccessory(QWidget *widget) {
    // Accessories go right before the content, so they stack in the order they were added. Without
    // content they go to the end, and `setContentWidget` later appends the content below them.
    int index = content_ != nullptr ? pageLayout_->indexOf(content_.data()) : pageLayout_->count();
    pageLayout_->insertWidget(index, widget);
}

void TabbedWindow::setBackgroundColor(const QColor &color) {
    QPalette palette = page_->palette();
    palette.setColor(QPalette::Window, color);
    page_->setPalette(palette);
}

void TabbedWindow::setMinimumContentSize(const QSize &size) {
    if (content_ != nullptr) content_->setMinimumSize(size);
    else page_->setMinimumSize(size);
}

bool TabbedWindow::addTabbedWindow(TabbedWindow *window, bool above) {
    if (window == nullptr || window == this || closed_ || window->closed_ || group_ == nullptr) return false;
    if (window->tabbingIdentifier_ != tabbingIdentifier_) return false;
    if (window->group_ != nullptr) window->group_->remove(window, true);
    // The index is taken after the removal, because the window may come from this same group. With
    // tabs A, B, C, putting A after C first leaves B, C; C is then at 1 and A goes to 2. An index
    // taken earlier would have been 3. This group cannot be emptied by the removal, as it still
    // holds this window.
    const int index = group_->indexOf(this) + (above ? 1 : 0);
    group_->insert(window, index);
    return true;
}

void TabbedWindow::moveTabToNewWindow() {
    if (closed_ || group_ == nullptr || group_->windows().size() < 2) return;
    TabGroup *old = group_;
    // Read before the page leaves. The new host gets the same client size, shifted 32 pixels right
    // and down so that it does not cover the old one exactly.
    const QRect geometry = old->geometry().translated(32, 32);
    old->remove(this, true);
    auto *host = new TabGroup;
    host->insert(this, 0);
    host->expectFrameSize(geometry.size());
    host->setGeometry(geometry);
    makeKeyAndOrderFront();
}

void TabbedWindow::performClose() {
    if (closed_ || closing_) return;
    if (delegate_ != nullptr && !delegate_->windowShouldClose(*this)) return;
    close();
}

void TabbedWindow::close() {
    if (closed_ || closing_) return;
    // Blocks a second close from inside `windowWillClose` or the sheet's completion. `closed_` is
    // set before this flag is cleared, so there is no moment at which another close could start.
    closing_ = true;
    if (delegate_ != nullptr) delegate_->windowWillClose(*this);
    // Ends the sheet while the window is still in its group, so the completion runs with code 0
    // before the window counts as closed.
    if (sheet_ != nullptr) sheet_->done(0);
    closed_ = true;
    closing_ = false;
    if (group_ != nullptr) group_->remove(this, true);
}

bool TabbedWindow::isKeyWindow() const {
    return group_ != nullptr && group_->selectedWindow() == this && group_->isActiveWindow();
}

bool TabbedWindow::isVisible() const {
    return group_ != nullptr && group_->selectedWindow() == this && group_->isVisible() && !group_->isMinimized();
}

bool TabbedWindow::isFullScreen() const { return group_ != nullptr && group_->isFullScreen(); }

bool TabbedWindow::isMiniaturized() const { return group_ != nullptr && group_->isMinimized(); }

QScreen *TabbedWindow::screen() const { return group_ != nullptr ? group_->screen() : nullptr; }

QRect TabbedWindow::frame() const { return group_ != nullptr ? group_->frameGeometry() : QRect(); }

namespace {
// The borders around the client area. QRect's right and bottom are inclusive in both rectangles,
// so the differences need no correction. A frame at (100, 100) of 816x639 around a client at (108,
// 131) of 800x600 gives left 8, top 31, right 8 and bottom 8.
QMargins frameMargins(const QWidget &host) {
    const QRect frame = host.frameGeometry();
    const QRect client = host.geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}
} // namespace

void TabbedWindow::setFrame(const QRect &frame) {
    if (group_ == nullptr) return;
    const QRect client = frame.marginsRemoved(frameMargins(*group_));
    // The host learns the client size, not the frame size, and before `setGeometry`, which can
    // deliver the resize event at once.
    group_->expectFrameSize(client.size());
    group_->setGeometry(client);
}

QRect TabbedWindow::contentRectForFrameRect(const QRect &frame) const {
    if (group_ == nullptr) return frame;
    QRect rect = frame.marginsRemoved(frameMargins(*group_));
    int top = group_->barsHeight();
    for (int i = 0; i < pageLayout_->count(); ++i) {
        QWidget *widget = pageLayout_->itemAt(i)->widget();
        // `isHidden` is true only for widgets hidden explicitly, so the accessories of a
        // background tab still count. Heights come from size hints rather than the current layout,
        // so the result also holds for a frame that has not been applied.
        if (widget == nullptr || widget == content_ || widget->isHidden()) continue;
        top += widget->sizeHint().expandedTo(widget->minimumSize()).height();
    }
    // `setTop` keeps the bottom edge: with 50 px of bars and a 20 px accessory, a client height of
    // 600 becomes 530.
    rect.setTop(rect.top() + top);
    return rect;
}

QRect TabbedWindow::contentRect() const { return contentRectForFrameRect(frame()); }

void TabbedWindow::center() {
    if (group_ == nullptr) return;
    QScreen *target = group_->screen() != nullptr ? group_->screen() : QGuiApplication::primaryScreen();
    if (target == nullptr) return;
    QRect rect = frame();
    // Until the native window exists, the host's own size is used in place of the frame's.
    if (!group_->testAttribute(Qt::WA_WState_Created)) rect.setSize(group_->size());
    rect.moveCenter(target->availableGeometry().center());
    setFrame(rect);
}

void TabbedWindow::makeKeyAndOrderFront() {
    if (group_ == nullptr) return;
    group_->setSelectedWindow(this);
    orderFront();
    group_->activateWindow();
}

void TabbedWindow::orderFront() {
    if (group_ == nullptr) return;
    // A plain `show` would leave a minimized host minimized.
    if (group_->isMinimized()) group_->showNormal();
    else group_->show();
    group_->raise();
}

void TabbedWindow::miniaturize() {
    if (group_ != nullptr) group_->showMinimized();
}

void TabbedWindow::zoom() {
    if (group_ == nullptr) return;
    if (group_->isMaximized()) group_->showNormal();
    else group_->showMaximized();
}

void TabbedWindow::toggleFullScreen() {
    if (group_ == nullptr) return;
    if (group_->isFullScreen()) group_->showNormal();
    else group_->showFullScreen();
}

namespace {
void selectStep(TabGroup *group, TabbedWindow *window, int delta) {
    if (group == nullptr) return;
    const auto &windows = group->windows();
    const auto n = static_cast<int>(windows.size());
    if (n < 2) return;
    const auto at = static_cast<int>(std::find(windows.begin(), windows.end(), window) - windows.begin());
    // Adding `n` keeps the sum from going negative and wraps at both ends: with three tabs,
    // stepping back from 0 gives (0 - 1 + 3) % 3 = 2, and forward from 2 gives 0.
    group->setSelectedWindow(windows[static_cast<std::size_t>((at + delta + n) % n)]);
}
} // namespace

// Steps from the selected tab, not from this window, so calling it on a background tab still moves
// on from the page being shown.
void TabbedWindow::selectNextTab() { selectStep(group_, group_ != nullptr ? group_->selectedWindow() : this, 1); }

void TabbedWindow::selectPreviousTab() { selectStep(group_, group_ != nullptr ? group_->selectedWindow() : this, -1); }

void TabbedWindow::toggleTabBar() {
    if (group_ != nullptr) group_->setTabBarRequested(!group_->isTabBarVisible());
}

QWidget *TabbedWindow::firstResponder() const {
    // The stored widget may have been deleted (the QPointer is then null) or moved out of the
    // page; the page itself stands in for it.
    if (firstResponder_ != nullptr && (firstResponder_ == page_ || page_->isAncestorOf(firstResponder_)))
        return firstResponder_.data();
    return page_.data();
}

bool TabbedWindow::makeFirstResponder(QWidget *widget) {
    if (widget != nullptr && widget != page_ && !page_->isAncestorOf(widget)) return false;
    QWidget *target = widget != nullptr ? widget : page_.data();
    // The old first responder resigns while it still is the window's first responder, as it
    // hears of losing the focus (secure keyboard entry looks at that moment).
    if (group_ != nullptr && group_->selectedWindow() == this && group_->isVisible()) target->setFocus(Qt::OtherFocusReason);
    // Also stored when no focus was set, so that a background or unshown page remembers its choice
    // until `focusPage` applies it.
    firstResponder_ = target;
    return true;
}

void TabbedWindow::focusPage() {
    QWidget *target = firstResponder();
    if (target != nullptr && QApplication::focusWidget() != target) target->setFocus(Qt::OtherFocusReason);
}

void TabbedWindow::noteFocusFromApplication(QWidget *widget) {
    // Changing pages moves the focus by itself; recording those moves would overwrite the first
    // responder the user left in the page.
    if (group_ != nullptr && group_->switching_) return;
    firstResponder_ = widget;
}

bool TabbedWindow::beginSheet(QDialog *sheet, std::function<void(int)> completion) {
    if (sheet == nullptr || sheet_ != nullptr || group_ == nullptr || closed_) return false;
    sheet_ = sheet;
    // The host shows one page at a time: a question about a background tab (its close button,
    // a close of every page) is asked over that tab, not over whichever page happens to show.
    if (group_->selectedWindow() != this) group_->setSelectedWindow(this);
    // `setParent` replaces the window flags, so they are passed along with `Qt::Dialog`; otherwise
    // the dialog would become a child widget embedded in the host.
    sheet->setParent(group_, sheet->windowFlags() | Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    NotificationCenter::defaultCenter().post(window_notifications::willBeginSheet, this);
    QPointer<QDialog> guarded(sheet);
    // `sheet_` is cleared before the completion runs, so the completion can attach another sheet.
    // The connection fires once, so a dialog that is shown again does not run an old completion.
    connect(
        sheet, &QDialog::finished, this,
        [this, guarded, completion = std::move(completion)](int code) {
            if (sheet_ == guarded) sheet_ = nullptr;
            if (guarded != nullptr && guarded->isVisible()) guarded->hide();
            NotificationCenter::defaultCenter().post(window_notifications::didEndSheet, this);
            if (completion) completion(code);
            if (group_ != nullptr) group_->sheetEnded(this);
        },
        Qt::SingleShotConnection);
    sheet->open();
    return true;
}

void TabbedWindow::endSheet(QDialog *sheet, int code) {
    // A dialog that is not the attached sheet is ignored. `done` emits `finished`, which runs the
    // cleanup and completion set up in `beginSheet`.
    if (sheet != nullptr && sheet == sheet_) sheet->done(code);
}

namespace {
// Must match the chain in `performAction`: a name found only here would be claimed by this window
// and then do nothing.
constexpr std::string_view windowActions[] = {"performClose:",  "performMiniaturize:", "performZoom:",
                                              "toggleFullScreen:", "toggleTabBar:",   "selectNextTab:",
                                              "selectPreviousTab:", "moveTabToNewWindow:"};
}

bool TabbedWindow::respondsToAction(std::string_view action) const {
    return std::find(std::begin(windowActions), std::end(windowActions), action) != std::end(windowActions);
}

void TabbedWindow::performAction(std::string_view action, QObject *) {
    if (action == "performClose:") performClose();
    else if (action == "performMiniaturize:") miniaturize();
    else if (action == "performZoom:") zoom();
    else if (action == "toggleFullScreen:") toggleFullScreen();
    else if (action == "toggleTabBar:") toggleTabBar();
    else if (action == "selectNextTab:") selectNextTab();
    else if (action == "selectPreviousTab:") selectPreviousTab();
    else if (action == "moveTabToNewWindow:") moveTabToNewWindow();
}

bool TabbedWindow::validateAction(std::string_view action, QAction *item) {
    const std::size_t tabs = group_ != nullptr ? group_->windows().size() : 0;
    if (action == "toggleTabBar:") {
        const bool visible = group_ != nullptr && group_->isTabBarVisible();
        if (item != nullptr) item->setText(visible ? tr("Hide Tab Bar") : tr("Show Tab Bar"));
        // A visible bar cannot be switched off while it has two or more tabs, so the item is
        // disabled then, though its text is still updated.
        return !(visible && tabs >= 2);
    }
    if (action == "selectNextTab:" || action == "selectPreviousTab:" || action == "moveTabToNewWindow:") return tabs >= 2;
    return !closed_;
}

} // namespace vesk
