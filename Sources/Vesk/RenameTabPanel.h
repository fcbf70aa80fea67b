#pragma once

// The small sheet in which the user types a tab's new name. It only collects the text: the
// window controller decides what the text means (trimming, shortening, the profile fallback).
//
// Main thread only. A panel is made for one rename and deletes itself once its sheet ended.

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vesk {

class TabbedWindow;

class RenameTabPanel final : public QDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 360;

    // Shows the sheet on `window` with `name` in the field and `profileName` as its placeholder.
    // `completion` gets the text exactly as typed when the user saves, nothing when the user
    // cancels. Null (nothing shown, no completion) when the window already has a sheet.
    static RenameTabPanel *present(TabbedWindow &window, const std::string &name, const std::string &profileName,
                                   std::function<void(std::optional<std::string>)> completion);

    QLineEdit *nameField() const { return nameField_; }
    QPushButton *saveButton() const { return save_; }
    QPushButton *cancelButton() const { return cancel_; }
    const std::optional<std::string> &submittedName() const { return submittedName_; }

    // Save's and Cancel's actions.
    void submit();
    void cancel();

private:
    RenameTabPanel(const std::string &name, const std::string &profileName);

    QLineEdit *nameField_ = nullptr;
    QPushButton *save_ = nullptr;
    QPushButton *cancel_ = nullptr;
    std::optional<std::string> submittedName_;
};

} // namespace vesk
