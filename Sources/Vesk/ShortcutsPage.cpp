/*
 * Lists a row for each action in a scrolling area, with a button below that puts the default
 * shortcuts back. Rows and button both work on the model's draft: restoring replaces the shortcuts
 * there, and the rows follow through the model's draftChanged signal, so the page never updates
 * them itself.
 */
#include "Vesk/ShortcutsPage.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "TerminalCore/TerminalPreferences.h"
#include "Vesk/PanelText.h"
#include "Vesk/SettingsModel.h"
#include "Vesk/SettingsPageHost.h"
#include "Vesk/ShortcutRow.h"

namespace vesk {

namespace {

constexpr int footnotePixels = 11;
constexpr int rowSpacing = 8;
constexpr int scrollerClearance = 24; // keeps the rows' toggles clear of the scroll bar

} // namespace

ShortcutsPage::ShortcutsPage(SettingsModel &model, QWidget *parent) : QWidget(parent), model_(model) {
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    stack->addWidget(panel_text::label(QStringLiteral("App shortcuts require Command. Shell Control shortcuts remain "
                                                      "available."),
                                       this, {footnotePixels, false, true, true}));

    QScrollArea *scroll = SettingsPageHost::makePageScroller(this);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, scrollerClearance, 0);
    rows->setSpacing(rowSpacing);
    rows->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // rows_ keeps the order of allCases, which is also the order on screen.
    for (const TerminalAction action : TerminalAction::allCases()) {
        auto *row = new ShortcutRow(model_, action, list);
        rows->addWidget(row);
        rows_.push_back(row);
    }
    // Handed over once its layout is in place, as QScrollArea requires for the content to show.
    scroll->setWidget(list);
    // The stretch gives the list the spare height, so the button stays below it and does not
    // scroll away.
    stack->addWidget(scroll, 1);

    restore_ = new QPushButton(QStringLiteral("Restore Default Shortcuts"), this);
    restore_->setAutoDefault(false);
    stack->addWidget(restore_, 0, Qt::AlignLeft);
    connect(restore_, &QPushButton::clicked, this, &ShortcutsPage::restoreDefaults);
}

void ShortcutsPage::restoreDefaults() {
    TerminalPreferences draft = model_.draft();
    // A temporary set of preferences is built just to take its shortcuts. The draft's profiles and
    // other settings stay, while the user's own shortcut entries are replaced as a whole.
    draft.shortcuts = TerminalPreferences(TerminalProfile::builtInDefault()).shortcuts;
    model_.setDraft(std::move(draft));
}

} // namespace vesk
