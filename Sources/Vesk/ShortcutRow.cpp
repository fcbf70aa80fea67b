/*
 * Shows one action's shortcut and turns typing and checkbox clicks into changes of the shared
 * draft. An edit reads the current shortcut, alters one part and writes it back with setShortcut;
 * the model's draftChanged signal then runs refresh, which brings the controls into line. Because
 * refresh also sets the controls, it has to avoid setting off the edit handlers, or the row would
 * answer its own updates.
 */
#include "Vesk/ShortcutRow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "Vesk/PanelText.h"
#include "Vesk/SettingsModel.h"

namespace vesk {

// The model is kept by reference and must outlive the row.
ShortcutRow::ShortcutRow(SettingsModel &model, TerminalAction action, QWidget *parent)
    : QWidget(parent), model_(model), action_(action) {
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 3, 0, 3);

    // The length is passed explicitly, so the text need not end in a null character.
    const QString title = QString::fromUtf8(action.title().data(), static_cast<qsizetype>(action.title().size()));
    title_ = panel_text::label(title, this);
    title_->setFixedWidth(titleWidth);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->addWidget(title_);

    line->addWidget(panel_text::label(QStringLiteral("\u2318"), this));

    key_ = new QLineEdit(this);
    key_->setFixedWidth(keyWidth);
    key_->setAccessibleName(QStringLiteral("Key"));
    key_->setPlaceholderText(QStringLiteral("Key"));
    const QString id = QString::fromUtf8(action.id().data(), static_cast<qsizetype>(action.id().size()));
    key_->setObjectName(QStringLiteral("shortcut.") + id + QStringLiteral(".key"));
    line->addWidget(key_);

    auto makeToggle = [this, line](const QString &label, std::uint8_t flag) {
        auto *box = new QCheckBox(label, this);
        // QCheckBox emits toggled for changes made by code as well as by clicks, which is why
        // refresh blocks the boxes' signals.
        connect(box, &QCheckBox::toggled, this, [this, flag](bool on) { setModifier(flag, on); });
        line->addWidget(box);
        return box;
    };
    shift_ = makeToggle(QStringLiteral("Shift"), ShortcutModifiers::shift);
    option_ = makeToggle(QStringLiteral("Option"), ShortcutModifiers::option);
    control_ = makeToggle(QStringLiteral("Control"), ShortcutModifiers::control);
    line->addStretch();

    // QLineEdit emits textEdited only for the user's edits, so the setText in refresh does not
    // lead back here.
    connect(key_, &QLineEdit::textEdited, this, &ShortcutRow::keyEdited);
    connect(&model_, &SettingsModel::draftChanged, this, &ShortcutRow::refresh);
    refresh();
}

TerminalShortcut ShortcutRow::shortcut() const { return model_.draft().shortcut(action_); }

void ShortcutRow::setShortcut(const TerminalShortcut &shortcut) {
    TerminalPreferences draft = model_.draft();
    draft.shortcuts.insert_or_assign(std::string(action_.id()), shortcut);
    model_.setDraft(std::move(draft));
}

bool ShortcutRow::modifier(std::uint8_t flag) const { return shortcut().modifiers.contains(flag); }

void ShortcutRow::setModifier(std::uint8_t flag, bool on) {
    TerminalShortcut changed = shortcut();
    // Sets or clears just the given bit. For example, clearing 0001 in 1001 leaves 1000, and
    // setting it again gives 1001. The cast is needed because the operators widen to int.
    changed.modifiers.rawValue =
        static_cast<std::uint8_t>(on ? changed.modifiers.rawValue | flag : changed.modifiers.rawValue & ~flag);
    setShortcut(changed);
}

// A flag without a checkbox in this row gives null, so callers must check the result.
QCheckBox *ShortcutRow::toggle(std::uint8_t flag) const {
    switch (flag) {
    case ShortcutModifiers::shift: return shift_;
    case ShortcutModifiers::option: return option_;
    case ShortcutModifiers::control: return control_;
    default: return nullptr;
    }
}

void ShortcutRow::keyEdited(const QString &text) {
    // The whole text, lower-cased and otherwise as typed: a second character stays until the
    // user removes it, and saving reports what is wrong with it.
    TerminalShortcut changed = shortcut();
    // Typing "T" stores "t"; refresh then finds the field different and rewrites it in lower case.
    changed.key = text.toLower().toStdString();
    setShortcut(changed);
}

void ShortcutRow::refresh() {
    const TerminalShortcut current = shortcut();
    const QString key = QString::fromStdString(current.key);
    // Skipped when the text already matches, as setText would drop the selection and the undo
    // history.
    if (key_->text() != key) {
        // Keeps the caret where the user is typing when the stored text only changes case.
        const int caret = key_->cursorPosition();
        key_->setText(key);
        // setText moves the caret to the end, so it is put back; QLineEdit limits the position to
        // the new text's length.
        key_->setCursorPosition(caret);
    }
    for (QCheckBox *box : {shift_, option_, control_}) {
        const std::uint8_t flag = box == shift_ ? ShortcutModifiers::shift
                                  : box == option_ ? ShortcutModifiers::option
                                                   : ShortcutModifiers::control;
        const QSignalBlocker quiet(box);
        box->setChecked(current.modifiers.contains(flag));
    }
}

} // namespace vesk
