/*
 * Restyles one window's tab title and places the selection capsule whenever the window changes
 * group, or its group changes selection or membership. The signals reach refresh through two
 * queued steps: enqueueRefresh moves the request to this object's thread, and scheduleRefresh
 * folds a burst into one refresh with its pending flag. The refresh reads the current state afresh
 * instead of relying on which signal came, and moves its connections to the present group. Only a
 * selected window goes on to attach the capsule.
 */
#include "Vesk/NativeTabAppearance.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QTabBar>

#include "Vesk/NativeTabSelectionView.h"
#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

NativeTabAppearance::NativeTabAppearance(TabbedWindow *window) : QObject(window), window_(window) {
    if (window == nullptr) return;
    windowObservation_ = connect(window, &TabbedWindow::tabGroupChanged, this, &NativeTabAppearance::enqueueRefresh);
    // The first refresh follows creation, as a change of group would.
    enqueueRefresh();
}

NativeTabAppearance::~NativeTabAppearance() { detach(); }

// With window_ null, a refresh that is still queued returns at its first check and is not counted.
void NativeTabAppearance::detach() {
    disconnect(windowObservation_);
    for (const auto &observation : groupObservations_) disconnect(observation);
    groupObservations_.clear();
    observedGroup_ = nullptr;
    window_ = nullptr;
}

void NativeTabAppearance::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so a scheduleRefresh call made while it runs queues
            // another one instead of being dropped.
            refreshPending_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void NativeTabAppearance::enqueueRefresh() {
    // From any thread: the request itself is made on the main thread.
    QMetaObject::invokeMethod(this, &NativeTabAppearance::scheduleRefresh, Qt::QueuedConnection);
}

void NativeTabAppearance::refresh() {
    TabbedWindow *window = window_.data();
    if (window == nullptr) return;
    ++refreshCount_;
    TabGroup *group = window->tabGroup();
    if (group != observedGroup_.data()) {
        for (const auto &observation : groupObservations_) disconnect(observation);
        groupObservations_.clear();
        observedGroup_ = group;
        if (group != nullptr) {
            groupObservations_.push_back(connect(group, &TabGroup::selectedWindowChanged, this, &NativeTabAppearance::enqueueRefresh));
            groupObservations_.push_back(connect(group, &TabGroup::windowsChanged, this, &NativeTabAppearance::enqueueRefresh));
        }
    }
    const bool selected = group != nullptr && group->selectedWindow() == window;
    // In a group of three with another window selected, 3 < 2 fails and the title is regular; a
    // lone tab is emphasised even when its group reports no selection.
    const bool emphasised = group == nullptr || selected || group->windows().size() < 2;

    QFont font = QApplication::font();
    font.setPixelSize(titlePixelSize);
    font.setWeight(emphasised ? QFont::DemiBold : QFont::Normal);
    const QPalette palette = group != nullptr ? group->palette() : QApplication::palette();
    const QColor color = palette.color(emphasised ? QPalette::WindowText : QPalette::PlaceholderText);
    const QString text = window->tabTitle().isEmpty() ? window->title() : window->tabTitle();
    TabAttributedTitle title{text, font, color};
    if (window->tabAttributedTitle() != title) window->setTabAttributedTitle(title);

    if (selected) attach(group);
}

void NativeTabAppearance::attach(TabGroup *group) {
    QTabBar *bar = group->tabBar();
    // The windows of a group share one capsule view, found again as a direct child of the bar,
    // which owns it.
    auto *view = bar->findChild<NativeTabSelectionView *>(QString(), Qt::FindDirectChildrenOnly);
    if (view == nullptr) {
        view = new NativeTabSelectionView(bar);
        view->show();
    }
    view->raise();
    view->setGroup(group);
}

} // namespace vesk
