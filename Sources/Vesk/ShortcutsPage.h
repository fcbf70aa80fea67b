#pragma once

// The Shortcuts page of the settings window: one row per application action, in action
// order, and "Restore Default Shortcuts". Every edit goes into the settings draft; nothing
// is validated or stored before the user saves the settings. Main thread only.

#include <QWidget>

#include <vector>

class QPushButton;

namespace vesk {

class SettingsModel;
class ShortcutRow;

class ShortcutsPage final : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutsPage(SettingsModel &model, QWidget *parent = nullptr);

    // Replaces the draft's whole shortcut table with every action's default; profiles and
    // the default profile stay as they are.
    void restoreDefaults();

    const std::vector<ShortcutRow *> &rows() const { return rows_; }
    QPushButton *restoreButton() const { return restore_; }

private:
    SettingsModel &model_;
    std::vector<ShortcutRow *> rows_;
    QPushButton *restore_;
};

} // namespace vesk
