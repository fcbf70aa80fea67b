/*
 * Builds the form, checks each edit and carries the result back to whoever presented it. Edits run
 * updateValidation(), which reads the fields through entered(), lets validated() judge them and
 * puts the outcome in the error label and the two submitting buttons. save() validates once more,
 * keeps the result in submitted_ and accepts the dialog. The handler that present() gives to the
 * window then reads submitted_ and requestedManagement_, so both must be set before the dialog
 * ends.
 */
#include "Vesk/PaneContextPanel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "TerminalCore/WorkspaceContextError.h"
#include "Vesk/PanelText.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

namespace {

// Shared by the rows placed through add(); with the 20 point margins on both sides the sheet comes
// to 420 + 20 + 20 = 460 wide.
constexpr int rowWidth = 420;

// Wrapping is on for these labels, so a long text grows downwards within rowWidth instead of being
// cut off.
QLabel *label(const QString &text, QWidget *parent, int pixelSize = 0, bool bold = false, bool secondary = false) {
    return panel_text::label(text, parent, {pixelSize, bold, secondary, true});
}

} // namespace

PaneContextPanel::PaneContextPanel(const QString &paneName, const PaneContext &context, bool mcpEnabled) {
    setWindowTitle(QStringLiteral("Workspace Context"));
    // Titled only: the sheet ends through its buttons or Escape.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The end handler in present() still reads the panel after it closes and schedules the
    // deletion itself.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(10);
    // The dialog is held at its size hint, so it grows and shrinks with a wrapped error text and
    // the user cannot resize it.
    stack->setSizeConstraint(QLayout::SetFixedSize);
    auto add = [stack](QWidget *widget) {
        widget->setFixedWidth(rowWidth);
        stack->addWidget(widget, 0, Qt::AlignLeft);
    };

    // The pane's name is outside text: shown as plain text.
    add(label(QStringLiteral("Workspace Context \u2014 ") + paneName, this, 14, true));
    add(label(QStringLiteral("Share this pane's task and state with local AI tools. Read & Control also permits shell "
                             "commands at an empty tracked prompt. Access resets when the pane closes."),
              this, 12, false, true));
    add(label(QStringLiteral("Task (required for AI access)"), this));
    taskField_ = new QLineEdit(QString::fromStdString(context.task), this);
    taskField_->setPlaceholderText(QStringLiteral("For example: Backend API tests"));
    taskField_->setObjectName(QStringLiteral("context.task"));
    add(taskField_);
    add(label(QStringLiteral("Owner (optional)"), this));
    ownerField_ = new QLineEdit(QString::fromStdString(context.owner), this);
    ownerField_->setPlaceholderText(QStringLiteral("For example: Claude, Codex, or Me"));
    ownerField_->setObjectName(QStringLiteral("context.owner"));
    add(ownerField_);
    add(label(QStringLiteral("AI access"), this));
    access_ = new QComboBox(this);
    access_->addItems({QStringLiteral("Off"), QStringLiteral("Read Only"), QStringLiteral("Read & Control")});
    access_->setObjectName(QStringLiteral("context.access"));
    int selected = 0;
    // The combo box items must stand in the order of pane_access::allCases: the position found
    // here becomes the selected index, and entered() turns the index back into a case the same
    // way. A value not in the list leaves index 0, "Off", selected.
    for (std::size_t i = 0; i < pane_access::allCases.size(); ++i)
        if (pane_access::allCases[i] == context.access) selected = static_cast<int>(i);
    access_->setCurrentIndex(selected);
    add(access_);
    note_ = label(mcpEnabled ? QStringLiteral("Apply this pane\u2019s access, then manage client installation and "
                                              "connection status in MCP Connections.")
                             : QStringLiteral("MCP is Off for this app. Apply pane access and enable MCP in MCP "
                                              "Connections before connecting."),
                  this, 11, false, true);
    add(note_);
    // The doubled ampersand shows as a single one; alone it would mark a keyboard mnemonic.
    manageButton_ = new QPushButton(QStringLiteral("Apply && Manage MCP\u2026"), this);
    manageButton_->setObjectName(QStringLiteral("context.manageMCP"));
    // Buttons in a dialog are auto-default unless told otherwise, and a focused one would then be
    // clicked by Return instead of leaving that key to "Apply".
    manageButton_->setAutoDefault(false);
    manageButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    stack->addWidget(manageButton_, 0, Qt::AlignLeft);
    errorLabel_ = label(QString(), this);
    QPalette red = errorLabel_->palette();
    red.setColor(QPalette::WindowText, QColor(0xff, 0x3b, 0x30));
    errorLabel_->setPalette(red);
    add(errorLabel_);

    auto *row = new QWidget(this);
    auto *buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), row);
    cancelButton_->setObjectName(QStringLiteral("context.cancel"));
    cancelButton_->setAutoDefault(false);
    applyButton_ = new QPushButton(QStringLiteral("Apply"), row);
    applyButton_->setObjectName(QStringLiteral("context.apply"));
    applyButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(applyButton_);
    buttons->addStretch();
    add(row);

    // Connected only after the fields have their first values, so no validation runs while the
    // panel is half built. textEdited reports typing but not setText(), so code that fills a field
    // must call updateValidation() itself, whereas the combo box reports changes by code too.
    connect(taskField_, &QLineEdit::textEdited, this, &PaneContextPanel::updateValidation);
    connect(ownerField_, &QLineEdit::textEdited, this, &PaneContextPanel::updateValidation);
    connect(access_, &QComboBox::currentIndexChanged, this, &PaneContextPanel::updateValidation);
    connect(applyButton_, &QPushButton::clicked, this, &PaneContextPanel::save);
    connect(manageButton_, &QPushButton::clicked, this, &PaneContextPanel::openManagement);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    // Return in a field applies, as the default button would.
    connect(taskField_, &QLineEdit::returnPressed, this, &PaneContextPanel::save);
    connect(ownerField_, &QLineEdit::returnPressed, this, &PaneContextPanel::save);

    taskField_->setFocus(Qt::OtherFocusReason);
    // None of the signals above has fired yet, so the context passed in is checked here to give
    // the buttons and the error label their first state.
    updateValidation();
    adjustSize();
}

// Reads the fields as they stand, without validating. A combo box with no selection reports -1,
// which becomes 0 and so the first case; an index past the end of allCases falls back to no
// access.
PaneContext PaneContextPanel::entered() const {
    const int index = std::max(0, access_->currentIndex());
    const PaneAccess access =
        index < static_cast<int>(pane_access::allCases.size()) ? pane_access::allCases[index] : PaneAccess::off;
    return PaneContext{taskField_->text().toStdString(), ownerField_->text().toStdString(), access};
}

// An empty message stands for a valid entry and is what enables both submitting buttons. Only
// WorkspaceContextError is caught; anything else thrown by validated() passes on to the caller.
void PaneContextPanel::updateValidation() {
    QString message;
    try {
        (void)entered().validated();
    } catch (const WorkspaceContextError &error) {
        message = QString::fromStdString(error.errorDescription());
    }
    errorLabel_->setText(message);
    applyButton_->setEnabled(message.isEmpty());
    manageButton_->setEnabled(message.isEmpty());
}

void PaneContextPanel::save() {
    try {
        // Keeps what validated() returns rather than the raw entry. When it throws, the assignment
        // does not happen and the sheet stays open with the error shown. The check is needed here
        // although the buttons are disabled for bad input, because Return calls this method
        // directly.
        submitted_ = entered().validated();
    } catch (const WorkspaceContextError &) {
        updateValidation();
        taskField_->setFocus(Qt::OtherFocusReason);
        return;
    }
    accept();
}

void PaneContextPanel::openManagement() {
    // Set before save(), because accept() can run the end handler before save() returns and the
    // handler reads this flag. If validation fails, submitted_ is still empty and the flag is
    // taken back, so that a later plain "Apply" does not open the management panel as well.
    requestedManagement_ = true;
    save();
    if (!submitted_) requestedManagement_ = false;
}

void PaneContextPanel::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    // Return goes to "Apply" even while it is disabled, so an invalid entry stays put.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        save();
        return;
    }
    QDialog::keyPressEvent(event);
}

PaneContextPanel *PaneContextPanel::present(TabbedWindow &window, const QString &paneName, const PaneContext &context,
                                            bool mcpEnabled, std::function<void()> manageMCP, Apply apply) {
    auto *panel = new PaneContextPanel(paneName, context, mcpEnabled);
    // Copies both results out of the panel before scheduling its deletion. Deletion must be
    // deferred: save() and openManagement() may still be running on the panel when this is called.
    // After Cancel or Escape submitted_ is empty and the flag false, so neither handler runs;
    // after "Apply & Manage MCP" the context is applied first, so management opens on the new
    // state.
    const bool begun = window.beginSheet(panel, [panel, manageMCP = std::move(manageMCP), apply = std::move(apply)](int code) {
        const std::optional<PaneContext> submitted = panel->submitted_;
        const bool management = panel->requestedManagement_;
        panel->deleteLater();
        if (code == QDialog::Accepted && submitted && apply) apply(*submitted);
        if (management && manageMCP) manageMCP();
    });
    // The window did not take the sheet, so the panel is still ours to delete at once, and neither
    // handler is called.
    if (!begun) {
        delete panel;
        return nullptr;
    }
    panel->taskField_->setFocus(Qt::OtherFocusReason);
    return panel;
}

} // namespace vesk
