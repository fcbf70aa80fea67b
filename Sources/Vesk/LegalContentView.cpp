/*
 * Lets the reader pick a legal text and shows it read-only. The tab bar and the combo box both
 * signal selectionChanged, which reads the two current indexes afresh and replaces the whole text
 * from notices_. The constructor builds the widgets, then connects the signals, then calls
 * selectionChanged once for the first page.
 */
#include "Vesk/LegalContentView.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QVBoxLayout>

namespace vesk {

LegalContentView::LegalContentView(LegalNotices notices, QWidget *parent)
    : QWidget(parent), notices_(std::move(notices)) {
    // A segmented control: one of two segments, the first at start.
    sections_ = new QTabBar(this);
    sections_->setShape(QTabBar::RoundedNorth);
    sections_->setDrawBase(false);
    sections_->setExpanding(false);
    // The order of the tabs matters: selectionChanged takes index 1 as the third-party page.
    sections_->addTab(QStringLiteral("Vesk"));
    sections_->addTab(QStringLiteral("Third-Party Notices"));
    sections_->setObjectName(QStringLiteral("legal.sections"));
    sections_->setAccessibleName(QStringLiteral("Legal section"));

    component_ = new QComboBox(this);
    // The order matters here too: index 1 shows updateLicense, any other index terminalLicense.
    component_->addItem(QStringLiteral("Terminal Library"));
    component_->addItem(QStringLiteral("Update Framework"));
    component_->setObjectName(QStringLiteral("legal.component"));
    component_->setAccessibleName(QStringLiteral("Third-party component"));

    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->viewport()->setAutoFillBackground(false);
    text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; padding: 20px 24px; }"));
    QFont font = text_->font();
    font.setPixelSize(13);
    text_->setFont(font);
    text_->setObjectName(QStringLiteral("about.acknowledgements"));

    auto *choices = new QVBoxLayout;
    choices->setSpacing(12);
    choices->addWidget(sections_, 0, Qt::AlignHCenter);
    choices->addWidget(component_, 0, Qt::AlignHCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 0);
    layout->setSpacing(12);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, 0);
    row->addStretch();
    row->addLayout(choices);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(text_, 1);

    // Connected only after the tabs and items are in: adding the first one changes the current
    // index, which would call selectionChanged before text_ is made.
    connect(sections_, &QTabBar::currentChanged, this, &LegalContentView::selectionChanged);
    connect(component_, &QComboBox::currentIndexChanged, this, &LegalContentView::selectionChanged);
    resize(620, 460);
    selectionChanged();
}

void LegalContentView::selectionChanged() {
    const bool thirdParty = sections_->currentIndex() == 1;
    // Hiding the combo box keeps its index, so a return to this page shows the notice chosen
    // before.
    component_->setHidden(!thirdParty);
    QString shown;
    if (!thirdParty) shown = QStringLiteral("Vesk\n\n") + notices_.copyright;
    else shown = component_->currentIndex() == 1 ? notices_.updateLicense : notices_.terminalLicense;
    text_->setPlainText(shown);
    // Cursor and scroll bar both go to the start, so a new text does not open part-way down.
    QTextCursor cursor = text_->textCursor();
    cursor.movePosition(QTextCursor::Start);
    text_->setTextCursor(cursor);
    text_->verticalScrollBar()->setValue(0);
}

} // namespace vesk
