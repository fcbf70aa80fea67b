/*
 * Shows one of two settings pages below a centred tab bar. Each page sits in a permanent
 * container, so replacing a page's content leaves the container's position and visibility alone. A
 * click on a tab goes through changeSection to select, which code can also call directly; select
 * keeps selectedSection_, the tab bar and the visible container in step. Geometry is set by hand
 * in layoutPages, on every resize and show.
 */
#include "Vesk/SettingsPageHost.h"

#include <QLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

// A page's container: its root fills it, and nothing inside may size the container.
QWidget *makePageHost(QWidget *root, QWidget *parent) {
    auto *host = new QWidget(parent);
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    if (root) layout->addWidget(root);
    return host;
}

// Giving the widget that is already in place must change nothing, since the loop below would
// schedule it for deletion and then add it again. A null root just empties the container.
void replaceRoot(QWidget *host, QWidget *root) {
    QLayout *layout = host->layout();
    if (layout->count() > 0 && layout->itemAt(0)->widget() == root) return;
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *old = item->widget()) old->deleteLater();
        delete item;
    }
    if (root) layout->addWidget(root);
}

} // namespace

QScrollArea *SettingsPageHost::makePageScroller(QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A scroll bar that is always there keeps the width left for the page the same, whatever the
    // height of its content.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

// The numbers are the tab indexes, in the order the constructor adds the tabs. Anything else, such
// as the -1 of a bar without a current tab, gives no section.
std::optional<SettingsPageHost::Section> SettingsPageHost::section(int rawValue) {
    if (rawValue == 0) return Section::profiles;
    if (rawValue == 1) return Section::shortcuts;
    return std::nullopt;
}

SettingsPageHost::SettingsPageHost(QWidget *profiles, QWidget *shortcuts, QWidget *parent) : QWidget(parent) {
    sectionControl_ = new QTabBar(this);
    sectionControl_->addTab(QStringLiteral("Profiles"));
    sectionControl_->addTab(QStringLiteral("Shortcuts"));
    profilesHost_ = makePageHost(profiles, this);
    shortcutsHost_ = makePageHost(shortcuts, this);

    sectionControl_->setDrawBase(false);
    sectionControl_->setExpanding(false);
    sectionControl_->setUsesScrollButtons(false);
    QFont font = sectionControl_->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    sectionControl_->setFont(font);
    sectionControl_->setCurrentIndex(0);
    // Connected after the tabs are added and the first is chosen, so that setting up the bar does
    // not run changeSection.
    connect(sectionControl_, &QTabBar::currentChanged, this, [this](int) { changeSection(); });
    sectionControl_->setObjectName(QStringLiteral("settings.sections"));
    sectionControl_->setAccessibleName(QStringLiteral("Settings sections"));
    // The bar is in no layout, so it needs its size here; layoutPages reads that size to place
    // everything else.
    sectionControl_->resize(sectionControl_->sizeHint());

    // Added after the pages, so the switch is drawn above them.
    sectionControl_->raise();
}

void SettingsPageHost::setPages(QWidget *profiles, QWidget *shortcuts) {
    replaceRoot(profilesHost_, profiles);
    replaceRoot(shortcutsHost_, shortcuts);
}

void SettingsPageHost::select(Section section) {
    if (section == selectedSection_) return;
    // A host inside a window ends the editing of the page it leaves: the text being typed
    // reaches its binding before the page is hidden.
    QWidget *top = window();
    const bool inWindow = top != this;
    // Has to be noted before the focus is cleared below, or the bar could not get it back at the
    // end.
    const bool controlHadFocus = inWindow && top->focusWidget() == sectionControl_;
    if (inWindow) {
        if (QWidget *focus = top->focusWidget()) focus->clearFocus();
    }
    selectedSection_ = section;
    {
        // Without the blocker, a selection made by code would come back here through
        // changeSection.
        const QSignalBlocker blocker(sectionControl_);
        // Uses the section's number as the tab index, so the enum values must follow the order of
        // the tabs.
        sectionControl_->setCurrentIndex(static_cast<int>(section));
    }
    profilesHost_->setHidden(section != Section::profiles);
    shortcutsHost_->setHidden(section != Section::shortcuts);
    if (controlHadFocus) sectionControl_->setFocus(Qt::OtherFocusReason);
}

void SettingsPageHost::changeSection() {
    if (const auto chosen = section(sectionControl_->currentIndex())) select(*chosen);
}

void SettingsPageHost::layoutPages() {
    const int controlHeight = sectionControl_->height();
    const QPoint origin((width() - sectionControl_->width()) / 2, 0);
    if (sectionControl_->pos() != origin) sectionControl_->move(origin);

    // The page takes what is left below the bar and the gap. In a widget lower than those two, the
    // height becomes 0 instead of negative.
    const QRect page(0, controlHeight + pageGap, width(), std::max(0, height() - controlHeight - pageGap));
    for (QWidget *host : {profilesHost_, shortcutsHost_})
        if (host->geometry() != page) host->setGeometry(page);

    // Waits for the first area that is not empty, as a layout pass at zero size would prepare
    // nothing.
    if (!prepared_ && page.width() > 0 && page.height() > 0) {
        // Both pages are laid out together once, so the second is ready when first shown.
        for (QWidget *host : {profilesHost_, shortcutsHost_}) {
            host->layout()->activate();
            host->layout()->setGeometry(host->rect());
        }
        prepared_ = true;
        // Follows selectedSection_ rather than assuming the first page, because select may have
        // been called before this first pass.
        profilesHost_->setHidden(selectedSection_ != Section::profiles);
        shortcutsHost_->setHidden(selectedSection_ != Section::shortcuts);
    }
}

void SettingsPageHost::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutPages();
}

void SettingsPageHost::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    layoutPages();
}

} // namespace vesk
