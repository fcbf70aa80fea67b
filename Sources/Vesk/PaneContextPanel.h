#pragma once

// The "Workspace Context" sheet: one pane's task, owner and AI access, validated as the user
// types and handed to the caller only when valid. It touches no session itself. Each
// presentation builds a new panel. Main thread only.

#include <QDialog>

#include <functional>
#include <optional>

#include "TerminalCore/PaneContext.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vesk {

class TabbedWindow;

class PaneContextPanel final : public QDialog {
    Q_OBJECT

public:
    using Apply = std::function<void(const PaneContext &)>;

    // Shows the sheet on the window and returns at once (nothing when a sheet is already
    // attached); the outcome arrives through the handlers when it ends: `apply` with the
    // validated context after "Apply", then `manageMCP` after "Apply & Manage MCP…".
    static PaneContextPanel *present(TabbedWindow &window, const QString &paneName, const PaneContext &context,
                                     bool mcpEnabled, std::function<void()> manageMCP, Apply apply);

    QLineEdit *taskField() const { return taskField_; }
    QLineEdit *ownerField() const { return ownerField_; }
    QComboBox *access() const { return access_; }
    QPushButton *applyButton() const { return applyButton_; }
    QPushButton *manageButton() const { return manageButton_; }
    QPushButton *cancelButton() const { return cancelButton_; }
    QLabel *errorLabel() const { return errorLabel_; }
    QLabel *note() const { return note_; }
    const std::optional<PaneContext> &submitted() const { return submitted_; }
    bool requestedManagement() const { return requestedManagement_; }

    void updateValidation();
    void save();
    void openManagement();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    PaneContextPanel(const QString &paneName, const PaneContext &context, bool mcpEnabled);
    PaneContext entered() const;

    QLineEdit *taskField_;
    QLineEdit *ownerField_;
    QComboBox *access_;
    QPushButton *applyButton_;
    QPushButton *manageButton_;
    QPushButton *cancelButton_;
    QLabel *errorLabel_;
    QLabel *note_;
    bool requestedManagement_ = false;
    std::optional<PaneContext> submitted_;
};

} // namespace vesk
