#pragma once

// One action's line on the Shortcuts page: its title, the Command sign every shortcut
// carries, the key field and the Shift, Option and Control switches. The row keeps no
// shortcut of its own: it reads the draft's shortcut for its action whenever the draft
// changes and writes every edit straight back into the draft. Main thread only.

#include <QWidget>

#include <cstdint>

#include "TerminalCore/TerminalAction.h"
#include "TerminalCore/TerminalShortcut.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace vesk {

class SettingsModel;

class ShortcutRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int titleWidth = 145;
    static constexpr int keyWidth = 48;

    ShortcutRow(SettingsModel &model, TerminalAction action, QWidget *parent = nullptr);

    TerminalAction action() const { return action_; }

    // The draft's shortcut for the action: its entry, else the action's default.
    TerminalShortcut shortcut() const;
    // Sets the draft's entry for the action, adding it when it was missing.
    void setShortcut(const TerminalShortcut &shortcut);

    // One modifier flag of the shortcut; switching it keeps every other flag, Command
    // included, so no control here adds or removes Command.
    bool modifier(std::uint8_t flag) const;
    void setModifier(std::uint8_t flag, bool on);

    QLabel *titleLabel() const { return title_; }
    QLineEdit *keyField() const { return key_; }
    QCheckBox *toggle(std::uint8_t flag) const;

private:
    void refresh();
    void keyEdited(const QString &text);

    SettingsModel &model_;
    TerminalAction action_;
    QLabel *title_;
    QLineEdit *key_;
    QCheckBox *shift_;
    QCheckBox *option_;
    QCheckBox *control_;
};

} // namespace vesk
