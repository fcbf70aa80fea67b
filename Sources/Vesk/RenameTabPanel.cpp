/*
 * Builds the rename sheet, attaches it to a window and reports the result once through a callback.
 * present creates the panel and hands it to the window; both buttons end it through QDialog::done,
 * whose code reaches the lambda in present. submit stores the text before ending the dialog,
 * because that lambda reads it from the panel and then schedules the panel's deletion.
 */
#include "Vesk/RenameTabPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "Vesk/Platform/TabGroup.h"
#include "Vesk/Platform/TabbedWindow.h"

namespace vesk {

RenameTabPanel::RenameTabPanel(const std::string &name, const std::string &profileName) {
    setWindowTitle(QStringLiteral("Rename Tab"));
    setObjectName(QStringLiteral("tab.rename"));
    setAccessibleName(QStringLiteral("Rename Tab"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(0);

    auto *title = new QLabel(QStringLiteral("Rename Tab"), this);
    QFont bold = title->font();
    bold.setPixelSize(13);
    bold.setBold(true);
    title->setFont(bold);
    title->setAlignment(Qt::AlignHCenter);
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);
    column->addSpacing(8);

    auto *help = new QLabel(QStringLiteral("Leave empty to use the profile name."), this);
    QFont plain = help->font();
    plain.setPixelSize(13);
    help->setFont(plain);
    help->setWordWrap(true);
    help->setAlignment(Qt::AlignHCenter);
    help->setTextFormat(Qt::PlainText);
    help->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(help);
    column->addSpacing(16);

    nameField_ = new QLineEdit(QString::fromStdString(name), this);
    nameField_->setPlaceholderText(QString::fromStdString(profileName));
    nameField_->setAccessibleName(QStringLiteral("Tab name"));
    nameField_->setObjectName(QStringLiteral("tab.rename.name"));
    nameField_->setFixedHeight(28);
    column->addWidget(nameField_);
    column->addSpacing(16);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    for (QPushButton *button : {cancel_, save_}) button->setFixedSize(80, 32);
    // Keeps Cancel from becoming the dialog's default button when it gets the focus.
    cancel_->setAutoDefault(false);
    // Return anywhere in the sheet, the field included, saves.
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    column->addLayout(buttons);

    // The content width is fixed; the height follows the wrapped help text.
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(contentWidth)
                                                   : column->totalSizeHint().height();
    // Has to follow the last row, because the height is asked of the finished layout.
    setFixedSize(contentWidth, height);

    connect(save_, &QPushButton::clicked, this, &RenameTabPanel::submit);
    connect(cancel_, &QPushButton::clicked, this, &RenameTabPanel::cancel);
}

void RenameTabPanel::submit() {
    // The text as typed: what it means is the controller's decision.
    submittedName_ = nameField_->text().toStdString();
    // Must come after the text is stored: a result read before that would be empty although the
    // user saved.
    done(QDialog::Accepted);
}

// Escape and closing the sheet arrive here through QDialog::reject as well.
void RenameTabPanel::cancel() { done(QDialog::Rejected); }

RenameTabPanel *RenameTabPanel::present(TabbedWindow &window, const std::string &name, const std::string &profileName,
                                        std::function<void(std::optional<std::string>)> completion) {
    // Checked before anything is created, so this early return leaves nothing to clean up.
    if (window.attachedSheet() != nullptr) return nullptr;
    auto *panel = new RenameTabPanel(name, profileName);
    // The lambda can run long after present has returned. Both guarded pointers turn null when
    // their object is destroyed, so it can tell whether the panel and the window still exist.
    QPointer<RenameTabPanel> guarded(panel);
    QPointer<TabbedWindow> owner(&window);
    const bool shown = window.beginSheet(panel, [guarded, owner, completion = std::move(completion)](int code) {
        // Without a window manager nothing gives the host its keyboard back.
        if (owner != nullptr && owner->tabGroup() != nullptr && owner->tabGroup()->isVisible())
            owner->tabGroup()->activateWindow();
        // Stays without a value on cancel or when the panel is already gone. Saving an empty field
        // gives a value that holds an empty string, so the receiver can tell "cleared" from
        // "cancelled".
        std::optional<std::string> result;
        if (guarded != nullptr) {
            if (code == QDialog::Accepted) result = guarded->submittedName_;
            // Deferred to the event loop because this callback can run while the panel's own done
            // is still on the call stack.
            guarded->deleteLater();
        }
        if (completion) completion(result);
    });
    // The panel was never shown, so it is deleted directly here.
    if (!shown) {
        delete panel;
        return nullptr;
    }
    panel->nameField_->setFocus(Qt::OtherFocusReason);
    // With the old name selected, the first typed character replaces it.
    panel->nameField_->selectAll();
    return panel;
}

} // namespace vesk
